/*
 * Turns a refusal kind into what the client receives: the HTTP status, the RPC error code, the
 * wire code, extra header lines and the sentence. One constant table holds them, and the accessors
 * of TRefusal read it through EntryOf, which uses the kind's numeric value as the index. The table
 * must therefore follow the enum's order, and a compile-time check enforces that. Only the
 * sentence depends on the refusal itself, through its detail.
 */
#include "appserver/http/Refusals.h"
#include "appserver/rpc/RpcError.h"

#include <array>
#include <cstddef>

namespace {

struct TEntry {
    // Read only by the compile-time order check; lookups go by position.
    TRefusalKind Kind;
    int Status;
    int RpcCode;
    TWireCode Code;
    const char* Text; // UTF-8; %1: the refusal's detail
    // Empty rather than null by default, so an entry without extra headers still yields a valid
    // string.
    const char* Headers = "";
};

// A request that cannot be taken as it came is invalid (nothing of it was done);
// one without the right token forbidden; one the server has no room for now busy.
constexpr TWireCode kInvalid = TWireCode::Invalid;
constexpr TWireCode kForbidden = TWireCode::Forbidden;
constexpr TWireCode kBusy = TWireCode::Busy;

using K = TRefusalKind;
// The array's size is deduced from its entries, so a forgotten one shows up as a smaller table in
// the check below instead of as a zeroed entry at the end.
constexpr std::array kTable{
    TEntry{K::Malformed, 400, RpcCode::InvalidRequest, kInvalid, "Requisição HTTP inválida: %1."},
    TEntry{K::VersionUnsupported, 505, RpcCode::InvalidRequest, kInvalid, "Versão HTTP não suportada: use HTTP/1.1."},
    TEntry{K::TargetTooLong, 414, RpcCode::InvalidRequest, kInvalid,
           "Endereço da requisição excede o tamanho máximo (%1 bytes)."},
    TEntry{K::HeadTooLarge, 431, RpcCode::InvalidRequest, kInvalid,
           "Cabeçalhos da requisição excedem o tamanho máximo (%1 bytes)."},
    TEntry{K::BodyTooLarge, 413, RpcCode::InvalidRequest, kInvalid,
           "Requisição excede o tamanho máximo permitido (%1 bytes)."},
    TEntry{K::MethodNotAllowed, 405, RpcCode::InvalidRequest, kInvalid, "Método HTTP não suportado: use GET ou POST."},
    TEntry{K::Compressed, 415, RpcCode::InvalidRequest, kInvalid, "Corpo da requisição comprimido não é aceito."},
    TEntry{K::NotJson, 415, RpcCode::InvalidRequest, kInvalid, "Tipo de conteúdo não aceito: use application/json."},
    TEntry{K::LengthRequired, 411, RpcCode::InvalidRequest, kInvalid, "Requisição sem Content-Length."},
    TEntry{K::Unauthorized, 401, RpcCode::Unauthorized, kForbidden,
           "Acesso não autorizado: token de acesso ausente ou inválido.", "WWW-Authenticate: Bearer\r\n"},
    TEntry{K::AdminOnly, 401, RpcCode::Unauthorized, kForbidden,
           "Acesso não autorizado: /metrics exige o token do servidor (Token), não o das estações.",
           "WWW-Authenticate: Bearer\r\n"},
    TEntry{K::Unauthenticated, 401, RpcCode::Unauthorized, TWireCode::Unauthenticated,
           "Sessão expirada ou inexistente. Entre novamente.", "WWW-Authenticate: Bearer\r\n"},
    TEntry{K::UnknownModule, 404, RpcCode::MethodNotFound, kInvalid, "Servidor remoto não encontrado: %1"},
    TEntry{K::TimedOut, 408, RpcCode::InvalidRequest, kInvalid, "Tempo esgotado aguardando a requisição completa."},
    TEntry{K::NoMemory, 503, RpcCode::ServerError, kBusy,
           "Servidor sem memória livre para a requisição; tente novamente em instantes."},
    TEntry{K::TooManyConnections, 503, RpcCode::ServerError, kBusy,
           "Conexões demais com o servidor; tente novamente em instantes."},
    TEntry{K::TooManyFromClient, 503, RpcCode::ServerError, kBusy,
           "Conexões demais deste endereço com o servidor; tente novamente em instantes."},
    TEntry{K::BodyTooSlow, 408, RpcCode::InvalidRequest, kInvalid,
           "Corpo da requisição chegando devagar demais (menos de %1 bytes por segundo)."},
    TEntry{K::ClientMemory, 503, RpcCode::ServerError, kBusy,
           "Este endereço já ocupa toda a sua parte da memória do servidor; tente novamente em instantes."},
    TEntry{K::MetricsLocalOnly, 403, RpcCode::Unauthorized, kForbidden,
           "Acesso não autorizado: sem token configurado, /metrics só responde na própria máquina do servidor."},
    TEntry{K::Evicted, 503, RpcCode::ServerError, kBusy,
           "Conexões demais sem token com o servidor; tente novamente em instantes."},
    TEntry{K::InternalFailure, 500, RpcCode::ServerError, TWireCode::Internal, kInternalFailureText},
};

// The table in the order of the kinds, checked when it is built.
constexpr bool InKindOrder()
{
    // Compares each entry's kind with its position: swapping the entries for TimedOut (13) and
    // NoMemory (14) would fail at index 13.
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (static_cast<std::size_t>(kTable[i].Kind) != i)
            return false;
    return true;
}
// The order check alone would pass a table cut short at its end, so the size is compared too:
// InternalFailure is 21, which asks for 22 entries. This relies on InternalFailure staying the
// last kind; a new kind goes before it, with its entry at the same place in the table.
static_assert(InKindOrder() && kTable.size() == static_cast<std::size_t>(K::InternalFailure) + 1,
              "one entry per refusal, in the order of TRefusalKind");

// No bounds check: the kind must be one of the declared enumerators, which the assertion above
// guarantees an entry for.
const TEntry& EntryOf(TRefusalKind kind)
{
    return kTable[static_cast<std::size_t>(kind)];
}

} // namespace

int TRefusal::Status() const
{
    return EntryOf(Kind).Status;
}

int TRefusal::RpcErrorCode() const
{
    return EntryOf(Kind).RpcCode;
}

TWireCode TRefusal::Code() const
{
    return EntryOf(Kind).Code;
}

const char* TRefusal::Headers() const
{
    return EntryOf(Kind).Headers;
}

QString TRefusal::Text() const
{
    const QString text = QString::fromUtf8(EntryOf(Kind).Text);
    // Calling arg on a text without a placeholder makes Qt print a warning, so those sentences are
    // returned as they are. With the detail "4096", HeadTooLarge ends in "(4096 bytes)."; an empty
    // detail just leaves a gap there.
    return text.contains(QLatin1String("%1")) ? text.arg(Detail) : text;
}

QByteArray TRefusal::Body() const
{
    // Built from the same entry as the status, so the body and the status line cannot disagree
    // about the kind.
    return RpcErrorBody(RpcErrorCode(), Text(), Code());
}
