#include "host/data/Autenticacao.h"
#include "host/data/NetConnection.h"
#include "host/services/CheckResultServ.h"
#include "host/services/Settings.h"

#include <QDebug>
#include <QJsonObject>
#include <algorithm>
#include <memory>

namespace {

// A connection for one call: the server the settings name now, no local copy
// named, and no sign-in asked from inside the sign-in.
// shortWait: the answer is waited for no longer than a connection (the sign-out at
// the end, which keeps the program from ending meanwhile).
std::unique_ptr<TNetConnection> Conexao(bool shortWait = false)
{
    auto c = std::make_unique<TNetConnection>(nullptr);
    c->SetServerName(QStringLiteral("Auth"));
    c->SetChecksServer(false); // the sign-in server answers only its calls
    c->SetAnnouncesServer(false);
    c->SetCarriesCache(false);
    c->SetSignsInAgain(false);
    c->BeforeConnect = [shortWait](TObject* Sender) {
        auto* s = static_cast<TSocketConnection*>(Sender);
        s->SetHost(WebURL());
        s->SetPort(WebPort());
        if (shortWait)
            s->SetReadTimeoutMs(std::min(s->GetReadTimeoutMs(), s->GetConnectTimeoutMs()));
    };
    return c;
}

QJsonObject Objeto(const Variant& v)
{
    return v.value<QJsonObject>();
}

} // namespace

namespace Autenticacao {

bool EntradaExigida()
{
    const auto c = Conexao();
    try {
        const QJsonObject data = Objeto(CheckResultServ(c->GetAppServer().Call(QStringLiteral("Status")), true, 0));
        return data.value(QStringLiteral("required")).toBool();
    } catch (const ESocketConnectionError& E) {
        // A server with no sign-in at all refuses the unknown "Auth" as invalid.
        if (E.Code() == TWireCode::Invalid)
            return false;
        throw;
    }
}

TSessaoUsuario Entra(const String& Login, const String& Senha)
{
    const auto c = Conexao();
    const QJsonObject data = Objeto(
        CheckResultServ(c->GetAppServer().Call(QStringLiteral("SignIn"), {Login, Senha}), true, 0));
    TSessaoUsuario u;
    u.Token = data.value(QStringLiteral("session")).toString();
    u.Login = data.value(QStringLiteral("login")).toString();
    u.Nome = data.value(QStringLiteral("name")).toString();
    u.Papel = data.value(QStringLiteral("role")).toString();
    if (u.Token.isEmpty())
        throw Exception(QStringLiteral("Resposta inválida do servidor de aplicação."));
    if (u.Login.isEmpty())
        u.Login = Login;
    return u;
}

void Sai()
{
    if (!Sessao::Ativa())
        return;
    try {
        const auto c = Conexao(true); // carries the session (Sessao::Credencial)
        CheckResultServ(c->GetAppServer().Call(QStringLiteral("SignOut")), true, 0);
    } catch (const Exception& E) {
        qWarning().noquote() << "saída da sessão não confirmada pelo servidor:" << E.Message();
    }
    Sessao::Encerra();
}

} // namespace Autenticacao
