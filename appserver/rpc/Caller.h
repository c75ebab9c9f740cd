#pragma once
// Who makes a call, as the server decided it before the call ran: a signed-in
// user's login, name and role, the server's own token (a machine, acting as
// admin), or nobody in particular on a server that asks no one to sign in; and
// the address the call came from. The audit trail writes it, the dispatcher's role
// check reads it.
#include <QString>

enum class TRole { Consulta, Cadastro, Admin };

namespace Roles {

// "consulta", "cadastro", "admin".
QString Text(TRole role);
// The role a text names; false when it names none.
bool FromText(const QString& text, TRole& role);

} // namespace Roles

struct TCaller {
    QString Login; // the user's login; "(servidor)" for the server's token, "(anônimo)" with no sign-in
    QString Name;  // the user's full name; empty for the two above
    TRole Role = TRole::Admin;
    QString Address;       // the client's address as the server saw it
    bool SignedIn = false; // a user's session, not the token or an open server

    bool MayWrite() const { return Role != TRole::Consulta; }
    // The anonymous caller of a server that asks no one to sign in.
    static TCaller Open(const QString& address)
    {
        return TCaller{QStringLiteral("(anônimo)"), QString(), TRole::Admin, address, false};
    }
    // A machine with the server's own token.
    static TCaller Machine(const QString& address)
    {
        return TCaller{QStringLiteral("(servidor)"), QString(), TRole::Admin, address, false};
    }
};
