// The host's client against the real server over TLS (its own listener, the
// development CA): calls on one kept-alive verified connection, a long poll of
// the change feed held by the server and answered on the event loop, and a
// plain-HTTP client told nothing it could take for an answer.
#include "ReliabilitySupport.h"
#include "TlsSupport.h"
#include "platform/net/HttpChannel.h"

#include <QTest>
#include <optional>

using namespace rel;

TEST(HostOverTls, CallsAndTheFeedGoThroughTheServersOwnTls)
{
    ASSERT_TRUE(DevCa().Ok) << "scripts/dev-ca failed";
    QTemporaryDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start(QStringList{"--db", dir.filePath("tls.sqlite"), "--demo-data"} + TlsArgs()))
        << server.LastError().toStdString();

    TSocketConnection c(nullptr);
    c.SetHost(server.Host());
    c.SetPort(server.Port());
    c.SetServerName(kModule);
    c.SetTls(true, DevCa().Ca);
    c.SetConnected(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Envelope(c.GetAppServer().Call(QStringLiteral("GetMotivoDev"))).Ok);
    EXPECT_EQ(c.GetSocketOpenCount(), 1) << "one verified connection, kept alive";

    // The feed's long poll, on the event loop: a version ahead of the feed is held
    // for the whole wait, then answered.
    THttpChannel feed;
    feed.SetEndpoint({server.Host().toStdString(), server.Port(), true, DevCa().Ca.toStdString()});
    std::optional<THttpResult> answer;
    feed.Start({"POST",
                "/Cache",
                R"({"jsonrpc":"2.0","id":1,"method":"GetChanges","params":["MOTIVODEV",0]})",
                {{"X-Qvr-Feed-Since", "1000000"}, {"X-Qvr-Feed-Wait", "3000"}}},
               {}, [&](THttpResult r) { answer = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
    EXPECT_EQ(answer->Failure, THttpFailure::None);
    EXPECT_EQ(answer->Status, 200);
    EXPECT_NE(answer->Body.find("\"result\""), std::string::npos) << answer->Body;

    // The same server without TLS on the host's side: no answer taken for one.
    TSocketConnection plain(nullptr);
    plain.SetHost(server.Host());
    plain.SetPort(server.Port());
    plain.SetServerName(kModule);
    plain.SetReadTimeoutMs(3000);
    EXPECT_THROW(plain.SetConnected(true), ESocketConnectionError);
    EXPECT_FALSE(plain.GetConnected());
}
