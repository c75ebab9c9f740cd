#pragma once
// The rows of USUARIO, read and written inside the caller's transaction. Logins
// are lower-case letters, digits and . _ - @ (1 to 64), compared as written.
#include "appserver/rpc/Caller.h"
#include "appserver/storage/Storage.h"

#include <QString>
#include <optional>
#include <string>
#include <vector>

struct TUserRow {
    QString Login;
    QString Name;
    TRole Role = TRole::Consulta;
    bool Active = true;
    std::string Hash; // empty: no local password (a user of PAM)
    QString Created;  // UTC, ISO-8601
    QString Changed;
};

namespace UserStore {

// Whether text may be a login.
bool ValidLogin(const QString& text);

std::optional<TUserRow> Find(TStorageSession& session, const QString& login);
std::vector<TUserRow> List(TStorageSession& session);
std::int64_t CountActive(TStorageSession& session);
void Add(TStorageSession& session, const TUserRow& user);
// Each returns whether the user was there.
bool SetHash(TStorageSession& session, const QString& login, const std::string& hash);
bool SetRole(TStorageSession& session, const QString& login, TRole role);
bool SetActive(TStorageSession& session, const QString& login, bool active);

} // namespace UserStore
