// What one client can do to the others, part of the slow-clients run:
//   budget_hog_ok_pct: the share of a victim's saves answered while one address
//     keeps 16 connections each announcing a 4 MiB body and trickling it (each
//     reopened as soon as the server cuts it).
//   feed_wake_health_ms: the slowest /health, on new connections, from a save
//     until every one of N parked long polls (each asking the whole table) has
//     its answer.
#include "bench/BenchCommon.h"
#include "bench/Benchmarks.h"

#include "platform/net/SocketConnection.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace bench {

namespace {

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The feed's newest version, from an ordinary GetChanges.
long long FeedVersion(const std::string& host, int port)
{
    const int fd = ConnectFrom(host, port, (127u << 24) | 1u);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"GetChanges","params":["MOTIVODEV",0]})";
    const std::string rq = "POST /Cache HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: "
                           "close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string answer;
    if (fd >= 0 && ::send(fd, rq.data(), rq.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(rq.size())) {
        char buf[65536];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 10000) == 1) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0)
        ::close(fd);
    const std::size_t start = answer.find("\r\n\r\n");
    if (start == std::string::npos)
        return -1;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(answer.substr(start + 4))).object();
    return static_cast<long long>(
        o.value(QStringLiteral("result")).toObject().value(QStringLiteral("version")).toDouble(-1));
}

} // namespace

double BudgetHogOkPct(const QString& host, int port, TSocketConnection& conn, int saves)
{
    const std::string h = host.toStdString();
    const std::string head = "POST /Qvr73000.rdmMotivoDev HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                             "Content-Length: 4194304\r\n\r\n[";
    constexpr uint32_t kHog = (127u << 24) | (9u << 8) | 9u; // 127.0.9.9
    std::atomic<bool> stop{false};
    std::atomic<int> reopened{0};
    std::thread hog([&] {
        std::vector<int> fds(16, -1);
        while (!stop) {
            for (int& fd : fds) {
                if (fd >= 0 && Readable(fd)) {
                    ::close(fd);
                    fd = -1;
                }
                if (fd < 0) {
                    fd = ConnectFrom(h, port, kHog);
                    if (fd >= 0)
                        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    ++reopened;
                } else {
                    ::send(fd, "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int ok = 0;
    for (int i = 0; i < saves; ++i) {
        try {
            MeasuredSaves(conn, 1, 80000 + i);
            ++ok;
        } catch (const std::exception&) {
        }
    }
    stop = true;
    hog.join();
    Note(QStringLiteral("um endereço segurando corpos anunciados de 4 MiB: %1 de %2 gravações da vítima respondidas; "
                        "%3 conexões abertas pelo abusador")
             .arg(ok)
             .arg(saves)
             .arg(reopened.load()));
    return 100.0 * ok / saves;
}

double FeedWakeHealthMs(const QString& host, int port, TSocketConnection& conn, int polls)
{
    const std::string h = host.toStdString();
    const long long version = FeedVersion(h, port);
    if (version < 0)
        throw std::runtime_error("versão do feed ilegível");
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"GetChanges","params":["MOTIVODEV",0]})";
    const std::string rq = "POST /Cache HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nX-Qvr-Feed-Since: " +
                           std::to_string(version) +
                           "\r\nX-Qvr-Feed-Wait: 20000\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body;
    std::vector<int> fds;
    for (int i = 0; i < polls; ++i) {
        // 200 from each address, from 127.0.10.1 on.
        const int fd = ConnectFrom(h, port, (127u << 24) | (10u << 8) | static_cast<uint32_t>(1 + i / 200));
        if (fd < 0)
            continue;
        ::send(fd, rq.data(), rq.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::atomic<bool> stop{false};
    std::vector<double> health;
    std::thread prober([&] {
        while (!stop) {
            const double ms = HealthOnce(h, port);
            health.push_back(ms < 0 ? 10000 : ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto t0 = Clock::now();
    MeasuredSaves(conn, 1, 90000);
    // Every poll answered (its first bytes are in), its answer drained.
    std::vector<bool> answered(fds.size(), false);
    std::size_t count = 0;
    char sink[65536];
    while (count < fds.size() && MsSince(t0) < 15000) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            while (Readable(fds[i])) {
                const ssize_t n = ::recv(fds[i], sink, sizeof sink, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                if (!answered[i]) {
                    answered[i] = true;
                    ++count;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double wokenMs = MsSince(t0);
    stop = true;
    prober.join();
    for (int fd : fds)
        ::close(fd);
    const double worst = health.empty() ? 0 : *std::max_element(health.begin(), health.end());
    Note(QStringLiteral("%1 consultas longas estacionadas: %2 respondidas em %3 ms depois de uma gravação; "
                        "/health: %4 medidas, pior %5 ms")
             .arg(fds.size())
             .arg(count)
             .arg(wokenMs, 0, 'f', 0)
             .arg(health.size())
             .arg(worst, 0, 'f', 2));
    return worst;
}

} // namespace bench
