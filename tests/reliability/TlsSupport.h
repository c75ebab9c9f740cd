#pragma once
// TLS for the reliability tests: a development CA made once per test process with
// scripts/dev-ca (nothing of it committed), the server's TLS arguments, and a
// client handshake that verifies the server as a desk would.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/time.h>

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace rel {

enum class TTransport { Plain, Tls };

inline const char* TransportName(TTransport t)
{
    return t == TTransport::Tls ? "Tls" : "Plain";
}

// Whether the raw connections of this process speak TLS now.
inline bool& TlsOn()
{
    static bool on = false;
    return on;
}

struct TDevCa {
    std::unique_ptr<QTemporaryDir> Dir;
    QString Ca, Cert, Key;
    bool Ok = false;
};

// scripts/dev-ca FOLDER ARGS...: false when it failed.
inline bool RunDevCa(const QString& folder, const QStringList& more = {})
{
    QProcess p;
    p.start(QStringLiteral(QVR_SOURCE_DIR "/scripts/dev-ca"), QStringList{folder} + more);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline const TDevCa& DevCa()
{
    static TDevCa ca = [] {
        TDevCa c;
        c.Dir = std::make_unique<QTemporaryDir>();
        c.Ca = c.Dir->filePath(QStringLiteral("ca.pem"));
        c.Cert = c.Dir->filePath(QStringLiteral("server.pem"));
        c.Key = c.Dir->filePath(QStringLiteral("server.key"));
        c.Ok = RunDevCa(c.Dir->path());
        return c;
    }();
    return ca;
}

inline QStringList TlsArgs(const QString& cert = DevCa().Cert, const QString& key = DevCa().Key)
{
    return {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key};
}

// The server's arguments on the transport in use.
inline QStringList OnTransport(QStringList args)
{
    if (TlsOn())
        args << TlsArgs();
    return args;
}

inline SSL_CTX* ClientContext()
{
    static SSL_CTX* ctx = [] {
        // OpenSSL writes with send() without MSG_NOSIGNAL: a server that closed
        // must end a write, not the test process.
        std::signal(SIGPIPE, SIG_IGN);
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_load_verify_locations(c, DevCa().Ca.toLocal8Bit().constData(), nullptr);
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        return c;
    }();
    return ctx;
}

// A verified handshake on a connected blocking socket (127.0.0.1 checked against
// the certificate); null when it fails or takes longer than timeoutMs.
inline SSL* TlsHandshake(int fd, int timeoutMs, SSL_SESSION* resume = nullptr)
{
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ClientContext());
    SSL_set_fd(ssl, fd);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    if (resume)
        SSL_set_session(ssl, resume);
    if (SSL_connect(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

// A listener case run once on each transport: TEST_P on a fixture derived from
// this, instantiated with OnBothTransports.
class OverTransport : public ::testing::TestWithParam<TTransport> {
protected:
    void SetUp() override
    {
        TlsOn() = GetParam() == TTransport::Tls;
        if (TlsOn()) {
            ASSERT_TRUE(DevCa().Ok) << "scripts/dev-ca failed";
        }
    }
    void TearDown() override { TlsOn() = false; }
};

#define QVR_ON_BOTH_TRANSPORTS(Fixture)                                                                                \
    INSTANTIATE_TEST_SUITE_P(                                                                                          \
        Transports, Fixture, ::testing::Values(rel::TTransport::Plain, rel::TTransport::Tls),                          \
        [](const ::testing::TestParamInfo<rel::TTransport>& i) { return std::string(rel::TransportName(i.param)); })

} // namespace rel
