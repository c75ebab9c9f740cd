/*
 * Runs the client side of TLS over a socket that the caller opened, checking the server's
 * certificate against a CA store and the host it was asked for. The constructor prepares the
 * session from a shared context, Handshake() is repeated until it is Done or fails, and then
 * Read() and Write() carry data. Their outcomes go through Result(), which maps OpenSSL's codes to
 * TIo and, for a failed handshake, leaves a readable cause in FReason.
 */
#include "platform/net/TlsClient.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <map>
#include <mutex>

namespace {

struct TContext {
    SSL_CTX* Ctx = nullptr;
    std::string Error; // why it could not be made
};

// One context per CA file for the process's life: loading a trust store costs far
// more than a handshake. Made under a lock: connections live on any thread. One
// that could not be made is tried again at the next connection.
TContext ContextFor(const std::string& caFile)
{
    static std::mutex lock;
    static std::map<std::string, TContext> contexts;
    // Held while the store loads too, so two threads asking for the same file do not both load it.
    const std::lock_guard<std::mutex> guard(lock);
    auto it = contexts.find(caFile);
    if (it != contexts.end())
        return it->second;
    TContext c;
    c.Ctx = SSL_CTX_new(TLS_client_method());
    if (c.Ctx) {
        SSL_CTX_set_min_proto_version(c.Ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(c.Ctx, SSL_VERIFY_PEER, nullptr);
        const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(c.Ctx)
                                          : SSL_CTX_load_verify_locations(c.Ctx, caFile.c_str(), nullptr);
        if (loaded != 1) {
            c.Error = caFile.empty() ? "não foi possível ler os certificados confiáveis do sistema"
                                     : "não foi possível ler o arquivo de certificados " + caFile + " (CaFile)";
            SSL_CTX_free(c.Ctx);
            c.Ctx = nullptr;
        }
    } else {
        c.Error = "não foi possível iniciar o TLS";
    }
    // OpenSSL keeps its error queue per thread, and SSL_get_error() consults it: a leftover entry
    // could make a later call look failed.
    ERR_clear_error();
    if (c.Ctx)
        contexts.emplace(caFile, c);
    // The copy shares the SSL_CTX pointer with the map, which keeps it for good; callers must not
    // free it.
    return c;
}

std::string VerifyReason(long code, const std::string& host)
{
    switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "o certificado do servidor foi emitido por uma autoridade desconhecida";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "o certificado do servidor não vale para o nome " + host;
    case X509_V_ERR_CERT_HAS_EXPIRED: return "o certificado do servidor expirou";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "o certificado do servidor ainda não é válido";
    case X509_V_ERR_CERT_REVOKED: return "o certificado do servidor foi revogado";
    // Codes without a text of their own show OpenSSL's description, which is in English.
    default:
        return std::string("o certificado do servidor não pôde ser verificado (") +
               X509_verify_cert_error_string(code) + ")";
    }
}

} // namespace

TTlsClient::TTlsClient(int fd, const std::string& host, const std::string& caFile) : FHost(host)
{
    const TContext context = ContextFor(caFile);
    // On failure FSsl stays null and FReason already holds the cause; Handshake() then reports
    // Failed. Read(), Write() and IdleAndOpen() make no such test and need a session.
    if (!context.Ctx) {
        FReason = context.Error;
        return;
    }
    FSsl = SSL_new(context.Ctx);
    if (!FSsl) {
        FReason = "não foi possível iniciar o TLS";
        return;
    }
    SSL_set_fd(FSsl, fd);
    // Write() may thus accept only part of the data, and a repeated write may come from a buffer
    // that has moved, provided the bytes are the same.
    SSL_set_mode(FSsl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Only scratch space for inet_pton(): the 16 bytes of an IPv6 address also hold the 4 of an
    // IPv4 one.
    in6_addr any{};
    const bool address = inet_pton(AF_INET, host.c_str(), &any) == 1 || inet_pton(AF_INET6, host.c_str(), &any) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(FSsl);
    // An address is compared with the certificate's IP entries and sent without a server name,
    // since TLS allows only host names in that extension.
    if (address) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(FSsl, host.c_str());
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(FSsl, host.c_str());
    }
    SSL_set_connect_state(FSsl);
}

TTlsClient::~TTlsClient()
{
    if (FSsl)
        SSL_free(FSsl); // no close_notify: the socket is closed at once after
}

// Must directly follow the call that gave rc, on the same thread, because SSL_get_error() depends
// on both. A read can answer WantWrite and a write WantRead, so the caller waits for what is
// returned, not for its own direction.
TTlsClient::TIo TTlsClient::Result(int rc, bool handshake)
{
    const int e = SSL_get_error(FSsl, rc);
    switch (e) {
    case SSL_ERROR_WANT_READ: return TIo::WantRead;
    case SSL_ERROR_WANT_WRITE: return TIo::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return TIo::Closed;
    default: break;
    }
    if (handshake) {
        // The certificate's verdict is asked first: a rejected certificate also fails the
        // handshake, and the general message would hide the real cause.
        const long verify = SSL_get_verify_result(FSsl);
        if (verify != X509_V_OK)
            FReason = VerifyReason(verify, FHost);
        else if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)
            FReason = "o servidor encerrou a conexão durante a negociação TLS";
        else
            FReason = "o servidor não negociou TLS (é mesmo um servidor TLS nesse endereço?)";
    }
    ERR_clear_error();
    // A socket-level error counts as Closed once data is flowing, but as Failed during the
    // handshake.
    return e == SSL_ERROR_SYSCALL && !handshake ? TIo::Closed : TIo::Failed;
}

TTlsClient::TIo TTlsClient::Handshake()
{
    if (!FSsl)
        return TIo::Failed;
    const int rc = SSL_do_handshake(FSsl);
    return rc == 1 ? TIo::Done : Result(rc, true);
}

TTlsClient::TIo TTlsClient::Read(char* data, std::size_t size, std::size_t& n)
{
    n = 0;
    const int rc = SSL_read_ex(FSsl, data, size, &n);
    return rc == 1 ? TIo::Done : Result(rc, false);
}

TTlsClient::TIo TTlsClient::Write(const char* data, std::size_t size, std::size_t& n)
{
    n = 0;
    const int rc = SSL_write_ex(FSsl, data, size, &n);
    return rc == 1 ? TIo::Done : Result(rc, false);
}

bool TTlsClient::IdleAndOpen()
{
    char byte = 0;
    std::size_t n = 0;
    // Peeking leaves the byte in place. Only WantRead means open and quiet: a waiting byte or a
    // close makes the connection unfit for another request. The socket has to be non-blocking, or
    // this would wait for data.
    const int rc = SSL_peek_ex(FSsl, &byte, 1, &n);
    return rc != 1 && Result(rc, false) == TIo::WantRead;
}
