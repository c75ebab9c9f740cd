#pragma once
// One client connection as the listener holds it, and the helpers its parts share.
#include "appserver/http/ChunkFramer.h"
#include "appserver/http/EventListener.h"
#include "appserver/http/TlsTransport.h"
#include "appserver/ops/ServerMetrics.h"

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

using Clock = std::chrono::steady_clock;

// Descriptors kept free for the database, its log and the workers' own files.
inline constexpr int kReservedFds = 256;
inline constexpr std::size_t kReadChunk = 256 * 1024;
// A body takes many times its size while it is served: as it came, as parsed
// JSON (a value of two characters, "1,", takes 16 bytes there) and as the
// method's texts. It takes that much of the budget (measured: 7 times for one long
// text, 11 for a list of small numbers).
inline constexpr std::size_t kBodyCopies = TListenerConfig::kBodyCost;
inline constexpr std::size_t kTrimAfterBytes = 8 * 1024 * 1024;

std::string AddressText(const sockaddr_storage& a, int& port);

// One client connection. While a worker serves its request (Busy) the worker
// alone touches it, and the loop neither watches nor times it.
struct TConn {
    TConn(TMemoryBudget* budget, std::shared_ptr<TMemoryBudget> share)
        : Share(std::move(share)), Own(budget, Share.get()), Body(budget), Pending(budget, Share.get())
    {
    }

    const TOpenConnection Counted;
    // WaitingMemory: whole, until the budget has room to serve it.
    enum TState { Idle, ReadingHead, ReadingBody, Parked, WaitingMemory, Busy, Writing, Draining };

    int Fd = -1;
    std::string PeerIp;
    int PeerPort = 0;
    TState State = Idle;
    std::string In;
    std::size_t Start = 0;      // the request's first byte in In
    std::size_t HeadEnd = 0;    // just past its head
    std::size_t RequestEnd = 0; // just past its body
    std::size_t Framed = 0;     // how far a chunked body has been followed
    TRequestScope Request;      // the request being read or served
    std::unique_ptr<TChunkFramer> Chunks;
    std::string Client;         // whose share it counts in: its address (a trusted proxy's: address and port)
    bool Loopback = false;      // its peer is this machine
    bool Authorised = false;    // has shown the token: outside the pool and the cap of its address
    bool OverCap = false;       // came past its address's cap: let in only if its first request is authorised
    Clock::time_point BodyFrom; // when its body's first byte arrived (unset before)
    // Its client's part of the budget (null: no budget), shared by the client's
    // connections; what serving its requests holds counts in it too.
    const std::shared_ptr<TMemoryBudget> Share;
    TBudgetShare Own;         // its own memory: its state and what it has read (a body as it arrives)
    TBudgetShare Body;        // what serving the body takes beyond its bytes as read
    TBudgetShare Pending;     // the answer not yet read by the client: here and in the kernel's send queue
    std::size_t Queued = 0;   // of which in the kernel's send queue when last looked at
    std::size_t Promised = 0; // of the body announced, what has not arrived: counted in its client's share only
    std::string Out;
    std::size_t OutPos = 0;
    bool CloseAfter = false;
    bool Broken = false;
    Clock::time_point Deadline;
    long long FeedSince = 0; // while parked: the feed's version the client holds
    uint32_t Events = 0;
    std::size_t Drained = 0;
    std::unique_ptr<TTlsTransport> Tls; // null on a plain HTTP listener
};

// Writes what the socket takes now; false when the peer is gone.
bool SendSome(TConn& c);

// Bytes written to the connection that its peer has not yet acknowledged.
std::size_t UnreadBytes(const TConn& c);
// recv() or its TLS counterpart, in recv()'s contract.
ssize_t ReceiveSome(TConn& c, char* into, std::size_t size);
