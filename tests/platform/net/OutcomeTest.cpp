// What a failed call tells its caller: a call whose request went out whole and
// then lost its answer (cut, late, too large) may have been carried out, and is
// an unknown outcome; the connection's own check (a GET) never is. A kept-alive
// connection the server closed while idle costs a new socket, not a failure.
#include "platform/net/SocketConnection.h"
#include "tests/support/FakeHttpServer.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

// What the server does with a POST. SoundThenClose also applies to the GET check; the other values
// leave that check answered and its connection open.
enum class TAnswer { Sound, Cut, Late, Huge, SoundThenClose };

const std::string kProbe = R"({"name":"Qvr73000.rdmMotivoDev"})";

// Builds a good answer that carries the id of the request. The body must hold "id": followed by
// digits: the 5 added skips those five characters, and the copy stops at the first character that
// is no digit, so "id":12, gives 12.
std::string Sound(const std::string& body)
{
    const std::size_t at = body.find("\"id\":") + 5;
    return R"({"jsonrpc":"2.0","id":)" + body.substr(at, body.find_first_not_of("0123456789", at) - at) +
           R"(,"result":{"ok":true,"data":null}})";
}

// A server whose behaviour the test switches between calls. The handler returns true to keep the
// connection open and false to have it closed, and reads FHow anew for each request.
class TServer {
public:
    TServer()
        : FServer([this](const FakeHttpServer::TRequest& r, FakeHttpServer::TPeer& peer) {
              // The check is answered in every mode, so in the lost-answer cases it is the POST
              // that fails and not the connecting before it.
              if (r.Method == "GET")
                  return peer.Send(FakeHttpServer::Answer(kProbe)) && FHow != TAnswer::SoundThenClose;
              switch (FHow.load()) {
              case TAnswer::Sound: return peer.Send(FakeHttpServer::Answer(Sound(r.Body)));
              case TAnswer::SoundThenClose: peer.Send(FakeHttpServer::Answer(Sound(r.Body))); return false;
              case TAnswer::Cut: return false;
              // Five seconds is ten times the 500 ms read time-out the test sets, so the caller
              // gives up first. The "&& false" closes the connection whatever Pause returns.
              case TAnswer::Late: return peer.Pause(std::chrono::seconds(5)) && false;
              // Only a head is sent: the announced length alone, far above the test's cap of 1
              // MiB, must be enough to refuse the answer.
              case TAnswer::Huge: return peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 999999999999\r\n\r\n") && false;
              }
              return false;
          })
    {
    }
    int Port() const { return FServer.Port(); }
    void Answer(TAnswer how) { FHow = how; }

private:
    // Atomic because the test sets it while the server's handler reads it. Declared before
    // FServer, so it exists before the handler can run and outlives the server.
    std::atomic<TAnswer> FHow{TAnswer::Sound};
    FakeHttpServer FServer;
};

} // namespace

TEST(Outcome, ARequestSentWholeThenLostIsAnUnknownOutcome)
{
    TServer server;
    const QString at = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    struct TCase {
        const char* Name;
        TAnswer How;
        QString Message;
    };
    const std::vector<TCase> cases{
        {"cut", TAnswer::Cut, QStringLiteral("A conexão com o servidor de aplicação em %1 foi interrompida.").arg(at)},
        {"late", TAnswer::Late, QStringLiteral("O servidor de aplicação em %1 não respondeu no tempo limite.").arg(at)},
        {"huge", TAnswer::Huge,
         QStringLiteral("A resposta do servidor de aplicação em %1 excede o tamanho máximo (1 MiB).").arg(at)},
    };
    // One connection serves all the cases, so each case also starts from what the one before it
    // left behind.
    TSocketConnection c(nullptr);
    c.SetServerName(QStringLiteral("Qvr73000.rdmMotivoDev"));
    c.SetHost(QStringLiteral("127.0.0.1"));
    c.SetPort(server.Port());
    c.SetReadTimeoutMs(500);
    // The "1 MiB" in the expected message of the "huge" case comes from this value; change both
    // together.
    c.SetMaxAnswerBytes(1024 * 1024);
    for (const TCase& k : cases) {
        server.Answer(k.How);
        try {
            c.GetAppServer().Call(QStringLiteral("SetMotivoDev"));
            ADD_FAILURE() << k.Name << ": the call succeeded";
        } catch (const EOutcomeUnknown& e) {
            EXPECT_EQ(e.Message(), k.Message) << k.Name;
        } catch (const Exception& e) {
            // Reached by any other Exception, so a plain connection failure does not pass for an
            // unknown outcome.
            ADD_FAILURE() << k.Name << ": not an unknown outcome: " << e.Message().toStdString();
        }
        // After the loss, the same connection object must recover by itself: the next call has to
        // succeed with no reconnecting by the test.
        server.Answer(TAnswer::Sound);
        EXPECT_TRUE(c.GetAppServer().Call(QStringLiteral("GetMotivoDev")).isValid()) << k.Name;
    }
}

TEST(Outcome, TheConnectionsCheckLostIsAPlainFailure)
{
    SilentListener silent; // takes the connection, never answers
    TSocketConnection c(nullptr);
    c.SetServerName(QStringLiteral("Qvr73000.rdmMotivoDev"));
    c.SetHost(QStringLiteral("127.0.0.1"));
    c.SetPort(silent.Port());
    c.SetReadTimeoutMs(300);
    try {
        c.SetConnected(true);
        ADD_FAILURE() << "connected";
    } catch (const EOutcomeUnknown&) {
        // This handler stands before the one for the plain error, so an unknown outcome is
        // reported as such and cannot be accepted below.
        ADD_FAILURE() << "a GET taken for an unknown outcome";
    } catch (const ESocketConnectionError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("não respondeu no tempo limite"))) << e.Message().toStdString();
    }
}

TEST(Outcome, AKeptAliveConnectionClosedWhileIdleCostsANewSocketNotAFailure)
{
    TServer server;
    server.Answer(TAnswer::SoundThenClose); // every answer, then the connection closed
    TSocketConnection c(nullptr);
    c.SetServerName(QStringLiteral("Qvr73000.rdmMotivoDev"));
    c.SetHost(QStringLiteral("127.0.0.1"));
    c.SetPort(server.Port());
    c.SetConnected(true);
    for (int i = 0; i < 3; ++i) {
        // Without the pause the request might go out before the close is noticed, and a request
        // sent whole and then lost is an unknown outcome, not a case for a new socket.
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the close reaches the host first
        EXPECT_TRUE(c.GetAppServer().Call(QStringLiteral("SetMotivoDev")).isValid()) << i;
    }
    // 1 for SetConnected and 3 for the loop. A smaller count would mean that a connection the
    // server had closed was taken as still usable.
    EXPECT_EQ(c.GetSocketOpenCount(), 4); // the check's socket, then one per call
}
