// Memory bounded for every caller: batches of list reads and many large bodies at
// once. Batches are capped in calls and their answers in bytes; the bodies held at
// once share one budget, and past it a request is answered 503 with a JSON-RPC
// error before its body is sent. The server stays up and its peak resident
// memory stays within its figure (printed); the same over plain HTTP and TLS.
#include "RawCalls.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <iostream>
#include <thread>

using namespace rel;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kMemoryScale = 4; // the sanitizer's quarantine and shadow memory
#elif defined(__SANITIZE_THREAD__)
constexpr qint64 kMemoryScale = 4; // the thread sanitizer's shadow memory and its history of accesses
#else
constexpr qint64 kMemoryScale = 1;
#endif
constexpr qint64 kPeakLimitKb = 512 * 1024;
const std::string kPath = "/Qvr73000.rdmMotivoDev";

std::string ListCalls(int count)
{
    std::string b = "[";
    for (int i = 0; i < count; ++i)
        b += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"GetMotivoDev","params":[]})";
    return b + "]";
}

// The head first; the body only when no answer came for the head alone, as a
// client that waits for an early refusal sends it.
TRawReply PostLarge(int port, const std::string& body)
{
    TRawHttp c;
    if (!c.Open(port))
        return {};
    const std::string head = "POST " + kPath +
                             " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    if (!c.Send(head))
        return {};
    if (c.WaitReadable(2000))
        return c.Read(5000);
    return c.Exchange(body, 60000);
}

int RpcCodeOf(const TRawReply& r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object()["error"].toObject()["code"].toInt();
}

} // namespace

class MemoryBound : public OverTransport {};
QVR_ON_BOTH_TRANSPORTS(MemoryBound);

TEST_P(MemoryBound, LargeBatchesAndBodiesStayWithinTheBudget)
{
    QTemporaryDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.Start(OnTransport({"--db", dir.filePath("memoria.sqlite"), "--demo-data"})))
        << server.LastError().toStdString();
    const qint64 pid = ServerPid();
    const int port = server.Port();

    // A list of 20 000 reasons: about 2 MB of answer per read.
    QVector<TDeltaChange> rows;
    for (int i = 0; i < 20000; ++i)
        rows << Insert(
            Motivo(QString::number(100000 + i), QStringLiteral("Motivo de devolução número %1 para o teste").arg(i)));
    ASSERT_TRUE(RawSaved(RawCall(port, "SetMotivoDev", JsonText(Delta(rows)), 60000)));

    // One batch of 3 000 list reads: refused whole, at once.
    {
        TRawHttp c;
        ASSERT_TRUE(c.Open(port));
        const TRawReply r = c.Exchange(HttpRequest("POST", kPath, ListCalls(3000)), 30000);
        ASSERT_EQ(r.Kind, TRawReply::Answered);
        EXPECT_EQ(RpcCodeOf(r), -32600) << r.Body.substr(0, 200);
    }

    // Eight batches of 100 list reads at once: each answer stops at its cap, the
    // calls past it answered with an error, and the budget refuses the rest.
    std::atomic<int> listed{0}, cutShort{0}, batchFailures{0};
    std::vector<std::thread> batches;
    for (int t = 0; t < 8; ++t)
        batches.emplace_back([&] {
            TRawHttp c;
            if (!c.Open(port)) {
                ++batchFailures;
                return;
            }
            const TRawReply r = c.Exchange(HttpRequest("POST", kPath, ListCalls(100)), 120000);
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body));
            if (r.Kind != TRawReply::Answered || r.Status != 200 || !doc.isArray() || doc.array().size() != 100) {
                ++batchFailures;
                return;
            }
            for (const QJsonValue& v : doc.array())
                (v.toObject().contains(QStringLiteral("result")) ? listed : cutShort) += 1;
        });
    for (auto& t : batches)
        t.join();

    // A body of 60 MB is past the limit: refused at once.
    {
        const TRawReply r = PostLarge(port, std::string(60'000'000, ' '));
        EXPECT_EQ(r.Status, 413);
        EXPECT_EQ(RpcCodeOf(r), -32600);
    }
    // Sixteen bodies of 15 MB at once, each a list of small numbers (the costliest
    // JSON to hold parsed): as many as the budget holds are served.
    std::string big = R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":["T"],"x":[)";
    while (big.size() < 15'000'000)
        big += "1,";
    big += "1]}";
    std::atomic<int> bodiesServed{0}, bodiesRefused{0}, bodiesOther{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 16; ++t)
        senders.emplace_back([&] {
            const TRawReply r = PostLarge(port, big);
            if (r.Kind == TRawReply::Answered && r.Status == 503 && RpcCodeOf(r) == -32000)
                ++bodiesRefused;
            else if (r.Kind == TRawReply::Answered && r.Status == 200)
                ++bodiesServed;
            else
                ++bodiesOther;
        });
    for (auto& t : senders)
        t.join();

    const qint64 peakKb = StatusKb(pid, "VmHWM:");
    TRawHttp h;
    ASSERT_TRUE(h.Open(port));
    EXPECT_EQ(h.Exchange(HttpRequest("GET", "/health", ""), 5000).Status, 200);
    EXPECT_TRUE(server.IsRunning());
    EXPECT_EQ(batchFailures.load(), 0);
    EXPECT_GT(listed.load(), 0);
    EXPECT_GT(cutShort.load(), 0) << "eight batches of 100 lists of 2 MB go past the caps";
    EXPECT_EQ(bodiesOther.load(), 0);
    EXPECT_GT(bodiesRefused.load(), 0);
    EXPECT_GT(bodiesServed.load(), 0);
    EXPECT_LE(peakKb, kMemoryScale * kPeakLimitKb) << "KiB";
    EXPECT_EQ(server.Stop(), 0);
    std::cout << "memory (" << TransportName(GetParam()) << "): server_peak_rss_mb=" << peakKb / 1024
              << " batch_calls_answered=" << listed.load() << " batch_calls_cut=" << cutShort.load()
              << " bodies_served=" << bodiesServed.load() << " bodies_refused_503=" << bodiesRefused.load()
              << std::endl;
}
