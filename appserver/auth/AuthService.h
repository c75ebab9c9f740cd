#pragma once
// Signing in, sessions and who calls. A session is a random 256-bit token that the
// caller alone holds: SESSAO keeps only its hash, so every server on the same
// database takes it, and a copy of the table gives nobody a session. A session
// ends after SessaoOciosaSeg without a call, SessaoMaximaSeg after its sign-in, at
// Auth.SignOut, or when its user is disabled.
//
// Checking a session costs a look-up in memory: the database is read again when
// the session was last read a few seconds ago (a sign-out, a role changed or a user
// disabled on another server is seen within that time), and its last use is
// written at most every quarter of the idle time, five minutes at most (another
// server may so see it idle that much early).
#include "appserver/auth/PasswordHash.h"
#include "appserver/auth/SignInGuard.h"
#include "appserver/auth/UserStore.h"
#include "appserver/config/ServerSettings.h"
#include "appserver/rpc/CallerGate.h"
#include "appserver/storage/Storage.h"
#include "platform/codec/WireCodes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

class TAuthService final : public TCallerGate {
public:
    TAuthService(TStorage& storage, const TAuthSettings& settings);
    ~TAuthService() override;
    TAuthService(const TAuthService&) = delete;
    TAuthService& operator=(const TAuthService&) = delete;

    // Whether users exist is read by a thread of its own every two seconds, never
    // on a request's path: a first user added (or the last disabled) on a running
    // server holds within that time.
    bool RequiredCached() const override { return FRequired.load(std::memory_order_relaxed); }
    bool Required() override { return RequiredCached(); }
    bool IsLive(std::string_view token) const override;
    std::optional<TCaller> Identify(std::string_view token, const QString& address, bool byUser) override;

    struct TSignIn {
        TWireCode Code = TWireCode::None; // None: signed in
        QString Message;
        QString Token;
        TCaller User;
        qint64 ExpiresAt = 0;
    };
    // Answers a failure in the same time whether the login is unknown, disabled or
    // its password wrong, and logs it without the password.
    TSignIn SignIn(const QString& login, const QByteArray& password, const QString& address);
    void SignOut(const QString& token);
    int IdleSec() const { return FSettings.IdleSec; }

private:
    struct TLive {
        TCaller User;
        qint64 Expires = 0;
        qint64 Used = 0;    // the last call, as this server knows it
        qint64 Written = 0; // the last use written to SESSAO
        std::chrono::steady_clock::time_point Read;
    };

    bool CheckPassword(const std::optional<TUserRow>& user, const QString& login, const QByteArray& password);
    std::optional<TLive> ReadSession(const std::string& hash, qint64 now);
    void Touch(const std::string& hash, qint64 now);
    void Forget(const std::string& hash);

    TStorage& FStorage;
    const TAuthSettings FSettings;
    TPasswordHasher FHasher;
    TSignInGuard FGuard;
    void ReadRequired();

    std::atomic<bool> FRequired{true};
    std::mutex FStopMutex;
    std::condition_variable FStopped;
    bool FStop = false;
    std::thread FReader;
    mutable std::mutex FMutex;
    std::unordered_map<std::string, TLive> FLive; // by the token's hash
};
