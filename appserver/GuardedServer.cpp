/*
 * Takes a complete HTTP request that is already in memory through httplib's own processing and
 * hands the answer back as bytes. Serve wraps the request and an output string in an in-memory
 * stream, while thread-local variables pass the held body, the answer's body and the wish to close
 * between it and the handler. HeldBody, SetBody and CloseAfterResponse therefore have to be called
 * on the thread that is inside Serve.
 */
#include "appserver/GuardedServer.h"

#include <algorithm>

namespace {

// A request held in memory as the library reads it, and the answer as it writes it.
class TMemoryStream final : public httplib::Stream {
public:
    TMemoryStream(std::string_view in, std::string& out, const std::string& peerIp, int peerPort,
                  const std::string& localIp, int localPort)
        : FIn(in), FOut(out), FPeerIp(peerIp), FPeerPort(peerPort), FLocalIp(localIp), FLocalPort(localPort)
    {
    }

    bool is_readable() const override { return FPos < FIn.size(); }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override
    {
        const std::size_t n = std::min(size, FIn.size() - FPos);
        if (n == 0)
            return -1;
        std::copy_n(FIn.data() + FPos, n, ptr);
        FPos += n;
        return static_cast<ssize_t>(n);
    }

    // The dropped interim line is still reported as fully written, so the library carries on. It
    // is looked for only while FOut is empty, so later bytes that begin the same way are kept.
    ssize_t write(const char* ptr, size_t size) override
    {
        // The listener answers "Expect: 100-continue" itself while the body is on
        // its way; once the body is here the final answer is enough.
        if (FOut.empty() && std::string_view(ptr, size).rfind("HTTP/1.1 100 ", 0) == 0)
            return static_cast<ssize_t>(size);
        FOut.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = FPeerIp;
        port = FPeerPort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = FLocalIp;
        port = FLocalPort;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    std::string_view FIn;
    std::size_t FPos = 0;
    std::string& FOut;
    // The addresses and FOut are held by reference, so the caller's strings must outlive the
    // stream.
    const std::string& FPeerIp;
    int FPeerPort;
    const std::string& FLocalIp;
    int FLocalPort;
};

thread_local bool tCloseRequested = false;
thread_local const std::string_view* tBody = nullptr;
thread_local TAnswerText tAnswerBody;

} // namespace

TGuardedServer::TServed TGuardedServer::Serve(std::string_view request, const std::string_view* body,
                                             const std::string& peerIp, int peerPort, const std::string& localIp,
                                             int localPort)
{
    TServed served;
    TMemoryStream strm(request, served.Bytes, peerIp, peerPort, localIp, localPort);
    // A worker thread serves many requests, so whatever an earlier one left here is cleared first.
    tCloseRequested = false;
    tBody = body;
    tAnswerBody = TAnswerText();
    bool closed = false;
    const bool ok = process_request(strm, false, closed, nullptr);
    served.Close = !ok || closed || tCloseRequested;
    tCloseRequested = false;
    // The body belongs to the caller; a pointer kept past this call could dangle.
    tBody = nullptr;
    // The library wrote the head only; the body follows it in the same buffer.
    TAnswerText answer = std::move(tAnswerBody);
    tAnswerBody = TAnswerText();
    if (!answer.Empty() && !served.Bytes.empty()) {
        answer.Prepend(served.Bytes);
        served.Bytes = answer.Release(served.Start);
    }
    return served;
}

const std::string_view* TGuardedServer::HeldBody()
{
    return tBody;
}

void TGuardedServer::SetBody(httplib::Response& res, TAnswerText body, const char* contentType)
{
    res.body.clear();
    res.set_header("Content-Type", contentType);
    // Counted from the text set aside, because res.body stays empty and would give zero; it must
    // be read before the move below.
    res.set_header("Content-Length", std::to_string(body.Size()));
    tAnswerBody = std::move(body);
}

void TGuardedServer::CloseAfterResponse(httplib::Response& res)
{
    if (!res.has_header("Connection"))
        res.set_header("Connection", "close");
    tCloseRequested = true;
}
