// Slow and idle connections against the listener.
//   slow-clients --server H:P [--conns 5000] [--saves 200]
//     slowloris_health_ms: the slowest of 50 health checks, each on a new
//     connection, while the connections are open: half idle, half sending a
//     request head a byte a second (the server is given time-outs long enough to
//     keep them all).
//     slowloris_save_ratio: the p99 of saves (SetMotivoDev through the client
//     transport) meanwhile, over their p99 with nothing else open.
//   [--polls 3000]: then budget_hog_ok_pct and feed_wake_health_ms (FairClientsBench.cpp).
// The connections come from 127.0.0.2 upwards, 200 from each address, as from
// many clients.
#include "bench/BenchCommon.h"
#include "bench/Benchmarks.h"

#include "platform/net/SocketConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

constexpr int kPerAddress = 200;

int OpenFrom(const std::string& host, int port, int index)
{
    return ConnectFrom(host, port, (127u << 24) | static_cast<uint32_t>(2 + index / kPerAddress));
}

// Open: the server has neither closed it nor answered it.
bool StillOpen(int fd)
{
    char c;
    // MSG_PEEK leaves a waiting byte in the queue. A result of 0 means the peer closed and 1 means
    // it sent something; only "would block" counts as open.
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

// One health check on a new connection, milliseconds; -1 when it failed.
double HealthOnce(const std::string& host, int port)
{
    // The clock starts before the socket exists, so the time to get a connection accepted is part
    // of the figure.
    const auto t0 = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    double ms = -1;
    const std::string rq = "GET /health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, rq.data(), rq.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(rq.size())) {
        std::string answer;
        char buf[1024];
        pollfd p{fd, POLLIN, 0};
        // The ten seconds limit each wait, not the whole exchange. The loop normally ends when the
        // server closes, as the request asks; after a time-out, whatever has arrived is still
        // judged below.
        while (::poll(&p, 1, 10000) == 1) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
        if (answer.rfind("HTTP/1.1 200", 0) == 0 && answer.find("\"ok\"") != std::string::npos)
            ms = MsSince(t0);
    }
    ::close(fd);
    return ms;
}

int RunSlowClients(const TArgs& args)
{
    QString host;
    int port = 0;
    if (!SplitAddress(args.Text("--server"), host, port))
        throw std::runtime_error("--server HOST:PORT");
    const int count = args.Int("--conns", 5000);
    const int saves = std::max(10, args.Int("--saves", 200));
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    TSocketConnection conn(nullptr);
    ConnectForSaves(conn, host, port);
    MeasuredSaves(conn, 5, 60000); // warm
    const std::vector<double> alone = MeasuredSaves(conn, saves, 60010);

    const std::string h = host.toStdString();
    std::vector<int> idle, slow;
    int refused = 0;
    const std::string start = "POST /Qvr73000.rdmMotivoDev HTTP/1.1\r\nHost: " + h + "\r\n";
    for (int i = 0; i < count; ++i) {
        const int fd = OpenFrom(h, port, i);
        if (fd < 0) {
            ++refused;
            continue;
        }
        if (i % 2) {
            ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
            slow.push_back(fd);
        } else {
            idle.push_back(fd);
        }
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::string line = "X-Lento: 1\r\n";
        for (std::size_t b = 0; !stop; ++b) {
            for (int fd : slow)
                ::send(fd, line.data() + b % line.size(), 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int t = 0; t < 10 && !stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<double> health;
    int healthFailures = 0;
    for (int i = 0; i < 50; ++i) {
        const double ms = HealthOnce(h, port);
        if (ms < 0)
            ++healthFailures;
        else
            health.push_back(ms);
    }
    std::vector<double> loaded;
    int saveFailures = 0;
    try {
        loaded = MeasuredSaves(conn, saves, 70010);
    } catch (const std::exception&) {
        ++saveFailures;
    }
    stop = true;
    trickle.join();
    int open = 0;
    for (int fd : idle)
        open += StillOpen(fd) ? 1 : 0;
    for (int fd : slow)
        open += StillOpen(fd) ? 1 : 0;
    for (int fd : idle)
        ::close(fd);
    for (int fd : slow)
        ::close(fd);

    const double worstHealth = health.empty() ? 0 : *std::max_element(health.begin(), health.end());
    const double p99Alone = Percentile(alone, 99);
    const double p99Loaded = Percentile(loaded, 99);
    Note(QStringLiteral(
             "conexões lentas: %1 pedidas, %2 recusadas, %3 ainda abertas no fim (%4 ociosas, %5 mandando o "
             "cabeçalho devagar); /health: mediana %6 ms, pior %7 ms, %8 falhas; gravação p99: sozinha %9 ms, "
             "com as conexões %10 ms, %11 falhas")
             .arg(count)
             .arg(refused)
             .arg(open)
             .arg(idle.size())
             .arg(slow.size())
             .arg(Median(health), 0, 'f', 2)
             .arg(worstHealth, 0, 'f', 2)
             .arg(healthFailures)
             .arg(p99Alone, 0, 'f', 2)
             .arg(p99Loaded, 0, 'f', 2)
             .arg(saveFailures));
    Figure("slowloris_health_ms", worstHealth);
    Figure("slowloris_save_ratio", loaded.empty() ? 0 : p99Loaded / p99Alone);
    Figure("budget_hog_ok_pct", BudgetHogOkPct(host, port, conn, std::min(saves, 50)));
    Figure("feed_wake_health_ms", FeedWakeHealthMs(host, port, conn, args.Int("--polls", 3000)));
    return refused + healthFailures + saveFailures > 0 || open < count ? 3 : 0;
}

} // namespace bench
