#pragma once
// Failed sign-ins, counted per login and per address in ENTRADA_FALHA, so every
// server on one database counts the same: past the limit within the window, the
// key is locked for the window's length. A success clears its login's count.
#include "appserver/storage/Storage.h"

#include <QString>

class TSignInGuard {
public:
    TSignInGuard(TStorage& storage, int loginAttempts, int addressAttempts, int lockMinutes);

    // Seconds the login or the address is still locked; 0: neither is.
    qint64 LockedFor(const QString& login, const QString& address, qint64 now);
    void Failed(const QString& login, const QString& address, qint64 now);
    // Inside the sign-in's write transaction.
    static void Succeeded(TStorageSession& session, const QString& login);

    // A login's key holds its hash: a password typed in the login's field is not
    // kept as it was typed.
    static QString LoginKey(const QString& login);
    static QString AddressKey(const QString& address) { return QStringLiteral("endereco:") + address; }

private:
    TStorage& FStorage;
    int FLoginAttempts;
    int FAddressAttempts;
    qint64 FWindowSec;
};
