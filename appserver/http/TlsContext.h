#pragma once
// The server's TLS side: the certificate chain and key (PEM files), TLS 1.2 and
// 1.3 only, a modern cipher list and session resumption. Load checks the files
// as an operator would want them checked at start (missing, unreadable, not a
// certificate, key of another certificate, expired) and says what is wrong in one
// Portuguese sentence; Reload reads them again (SIGHUP) and swaps the context
// for new connections only: connections under way keep the one they began with.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

class ETlsSetup : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TTlsContext {
public:
    // Throws ETlsSetup with the reason.
    TTlsContext(std::string certFile, std::string keyFile);
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    // Reads the files again; on a failure the context in use stays and ETlsSetup
    // says why. Safe while connections are accepted on another thread.
    void Reload();

    // A new server-side connection over fd; null when out of memory.
    ssl_st* NewConnection(int fd) const;

    // The certificate's subject and expiry, for the start-up line.
    std::string Describe() const;

private:
    std::shared_ptr<ssl_ctx_st> Build(std::string& describe) const;

    const std::string FCertFile;
    const std::string FKeyFile;
    mutable std::mutex FMutex;
    std::shared_ptr<ssl_ctx_st> FCtx;
    std::string FDescribe;
};
