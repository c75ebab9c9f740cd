// The server's TLS context: its checks at start, its settings and its reload.
#include "appserver/http/TlsContext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

// TLS 1.2's forward-secret AEAD suites, and TLS 1.3's three. AES-128-GCM first,
// by the server's choice: as strong as needed and the cheapest on processors
// with AES instructions (the list's load is mostly encryption).
constexpr const char* kCiphers13 = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kCiphers12 = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                   "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                   "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr unsigned char kSessionContext[] = "qvr-appserver";

std::string OpenSslText()
{
    const unsigned long e = ERR_peek_last_error();
    char text[256] = {};
    if (e != 0)
        ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return text;
}

[[noreturn]] void Fail(const std::string& sentence)
{
    ERR_clear_error();
    throw ETlsSetup(sentence);
}

// The file is there, is a file and this user may read it.
void CheckReadable(const std::string& path, const char* what, const char* setting)
{
    const std::string named = std::string(what) + " " + path + " ([TLS] " + setting + ")";
    if (path.empty())
        Fail(std::string("falta [TLS] ") + setting + ": dê o caminho do arquivo PEM.");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        Fail(named + (errno == EACCES ? " não pode ser lido: sem permissão para a pasta." : " não existe."));
    if (!S_ISREG(st.st_mode))
        Fail(named + " não é um arquivo.");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        Fail(named + " não pode ser lido: sem permissão de leitura para este usuário.");
    std::fclose(f);
}

std::string TimeText(const ASN1_TIME* t)
{
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return "?";
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M UTC", &tm);
    return text;
}

} // namespace

TTlsContext::TTlsContext(std::string certFile, std::string keyFile)
    : FCertFile(std::move(certFile)), FKeyFile(std::move(keyFile))
{
    FCtx = Build(FDescribe);
}

TTlsContext::~TTlsContext() = default;

std::shared_ptr<ssl_ctx_st> TTlsContext::Build(std::string& describe) const
{
    CheckReadable(FCertFile, "o certificado", "CertFile");
    CheckReadable(FKeyFile, "a chave", "KeyFile");
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!ctx)
        Fail("não foi possível preparar o TLS: " + OpenSslText());
    SSL_CTX* c = ctx.get();
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
    SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_cipher_list(c, kCiphers12);
    SSL_CTX_set_ciphersuites(c, kCiphers13);
    // Partial writes: the listener writes what the socket takes and comes back for
    // the rest; released buffers: an idle connection keeps a few hundred bytes.
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // Resumption: a session cache for TLS 1.2's ids and one ticket per handshake.
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(c, 20000);
    SSL_CTX_set_session_id_context(c, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_num_tickets(c, 1);

    if (SSL_CTX_use_certificate_chain_file(c, FCertFile.c_str()) != 1)
        Fail("o certificado " + FCertFile + " ([TLS] CertFile) não é um certificado PEM válido.");
    // The key read apart first, so that a key of another certificate is told
    // from a file that holds no key at all.
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(FKeyFile.c_str(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, const_cast<char*>("")) : nullptr, EVP_PKEY_free);
    if (!key)
        Fail("a chave " + FKeyFile + " ([TLS] KeyFile) não é uma chave privada PEM sem senha.");
    if (SSL_CTX_use_PrivateKey(c, key.get()) != 1 || SSL_CTX_check_private_key(c) != 1)
        Fail("a chave " + FKeyFile + " não corresponde ao certificado " + FCertFile +
             ": use a chave com que o certificado foi emitido.");
    X509* cert = SSL_CTX_get0_certificate(c);
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0)
        Fail("o certificado " + FCertFile + " expirou em " + TimeText(X509_get0_notAfter(cert)) +
             ": renove-o e envie SIGHUP ao servidor (ou reinicie-o).");
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0)
        Fail("o certificado " + FCertFile + " só vale a partir de " + TimeText(X509_get0_notBefore(cert)) +
             ": confira o relógio desta máquina.");
    char subject[256] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    describe = std::string(subject) + ", válido até " + TimeText(X509_get0_notAfter(cert));
    // Two weeks ahead the operator is told, at start and at every reload.
    int days = 0, seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert)) == 1 && days < 14)
        describe += "; ATENÇÃO: vence em " + std::to_string(days) + (days == 1 ? " dia" : " dias") +
                    ", renove-o e envie SIGHUP ao servidor";
    ERR_clear_error();
    return ctx;
}

void TTlsContext::Reload()
{
    std::string describe;
    std::shared_ptr<SSL_CTX> fresh = Build(describe);
    std::lock_guard lock(FMutex);
    FCtx = std::move(fresh);
    FDescribe = std::move(describe);
}

ssl_st* TTlsContext::NewConnection(int fd) const
{
    std::shared_ptr<SSL_CTX> ctx;
    {
        std::lock_guard lock(FMutex);
        ctx = FCtx;
    }
    // The connection holds its own reference to the context it began with.
    SSL* ssl = SSL_new(ctx.get());
    if (!ssl)
        return nullptr;
    SSL_set_fd(ssl, fd);
    SSL_set_accept_state(ssl);
    return ssl;
}

std::string TTlsContext::Describe() const
{
    std::lock_guard lock(FMutex);
    return FDescribe;
}
