// The connection over TLS against an in-test TLS server answering JSON-RPC, with
// certificates made here by the openssl command: a CA, a server certificate for
// localhost and 127.0.0.1, one for another name, an expired one. A good server
// connects by name and by address; every other gives one Portuguese message that
// names the server and the reason; a plain-HTTP server is never spoken to in the
// clear (the handshake it never answers ends at the connect time-out).
#include "platform/net/HttpChannel.h"
#include "platform/net/SocketConnection.h"
#include "tests/support/FakeHttpServer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <optional>

namespace {

// The name the client asks for; the probe answer in Sound spells out the same one, so the two must
// change together.
const QString kModule = QStringLiteral("Qvr73000.rdmMotivoDev");

// The certificates are made once for the whole suite and shared through Dir; the tests only read
// them. Each test starts its own server with one of them and chooses which CA file the client is
// to trust.
class TlsVerification : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Removed with all the keys and certificates in it when TearDownTestSuite deletes the
        // object.
        Dir = new QTemporaryDir;
        ASSERT_TRUE(Dir->isValid());
        // The CAs come before the servers, because MakeServer signs with the CA's .pem and .key
        // files. "outra-ca" signs nothing here: it is the wrong CA for a client to trust.
        MakeCa("ca");
        MakeCa("outra-ca");
        MakeServer("bom", "ca", "DNS:localhost,IP:127.0.0.1", 2);
        // Signed by the same CA and still in date, so the name is the one thing wrong with it.
        MakeServer("outro-nome", "ca", "DNS:outro.example", 2);
        // A validity of -1 days puts the end date in the past as soon as it is made. The names are
        // the good ones, so expiry is the one thing wrong.
        MakeServer("vencido", "ca", "DNS:localhost,IP:127.0.0.1", -1);
    }
    static void TearDownTestSuite()
    {
        delete Dir;
        Dir = nullptr;
    }

    static QString File(const QString& name) { return Dir->filePath(name); }

    // Returns void because the ASSERT macros need it. A failed ASSERT leaves this function only:
    // the failure is recorded, and the caller goes on to its next step.
    static void OpenSsl(const QStringList& args)
    {
        QProcess p;
        // The openssl command writes its errors to stderr; merged, they show up in the readAll of
        // the failure message.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        ASSERT_TRUE(p.waitForFinished(30000)) << args.join(u' ').toStdString();
        ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    }
    static QStringList NewKey(const QString& name)
    {
        // "-nodes" leaves the key unencrypted, so neither the signing step nor the server has to
        // ask for a passphrase.
        return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", File(name + ".key")};
    }
    static void MakeCa(const QString& name)
    {
        // With "-x509", req writes a self-signed certificate at once, with no signing request in
        // between.
        OpenSsl(QStringList{"req", "-x509"} + NewKey(name) +
                QStringList{"-out", File(name + ".pem"), "-days", "2", "-subj", "/CN=CA de teste " + name});
    }
    // Works in three steps: a key with its signing request, an extension file with the names, then
    // the CA's signature over both. The subject is no host name, so the names a client can match
    // are those in subjectAltName.
    static void MakeServer(const QString& name, const QString& ca, const QString& names, int days)
    {
        OpenSsl(QStringList{"req", "-new"} + NewKey(name) +
                QStringList{"-out", File(name + ".csr"), "-subj", "/CN=servidor de teste"});
        QFile ext(File(name + ".ext"));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=" + names.toUtf8() + "\n");
        // Closed before openssl runs, so the text is flushed to disk for the other process to
        // read.
        ext.close();
        OpenSsl({"x509", "-req", "-in", File(name + ".csr"), "-CA", File(ca + ".pem"), "-CAkey", File(ca + ".key"),
                 "-CAcreateserial", "-out", File(name + ".pem"), "-days", QString::number(days), "-extfile",
                 ext.fileName()});
    }

    // A TLS server with the named certificate, answering the probe and calls soundly.
    static std::unique_ptr<FakeHttpServer> Server(const QString& cert, SSL_CTX*& ctx)
    {
        // The context goes back to the caller through ctx, and each test frees it with
        // SSL_CTX_free; the returned pointer owns the server alone.
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, File(cert + ".pem").toLocal8Bit().constData());
        SSL_CTX_use_PrivateKey_file(ctx, File(cert + ".key").toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        return std::make_unique<FakeHttpServer>(Sound, ctx);
    }
    static bool Sound(const FakeHttpServer::TRequest& r, FakeHttpServer::TPeer& peer)
    {
        if (r.Method == "GET")
            return peer.Send(FakeHttpServer::Answer(R"({"name":"Qvr73000.rdmMotivoDev"})"));
        // The 5 skips "id": itself, and the digits after it are copied into the answer: a body
        // ending in "id":7} yields 7, because the copy stops at the brace.
        const std::size_t id = r.Body.find("\"id\":") + 5;
        return peer.Send(FakeHttpServer::Answer(R"({"jsonrpc":"2.0","id":)" +
                                                r.Body.substr(id, r.Body.find_first_not_of("0123456789", id) - id) +
                                                R"(,"result":{"ok":true,"data":"por TLS"}})"));
    }

    // Connects and calls; the message of what failed, or empty.
    static String Try(const QString& host, int port, const QString& caFile, int* calls = nullptr)
    {
        // A new connection for every try, so each one goes through its own handshake and
        // verification and reuses nothing from an earlier try.
        TSocketConnection c(nullptr);
        c.SetServerName(kModule);
        c.SetHost(host);
        c.SetPort(port);
        // Keeps the plain-server test short: its handshake is given up after 1 second, not after
        // the 5 seconds allowed for an answer.
        c.SetConnectTimeoutMs(1000);
        c.SetReadTimeoutMs(5000);
        c.SetTls(true, caFile);
        try {
            c.SetConnected(true);
            const Variant v = c.GetAppServer().Call(QStringLiteral("GetMotivoDev"));
            // Counted only when the call brought back a valid value, so a caller can tell a real
            // answer from a mere absence of exceptions.
            if (calls)
                *calls += v.isValid() ? 1 : 0;
        } catch (const Exception& e) {
            return e.Message();
        }
        return String();
    }

    static QTemporaryDir* Dir;
};

QTemporaryDir* TlsVerification::Dir = nullptr;

} // namespace

TEST_F(TlsVerification, AGoodServerConnectsByNameAndByAddress)
{
    SSL_CTX* ctx = nullptr;
    const auto server = Server("bom", ctx);
    int calls = 0;
    EXPECT_EQ(Try("localhost", server->Port(), File("ca.pem"), &calls), String());
    EXPECT_EQ(Try("127.0.0.1", server->Port(), File("ca.pem"), &calls), String());
    EXPECT_EQ(calls, 2);

    // The session tickets a TLS 1.3 server sends after the handshake do not make
    // the kept-alive connection look closed.
    TSocketConnection c(nullptr);
    c.SetServerName(kModule);
    c.SetHost(QStringLiteral("localhost"));
    c.SetPort(server->Port());
    c.SetTls(true, File("ca.pem"));
    // SetConnected is not called here: the first call opens the connection itself, and the two
    // after it must find it still usable for the count below to stay at 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(c.GetAppServer().Call(QStringLiteral("GetMotivoDev")).isValid());
    EXPECT_EQ(c.GetSocketOpenCount(), 1);
    SSL_CTX_free(ctx);
}

// The live feed's way: the handshake and the exchange driven by the event loop.
TEST_F(TlsVerification, AnExchangeOnTheEventLoopVerifiesAndAnswersToo)
{
    SSL_CTX* ctx = nullptr;
    const auto good = Server("bom", ctx);
    SSL_CTX* otherCtx = nullptr;
    const auto wrongName = Server("outro-nome", otherCtx);
    for (const auto* server : {good.get(), wrongName.get()}) {
        // Made anew for each server, so the second one cannot profit from a connection already
        // verified with the first.
        THttpChannel channel;
        channel.SetEndpoint({"localhost", server->Port(), true, File("ca.pem").toStdString()});
        std::optional<THttpResult> result;
        channel.Start({"POST", "/Cache", R"({"jsonrpc":"2.0","id":7})", {}}, {},
                      [&](THttpResult r) { result = std::move(r); });
        // Start returns before the exchange is over; the wait runs the event loop that drives it.
        // The callback writes to result by reference, so result has to stay in scope until then.
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        if (server == good.get()) {
            EXPECT_EQ(result->Failure, THttpFailure::None);
            // The 7 is the id sent in the request, copied by Sound.
            EXPECT_EQ(result->Body, R"({"jsonrpc":"2.0","id":7,"result":{"ok":true,"data":"por TLS"}})");
        } else {
            EXPECT_EQ(result->Failure, THttpFailure::Tls);
            // The channel gives the bare reason; the sentence naming the server and port is what
            // the connection's message adds, as the next test expects.
            EXPECT_EQ(result->TlsReason, "o certificado do servidor não vale para o nome localhost");
        }
    }
    SSL_CTX_free(ctx);
    SSL_CTX_free(otherCtx);
}

TEST_F(TlsVerification, EachFailedVerificationSaysWhyAndNamesTheServer)
{
    struct TCase {
        const char* Cert;
        const char* CaFile; // empty: the system's store
        QString Reason;
    };
    // Each row departs from the good pair, "bom" with "ca.pem", in one respect only, so the reason
    // reported can have just one cause.
    const std::vector<TCase> cases{
        {"bom", "outra-ca.pem",
         QStringLiteral("o certificado do servidor foi emitido por uma autoridade desconhecida")},
        {"bom", "", QStringLiteral("o certificado do servidor foi emitido por uma autoridade desconhecida")},
        {"outro-nome", "ca.pem", QStringLiteral("o certificado do servidor não vale para o nome localhost")},
        {"vencido", "ca.pem", QStringLiteral("o certificado do servidor expirou")},
    };
    for (const TCase& c : cases) {
        SSL_CTX* ctx = nullptr;
        const auto server = Server(c.Cert, ctx);
        // With no file named, the client falls back on the system's store, which does not hold the
        // CA made for this run, hence the same reason as with the wrong CA.
        const QString ca = *c.CaFile ? File(c.CaFile) : QString();
        EXPECT_EQ(Try("localhost", server->Port(), ca),
                  QStringLiteral("A conexão segura com o servidor de aplicação em localhost:%1 foi recusada: %2.")
                      .arg(server->Port())
                      .arg(c.Reason))
            << c.Cert << " / " << c.CaFile;
        // Arrivals holds the requests received, so an empty list shows that verification came
        // before anything of the call was sent.
        EXPECT_TRUE(server->Arrivals().empty()) << "no request goes to a server that failed verification";
        SSL_CTX_free(ctx);
    }
}

TEST_F(TlsVerification, APlainServerIsNeverSpokenToInTheClear)
{
    // Started without a TLS context but with the same handler, so it would answer a request sent
    // in the clear, and the request would show in Arrivals.
    FakeHttpServer plain(Sound);
    const String message = Try("127.0.0.1", plain.Port(), File("ca.pem"));
    // Only the start is compared: what matters is the refusal and the server it names, and the
    // reason after the colon is left open.
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("A conexão segura com o servidor de aplicação em 127.0.0.1:%1 foi recusada: ")
                               .arg(plain.Port())))
        << message.toStdString();
    EXPECT_TRUE(plain.Arrivals().empty());
}

TEST_F(TlsVerification, AnUnreadableCaFileIsTheReason)
{
    SSL_CTX* ctx = nullptr;
    const auto server = Server("bom", ctx);
    // Never created. The server's certificate is a good one, so the file is the only thing that
    // can fail, and the expected refusal shows that the client does not quietly turn to another
    // store.
    const QString missing = File("nao-existe.pem");
    EXPECT_EQ(Try("localhost", server->Port(), missing),
              QStringLiteral("A conexão segura com o servidor de aplicação em localhost:%1 foi recusada: não foi "
                             "possível ler o arquivo de certificados %2 (CaFile).")
                  .arg(server->Port())
                  .arg(missing));
    SSL_CTX_free(ctx);
}
