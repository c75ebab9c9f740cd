/*
 * Turns a login and password into a session token, and later a token back into a caller. SignIn
 * asks the guard for a lockout, checks the password, then stores the session in SESSAO and in
 * FLive. Identify answers from FLive while the entry is fresh and otherwise goes through
 * ReadSession, which joins SESSAO with USUARIO. Both stores are keyed by the token's hash. FMutex
 * guards FLive and is let go before the database is used, so a slow database does not hold up
 * calls answered from memory.
 */
#include "appserver/auth/AuthService.h"
#include "appserver/auth/PamCheck.h"
#include "appserver/auth/UserStore.h"
#include "appserver/auth/UtcTime.h"
#include "appserver/ops/CallRecord.h"
#include "appserver/ops/ServerLog.h"

#include <sodium.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// A session read from the database is trusted this long before it is read again.
constexpr auto kRecheck = std::chrono::seconds(5);
// Whether users must sign in is read again after this long.
constexpr auto kRequiredRecheck = std::chrono::seconds(2);
// The last use is written at most every quarter of the idle time, and at least
// every five minutes: every commit makes the SQLite list's kept answer stale, so a
// desk's calls must not each write.
qint64 TouchEvery(int idleSec)
{
    // An idle time of 1200 s gives a write every 300 s, one of 60 s every 15 s. The lower bound
    // matters under 4 s, where the division gives 0 and each call would write.
    return std::clamp<qint64>(idleSec / 4, 1, 300);
}
constexpr int kTokenBytes = 32;

// One text for an unknown login, a disabled user and a wrong password, so the answer does not tell
// which it was; only the log does.
const char* const kBadLogin = "Usuário ou senha inválidos.";

QString Hex(const unsigned char* bytes, std::size_t size)
{
    // sodium_bin2hex also writes a closing NUL, so the buffer has one char more than the digits:
    // 32 bytes need 65 chars, and pop_back leaves 64.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size()));
}

// Tests the shape alone, so malformed text is turned away before any hashing or database work. Hex
// writes lowercase, hence uppercase digits are refused.
bool IsToken(std::string_view text)
{
    if (text.size() != 2 * kTokenBytes)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Hashes the token's hex text, not its raw bytes: whoever looks a session up must pass the text
// exactly as SignIn gave it out. A fast unkeyed hash is enough because the token is 256 random
// bits, not a password someone chose.
std::string TokenHash(std::string_view token)
{
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    return Hex(digest, sizeof digest).toStdString();
}

// A login as the log may name it: an unknown one is not written, for it is as
// often a password typed in the wrong field.
QString LogLogin(const QString& login, bool known = true)
{
    return known ? TCallRecord::Printable(login, 64) : QStringLiteral("(desconhecido)");
}

} // namespace

TAuthService::TAuthService(TStorage& storage, const TAuthSettings& settings)
    : FStorage(storage), FSettings(settings), FHasher(settings.HashOps, settings.HashMemKiB),
      FGuard(storage, settings.LoginAttempts, settings.AddressAttempts, settings.LockMinutes)
{
    // Read once here, so the flag already has its answer when the constructor returns, unless the
    // database failed. Under PAM the answer is fixed and no thread is started.
    ReadRequired();
    if (FSettings.Pam)
        return;
    FReader = std::thread([this] {
        std::unique_lock lock(FStopMutex);
        // Returns false after each two-second wait, which leads to a read, and true once FStop is
        // set. The mutex is dropped during the read so that the destructor can set FStop
        // meanwhile.
        while (!FStopped.wait_for(lock, kRequiredRecheck, [this] { return FStop; })) {
            lock.unlock();
            ReadRequired();
            lock.lock();
        }
    });
}

TAuthService::~TAuthService()
{
    {
        // Set under the mutex, or the thread could test FStop, miss the notification and sleep out
        // its full wait. The join must finish before the members go, as the thread uses FStorage
        // and FRequired.
        std::lock_guard lock(FStopMutex);
        FStop = true;
    }
    FStopped.notify_all();
    if (FReader.joinable())
        FReader.join();
}

void TAuthService::ReadRequired()
{
    // With PAM, sign-in is required even when USUARIO has no active user.
    if (FSettings.Pam) {
        FRequired.store(true, std::memory_order_relaxed);
        return;
    }
    try {
        auto session = FStorage.OpenSession();
        FRequired.store(UserStore::CountActive(*session) > 0, std::memory_order_relaxed);
    } catch (const TStorageError&) {
        // Unread, the last answer stands (at start: sign-in asked for).
    }
}

std::optional<TCaller> TAuthService::Identify(std::string_view token, const QString& address, bool byUser)
{
    if (!IsToken(token))
        return std::nullopt;
    const std::string hash = TokenHash(token);
    const qint64 now = UtcTime::Now();
    const auto nowSteady = Clock::now();
    bool touch = false;
    std::optional<TCaller> user;
    {
        std::lock_guard lock(FMutex);
        const auto it = FLive.find(hash);
        // The entry's age is measured on the steady clock, so setting the system's time does not
        // stretch or cut the five seconds. Expiry and idle time use UTC, which the table shares
        // between servers.
        if (it != FLive.end() && nowSteady - it->second.Read < kRecheck) {
            TLive& live = it->second;
            if (now >= live.Expires || now - live.Used >= FSettings.IdleSec) {
                // Not a refusal yet: user stays empty, so the table is asked below, where another
                // server may have written a later use.
                FLive.erase(it);
            } else {
                if (byUser)
                    live.Used = now;
                // Written moves forward under the lock, before the write itself, so that parallel
                // calls with one token do not each decide to write.
                touch = byUser && now - live.Written >= TouchEvery(FSettings.IdleSec);
                if (touch)
                    live.Written = now;
                user = live.User;
            }
        }
    }
    if (!user) {
        std::optional<TLive> live;
        try {
            live = ReadSession(hash, now);
        } catch (const TStorageError&) {
            // The database does not answer: a session this server knows goes on
            // until it would have ended; another is refused.
            std::lock_guard lock(FMutex);
            // ReadSession removes the entry only after its query, so a failed read leaves it here
            // to be found. Read is not renewed, and the next call tries the database again.
            const auto it = FLive.find(hash);
            if (it == FLive.end() || now >= it->second.Expires || now - it->second.Used >= FSettings.IdleSec)
                return std::nullopt;
            if (byUser)
                it->second.Used = now;
            TCaller known = it->second.User;
            known.Address = address;
            return known;
        }
        if (!live)
            return std::nullopt;
        user = live->User;
        touch = byUser && now - live->Written >= TouchEvery(FSettings.IdleSec);
        if (touch)
            live->Written = now;
        std::lock_guard lock(FMutex);
        FLive[hash] = *live;
    }
    if (touch)
        Touch(hash, now);
    // The kept caller has the address of its sign-in, or none if it came from the table; the copy
    // handed out gets the address of this call.
    user->Address = address;
    return user;
}

// Reads the session and its user afresh. An unknown hash, or a login no longer in USUARIO, gives
// no row and so no session. The old memory entry goes in either case; Identify stores the new one.
std::optional<TAuthService::TLive> TAuthService::ReadSession(const std::string& hash, qint64 now)
{
    std::optional<TLive> live;
    bool ended = false;
    auto session = FStorage.OpenSession();
    session->Query("SELECT s.LOGIN, s.USADA, s.EXPIRA, u.NOME, u.PERFIL, u.ATIVO FROM SESSAO s "
                   "JOIN USUARIO u ON u.LOGIN = s.LOGIN WHERE s.HASH = ?",
                   {QString::fromStdString(hash)}, [&](const TSqlRow& r) {
                       TLive l;
                       l.User.Login = r.Text(0);
                       l.User.Name = r.Text(3);
                       l.User.Role = TRole::Consulta; // unless the row says more
                       Roles::FromText(r.Text(4), l.User.Role);
                       l.User.SignedIn = true;
                       l.Written = r.Integer(1);
                       l.Used = l.Written;
                       l.Expires = r.Integer(2);
                       l.Read = Clock::now();
                       ended = r.Integer(5) == 0;
                       live = l;
                   });
    {
        // This server's own record of the last use may be newer than the table's.
        std::lock_guard lock(FMutex);
        const auto it = FLive.find(hash);
        // With an idle time of 1200 s, a table value of 10000 and a memory value of 10250, a call
        // at 11300 is 1300 s late by the table but 1050 s by memory, and the session goes on.
        if (live && it != FLive.end())
            live->Used = std::max(live->Used, it->second.Used);
        if (it != FLive.end())
            FLive.erase(it);
    }
    if (live && !ended && now < live->Expires && now - live->Used < FSettings.IdleSec) {
        live->Used = now;
        return live;
    }
    // The row exists but has expired, sat idle or belongs to a disabled user. Forget takes FMutex
    // itself, so the lock above must already be released.
    if (live)
        Forget(hash);
    return std::nullopt;
}

void TAuthService::Touch(const std::string& hash, qint64 now)
{
    try {
        FStorage.Write([&](TStorageSession& session) {
            // The last condition keeps the newer time when another server has already written a
            // later use.
            session.Execute("UPDATE SESSAO SET USADA = ? WHERE HASH = ? AND USADA < ?",
                            {now, QString::fromStdString(hash), now});
        });
    } catch (const TStorageError&) {
        // The call goes on; the next use writes it.
    }
}

void TAuthService::Forget(const std::string& hash)
{
    {
        // For a sign-out both copies must go: Identify would read a remaining row back into FLive.
        std::lock_guard lock(FMutex);
        FLive.erase(hash);
    }
    try {
        FStorage.Write([&](TStorageSession& session) {
            session.Execute("DELETE FROM SESSAO WHERE HASH = ?", {QString::fromStdString(hash)});
        });
    } catch (const TStorageError&) {
        // Expired all the same: no server takes it.
    }
}

bool TAuthService::CheckPassword(const std::optional<TUserRow>& user, const QString& login, const QByteArray& password)
{
    // PAM is asked even for a login without a row in USUARIO, but its yes is not enough: SignIn
    // still demands an active row, which also supplies the name and role.
    if (FSettings.Pam) {
        QString why;
        const bool ok = PamAuthenticate(FSettings.PamService, FSettings.PamDir, login.toUtf8(), password, why);
        if (!ok)
            TServerLog::Message(
                TLogLevel::Info,
                QStringLiteral("PAM recusou o login %1: %2").arg(LogLogin(login, user.has_value()), why));
        return ok;
    }
    if (!user) {
        FHasher.Waste(password);
        return false;
    }
    return FHasher.Verify(user->Hash, password);
}

TAuthService::TSignIn TAuthService::SignIn(const QString& loginText, const QByteArray& password, const QString& address)
{
    TSignIn answer;
    // The guard's key and the look-up both use this form, so " Ana " and "ana" are one login.
    const QString login = loginText.trimmed().toLower();
    const qint64 now = UtcTime::Now();
    // Comes before the password check, so a locked key costs no Argon2id work. An attempt made
    // during a lock returns here uncounted and does not lengthen it.
    if (const qint64 locked = FGuard.LockedFor(login, address, now)) {
        // Rounded up: 61 s are announced as 2 minutes, 60 s or 1 s as 1.
        const qint64 minutes = (locked + 59) / 60;
        answer.Code = TWireCode::Locked;
        answer.Message = QStringLiteral("Muitas tentativas sem sucesso. Tente novamente em %1 %2.")
                             .arg(minutes)
                             .arg(minutes == 1 ? QStringLiteral("minuto") : QStringLiteral("minutos"));
        TServerLog::Message(TLogLevel::Warning,
                            QStringLiteral("entrada bloqueada de %1: login ou endereço com tentativas demais")
                                .arg(TCallRecord::Printable(address, 64)));
        return answer;
    }
    std::optional<TUserRow> user;
    // A login of invalid form skips the query but goes on to CheckPassword with no user, like an
    // unknown one. The session closes with this block and is not held while the password is
    // hashed.
    if (UserStore::ValidLogin(login)) {
        auto session = FStorage.OpenSession();
        user = UserStore::Find(*session, login);
    }
    // The same work for every login, known or not, before anything is decided.
    const bool passwordOk = CheckPassword(user, login, password);
    if (!passwordOk || !user || !user->Active) {
        FGuard.Failed(login, address, now);
        const char* why = !user ? "login desconhecido" : !user->Active ? "usuário desativado" : "senha incorreta";
        TServerLog::Message(TLogLevel::Warning, QStringLiteral("entrada recusada: login %1 de %2 (%3)")
                                                    .arg(LogLogin(login, user.has_value()),
                                                         TCallRecord::Printable(address, 64), QString::fromUtf8(why)));
        answer.Code = TWireCode::Forbidden;
        answer.Message = QString::fromUtf8(kBadLogin);
        return answer;
    }

    unsigned char raw[kTokenBytes];
    randombytes_buf(raw, sizeof raw);
    answer.Token = Hex(raw, sizeof raw);
    sodium_memzero(raw, sizeof raw);
    const std::string hash = TokenHash(answer.Token.toStdString());
    answer.ExpiresAt = now + FSettings.LifetimeSec;
    answer.User = TCaller{user->Login, user->Name, user->Role, address, true};
    // Parameters risen since the hash was made: it is made again now, while the
    // password is at hand.
    const bool rehash = !FSettings.Pam && FHasher.NeedsRehash(user->Hash);
    // Computed before the write begins, so the slow hash does not run inside the transaction.
    const std::string newHash = rehash ? FHasher.Hash(password) : std::string();
    FStorage.Write([&](TStorageSession& session) {
        // The same limits as in Identify: at 10000 with an idle time of 1200 s, rows last used at
        // 8800 or earlier go.
        session.Execute("DELETE FROM SESSAO WHERE EXPIRA <= ? OR USADA <= ?", {now, now - FSettings.IdleSec});
        session.Execute("INSERT INTO SESSAO (HASH, LOGIN, ENDERECO, CRIADA, USADA, EXPIRA) VALUES (?, ?, ?, ?, ?, ?)",
                        {QString::fromStdString(hash), user->Login, address, now, now, answer.ExpiresAt});
        TSignInGuard::Succeeded(session, login);
        // Comparing the old hash too means a password changed since the user was read is not
        // overwritten with the former one.
        if (rehash)
            session.Execute("UPDATE USUARIO SET SENHA = ? WHERE LOGIN = ? AND SENHA = ?",
                            {QString::fromStdString(newHash), user->Login, QString::fromStdString(user->Hash)});
    });
    {
        std::lock_guard lock(FMutex);
        // Identify drops an entry only when its own token comes back, so entries whose tokens are
        // never shown again are cleared here, at each sign-in.
        for (auto it = FLive.begin(); it != FLive.end();)
            it = now >= it->second.Expires || now - it->second.Used >= FSettings.IdleSec ? FLive.erase(it) : ++it;
        FLive[hash] = TLive{answer.User, answer.ExpiresAt, now, now, Clock::now()};
    }
    TServerLog::Message(TLogLevel::Notice,
                        QStringLiteral("entrada: login %1 (%2) de %3")
                            .arg(LogLogin(login), Roles::Text(user->Role), TCallRecord::Printable(address, 64)));
    return answer;
}

void TAuthService::SignOut(const QString& token)
{
    const std::string text = token.toStdString();
    if (IsToken(text))
        Forget(TokenHash(text));
}

// Looks in memory alone: it neither reads the database nor counts as a use. A live session that
// this server has not yet read gives false.
bool TAuthService::IsLive(std::string_view token) const
{
    if (!IsToken(token))
        return false;
    const std::string hash = TokenHash(token);
    const qint64 now = UtcTime::Now();
    std::lock_guard lock(FMutex);
    const auto it = FLive.find(hash);
    return it != FLive.end() && now < it->second.Expires && now - it->second.Used < FSettings.IdleSec;
}
