// qvr-bench tls: what TLS costs a desk, against plain HTTP to the same database.
//   --plain HOST:PORT --tls HOST:PORT   two servers on one SQLite file, one of each
//   --ca FILE                           the CA the TLS server's certificate is verified with
//   --db FILE --saves N --reps N
// save_ratio_tls: one save (SetMotivoDev, a new reason) on a kept-alive connection
// over TLS / the same over plain HTTP, the medians of interleaved saves;
// load_ratio_tls: the list's load (GetMotivoDev, the whole answer received) over
// TLS / plain, each load the first after a change to the file. One client for both,
// on OpenSSL or on the socket alone, so that the ratio is the transport's.
#include "bench/Benchmarks.h"
#include "platform/codec/JsonDocument.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

// One kept-alive connection, plain or TLS, blocking.
class TBenchConnection {
public:
    TBenchConnection(const QString& address, SSL_CTX* tls)
    {
        QString host;
        int port = 0;
        if (!SplitAddress(address, host, port))
            throw std::runtime_error("endereço inválido: " + address.toStdString());
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr);
        if (::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("sem conexão com " + address.toStdString());
        if (tls) {
            FSsl = SSL_new(tls);
            SSL_set_fd(FSsl, FFd);
            SSL_set1_host(FSsl, host.toLatin1().constData());
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), host.toLatin1().constData());
            if (SSL_connect(FSsl) != 1)
                throw std::runtime_error("handshake TLS com " + address.toStdString() + " falhou");
        }
    }
    ~TBenchConnection()
    {
        if (FSsl) {
            SSL_shutdown(FSsl);
            SSL_free(FSsl);
        }
        ::close(FFd);
    }
    TBenchConnection(const TBenchConnection&) = delete;
    TBenchConnection& operator=(const TBenchConnection&) = delete;

    // POST of body to the reasons module; the answer's body.
    std::string Post(const std::string& body)
    {
        const std::string request = "POST /Qvr73000.rdmMotivoDev HTTP/1.1\r\nHost: qvr\r\n"
                                    "Content-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        for (std::size_t done = 0; done < request.size();) {
            const long n = FSsl ? SSL_write(FSsl, request.data() + done, static_cast<int>(request.size() - done))
                                : ::send(FFd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("a conexão caiu ao enviar");
            done += static_cast<std::size_t>(n);
        }
        std::size_t headEnd;
        while ((headEnd = FIn.find("\r\n\r\n")) == std::string::npos)
            Fill();
        const std::size_t cl = FIn.find("Content-Length: ");
        if (cl == std::string::npos || cl > headEnd)
            throw std::runtime_error("resposta sem Content-Length");
        const std::size_t length = std::stoul(FIn.substr(cl + 16));
        while (FIn.size() < headEnd + 4 + length)
            Fill();
        std::string answer = FIn.substr(headEnd + 4, length);
        FIn.erase(0, headEnd + 4 + length);
        return answer;
    }

private:
    void Fill()
    {
        char chunk[256 * 1024];
        const long n = FSsl ? SSL_read(FSsl, chunk, sizeof chunk) : ::recv(FFd, chunk, sizeof chunk, 0);
        if (n <= 0)
            throw std::runtime_error("a conexão caiu ao receber");
        FIn.append(chunk, static_cast<std::size_t>(n));
    }

    int FFd = -1;
    SSL* FSsl = nullptr;
    std::string FIn;
};

std::string SaveBody(const TDelta& delta)
{
    return R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[)" + PacketCodec::EncodeDeltaText(delta) + "]}";
}

double TimedSave(TBenchConnection& c, const TDelta& delta)
{
    const auto start = Clock::now();
    const std::string answer = c.Post(SaveBody(delta));
    const double ms = MsSince(start);
    if (answer.find(R"("ok":true)") == std::string::npos)
        throw std::runtime_error("gravação recusada: " + answer.substr(0, 200));
    return ms;
}

} // namespace

int RunTls(const TArgs& args)
{
    const QString ca = args.Text("--ca");
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_load_verify_locations(ctx.get(), ca.toLocal8Bit().constData(), nullptr);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    TBenchConnection plain(args.Text("--plain"), nullptr);
    TBenchConnection tls(args.Text("--tls"), ctx.get());
    const int saves = args.Int("--saves", 20);
    const int reps = args.Int("--reps", 5);
    const QString db = args.Text("--db");

    // Interleaved, so that the file's growth and the machine's moods fall on both.
    std::vector<double> plainSaves, tlsSaves;
    for (int i = 0; i < saves; ++i) {
        for (TBenchConnection* c : {&plain, &tls}) {
            const TDelta ins = InsertDelta(FreshCode(700000 + i * 2 + (c == &tls ? 1 : 0)), i);
            (c == &tls ? tlsSaves : plainSaves).push_back(TimedSave(*c, ins));
            TimedSave(*c, DeleteDelta(ins));
        }
    }
    const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"GetMotivoDev","params":[]})";
    std::vector<double> plainLoads, tlsLoads;
    std::size_t bytes = 0;
    for (int r = 0; r < reps; ++r) {
        for (TBenchConnection* c : {&plain, &tls}) {
            TouchServerFile(db);
            const auto start = Clock::now();
            bytes = c->Post(list).size();
            (c == &tls ? tlsLoads : plainLoads).push_back(MsSince(start));
        }
    }
    const double saveRatio = Median(tlsSaves) / Median(plainSaves);
    const double loadRatio = Median(tlsLoads) / Median(plainLoads);
    Note(QStringLiteral("tls: gravação %1 ms (HTTP %2 ms); lista de %3 KB %4 ms (HTTP %5 ms), conexões mantidas")
             .arg(Median(tlsSaves), 0, 'f', 2)
             .arg(Median(plainSaves), 0, 'f', 2)
             .arg(static_cast<double>(bytes) / 1024.0, 0, 'f', 0)
             .arg(Median(tlsLoads), 0, 'f', 1)
             .arg(Median(plainLoads), 0, 'f', 1));
    Figure("save_ratio_tls", saveRatio);
    Figure("load_ratio_tls", loadRatio);
    return 0;
}

} // namespace bench
