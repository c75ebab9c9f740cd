#include "host/app/HostSignIn.h"
#include "host/app/MainWindow.h"
#include "host/data/Autenticacao.h"
#include "host/screens/DlgEntrar.h"
#include "host/screens/FrmPadrao.h"
#include "host/services/Sessao.h"
#include "host/services/Settings.h"
#include <QDebug>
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

// Whether the screens may open: not asked yet, settled (no sign-in needed, or
// signed in), or given up.
enum class TEntrada { Pendente, Resolvida, Desistiu };
TEntrada gEntrada = TEntrada::Pendente;
TfrmPrincipal* gPrincipal = nullptr;
QPointer<QObject> gJanela; // gPrincipal's window, while it is there

} // namespace

namespace HostSignIn {

bool BeforeFirstScreen()
{
    if (gEntrada != TEntrada::Pendente)
        return gEntrada == TEntrada::Resolvida;
    bool exigida = false;
    try {
        exigida = Autenticacao::EntradaExigida();
    } catch (const Exception& E) {
        qWarning().noquote() << "não foi possível perguntar ao servidor se pede a entrada do usuário:" << E.Message();
        return true;
    }
    gEntrada = !exigida || Entra(UltimoLogin(), String()) ? TEntrada::Resolvida : TEntrada::Desistiu;
    return gEntrada == TEntrada::Resolvida;
}

void Follow(TfrmPrincipal* frmPrincipal)
{
    gPrincipal = frmPrincipal;
    gJanela = frmPrincipal->Widget();
    frmPrincipal->SetAntesDeAbrir([] { return BeforeFirstScreen(); });
    Sessao::DefineOuvinte([] {
        if (gJanela)
            gPrincipal->AtualizaStatus();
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
    if (gJanela)
        gPrincipal->SetAntesDeAbrir(nullptr);
    gEntrada = TEntrada::Pendente; // a later start asks again
    Sessao::DefineEntradaNovamente(nullptr);
    Sessao::DefineOuvinte(nullptr);
    Autenticacao::Sai();
}

} // namespace HostSignIn
