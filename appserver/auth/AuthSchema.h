#pragma once
// The tables of the sign-in and the audit trail, made with the others when they are
// missing, on either engine:
//   USUARIO        the users: login, full name, role, active, password hash (Argon2id, its
//                  parameters in the text), created and changed (UTC)
//   SESSAO         live sessions, by the hash of their token only
//   ENTRADA_FALHA  failed sign-ins per login and per address, and their lockouts
//   AUDITORIA      every accepted write: who, when, from where, what, before and after;
//                  the database itself refuses to change or delete a row of it
#include "appserver/storage/Storage.h"

#include <QStringList>

namespace AuthSchema {

void Ensure(TStorageSession& session, bool postgres);
QStringList Tables();

} // namespace AuthSchema
