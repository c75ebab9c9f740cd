#pragma once
// One HTTP exchange on a kept-alive connection (THttpChannel's engine): the
// request out and the answer in on one non-blocking socket, plain or TLS, advanced
// by Step as far as the socket allows without waiting. The drivers do the waiting:
// THttpChannel::Exchange polls the socket, its event-loop driver watches it.
#include "platform/net/HttpFraming.h"

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

class TTlsClient;

struct THttpEndpoint {
    std::string Host;
    int Port = 0;
    bool Tls = false;
    std::string CaFile; // with Tls: the CA to trust instead of the system's store
    bool operator==(const THttpEndpoint&) const = default;
};

struct THttpLimits {
    int ConnectMs = 5000;
    int ExchangeMs = 30000;
    std::size_t MaxAnswerBytes = 256 * 1024 * 1024;
};

// How an exchange ended.
enum class THttpFailure {
    None,     // an answer came (whatever it says)
    Connect,  // the server could not be reached
    Tls,      // the server's certificate was refused, or TLS could not be spoken
    Write,    // the connection broke while the request went out
    Read,     // the connection broke, or the answer was no HTTP, after the request went out whole
    TimedOut, // the exchange's deadline passed
    TooLarge, // the answer passed the cap
};

struct THttpResult {
    THttpFailure Failure = THttpFailure::None;
    bool RequestSent = false; // the request went out whole (the server may have acted on it)
    std::string TlsReason;    // with Tls: why, in Portuguese
    int Status = 0;
    std::string Body;
};

// One address of the server, as the socket calls take it.
struct THttpAddress {
    sockaddr_storage Addr{};
    socklen_t Len = 0;
};

class THttpExchange {
public:
    enum class TPhase { Idle, Resolving, Connecting, Handshaking, Writing, Reading, Finished };
    enum class TWait { None, Read, Write, Resolve }; // None: Finished; Resolve: the server's name to look up

    THttpExchange();
    ~THttpExchange();
    THttpExchange(const THttpExchange&) = delete;
    THttpExchange& operator=(const THttpExchange&) = delete;

    // endpoint: the server, kept by the caller for the exchange's life.
    void Begin(const THttpEndpoint& endpoint, const std::string& token, const THttpRequest& request,
               const THttpLimits& limits);

    TPhase Phase() const { return FPhase; }
    bool InConnect() const;
    std::chrono::steady_clock::time_point Deadline() const { return FDeadline; }
    int Fd() const { return FFd; }
    // TCP connections opened so far (reconnects included).
    int OpenCount() const { return FOpenCount; }

    // The server's addresses: looked up here (blocking; numericOnly: only when the
    // host is an address already), or by the caller (Resolved).
    bool Resolve(bool numericOnly);
    void Resolved(std::vector<THttpAddress> addresses);

    TWait Step();

    // The deadline passed.
    void Expire();

    THttpResult TakeResult();
    void Abort();
    void CloseSocket();

private:
    // A kept-alive socket the server has not closed, with nothing unread on it.
    bool SocketStillOpen();
    bool Ready(short events) const;
    void StartConnecting();
    void ConnectNext();
    void Connected();

    // The exchange's own deadline starts once the server is reached.
    void StartWriting();

    TWait Write();

    // Sent again on a new socket when the kept-alive one turned out closed.
    TWait WriteFailed();
    TWait Read();
    void Fail(THttpFailure failure);

    const THttpEndpoint* FEndpoint = nullptr;
    int FOpenCount = 0;
    THttpLimits FLimits;
    int FFd = -1;
    std::unique_ptr<TTlsClient> FTls;
    TPhase FPhase = TPhase::Idle;
    std::chrono::steady_clock::time_point FDeadline;
    std::vector<THttpAddress> FAddresses;
    std::size_t FNextAddress = 0;
    std::string FOut;
    std::size_t FSent = 0;
    bool FReused = false;
    int FAttempt = 0;
    THttpAnswerReader FReader{0};
    THttpResult FResult;
    std::array<char, 65536> FBuffer; // left unset: zeroing it cost every exchange 64 KiB of writes
};
