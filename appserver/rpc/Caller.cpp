/*
 * Turns roles into fixed lowercase words and back; FromText compares against Text's own output, so
 * "Admin" does not match, and a failed lookup leaves role unchanged.
 */
#include "appserver/rpc/Caller.h"

namespace Roles {

QString Text(TRole role)
{
    switch (role) {
    case TRole::Consulta: return QStringLiteral("consulta");
    case TRole::Cadastro: return QStringLiteral("cadastro");
    case TRole::Admin: break;
    }
    return QStringLiteral("admin");
}

bool FromText(const QString& text, TRole& role)
{
    for (const TRole r : {TRole::Consulta, TRole::Cadastro, TRole::Admin})
        if (text == Text(r)) {
            role = r;
            return true;
        }
    return false;
}

} // namespace Roles
