#include "host/app/HostSignIn.h"
#include "host/app/MainWindow.h"
#include "host/data/Autenticacao.h"
#include "host/screens/DlgEntrar.h"
#include "host/screens/FrmPadrao.h"
#include "host/services/Sessao.h"
#include "host/services/Settings.h"
#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QPointer>

namespace {

// The dialog until the server takes a login and password; the session is then
// the one every call carries, and the login is remembered for the next time.
bool Entra(const String& Login, const String& Aviso)
{
    return PedeEntrada(Login, Aviso, [](const String& login, const String& senha) {
        Sessao::Inicia(Autenticacao::Entra(login, senha));
        try {
            HostSettings::GuardaUltimoLogin(Sessao::Atual().Login);
        } catch (const Exception& E) {
            qWarning().noquote() << E.Message(); // the sign-in stands; the login is asked for next time
        }
    });
}

String UltimoLogin()
{
    try {
        return HostSettings::UltimoLogin();
    } catch (const Exception&) {
        return String();
    }
}

} // namespace

namespace HostSignIn {

bool AtStart()
{
    bool exigida = false;
    try {
        exigida = Autenticacao::EntradaExigida();
    } catch (const Exception& E) {
        qWarning().noquote() << "não foi possível perguntar ao servidor se pede a entrada do usuário:" << E.Message();
        return true;
    }
    if (!exigida)
        return true;
    // The dialog comes before the main window, which would give the title bars the
    // product's icon.
    QIcon icone(QStringLiteral(":/icones/qvr-host-48.png"));
    icone.addFile(QStringLiteral(":/icones/qvr-host-256.png"));
    QApplication::setWindowIcon(icone);
    return Entra(UltimoLogin(), String());
}

void Follow(TfrmPrincipal* frmPrincipal)
{
    QPointer<QObject> janela = frmPrincipal->Widget();
    Sessao::DefineOuvinte([frmPrincipal, janela] {
        if (janela)
            frmPrincipal->AtualizaStatus();
        AtualizaComandosDasTelas();
    });
    Sessao::DefineEntradaNovamente([](const String& Motivo) {
        const String login = Sessao::Ativa() ? Sessao::Atual().Login : UltimoLogin();
        if (Entra(login, Motivo + QStringLiteral("\nO que está na tela continua como está: ao entrar, o que foi "
                                                 "pedido ao servidor é enviado de novo.")))
            return true;
        throw ESocketConnectionError(QStringLiteral("Você não entrou novamente: nada foi enviado ao servidor. O que "
                                                    "está na tela continua como está; o próximo comando que usar o "
                                                    "servidor pede a entrada de novo."),
                                     TWireCode::Unauthenticated);
    });
    frmPrincipal->AtualizaStatus();
}

void AtExit()
{
    Sessao::DefineEntradaNovamente(nullptr);
    Sessao::DefineOuvinte(nullptr);
    Autenticacao::Sai();
}

} // namespace HostSignIn
