/*
 * Turns USUARIO rows into TUserRow and back with bound parameters, on the session it is handed. It
 * begins no transaction of its own, so calls that must stand or fall together need one held by the
 * caller. The reads share a column list and a row converter; the writes stamp ALTERADO, and the
 * setters learn from the affected-row count whether the login existed. Add does not check the
 * login, so ValidLogin has to run before it.
 */
#include "appserver/auth/UserStore.h"
#include "appserver/auth/UtcTime.h"

namespace UserStore {

namespace {

// Read takes these columns by position (SENHA is index 4), so the order here and there must change
// together.
const char* const kSelect = "SELECT LOGIN, NOME, PERFIL, ATIVO, SENHA, CRIADO, ALTERADO FROM USUARIO";

TUserRow Read(const TSqlRow& r)
{
    TUserRow u;
    u.Login = r.Text(0);
    u.Name = r.Text(1);
    Roles::FromText(r.Text(2), u.Role);
    u.Active = r.Integer(3) != 0;
    u.Hash = std::string(r.Utf8(4));
    u.Created = r.Text(5);
    u.Changed = r.Text(6);
    return u;
}

QString NowText()
{
    return UtcTime::Iso(UtcTime::Now());
}

} // namespace

bool ValidLogin(const QString& text)
{
    // Capitals are refused, not lowered: "caixa-2" passes, "Caixa-2" does not. The ranges are
    // ASCII, so accented letters fail too.
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (const QChar c : text)
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-' || c == u'@'))
            return false;
    return true;
}

std::optional<TUserRow> Find(TStorageSession& session, const QString& login)
{
    static const std::string sql = std::string(kSelect) + " WHERE LOGIN = ?";
    std::optional<TUserRow> user;
    session.Query(sql.c_str(), {login}, [&](const TSqlRow& r) { user = Read(r); });
    return user;
}

std::vector<TUserRow> List(TStorageSession& session)
{
    static const std::string sql = std::string(kSelect) + " ORDER BY LOGIN";
    std::vector<TUserRow> users;
    session.Query(sql.c_str(), {}, [&](const TSqlRow& r) { users.push_back(Read(r)); });
    return users;
}

std::int64_t CountActive(TStorageSession& session)
{
    return session.QueryInteger("SELECT COUNT(*) FROM USUARIO WHERE ATIVO = 1", {}, 0);
}

void Add(TStorageSession& session, const TUserRow& user)
{
    // One clock reading, so a new row has CRIADO equal to ALTERADO.
    const QString now = NowText();
    session.Execute("INSERT INTO USUARIO (LOGIN, NOME, PERFIL, ATIVO, SENHA, CRIADO, ALTERADO) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?)",
                    {user.Login, user.Name, Roles::Text(user.Role), user.Active ? 1 : 0,
                     QString::fromStdString(user.Hash), now, now});
}

bool SetHash(TStorageSession& session, const QString& login, const std::string& hash)
{
    return session.Execute("UPDATE USUARIO SET SENHA = ?, ALTERADO = ? WHERE LOGIN = ?",
                           {QString::fromStdString(hash), NowText(), login}) > 0;
}

bool SetRole(TStorageSession& session, const QString& login, TRole role)
{
    return session.Execute("UPDATE USUARIO SET PERFIL = ?, ALTERADO = ? WHERE LOGIN = ?",
                           {Roles::Text(role), NowText(), login}) > 0;
}

// Disabling takes two statements; without a shared transaction, a failure between them would leave
// a disabled user with live sessions. Enabling restores none.
bool SetActive(TStorageSession& session, const QString& login, bool active)
{
    const bool found = session.Execute("UPDATE USUARIO SET ATIVO = ?, ALTERADO = ? WHERE LOGIN = ?",
                                       {active ? 1 : 0, NowText(), login}) > 0;
    // A user disabled has no session left.
    if (found && !active)
        session.Execute("DELETE FROM SESSAO WHERE LOGIN = ?", {login});
    return found;
}

} // namespace UserStore
