// A save's latency under load.
//   loaded --server H:P [--idle 500] [--clients 50] [--saves S]
//     p99_ratio_loaded: p99 of S saves (SetMotivoDev through the client transport)
//     while the idle persistent connections are open and the active clients load
//     the list and save in a loop, over the p99 of S saves with nothing else
//     going on. Every failed call is counted and reported.
#include "bench/BenchCommon.h"
#include "bench/Benchmarks.h"

#include "host/services/CheckResultServ.h"
#include "platform/codec/Packet.h"
#include "platform/net/SocketConnection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {

// Measures the time of a save on a quiet server and again under load, then reports the ratio of
// the two 99th percentiles. The quiet series runs first; after it the idle sockets are opened, the
// client threads start, and the series is repeated over the same connection. Every insert delta is
// followed by a delete delta built from it, so successful rounds leave the table at its size. The
// client threads share a stop flag and two atomic counters with the main thread, which has to
// raise the flag and join them before the totals are final.
TDelta InsertDelta(const QString& code, int index)
{
    TDelta d;
    for (const TReasonField& f : kReasonFields)
        d.Fields.append(TPacketField{QString::fromLatin1(f.Name), TPacketType::String, f.Size});
    TDeltaChange c;
    c.Op = TChangeOp::Insert;
    const std::vector<std::string> cols = ReasonColumns(index);
    c.New.append(code);
    // Starts at 1 because position 0 already holds the caller's code in place of cols[0]. An empty
    // column is sent as null, not as an empty string.
    for (int i = 1; i < 9; ++i)
        c.New.append(cols[i].empty() ? Variant() : Variant(QString::fromStdString(cols[i])));
    c.New.append(Variant());
    c.New.append(Variant());
    d.Changes.append(c);
    return d;
}

// Undoes an insert: the row's New values become the Old values of the delete. The delta passed in
// must hold at least one change, since first() has no result to give on an empty list.
TDelta DeleteDelta(const TDelta& inserted)
{
    TDelta d;
    d.Fields = inserted.Fields;
    TDeltaChange c;
    c.Op = TChangeOp::Delete;
    c.Old = inserted.Changes.first().New;
    d.Changes.append(c);
    return d;
}

double SaveOnce(TSocketConnection& conn, const TDelta& delta)
{
    // The clock starts before the delta is encoded and is read after the result is checked, so
    // both count as part of the save.
    const auto t0 = Clock::now();
    const Variant arg = QVariant::fromValue(PacketCodec::EncodeDelta(delta));
    CheckResultServ(conn.GetAppServer().Call(QStringLiteral("SetMotivoDev"), {arg}), true, 0);
    return MsSince(t0);
}

namespace {

// A kept-alive connection that asked once and then stays open, doing nothing.
int OpenIdle(const std::string& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string rq = "GET /health HTTP/1.1\r\nHost: " + host + "\r\nConnection: keep-alive\r\n\r\n";
    if (::send(fd, rq.data(), rq.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rq.size())) {
        ::close(fd);
        return -1;
    }
    char buf[1024];
    pollfd p{fd, POLLIN, 0};
    // Waits up to ten seconds for the answer. One recv is enough to show that the server replied;
    // whatever exceeds the buffer stays in the socket until StillOpen drains it.
    if (::poll(&p, 1, 10000) != 1 || ::recv(fd, buf, sizeof buf, 0) <= 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Still open: no end of stream (what is left of the one answer is read away).
bool StillOpen(int fd)
{
    char buf[4096];
    for (;;) {
        // MSG_DONTWAIT keeps this from blocking on a quiet connection. A return of 0 means the
        // peer closed; of the errors, only "nothing to read now" counts as open, so a reset counts
        // as closed.
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

} // namespace

std::string RpcBody(const char* method, const QJsonArray& params, int id)
{
    const QJsonObject rq{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                         {QStringLiteral("id"), id},
                         {QStringLiteral("method"), QString::fromLatin1(method)},
                         {QStringLiteral("params"), params}};
    return QJsonDocument(rq).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// One active client: load the list, save a new reason, remove it, again.
void ActiveClient(const std::string& host, int port, int index, const std::atomic<bool>& stop, std::atomic<int>& calls,
                  std::atomic<int>& failures)
{
    httplib::Client c(host, port);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(60, 0);
    const char* path = "/Qvr73000.rdmMotivoDev";
    auto call = [&](const std::string& body, bool envelope) {
        auto res = c.Post(path, body, "application/json");
        ++calls;
        // An empty res is a transport failure. Returning here keeps a call from being counted as
        // failed twice.
        if (!res || res->status != 200) {
            ++failures;
            return;
        }
        // A body that is not JSON gives an empty object, which then fails the check for "result".
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
        if (!answer.contains(QStringLiteral("result")) ||
            (envelope && !answer.value(QStringLiteral("result")).toObject().value(QStringLiteral("ok")).toBool()))
            ++failures;
    };
    // The flag is read only between rounds, so a client that is told to stop still sends the
    // delete for its last insert.
    for (int round = 0; !stop; ++round) {
        call(RpcBody("GetMotivoDev", {}, 1), true);
        // Each client has 10000 numbers to itself: client 3 in round 12 uses 130012, and client 4
        // starts at 140000. After 10000 rounds the numbers repeat, by which time their rows have
        // been deleted.
        const TDelta ins = InsertDelta(FreshCode(100000 + index * 10000 + round % 10000), round);
        call(RpcBody("SetMotivoDev", {PacketCodec::EncodeDelta(ins)}, 2), true);
        call(RpcBody("SetMotivoDev", {PacketCodec::EncodeDelta(DeleteDelta(ins))}, 3), true);
    }
}

} // namespace

void ConnectForSaves(TSocketConnection& conn, const QString& host, int port)
{
    conn.SetHost(host);
    conn.SetPort(port);
    conn.SetServerName(QStringLiteral("Qvr73000.rdmMotivoDev"));
    conn.SetReadTimeoutMs(60000);
    conn.SetConnected(true);
}

// Only the insert's time is kept; the delete runs untimed between samples. An exception ends the
// series and loses the samples taken so far.
std::vector<double> MeasuredSaves(TSocketConnection& conn, int count, int base)
{
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        const TDelta ins = InsertDelta(FreshCode(base + i), base + i);
        out.push_back(SaveOnce(conn, ins));
        SaveOnce(conn, DeleteDelta(ins));
    }
    return out;
}

int RunLoaded(const TArgs& args)
{
    QString host;
    int port = 0;
    if (!SplitAddress(args.Text("--server"), host, port))
        throw std::runtime_error("--server HOST:PORT");
    const int idle = args.Int("--idle", 500);
    const int clients = args.Int("--clients", 50);
    const int saves = std::max(10, args.Int("--saves", 200));

    TSocketConnection conn(nullptr);
    ConnectForSaves(conn, host, port);

    MeasuredSaves(conn, 5, 0); // warm
    // Indexes start at 10, past the 0 to 4 used by the warm-up.
    const std::vector<double> alone = MeasuredSaves(conn, saves, 10);

    const std::string h = host.toStdString();
    std::vector<int> idleFds;
    int refused = 0;
    for (int i = 0; i < idle; ++i) {
        const int fd = OpenIdle(h, port);
        if (fd < 0)
            ++refused;
        else
            idleFds.push_back(fd);
    }

    std::atomic<bool> stop{false};
    // Failed calls are added to calls too, so the wait below ends even if the server rejects every
    // request.
    std::atomic<int> calls{0}, failures{0};
    std::vector<std::thread> active;
    for (int i = 0; i < clients; ++i)
        active.emplace_back(ActiveClient, h, port, i, std::cref(stop), std::ref(calls), std::ref(failures));
    // Let every active client get going before the measured saves start.
    while (calls < clients)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<double> loaded;
    int measuredFailures = 0;
    // An exception must not leave this function while the threads run: destroying a joinable
    // std::thread terminates the program. A failed series counts as one failure and leaves loaded
    // empty.
    try {
        // With the default 200 saves the indexes run from 50000 to 50199, below the clients' first
        // number, 100000.
        loaded = MeasuredSaves(conn, saves, 50000);
    } catch (const std::exception&) {
        ++measuredFailures;
    }
    stop = true;
    for (auto& t : active)
        t.join();
    int closed = 0;
    for (int fd : idleFds) {
        closed += StillOpen(fd) ? 0 : 1;
        ::close(fd);
    }

    const double p99Alone = Percentile(alone, 99);
    const double p99Loaded = Percentile(loaded, 99);
    Note(QStringLiteral("gravação p99: sozinha %1 ms, com carga %2 ms (mediana %3 ms); %4 conexões ociosas (%5 "
                        "recusadas, %6 fechadas pelo servidor), %7 clientes ativos, %8 chamadas, %9 falhas")
             .arg(p99Alone, 0, 'f', 2)
             .arg(p99Loaded, 0, 'f', 2)
             .arg(Median(loaded), 0, 'f', 2)
             .arg(idleFds.size())
             .arg(refused)
             .arg(closed)
             .arg(clients)
             .arg(calls.load())
             .arg(failures.load() + measuredFailures));
    // For example, 4 ms alone and 10 ms under load give 2.5. A ratio of 0 means that the loaded
    // series failed.
    Figure("p99_ratio_loaded", loaded.empty() ? 0 : p99Loaded / p99Alone);
    // The sum is compared with 0 before the choice is made, so one failed call or refused
    // connection is enough for exit code 3. Idle connections closed by the server appear only in
    // the note.
    return failures.load() + measuredFailures + refused > 0 ? 3 : 0;
}

} // namespace bench
