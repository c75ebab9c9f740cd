// The server's own TLS: what it refuses at start (each certificate fault in one
// sentence, plain HTTP or a plain PostgreSQL beyond the machine), the protocols it
// speaks (TLS 1.2 and 1.3, never 1.0 or 1.1, as openssl s_client sees it),
// resumed sessions, the certificate read again on SIGHUP without dropping a
// connection, and handshakes that flood or crawl holding no worker and none of
// the memory budget.
#include "RawCalls.h"
#include "TlsSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <openssl/x509.h>

#include <csignal>
#include <iostream>
#include <thread>

using namespace rel;

namespace {

QString Copy(const QString& from, const QString& to)
{
    QFile::remove(to);
    QFile::copy(from, to);
    return to;
}

QString WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    return path;
}

// openssl s_client's whole output against the server, with the dev CA verified.
QString SClient(int port, const QStringList& more)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"),
            QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                        QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-CAfile"), DevCa().Ca,
                        QStringLiteral("-verify_ip"), QStringLiteral("127.0.0.1")} +
                more);
    p.closeWriteChannel();
    p.waitForFinished(15000);
    return QString::fromUtf8(p.readAll());
}

// The serial of the certificate the connection was shown.
std::string PeerSerial(const TRawHttp& c)
{
    X509* cert = SSL_get1_peer_certificate(c.Tls());
    if (!cert)
        return std::string();
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string serial = hex;
    OPENSSL_free(hex);
    BN_free(bn);
    X509_free(cert);
    return serial;
}

bool WaitForLog(const ServerProcess& server, const QString& text, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (server.AccessLog().contains(text))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct TStartCase {
    const char* Name;
    QStringList Args;
    QString Says;
};

} // namespace

TEST(TlsStart, EachFaultIsOneSentenceAndNothingStarts)
{
    ASSERT_TRUE(DevCa().Ok);
    QTemporaryDir dir;
    ASSERT_TRUE(RunDevCa(dir.path(), {QStringLiteral("--prefix"), QStringLiteral("other")}));
    ASSERT_TRUE(RunDevCa(dir.path(), {QStringLiteral("--prefix"), QStringLiteral("old"), QStringLiteral("--days"),
                                      QStringLiteral("-1")}));
    const QString db = dir.filePath("nunca.sqlite");
    const QString notPem = WriteText(dir.filePath("texto.pem"), "isto não é um certificado\n");
    const QString& cert = DevCa().Cert;
    const QString& key = DevCa().Key;
    const std::vector<TStartCase> cases{
        {"missing certificate", TlsArgs(dir.filePath("nada.pem"), key), "não existe"},
        {"missing key", TlsArgs(cert, dir.filePath("nada.key")), "não existe"},
        {"a folder", TlsArgs(dir.path(), key), "não é um arquivo"},
        {"not a certificate", TlsArgs(notPem, key), "não é um certificado PEM válido"},
        {"not a key", TlsArgs(cert, notPem), "não é uma chave privada PEM"},
        {"another certificate's key", TlsArgs(cert, dir.filePath("other.key")), "não corresponde ao certificado"},
        {"expired", TlsArgs(dir.filePath("old.pem"), dir.filePath("old.key")), "expirou em"},
        {"certificate without key", {"--tls-cert", cert}, "vão juntos"},
        {"plain beyond loopback", {"--listen", "0.0.0.0:0", "--token", "t"}, "AllowPlainHttp"},
        {"plain PostgreSQL beyond loopback",
         {"--db", "postgresql://qvr@192.0.2.1:5432/qvr?sslmode=prefer", "--tls-cert", cert, "--tls-key", key},
         "sslmode=verify-full"},
        {"PostgreSQL host from PGHOST",
         {"--db", "postgresql:///qvr", "--tls-cert", cert, "--tls-key", key},
         "sslmode=verify-full"},
    };
    for (const TStartCase& c : cases) {
        QString err;
        QStringList args = c.Args;
        if (!args.contains("--db"))
            args << "--db" << db;
        EXPECT_EQ(ServerProcess::RunToExit(args, {{"PGHOST", "db.example.invalid"}}, &err), 2) << c.Name;
        EXPECT_TRUE(err.contains(c.Says)) << c.Name << ": " << err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(db)) << "no database is made by a server that does not start";

    // A balancer terminating TLS on the same machine: allowed, and warned.
    ServerProcess plain;
    ASSERT_TRUE(plain.Start({"--db", db, "--listen", "0.0.0.0:0", "--token", "t", "--allow-plain-http"}))
        << plain.LastError().toStdString();
    EXPECT_TRUE(plain.AccessLog().contains("sem TLS")) << plain.AccessLog().toStdString();
    // SIGHUP, the reload signal, never ends a server: without [TLS] there is nothing to read again.
    ::kill(static_cast<pid_t>(ServerPid()), SIGHUP);
    EXPECT_TRUE(WaitForLog(plain, "nada a reler")) << plain.AccessLog().toStdString();
    EXPECT_TRUE(plain.IsRunning());
    // A PostgreSQL beyond the machine with TLS required passes this check (and then
    // fails to connect, on its own terms).
    QString err;
    EXPECT_EQ(ServerProcess::RunToExit({"--db",
                                        "postgresql://qvr@192.0.2.1:5432/qvr?sslmode=verify-full&"
                                        "connect_timeout=1",
                                        "--tls-cert", cert, "--tls-key", key},
                                       {}, &err),
              1);
    EXPECT_FALSE(err.contains("sem TLS")) << err.toStdString();
}

TEST(TlsProtocols, OnlyTls12And13AreSpokenAndSessionsResume)
{
    ASSERT_TRUE(DevCa().Ok);
    QTemporaryDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start(QStringList{"--db", dir.filePath("proto.sqlite")} + TlsArgs()))
        << server.LastError().toStdString();
    const int port = server.Port();
    for (const char* old : {"-tls1", "-tls1_1"}) {
        // The client's own floor lowered, so that it is the server that refuses.
        const QString out = SClient(port, {old, "-cipher", "DEFAULT@SECLEVEL=0"});
        EXPECT_TRUE(out.contains("alert protocol version")) << old << ": " << out.toStdString();
        EXPECT_TRUE(out.contains("Cipher is (NONE)")) << old << ": no session was made";
    }
    for (const char* modern : {"-tls1_2", "-tls1_3"}) {
        const QString out = SClient(port, {modern, "-brief"});
        EXPECT_TRUE(out.contains(QStringLiteral("Protocol version: TLSv1.%1").arg(modern[6]))) << out.toStdString();
        EXPECT_TRUE(out.contains("Verification: OK")) << modern << ": " << out.toStdString();
    }
    // Plain HTTP on the TLS port is told, in plain HTTP, to use HTTPS.
    {
        TRawHttp plain;
        ASSERT_TRUE(plain.Open(port));
        const TRawReply r = plain.Exchange(HttpRequest("GET", "/health", ""), 5000);
        EXPECT_EQ(r.Status, 400);
        EXPECT_NE(r.Body.find("só aceita HTTPS"), std::string::npos) << r.Body;
    }
    // No weak suite on TLS 1.2: plain RSA key exchange, CBC and RC4 are refused.
    EXPECT_TRUE(SClient(port, {"-tls1_2", "-cipher", "AES128-SHA:RC4-SHA:AES256-SHA256"}).contains("alert handshake"));

    // A second connection resumes the first's session, on both versions.
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SSL_CTX_set_max_proto_version(ClientContext(), version);
        SSL_SESSION* session = nullptr;
        for (int round = 0; round < 2; ++round) {
            TRawHttp c;
            TlsOn() = true;
            c.Resume(session);
            ASSERT_TRUE(c.Open(port));
            // The ticket comes with the first answer on TLS 1.3.
            EXPECT_EQ(c.Exchange(HttpRequest("GET", "/health", ""), 5000).Status, 200);
            if (round == 0) {
                session = SSL_get1_session(c.Tls());
            } else {
                EXPECT_TRUE(SSL_session_reused(c.Tls())) << "TLS version " << std::hex << version;
            }
        }
        SSL_SESSION_free(session);
    }
    SSL_CTX_set_max_proto_version(ClientContext(), 0);
    TlsOn() = false;
    EXPECT_EQ(server.Stop(), 0);
}

TEST(TlsReload, SighupTakesTheNewFilesForNewConnectionsAndDropsNone)
{
    ASSERT_TRUE(DevCa().Ok);
    QTemporaryDir dir;
    // The development CA copied, so that it signs the next certificate too.
    const QString ca = dir.filePath("ca");
    QDir().mkpath(ca);
    for (const char* name : {"ca.pem", "ca.key"})
        Copy(DevCa().Dir->filePath(name), ca + "/" + name);
    ASSERT_TRUE(RunDevCa(ca, {"--prefix", "next"}));
    ASSERT_TRUE(RunDevCa(ca, {"--prefix", "stranger"}));
    const QString cert = Copy(DevCa().Cert, dir.filePath("server.pem"));
    const QString key = Copy(DevCa().Key, dir.filePath("server.key"));
    ServerProcess server;
    ASSERT_TRUE(server.Start(QStringList{"--db", dir.filePath("recarga.sqlite"), "--demo-data"} + TlsArgs(cert, key)))
        << server.LastError().toStdString();
    const qint64 pid = ServerPid();
    TlsOn() = true;

    TRawHttp kept;
    ASSERT_TRUE(kept.Open(server.Port()));
    ASSERT_EQ(kept.Exchange(HttpRequest("GET", "/health", ""), 5000).Status, 200);
    const std::string first = PeerSerial(kept);

    // Renewed files, then SIGHUP: the open connection goes on, a new one sees the new certificate.
    Copy(ca + "/next.pem", cert);
    Copy(ca + "/next.key", key);
    ::kill(static_cast<pid_t>(pid), SIGHUP);
    EXPECT_TRUE(WaitForLog(server, "certificado relido")) << server.AccessLog().toStdString();
    EXPECT_EQ(kept.Exchange(HttpRequest("GET", "/health", ""), 5000).Status, 200);
    TRawHttp fresh;
    ASSERT_TRUE(fresh.Open(server.Port()));
    const std::string second = PeerSerial(fresh);
    EXPECT_NE(second, first);
    EXPECT_EQ(fresh.Exchange(HttpRequest("GET", "/health", ""), 5000).Status, 200);

    // A key that is not the certificate's: the reload is refused and the last good one serves.
    Copy(ca + "/stranger.key", key);
    ::kill(static_cast<pid_t>(pid), SIGHUP);
    EXPECT_TRUE(WaitForLog(server, "não foi relido")) << server.AccessLog().toStdString();
    TRawHttp after;
    ASSERT_TRUE(after.Open(server.Port()));
    EXPECT_EQ(PeerSerial(after), second);
    EXPECT_EQ(kept.Exchange(HttpRequest("GET", "/health", ""), 5000).Status, 200);
    EXPECT_TRUE(server.IsRunning());
    TlsOn() = false;
    EXPECT_EQ(server.Stop(), 0);
}

// Handshakes are the listener's: a crowd that never finishes theirs and a flood
// of complete ones, against two workers and a small budget; the health check and
// a save are served meanwhile, and a body that takes most of the budget beside
// the crawling handshakes.
TEST(TlsHandshakes, AFloodAndSlowHandshakesHoldNoWorkerNorTheBudget)
{
    ASSERT_TRUE(DevCa().Ok);
    QTemporaryDir dir;
    WriteText(dir.filePath("aperto.ini"), "[Servidor]\nThreads=2\nHeadTimeoutSec=4\nKeepAliveSec=30\n"
                                          "MemoryBudgetBytes=25165824\nMaxBodyBytes=2097152\n");
    ServerProcess server;
    ASSERT_TRUE(server.Start(
        QStringList{"--db", dir.filePath("aperto.sqlite"), "--demo-data", "--config", dir.filePath("aperto.ini")} +
        TlsArgs()))
        << server.LastError().toStdString();
    const qint64 pid = ServerPid();
    const int port = server.Port();
    const qint64 rssBefore = StatusKb(pid);

    // 200 connections that begin a handshake and stop: a record header, no more.
    constexpr int kSlow = 200;
    std::vector<std::unique_ptr<TRawHttp>> slow;
    TlsOn() = false; // raw TCP: the test writes the handshake's first bytes itself
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<TRawHttp>());
        ASSERT_TRUE(slow.back()->OpenFrom(port, "127.0.0." + std::to_string(2 + i % 50)));
        slow.back()->Send(std::string("\x16\x03\x01\x02\x00\x01", 6));
    }
    const qint64 rssSlow = StatusKb(pid);
    TlsOn() = true;

    // Four threads of complete handshakes, each connection dropped at once.
    std::atomic<bool> flooding{true};
    std::atomic<int> handshakes{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t)
        flood.emplace_back([&, t] {
            while (flooding) {
                TRawHttp c;
                if (c.OpenFrom(port, "127.0.1." + std::to_string(1 + t)))
                    ++handshakes;
            }
        });

    // Meanwhile: the health check and a save.
    long long worstHealthMs = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        TRawHttp h;
        ASSERT_TRUE(h.Open(port));
        EXPECT_EQ(h.Exchange(HttpRequest("GET", "/health", ""), 5000).Status, 200);
        worstHealthMs = std::max(worstHealthMs, static_cast<long long>(t.elapsed()));
    }
    EXPECT_TRUE(RawSaved(RawCall(port, "SetMotivoDev", JsonText(Delta({Insert(Motivo("801", "Aperto"))})), 5000)));
    // A flood of some hundreds at least, however fast the machine is.
    for (int i = 0; i < 1000 && handshakes < 400; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    flooding = false;
    for (auto& t : flood)
        t.join();
    // With the crawling handshakes still held, a body that takes three quarters of
    // the budget: they hold no more of it than as many idle connections would.
    std::string big = R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":["T"],"x":[)";
    while (big.size() < 1'500'000)
        big += "1,";
    big += "1]}";
    {
        TRawHttp c;
        ASSERT_TRUE(c.Open(port));
        EXPECT_EQ(c.Exchange(HttpRequest("POST", "/" + kModule.toStdString(), big), 30000).Status, 200)
            << "the handshakes took no more of the budget than idle connections";
    }

    // The crawling handshakes end with the head's time-out.
    int cut = 0;
    for (auto& c : slow)
        cut += c->Read(5000).Kind == TRawReply::Cut ? 1 : 0;
    const qint64 rssAfter = StatusKb(pid);
    EXPECT_EQ(cut, kSlow);
    EXPECT_GE(handshakes.load(), 400);
    EXPECT_TRUE(server.IsRunning());
    TlsOn() = false;
    EXPECT_EQ(server.Stop(), 0);
    std::cout << "tls handshakes: slow=" << kSlow << " slow_cut=" << cut << " flood_handshakes=" << handshakes.load()
              << " health_worst_ms=" << worstHealthMs << " rss_kb_before=" << rssBefore
              << " kb_per_slow_handshake=" << (rssSlow - rssBefore) / kSlow << " rss_kb_after=" << rssAfter
              << std::endl;
}

// The deployment's nginx (deploy/nginx) with TLS on both hops: HTTPS to the client,
// HTTPS to the server with the server's certificate verified.
TEST(TlsBalancer, NginxTerminatesTlsAndSpeaksTlsToTheServer)
{
    if (QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"}).isEmpty())
        GTEST_SKIP() << "nginx não instalado (scripts/install-deps.sh)";
    ASSERT_TRUE(DevCa().Ok);
    QTemporaryDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start(QStringList{"--db", dir.filePath("atras.sqlite"), "--demo-data"} + TlsArgs()))
        << server.LastError().toStdString();
    TlsOn() = true;
    QProcess nginx;
    int port = 0;
    bool ready = false;
    // A port taken between the probe and nginx's bind makes nginx exit: try another.
    for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
        {
            // A free loopback port, from a socket bound and closed.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            port = ntohs(a.sin_port);
            ::close(fd);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QVR_BALANCER_TLS", DevCa().Dir->path());
        nginx.setProcessEnvironment(env);
        nginx.setProcessChannelMode(QProcess::MergedChannels);
        nginx.start(QStringLiteral(QVR_SOURCE_DIR "/deploy/nginx/start-test-balancer.sh"),
                    {dir.path(), QString::number(port), server.Address()});
        for (int i = 0; i < 50 && nginx.state() != QProcess::NotRunning && !ready; ++i) {
            TRawHttp h;
            ready = h.Open(port) && h.Exchange(HttpRequest("GET", "/health", ""), 2000).Status == 200;
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(ready) << nginx.readAll().toStdString();
    // A call through it reaches the server, which speaks nothing but TLS.
    const std::string answer = RawCall(port, "GetLotePed", R"("T")", 5000);
    EXPECT_NE(answer.find("Lote"), std::string::npos) << answer;
    EXPECT_TRUE(WaitForLog(server, "GetLotePed 200"));
    nginx.terminate();
    nginx.waitForFinished(10000);
    TlsOn() = false;
    EXPECT_EQ(server.Stop(), 0);
}
