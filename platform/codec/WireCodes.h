#pragma once
// The machine side of every failure that crosses the wire, shared by the server
// and the host: the result envelope carries
//   {"ok":false,"message":"<texto para o usuário>","code":"<código>"}
// and a JSON-RPC error object carries the same code as {"data":{"code":...}}.
// A caller decides on the code, never on the message's words: the message is for
// the user and may be reworded. Codes are only ever added; a host that meets one
// it does not know takes it as Other, an answer without one as None.
#include <array>
#include <string_view>

enum class TWireCode {
    None,            // the answer carries no code (an older server)
    Conflict,        // the record was changed or deleted by another user since it was read
    Duplicate,       // the code is already registered
    Invalid,         // values refused before anything was written: sizes, types, required fields
    Unavailable,     // the database cannot be reached or was taken away; nothing was done
    Busy,            // the database was busy or did not answer in time; nothing was done, try again
    Unknown,         // the outcome is unknown: the save may or may not have been kept
    Forbidden,       // the caller may not do this (no token, a wrong one, a role it lacks)
    Internal,        // any other failure of the server; nothing was done
    Unauthenticated, // no valid session: sign in, or sign in again
    Locked,          // too many failed sign-ins for this login or address; try later
    Other,           // a code this side does not know
};

namespace WireCodes {

// The envelope's members.
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kData = "data";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kCode = "code";
// Kept beside "code":"unknown" for hosts that read only this member.
inline constexpr std::string_view kUnknown = "unknown";
// A JSON-RPC error object's member that holds {"code": ...}.
inline constexpr std::string_view kErrorData = "data";

struct TWireName {
    TWireCode Code;
    std::string_view Text;
};

inline constexpr std::array<TWireName, 10> kNames{{
    {TWireCode::Conflict, "conflict"},
    {TWireCode::Duplicate, "duplicate"},
    {TWireCode::Invalid, "invalid"},
    {TWireCode::Unavailable, "unavailable"},
    {TWireCode::Busy, "busy"},
    {TWireCode::Unknown, "unknown"},
    {TWireCode::Forbidden, "forbidden"},
    {TWireCode::Internal, "internal"},
    {TWireCode::Unauthenticated, "unauthenticated"},
    {TWireCode::Locked, "locked"},
}};

// The code's text on the wire; empty for None and Other, which are never sent.
constexpr std::string_view Text(TWireCode code)
{
    for (const TWireName& n : kNames)
        if (n.Code == code)
            return n.Text;
    return {};
}

// The code a text names; None for an empty text, Other for one not known here.
constexpr TWireCode FromText(std::string_view text)
{
    if (text.empty())
        return TWireCode::None;
    for (const TWireName& n : kNames)
        if (n.Text == text)
            return n.Code;
    return TWireCode::Other;
}

// The sentences every module's save answers with these codes (UTF-8). A host
// that gets no code from an older server recognises them here, and only here.
inline constexpr std::string_view kConflictMessage = "O registro foi alterado ou excluído por outro usuário.";
inline constexpr std::string_view kDuplicateMessage = "Código já cadastrado.";

static_assert(FromText(Text(TWireCode::Conflict)) == TWireCode::Conflict);
static_assert(FromText("never-sent") == TWireCode::Other);

} // namespace WireCodes
