// Open screens following the change feed, as the host does for a screen on view.
//   live --server H:P --server-pid PID [--screens 500] [--interval-ms 1000]
//        [--commits 20] [--idle-sec 10] [--wait-ms 0]
//     live_lag_ms: p95 of the time from a commit's call by one client to the
//     moment each following screen's question to the feed brings it (one sample
//     per screen and commit);
//     live_cpu_pct: the server's processor time while the screens follow the feed
//     and nobody commits, in percent of one core.
// Each screen asks GetChanges of the reasons after the version it holds, on a
// kept-alive connection of its own, once per interval (staggered), as the host's
// feed follower does; with --wait-ms each question may be held that long by the
// server (a long poll) and the next one goes at once after a held one.
#include "bench/BenchCommon.h"
#include "bench/Benchmarks.h"

#include "platform/net/SocketConnection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <httplib.h>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

constexpr int kFirstCode = 7000000;

// The server's processor time so far, seconds (user and system).
double CpuSeconds(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        throw std::runtime_error("/proc/PID/stat ilegível");
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct TFeedAnswer {
    bool Ok = false;
    qint64 Version = 0;
    std::vector<int> Codes; // the reasons' codes it brings, as numbers
};

TFeedAnswer AskFeed(httplib::Client& c, qint64 since, int id, int waitMs)
{
    TFeedAnswer out;
    httplib::Headers wait;
    if (waitMs > 0)
        wait = {{"X-Qvr-Feed-Since", std::to_string(since)}, {"X-Qvr-Feed-Wait", std::to_string(waitMs)}};
    auto res = c.Post("/Cache", wait, RpcBody("GetChanges", {QStringLiteral("MOTIVODEV"), since}, id),
                      "application/json");
    if (!res || res->status != 200)
        return out;
    const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(res->body))
                                   .object()
                                   .value(QStringLiteral("result"))
                                   .toObject();
    if (!result.contains(QStringLiteral("version")))
        return out;
    out.Ok = true;
    out.Version = result.value(QStringLiteral("version")).toInteger();
    for (const QJsonValue& row : result.value(QStringLiteral("rows")).toArray())
        out.Codes.push_back(row.toArray().at(0).toString().toInt());
    return out;
}

} // namespace

int RunLive(const TArgs& args)
{
    QString host;
    int port = 0;
    if (!SplitAddress(args.Text("--server"), host, port))
        throw std::runtime_error("--server HOST:PORT");
    const long pid = args.Int("--server-pid", 0);
    const int screens = args.Int("--screens", 500);
    const int intervalMs = std::max(10, args.Int("--interval-ms", 1000));
    const int commits = std::max(1, args.Int("--commits", 20));
    const int idleSec = std::max(1, args.Int("--idle-sec", 10));
    const int waitMs = std::max(0, args.Int("--wait-ms", 0));
    const std::string h = host.toStdString();

    // When each commit's call started, by its code; 0 until it has.
    std::vector<std::atomic<qint64>> started(static_cast<size_t>(commits));
    for (auto& s : started)
        s = 0;
    const auto epoch = Clock::now();
    auto nowNs = [epoch] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count(); };

    std::atomic<bool> stop{false};
    std::atomic<int> ready{0}, failures{0}, asked{0};
    std::mutex samplesLock;
    std::vector<double> lags;
    std::vector<std::thread> followers;
    followers.reserve(static_cast<size_t>(screens));
    for (int s = 0; s < screens; ++s)
        followers.emplace_back([&, s] {
            httplib::Client c(h, port);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            c.set_read_timeout(30 + waitMs / 1000, 0);
            TFeedAnswer first = AskFeed(c, 0, 1, 0);
            qint64 version = first.Version;
            ++ready;
            std::vector<bool> seen(static_cast<size_t>(commits), false);
            std::mt19937 rng(static_cast<unsigned>(s));
            auto next = Clock::now() + std::chrono::milliseconds(rng() % static_cast<unsigned>(intervalMs));
            int id = 2;
            while (!stop) {
                std::this_thread::sleep_until(next);
                next += std::chrono::milliseconds(intervalMs);
                const TFeedAnswer a = AskFeed(c, version, id++, waitMs);
                next = std::max(next, Clock::now());
                ++asked;
                if (!a.Ok) {
                    ++failures;
                    continue;
                }
                version = a.Version;
                const qint64 at = nowNs();
                for (int code : a.Codes) {
                    const int k = code - kFirstCode;
                    if (k < 0 || k >= commits || seen[static_cast<size_t>(k)] || started[static_cast<size_t>(k)] == 0)
                        continue;
                    seen[static_cast<size_t>(k)] = true;
                    const std::lock_guard lock(samplesLock);
                    lags.push_back(static_cast<double>(at - started[static_cast<size_t>(k)]) / 1e6);
                }
            }
        });
    while (ready < screens)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs + 200)); // every screen in its rhythm

    // Idle: the screens follow the feed, nobody commits.
    const double cpu0 = pid > 0 ? CpuSeconds(pid) : 0;
    const auto idle0 = Clock::now();
    const int asked0 = asked;
    std::this_thread::sleep_for(std::chrono::seconds(idleSec));
    const double idleWall = MsSince(idle0) / 1000.0;
    const double cpuPct = pid > 0 ? (CpuSeconds(pid) - cpu0) / idleWall * 100.0 : -1;
    const int idleQuestions = asked - asked0;

    // One client commits a new reason now and then; every screen should see each.
    TSocketConnection conn(nullptr);
    ConnectForSaves(conn, host, port);
    std::vector<TDelta> inserted;
    for (int k = 0; k < commits; ++k) {
        const TDelta ins = InsertDelta(QStringLiteral("%1").arg(kFirstCode + k, 10, 10, QLatin1Char('0')), k);
        started[static_cast<size_t>(k)] = nowNs();
        SaveOnce(conn, ins);
        inserted.push_back(ins);
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs * 3 / 2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs * 2));
    stop = true;
    // The deletions also end the questions the server holds.
    for (const TDelta& ins : inserted)
        SaveOnce(conn, DeleteDelta(ins));
    for (std::thread& t : followers)
        t.join();

    const size_t expected = static_cast<size_t>(screens) * static_cast<size_t>(commits);
    std::fprintf(
        stderr,
        "# live: %d screens asking every %d ms (held up to %d ms); %d questions in %.1f s idle (%.0f/s); %zu of %zu "
        "changes seen; %d questions failed; lag median %.0f ms, max %.0f ms\n",
        screens, intervalMs, waitMs, idleQuestions, idleWall, idleQuestions / idleWall, lags.size(), expected,
        failures.load(), Median(lags), lags.empty() ? 0.0 : *std::max_element(lags.begin(), lags.end()));
    std::printf("live_lag_ms: %.0f\n", lags.size() == expected ? Percentile(lags, 95) : -1.0);
    if (pid > 0)
        std::printf("live_cpu_pct: %.2f\n", cpuPct);
    return lags.size() == expected && failures == 0 ? 0 : 1;
}

} // namespace bench
