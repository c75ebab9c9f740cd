#pragma once
// Who may call: with no token set everyone may; else a request's Authorization
// header must be "Bearer " and the server's own token (Token), or, for the calls
// the desks make (modules and cache), the desks' token (ClientToken). The
// comparisons take the same time however near a wrong token is.
#include <string>
#include <string_view>

class TBearerTokens {
public:
    // Desk: the module and cache calls; Admin: the server's own token only (/metrics).
    enum class TAccess { Desk, Admin };

    TBearerTokens(const std::string& serverToken, const std::string& deskToken);

    bool Allows(std::string_view authorization, TAccess access) const;
    // Whether any token is set (else every caller is let in).
    bool Required() const { return !FAdmin.empty(); }
    // Whether the header carries the server's own token (none set: never).
    bool IsServerToken(std::string_view authorization) const;

private:
    std::string FAdmin;
    std::string FDesk;
};
