// The host's transport against a hostile or broken server on the LAN: an answer
// nested two hundred thousand levels deep, an answer announced at 3 GB and sent
// as fast as the socket takes it, and answers trickled a few bytes a second, in
// the head or in the body. Each call ends with a Portuguese message naming the
// server, within the read time-out, without the process crashing or taking the
// whole answer into memory; the next call to a sound answer works.
#include "ReliabilitySupport.h"
#include "tests/support/SilentListener.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>

using namespace rel;

namespace {

enum class TMisbehaviour { Sound, Nested, Huge, TrickledHead, TrickledBody };

// A small HTTP server on loopback that answers the connection's probe (GET)
// soundly and every call (POST) the way it is told.
class TFakeServer {
public:
    TFakeServer()
    {
        FAccept = std::thread([this] { AcceptLoop(); });
    }

    ~TFakeServer()
    {
        FStopping = true;
        ::shutdown(FListen.Fd(), SHUT_RDWR);
        FAccept.join();
        std::lock_guard lock(FMutex);
        for (auto& t : FClients)
            t.join();
    }

    int Port() const { return FListen.Port(); }
    void Misbehave(TMisbehaviour how) { FHow = how; }

private:
    void AcceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(FListen.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard lock(FMutex);
            FClients.emplace_back([this, fd] {
                Serve(fd);
                ::close(fd);
            });
        }
    }

    // Reads one request (head and Content-Length body); false when the client left.
    static bool ReadRequest(int fd, std::string& buffer, bool& post)
    {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        post = buffer.rfind("POST", 0) == 0;
        std::size_t length = 0;
        const std::size_t cl = buffer.find("Content-Length: ");
        if (cl != std::string::npos && cl < end)
            length = std::stoul(buffer.substr(cl + 16));
        while (buffer.size() < end + 4 + length) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        buffer.erase(0, end + 4 + length);
        return true;
    }

    bool Send(int fd, const std::string& bytes) const
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // A few bytes at a time, well inside any per-byte time-out.
    bool Trickle(int fd, const std::string& bytes) const
    {
        for (std::size_t i = 0; i < bytes.size() && !FStopping; i += 2) {
            if (!Send(fd, bytes.substr(i, 2)))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

    // close: the server closes the connection after this answer, and says so.
    static std::string Answer(const std::string& body, bool close = false)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" +
               std::string(close ? "Connection: close\r\n" : "") + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }

    void Serve(int fd)
    {
        std::string buffer;
        bool post = false;
        while (!FStopping && ReadRequest(fd, buffer, post)) {
            if (!post) {
                if (!Send(fd, Answer(R"({"name":"Qvr73000.rdmMotivoDev","methods":["GetMotivoDev"]})")))
                    return;
                continue;
            }
            const std::string sound = R"({"jsonrpc":"2.0","id":)" + std::to_string(++FCalls) +
                                      R"(,"result":{"ok":true,"data":null}})";
            switch (FHow.load()) {
            case TMisbehaviour::Sound:
                if (!Send(fd, Answer(sound)))
                    return;
                continue;
            case TMisbehaviour::Nested:
                Send(fd, Answer(R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(200000, '[') +
                                    std::string(200000, ']') + "}",
                                true));
                return;
            case TMisbehaviour::Huge: {
                Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3000000000\r\n\r\n[");
                const std::string chunk(1 << 20, ' ');
                while (!FStopping && Send(fd, chunk)) {
                }
                return;
            }
            case TMisbehaviour::TrickledHead: Trickle(fd, Answer(sound + std::string(400, ' '), true)); return;
            case TMisbehaviour::TrickledBody: {
                const std::string answer = Answer(sound + std::string(400, ' '), true);
                const std::size_t head = answer.find("\r\n\r\n") + 4;
                if (Send(fd, answer.substr(0, head)))
                    Trickle(fd, answer.substr(head));
                return;
            }
            }
        }
    }

    SilentListener FListen; // its connections are accepted and answered here
    std::atomic<bool> FStopping{false};
    std::atomic<TMisbehaviour> FHow{TMisbehaviour::Sound};
    std::atomic<int> FCalls{0};
    std::thread FAccept;
    std::mutex FMutex;
    std::vector<std::thread> FClients;
};

} // namespace

TEST(HostileServer, EachCallEndsWithAMessageWithinTheReadTimeOut)
{
    constexpr int kReadTimeoutMs = 1500;
    TFakeServer fake;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(fake.Port());
    struct TCase {
        const char* Name;
        TMisbehaviour How;
        QString Message;
    };
    const std::vector<TCase> cases{
        {"nested", TMisbehaviour::Nested,
         QStringLiteral("Resposta inválida do servidor de aplicação em %1.").arg(address)},
        {"huge", TMisbehaviour::Huge,
         QStringLiteral("A resposta do servidor de aplicação em %1 excede o tamanho máximo (16 MiB).").arg(address)},
        {"trickled head", TMisbehaviour::TrickledHead,
         QStringLiteral("O servidor de aplicação em %1 não respondeu no tempo limite.").arg(address)},
        {"trickled body", TMisbehaviour::TrickledBody,
         QStringLiteral("O servidor de aplicação em %1 não respondeu no tempo limite.").arg(address)},
    };

    TSocketConnection conn(nullptr);
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(fake.Port());
    conn.SetServerName(kModule);
    conn.SetReadTimeoutMs(kReadTimeoutMs);
    conn.SetMaxAnswerBytes(16 * 1024 * 1024);
    conn.SetConnected(true);
    long long worstMs = 0;
    for (const TCase& c : cases) {
        fake.Misbehave(c.How);
        QElapsedTimer clock;
        clock.start();
        try {
            conn.GetAppServer().Call(QStringLiteral("GetMotivoDev"));
            ADD_FAILURE() << c.Name << ": the call succeeded";
        } catch (const ESocketConnectionError& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.Name;
        }
        const long long ms = clock.elapsed();
        worstMs = std::max(worstMs, ms);
        EXPECT_LT(ms, kReadTimeoutMs + 1000) << c.Name << ": one deadline for the whole call";
        // The next call, to a sound answer, works on the same connection object.
        fake.Misbehave(TMisbehaviour::Sound);
        EXPECT_TRUE(Envelope(conn.GetAppServer().Call(QStringLiteral("GetMotivoDev"))).Ok) << c.Name;
    }
    std::cout << "hostile server: cases=" << cases.size() << " worst_call_ms=" << worstMs
              << " read_timeout_ms=" << kReadTimeoutMs << std::endl;
}
