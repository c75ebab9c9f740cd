#pragma once
// A password checked by the system's PAM stack (a company directory behind SSSD,
// LDAP, Kerberos): authentication and the account's own checks, silent, on the
// calling thread (it may wait on the directory).
#include <QByteArray>
#include <QString>

// service: the PAM service's name; dir: the folder of the service files, empty for
// the system's. why: PAM's own account of a failure, for the log.
bool PamAuthenticate(const QString& service, const QString& dir, const QByteArray& login, const QByteArray& password,
                     QString& why);
