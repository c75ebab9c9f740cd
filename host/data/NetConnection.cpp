#include "host/data/NetConnection.h"
#include "host/data/DBGeral.h"
#include "host/services/HostLog.h"
#include "host/services/ServerInUse.h"
#include "host/services/Sessao.h"
#include "host/services/Settings.h"

#include <QDebug>

void TNetConnection::DoBeforeConnect()
{
    SetConnectTimeoutMs(HostSettings::ConnectTimeoutMs());
    SetReadTimeoutMs(HostSettings::ReadTimeoutMs());
    // The session when signed in, else the desk's token: one credential, never both.
    SetToken(Sessao::Credencial());
    FSessao = Sessao::Serial();
    SetTls(HostSettings::Tls(), HostSettings::CaFile());
    // The screen's handler runs last: it sets host and port.
    TSocketConnection::DoBeforeConnect();
    if (FAnnouncesServer)
        ServerInUse::Announce(GetHost(), GetPort());
}

void TNetConnection::DoConnectFailed(const Exception& E)
{
    if (FThrowException)
        TSocketConnection::DoConnectFailed(E);
    qWarning().noquote() << E.Message();
}

TSocketConnection::THeaders TNetConnection::CallHeaders(const String&)
{
    FSentVersion = -1;
    if (!FCarriesCache || !dtmDBGeral.Exists())
        return {};
    dtmDBGeral->ForgetCarried();
    String db;
    qint64 version = 0;
    try {
        if (!dtmDBGeral->CopyForCall(db, version))
            return {};
    } catch (const Exception& e) {
        qWarning().noquote() << e.Message(); // the copy is asked for its changes later
        return {};
    }
    FSentVersion = version;
    return {{"X-Qvr-Cache-Db", db.toStdString()}, {"X-Qvr-Cache-Version", std::to_string(version)}};
}

void TNetConnection::DoAfterCall(const String&, const Variant& result)
{
    const qint64 since = FSentVersion;
    FSentVersion = -1;
    if (since >= 0 && dtmDBGeral.Exists())
        dtmDBGeral->TakeCallResult(result, since);
}

void TNetConnection::DoBeforeExchange()
{
    ServerInUse::ThrowIfUnreachable(GetHost(), GetPort());
}

void TNetConnection::DoAfterExchange(const ESocketConnectionError* Failure)
{
    if (Failure)
        ServerInUse::Unreachable(GetHost(), GetPort(), Failure->Message());
    if (FAnnouncesServer)
        ServerInUse::Exchanged(Failure == nullptr);
}

bool TNetConnection::DoSignInAgain(const ESocketConnectionError& E)
{
    if (!FSignsInAgain)
        return false;
    // Signed in again since this connection was made (by another connection's
    // call): the new session is taken without asking again.
    if (FSessao != Sessao::Serial() && Sessao::Ativa())
        return true;
    return Sessao::EntraNovamente(E.Message());
}

String TNetConnection::FailureAdvice(bool accessDenied) const
{
    try {
        if (accessDenied)
            return QStringLiteral("Confira o token (%1): deve ser o token das estações que o responsável pelo "
                                  "servidor forneceu. Registro: %2.")
                .arg(HostSettings::SourceOf("Token"), HostLog::Path());
        const String url = HostSettings::SourceOf("WebURL");
        const String port = HostSettings::SourceOf("WebPort");
        return QStringLiteral("Confira se o servidor está no ar e o endereço (%1). Registro: %2.")
            .arg(url == port ? url : url + QStringLiteral("; ") + port, HostLog::Path());
    } catch (const Exception&) {
        return String(); // a setting that cannot be read is reported on its own
    }
}
