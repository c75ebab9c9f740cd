// Hostile input: ten thousand generated requests (malformed and deeply nested
// JSON, huge strings, wrong types and field lists, unknown modules and methods,
// oversized and compressed bodies, broken HTTP) from many connections at once,
// with idle and stalled connections held open and clients sending one byte a
// second. Every request is answered with a clear error or cut off; the health
// check keeps answering throughout (each within its 5 s exchange; how fast is a
// figure of bench/run, not of this test); memory stays bounded; no crash.
#include "RawHttp.h"
#include "ReliabilitySupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <atomic>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

using namespace rel;

namespace {

constexpr int kRequests = 10000;
constexpr int kWorkers = 16;
constexpr int kMaxBody = 1024 * 1024;
constexpr int kIdleConnections = 300;
constexpr int kStalledConnections = 100;
constexpr int kSlowClients = 4;
// Under the address sanitizer (the server is built as this test is) the allocator
// holds freed memory in quarantine and beside shadow memory, and the thread
// sanitizer keeps shadow memory and a history of accesses: the bound is wider.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kMemoryScale = 4;
#else
// Multiplies both memory bounds at the end of the test: 384 MiB of lasting growth and 512 MiB at
// the peak with 1, four times as much with 4.
constexpr qint64 kMemoryScale = 1;
#endif
const std::string kPath = "/Qvr73000.rdmMotivoDev";

// One request as raw bytes for the socket. It is filled by brace lists in this member order, and
// Kind points to a string literal that later serves as the key of the tallies.
struct TAttack {
    std::string Bytes;
    const char* Kind = "";
    bool MayCut = false; // broken HTTP: closing the connection is a fair answer
};

// Pastes its arguments in unescaped, so params and id must already be JSON text: a string id
// brings its own quotes, as in Huge. The method gets its quotes here.
std::string Call(const std::string& method, const std::string& params, const std::string& id = "1")
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}";
}

std::string Fields(int drop = -1, const std::string& rename = std::string())
{
    const char* names[] = {"CDMOTIVODEV",  "NMMOTIVODEV",     "IDSENHAAUTDEV",   "IDGERAOCORATE",
                           "IDGERAPEDOL",  "CDLOTEENVPEDPRI", "CDLOTEENVPEDSEG", "DSHORALIMPRI",
                           "DSHORALIMSEG", "NMLOTENVITOLPRI", "NMLOTENVITOLSEG"};
    const int sizes[] = {10, 150, 1, 1, 1, 10, 10, 4, 4, 30, 30};
    std::string out = "[";
    for (int i = 0; i < 11; ++i) {
        if (i == drop)
            continue;
        const std::string name = (i == 1 && !rename.empty()) ? rename : names[i];
        out += std::string(out.size() > 1 ? "," : "") + R"({"name":")" + name + R"(","type":"string","size":)" +
               std::to_string(sizes[i]) + "}";
    }
    return out + "]";
}

// Eleven values in the order of Fields: code, name, three flags, six nulls. The arguments are not
// escaped.
std::string Row(const std::string& code, const std::string& name)
{
    return R"([")" + code + R"(",")" + name + R"(","N","N","N",null,null,null,null,null,null])";
}

class TGenerator {
public:
    explicit TGenerator(unsigned seed) : FRandom(seed) {}

    // The index alone picks the kind, the dice only the variant. Workers step by 16, which shares
    // no factor with 9, so each of them passes through all nine kinds.
    TAttack Next(int i)
    {
        switch (i % 9) {
        case 0: return Post("malformed", Malformed());
        case 1: return Post("nested", Nested());
        case 2: return Post("huge", Huge());
        case 3: return Post("types", Pick(WrongTypes()));
        case 4: return Post("fields", Pick(WrongFields()));
        case 5: return Unknown();
        case 6: return Oversized();
        case 7: return BrokenHttp();
        default: return Post("batch", Batch());
        }
    }

private:
    // A number from 0 to n - 1; n must not be 0.
    unsigned Dice(unsigned n) { return FRandom() % n; }

    template <class T>
    const T& Pick(const std::vector<T>& v)
    {
        return v[Dice(static_cast<unsigned>(v.size()))];
    }

    // For bodies sent in well-formed HTTP: MayCut is false, so the server has to answer them, and
    // a closed connection counts as wrong.
    static TAttack Post(const char* kind, const std::string& body, const std::string& path = kPath)
    {
        return {HttpRequest("POST", path, body), kind, false};
    }

    std::string Malformed()
    {
        std::string valid = Call("SetMotivoDev", "[{\"fields\":" + Fields() +
                                                     ",\"changes\":[{\"op\":\"insert\",\"new\":" + Row("1", "x") +
                                                     "}]}]");
        switch (Dice(4)) {
        case 0: return valid.substr(0, Dice(static_cast<unsigned>(valid.size())));
        case 1:
            for (int k = 0; k < 5; ++k)
                valid[Dice(static_cast<unsigned>(valid.size()))] = static_cast<char>(Dice(256));
            return valid;
        case 2: {
            std::string junk(Dice(4000) + 1, '\0');
            for (char& c : junk)
                c = static_cast<char>(Dice(256));
            return junk;
        }
        default: return "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"GetLotePed\",\"params\":[\"\xff\xfe\xc3\x28\"]}";
        }
    }

    std::string Nested()
    {
        // Either 2000 to 201999 levels or 100 to 899, so both extreme and moderate depths reach
        // the parser.
        const int depth = Dice(2) ? 2000 + static_cast<int>(Dice(200000)) : 100 + static_cast<int>(Dice(800));
        const std::string open = Dice(2) ? "[" : "{\"a\":";
        const std::string close = open == "[" ? "]" : "}";
        std::string inner;
        // Six bytes a level is the object form: five to open, one to close. At that rate 174763
        // levels already exceed kMaxBody, so the deepest bodies meet the size limit too, and must
        // still be answered.
        inner.reserve(static_cast<std::size_t>(depth) * 6);
        for (int k = 0; k < depth; ++k)
            inner += open;
        inner += "1";
        for (int k = 0; k < depth; ++k)
            inner += close;
        // The same nesting as the whole body, as a parameter, and as a change within a delta, so
        // that it is met at different stages of handling.
        switch (Dice(3)) {
        case 0: return inner;
        case 1: return Call("GetLotePed", "[" + inner + "]");
        default: return Call("SetMotivoDev", "[{\"fields\":" + Fields() + ",\"changes\":[" + inner + "]}]");
        }
    }

    std::string Huge()
    {
        const std::string big(100000 + Dice(800000), 'x');
        switch (Dice(4)) {
        case 0: return Call("GetLotePed", "[\"" + big + "\"]");
        case 1: return Call(big, "[]");
        case 2:
            return Call("SetMotivoDev", "[{\"fields\":" + Fields() +
                                            ",\"changes\":[{\"op\":\"insert\",\"new\":" + Row("9", big) + "}]}]");
        default: return Call("GetMotivoDev", "[]", "\"" + big + "\"");
        }
    }

    static const std::vector<std::string>& WrongTypes()
    {
        static const std::vector<std::string> v{
            R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":{"a":"T"}})",
            R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":[7]})",
            R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":[null]})",
            R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":["T","T"]})",
            R"({"jsonrpc":"2.0","id":{"x":1},"method":"GetMotivoDev","params":[]})",
            R"({"jsonrpc":"2.0","id":1,"method":42,"params":[]})",
            R"({"jsonrpc":"1.0","id":1,"method":"GetMotivoDev","params":[]})",
            R"({"id":1,"method":"GetMotivoDev"})",
            R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":["texto"]})",
            R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[[1,2,3]]})",
            R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[{"fields":7,"changes":[]}]})",
            R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[{"fields":[],"changes":{}}]})",
            R"("GetMotivoDev")",
            R"(12345)",
            R"(null)",
            R"(true)",
            R"([])",
            R"({})",
            R"({"jsonrpc":"2.0","id":1e400,"method":"GetMotivoDev","params":[]})",
            R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":[-1e308]})",
        };
        return v;
    }

    static const std::vector<std::string>& WrongFields()
    {
        static const std::vector<std::string> v{
            Call("SetMotivoDev",
                 "[{\"fields\":" + Fields(10) + ",\"changes\":[{\"op\":\"insert\",\"new\":" + Row("1", "a") + "}]}]"),
            Call("SetMotivoDev", "[{\"fields\":" + Fields(-1, "NOME") +
                                     ",\"changes\":[{\"op\":\"insert\",\"new\":" + Row("1", "a") + "}]}]"),
            Call("SetMotivoDev",
                 "[{\"fields\":" + Fields() + ",\"changes\":[{\"op\":\"insert\",\"new\":[\"1\",\"a\"]}]}]"),
            Call("SetMotivoDev",
                 "[{\"fields\":" + Fields() + ",\"changes\":[{\"op\":\"update\",\"new\":" + Row("1", "a") + "}]}]"),
            Call("SetMotivoDev",
                 "[{\"fields\":" + Fields() + ",\"changes\":[{\"op\":\"merge\",\"new\":" + Row("1", "a") + "}]}]"),
            Call("SetMotivoDev",
                 "[{\"fields\":" + Fields() + ",\"changes\":[{\"op\":\"insert\",\"new\":[1,2,3,4,5,6,7,8,9,10,11]}]}]"),
            Call("SetMotivoDev", "[{\"fields\":" + Fields() +
                                     ",\"changes\":[{\"op\":\"insert\",\"new\":" + Row("12345678901", "a") + "}]}]"),
            Call("SetMotivoDev",
                 "[{\"fields\":[{\"name\":\"CDMOTIVODEV\",\"type\":\"blob\",\"size\":-5}],\"changes\":[]}]"),
            Call("SetMotivoDev", "[{\"changes\":[]}]"),
        };
        return v;
    }

    TAttack Unknown()
    {
        static const std::vector<std::string> paths{
            "/Qvr73000.rdmOutro", "/", "/../../etc/passwd", "/Cache/x", "/%00", "/qvr73000.rdmmotivodev", "/health/x"};
        static const std::vector<std::string> methods{
            "NaoExiste", "", "DROP TABLE MOTIVODEV", "__proto__", "getmotivodev\u0000x", "../GetMotivoDev"};
        if (Dice(2))
            return Post("unknown", Call("GetMotivoDev", "[]"), Pick(paths));
        if (Dice(4) == 0)
            return Post("unknown", Call("GetChanges", "[\"LOTENVITOL\",0]"), "/Cache");
        return Post("unknown", Call(Pick(methods), "[]"));
    }

    TAttack Oversized()
    {
        switch (Dice(3)) {
        case 0: {
            // Announces more than the limit; sends only the start of it.
            const std::string head = "POST " + kPath +
                                     " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                     "Content-Length: " +
                                     std::to_string(kMaxBody + 1 + Dice(1 << 30)) + "\r\n\r\n";
            return {head + std::string(65536, ' '), "oversized", true};
        }
        case 1: {
            std::string body = "POST " + kPath + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
            const std::string chunk(65536, ' ');
            for (int k = 0; k < 24; ++k)
                body += "10000\r\n" + chunk + "\r\n";
            return {body + "0\r\n\r\n", "oversized", true};
        }
        default:
            return {"POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n{}",
                    "oversized", true};
        }
    }

    TAttack BrokenHttp()
    {
        // A small compressed body that inflates to far more than the limit.
        static const std::string bomb = [] {
            // qCompress puts a four-byte length before the zlib stream; mid(4) removes it, leaving
            // what HTTP calls deflate. The 64 MiB of spaces are 64 times kMaxBody. Being static,
            // the result is built once for all workers.
            const QByteArray z = qCompress(QByteArray(64 * 1024 * 1024, ' '), 9).mid(4);
            return z.toStdString();
        }();
        switch (Dice(9)) {
        case 0: return {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n", "http", true};
        case 1: return {"GET /health HTTP/9.9\r\n\r\n", "http", true};
        case 2: return {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "http", true};
        case 3: return {"GET /health HTTP/1.1\r\nX-Grande: " + std::string(100000, 'b') + "\r\n\r\n", "http", true};
        // Many small headers instead of one large one: a limit on the length of a single line
        // would not stop these.
        case 4: {
            std::string many = "GET /health HTTP/1.1\r\n";
            for (int k = 0; k < 20000; ++k)
                many += "X-" + std::to_string(k) + ": v\r\n";
            return {many + "\r\n", "http", true};
        }
        // The requests built by HttpRequest here are whole, but use an unexpected method or
        // encoding; they share the right to be cut with the rest of this kind.
        case 5: return {HttpRequest("PUT", kPath, std::string(200000, '[')), "http", true};
        case 6: return {HttpRequest("DELETE", kPath, Call("GetMotivoDev", "[]")), "http", true};
        case 7: return {HttpRequest("POST", kPath, bomb, "Content-Encoding: deflate\r\n"), "http", true};
        default: return {"POST " + kPath + " HTTP/1.1\r\nContent-Length: -5\r\n\r\n{}", "http", true};
        }
    }

    std::string Batch()
    {
        switch (Dice(3)) {
        case 0: return "[]";
        case 1: {
            std::string b = "[";
            for (int k = 0; k < 500; ++k)
                b += std::string(k ? "," : "") + (k % 3 ? Call("NaoExiste", "[]", std::to_string(k)) : "7");
            return b + "]";
        }
        default:
            return "[" + Call("GetLotePed", "[\"T\"]") +
                   ",{\"jsonrpc\":\"2.0\",\"method\":\"GetLotePed\",\"params\":[\"T\"]}]";
        }
    }

    std::mt19937 FRandom;
};

// A clear error: a JSON-RPC error object (or a batch of responses) with a code and
// a message; a result or an empty 204 for what was, after all, a valid call.
bool ClearAnswer(const TRawReply& r)
{
    if (r.Kind != TRawReply::Answered)
        return false;
    // A reply without content is what a notification gets; a body with it would contradict the
    // status.
    if (r.Status == 204)
        return r.Body.empty();
    if (r.Body == R"({"status":"ok"})")
        return true; // a broken request line that still named the health check
    // Text that does not parse gives a null document, neither object nor array, and so ends as
    // false below. Apart from 204, the HTTP status is not judged.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body));
    auto one = [](const QJsonObject& o) {
        if (o.contains(QStringLiteral("result")))
            return true;
        const QJsonObject e = o.value(QStringLiteral("error")).toObject();
        // A missing or non-numeric code reads as 0 and fails the test; JSON-RPC's own codes, such
        // as -32601, are negative.
        return e.value(QStringLiteral("code")).toInt() < 0 && !e.value(QStringLiteral("message")).toString().isEmpty();
    };
    if (doc.isObject())
        return one(doc.object());
    // An empty array has to be refused here, because the loop below would accept it without
    // checking anything.
    if (!doc.isArray() || doc.array().isEmpty())
        return false;
    // An element that is not an object becomes an empty one, which has neither result nor error
    // and is rejected.
    for (const QJsonValue& v : doc.array())
        if (!one(v.toObject()))
            return false;
    return true;
}

// Waits for the server to close the connection (after an answer, if it gives one).
bool ClosedByServer(int fd, int timeoutMs)
{
    // Bytes that arrive are read and dropped until the close shows up. The wait runs in slices of
    // 100 ms, so it can outlast timeoutMs by about one slice.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        // 0 is an orderly close and a negative value an error such as a reset; both count as
        // closed.
        if (n <= 0)
            return true;
    }
    return false;
}

} // namespace

TEST(HostileInput, EveryRequestAnsweredOrCutHealthStaysUpMemoryBounded)
{
    QTemporaryDir dir;
    QFile ini(dir.filePath("servidor.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Every attacking connection comes from one address here: the cap per client
    // address is raised so that they all get in.
    ini.write(QStringLiteral("[Servidor]\nMaxBodyBytes=%1\nReadTimeoutSec=2\nMaxConnectionsPerClient=2000\n")
                  .arg(kMaxBody)
                  .toUtf8());
    ini.close();
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", dir.filePath("hostil.sqlite"), "--demo-data", "--config", ini.fileName()}))
        << server.LastError().toStdString();
    const qint64 pid = ServerPid();
    ASSERT_GT(pid, 0);
    const int port = server.Port();
    {
        TRawHttp warm;
        ASSERT_TRUE(warm.Open(port));
        ASSERT_TRUE(ClearAnswer(warm.Exchange(HttpRequest("POST", kPath, Call("GetMotivoDev", "[]")), 5000)));
    }
    const qint64 rssBefore = VmRssKb(pid);

    std::atomic<bool> running{true};
    std::atomic<long long> healthWorstMs{0};
    std::atomic<int> healthChecks{0}, healthFailures{0};
    std::atomic<qint64> rssPeak{rssBefore};
    std::thread health([&] {
        while (running) {
            const auto t0 = std::chrono::steady_clock::now();
            TRawHttp h;
            const bool opened = h.Open(port);
            const TRawReply r = opened ? h.Exchange(HttpRequest("GET", "/health", ""), 5000) : TRawReply{};
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            ++healthChecks;
            if (r.Kind != TRawReply::Answered || r.Status != 200 || r.Body != R"({"status":"ok"})")
                ++healthFailures;
            healthWorstMs = std::max(healthWorstMs.load(), ms);
            rssPeak = std::max(rssPeak.load(), VmRssKb(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // Connections that never send anything, and ones that stop in the middle of a request.
    std::vector<std::unique_ptr<TRawHttp>> held;
    for (int k = 0; k < kIdleConnections + kStalledConnections; ++k) {
        auto c = std::make_unique<TRawHttp>();
        ASSERT_TRUE(c->Open(port));
        if (k >= kIdleConnections)
            c->Send("POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\":");
        held.push_back(std::move(c));
    }

    // Clients that send a valid request one byte a second.
    std::atomic<int> slowCut{0};
    std::atomic<long long> slowCutWorstMs{0};
    std::vector<std::thread> slow;
    for (int k = 0; k < kSlowClients; ++k) {
        slow.emplace_back([&] {
            TRawHttp c;
            if (!c.Open(port))
                return;
            const std::string request = HttpRequest("POST", kPath, Call("GetLotePed", "[\"T\"]"));
            const auto t0 = std::chrono::steady_clock::now();
            for (std::size_t b = 0; b < request.size() && running; ++b) {
                pollfd p{c.Fd(), POLLIN, 0};
                if (!c.Send(request.substr(b, 1)) || ::poll(&p, 1, 1000) > 0) {
                    ++slowCut;
                    slowCutWorstMs = std::max<long long>(
                        slowCutWorstMs.load(),
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                            .count());
                    return;
                }
                if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(10))
                    return;
            }
        });
    }

    std::mutex m;
    std::map<std::string, int> answered, cut;
    std::vector<std::string> wrong;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            TGenerator gen(1234u + static_cast<unsigned>(w));
            TRawHttp c;
            for (int i = w; i < kRequests; i += kWorkers) {
                const TAttack a = gen.Next(i);
                if (!c.IsOpen() && !c.Open(port)) {
                    std::lock_guard lock(m);
                    wrong.push_back(std::string("no connection for ") + a.Kind);
                    continue;
                }
                const TRawReply r = c.Exchange(a.Bytes, 10000);
                std::lock_guard lock(m);
                if (ClearAnswer(r))
                    ++answered[a.Kind];
                else if (r.Kind == TRawReply::Cut && a.MayCut)
                    ++cut[a.Kind];
                else
                    wrong.push_back(std::string(a.Kind) + ": " +
                                    (r.Kind == TRawReply::Hung ? "no answer in 10 s"
                                     : r.Kind == TRawReply::Cut
                                         ? "cut off"
                                         : std::to_string(r.Status) + " " + r.Body.substr(0, 200)));
                if (a.MayCut || r.Close || r.Kind != TRawReply::Answered)
                    c.Close();
            }
        });
    }
    for (auto& t : workers)
        t.join();
    for (auto& t : slow)
        t.join();

    // Held connections: the server lets go of every one of them (its head and
    // keep-alive time-outs), each awaited.
    int heldClosed = 0;
    for (auto& c : held)
        heldClosed += ClosedByServer(c->Fd(), 8000) ? 1 : 0;
    held.clear();
    running = false;
    health.join();
    const qint64 rssAfter = VmRssKb(pid);

    int totalAnswered = 0, totalCut = 0;
    for (const auto& [k, n] : answered)
        totalAnswered += n;
    for (const auto& [k, n] : cut)
        totalCut += n;
    for (std::size_t k = 0; k < wrong.size() && k < 20; ++k)
        ADD_FAILURE() << wrong[k];
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests neither answered clearly nor cut off";
    EXPECT_EQ(totalAnswered + totalCut, kRequests);
    EXPECT_EQ(healthFailures.load(), 0) << "health check unanswered within 5 s or failed; worst "
                                        << healthWorstMs.load() << " ms";
    EXPECT_EQ(slowCut.load(), kSlowClients) << "a client sending one byte a second must be cut off by the time-out";
    EXPECT_EQ(heldClosed, kIdleConnections + kStalledConnections);
    EXPECT_TRUE(server.IsRunning());
    // Generous: what matters is that hostile bodies do not pile up in the server.
    EXPECT_LT(rssAfter - rssBefore, kMemoryScale * 384 * 1024) << "KiB";
    EXPECT_LT(rssPeak.load() - rssBefore, kMemoryScale * 512 * 1024) << "KiB";
    EXPECT_EQ(server.Stop(), 0) << "the server shuts down cleanly after the attack";

    std::cout << "hostile: requests=" << kRequests << " answered=" << totalAnswered << " cut=" << totalCut
              << " wrong=" << wrong.size() << " health_checks=" << healthChecks.load()
              << " health_worst_ms=" << healthWorstMs.load() << " slow_clients_cut=" << slowCut.load() << "/"
              << kSlowClients << " slow_cut_after_ms=" << slowCutWorstMs.load()
              << " held_connections_released=" << heldClosed << "/" << (kIdleConnections + kStalledConnections)
              << " rss_before_kb=" << rssBefore << " rss_peak_kb=" << rssPeak.load() << " rss_after_kb=" << rssAfter
              << std::endl;
    std::cout << "hostile: answered by kind:";
    for (const auto& [k, n] : answered)
        std::cout << " " << k << "=" << n;
    std::cout << "; cut by kind:";
    for (const auto& [k, n] : cut)
        std::cout << " " << k << "=" << n;
    std::cout << std::endl;
}
