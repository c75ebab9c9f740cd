/*
 * Counts failed sign-ins under two keys, the login's and the address's, and locks a key whose
 * count reaches its limit. LockedFor is asked before the password is checked; afterwards Failed or
 * Succeeded records the outcome. FWindowSec is both the counting window and the length of a lock.
 */
#include "appserver/auth/SignInGuard.h"

#include <sodium.h>

#include <algorithm>

QString TSignInGuard::LoginKey(const QString& login)
{
    // A 16-byte digest gives 32 hex digits, so the key has one length whatever was typed.
    const QByteArray text = login.toUtf8();
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.constData()),
                       static_cast<unsigned long long>(text.size()), nullptr, 0);
    return QStringLiteral("login:") +
           QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

TSignInGuard::TSignInGuard(TStorage& storage, int loginAttempts, int addressAttempts, int lockMinutes)
    : FStorage(storage), FLoginAttempts(loginAttempts), FAddressAttempts(addressAttempts),
      FWindowSec(static_cast<qint64>(lockMinutes) * 60)
{
}

qint64 TSignInGuard::LockedFor(const QString& login, const QString& address, qint64 now)
{
    // The later lock counts: at 900, locks until 1000 and 1300 give 400 s. Without rows it stays
    // 0.
    qint64 until = 0;
    auto session = FStorage.OpenSession();
    session->Query("SELECT BLOQUEIO FROM ENTRADA_FALHA WHERE CHAVE = ? OR CHAVE = ?",
                   {LoginKey(login), AddressKey(address)},
                   [&](const TSqlRow& r) { until = std::max<qint64>(until, r.Integer(0)); });
    return until > now ? until - now : 0;
}

void TSignInGuard::Failed(const QString& login, const QString& address, qint64 now)
{
    const std::pair<QString, int> keys[] = {{LoginKey(login), FLoginAttempts}, {AddressKey(address), FAddressAttempts}};
    FStorage.Write([&](TStorageSession& session) {
        // Keys whose failures no longer count and that lock nothing go: made-up
        // logins do not pile up.
        session.Execute("DELETE FROM ENTRADA_FALHA WHERE DESDE <= ? AND BLOQUEIO <= ?", {now - FWindowSec, now});
        for (const auto& [key, limit] : keys) {
            qint64 failures = 0;
            qint64 since = now;
            session.Query("SELECT FALHAS, DESDE FROM ENTRADA_FALHA WHERE CHAVE = ?", {key}, [&](const TSqlRow& r) {
                failures = r.Integer(0);
                since = r.Integer(1);
            });
            // Failures older than the window no longer count.
            if (now - since >= FWindowSec) {
                failures = 0;
                since = now;
            }
            ++failures;
            // With a limit of 5 and a window of 900 s, a fifth failure at 10000 locks until 10900.
            // By then DESDE is at least 900 s old, so the next failure counts as the first.
            const qint64 lockedUntil = failures >= limit ? now + FWindowSec : 0;
            session.Execute("INSERT INTO ENTRADA_FALHA (CHAVE, FALHAS, DESDE, BLOQUEIO) VALUES (?, ?, ?, ?) "
                            "ON CONFLICT (CHAVE) DO UPDATE SET FALHAS = excluded.FALHAS, DESDE = excluded.DESDE, "
                            "BLOQUEIO = excluded.BLOQUEIO",
                            {key, failures, since, lockedUntil});
        }
    });
}

void TSignInGuard::Succeeded(TStorageSession& session, const QString& login)
{
    // The address keeps its count, so one good login does not wipe out failures made against
    // others from there.
    session.Execute("DELETE FROM ENTRADA_FALHA WHERE CHAVE = ?", {LoginKey(login)});
}
