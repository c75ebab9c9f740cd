// qvr-host: the desktop application that opens the modules' screens in its main
// window.
#include "host/app/HostProbe.h"
#include "host/app/HostSignIn.h"
#include "host/app/HostStart.h"
#include "host/app/MainWindow.h"
#include "host/app/StopSignals.h"
#include "host/data/DBGeral.h"
#include "host/screens/FrmPadrao.h"
#include "host/services/HostLog.h"
#include "host/services/Settings.h"
#include "platform/app/Application.h"
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QSessionManager>
#include <QTextStream>
#include <cstdio>
#include <cstring>

namespace {

const char* const Uso = "Uso: qvr-host [opções]\n"
                        "  --server HOST:PORTA   servidor de aplicação (sobrepõe WebURL e WebPort)\n"
                        "  --config ARQUIVO      arquivo de configuração (INI)\n"
                        "  --modules PASTA       pasta dos módulos (padrão: a da instalação, senão a do executável)\n"
                        "  --open MÓDULO         abre o módulo ao iniciar (ex.: pkg_Qvr73000)\n"
                        "  --help                mostra esta ajuda e termina\n"
                        "  --version             mostra a versão e termina\n"
                        "Configuração: --config ARQUIVO ou QVR_HOST_CONFIG (só esse arquivo), senão o do usuário\n"
                        "($XDG_CONFIG_HOME/qvr/qvr-host.ini, ou ~/.config/qvr/qvr-host.ini) sobre o da máquina\n"
                        "(/etc/qvr/qvr-host.ini), chave por chave. Uma seção ou chave desconhecida impede o início.\n"
                        "Registro do programa (avisos e o texto original das falhas): ~/.local/state/qvr/qvr-host.log\n"
                        "($XDG_STATE_HOME/qvr/qvr-host.log, ou onde QVR_HOST_LOG indicar).\n";

// The usage with every setting the files may hold, from the settings' own table.
QByteArray UsoCompleto()
{
    return (QString::fromUtf8(Uso) + QStringLiteral("Configurações (e a variável de ambiente de cada uma):\n  ") +
            HostSettings::SettingNames().join(QStringLiteral("\n  ")) + u'\n')
        .toUtf8();
}

// --help and --version answer before anything needs a display.
bool AnswersWithoutDisplay(int argc, char** argv, int& rc)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(UsoCompleto().constData(), stdout);
            rc = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("qvr-host %s\n", QVR_VERSION);
            rc = 0;
            return true;
        }
    }
    return false;
}

struct TOpcoes {
    String ModuleDir;
    QStringList Open;
    String Error;
};

TOpcoes LeOpcoes(const QStringList& args)
{
    TOpcoes o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const String& a = args[i];
        const auto value = [&](const char* option) -> String {
            if (a.startsWith(QString::fromUtf8(option) + u'='))
                return a.mid(qsizetype(qstrlen(option)) + 1);
            if (i + 1 < args.size())
                return args[++i];
            o.Error = QStringLiteral("A opção %1 precisa de um valor.").arg(QString::fromUtf8(option));
            return String();
        };
        if (a == u"--modules" || a.startsWith(QStringLiteral("--modules=")))
            o.ModuleDir = value("--modules");
        else if (a == u"--open" || a.startsWith(QStringLiteral("--open=")))
            o.Open << value("--open");
        else if (a == u"--server" || a == u"--config") {
            ++i; // read by the settings
        } else if (a.startsWith(QStringLiteral("--server=")) || a.startsWith(QStringLiteral("--config="))) {
        } else if (a.startsWith(u'-')) {
            // Qt's own options (-platform ...) were taken by QApplication already.
            o.Error = QStringLiteral("Opção desconhecida: %1").arg(a);
        }
    }
    return o;
}

// Installed, the modules live in the install's modules folder, named relative
// to bin/; in a build tree they lie beside the executable.
String DefaultModuleDir()
{
    const QDir app(QCoreApplication::applicationDirPath());
    const QDir installed(app.absoluteFilePath(QStringLiteral(QVR_INSTALLED_MODULE_DIR)));
    return installed.exists() ? installed.absolutePath() : app.absolutePath();
}

// The desktop session ending asks as closing the main window does, when the
// session manager lets the program ask; otherwise every screen keeps a draft.
void FollowSessionEnd(TfrmPrincipal* frmPrincipal)
{
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [frmPrincipal](QSessionManager& manager) {
        if (manager.allowsInteraction()) {
            const bool canClose = frmPrincipal->CloseQuery();
            manager.release();
            if (!canClose)
                manager.cancel();
        }
        GuardaRascunhosDasTelas();
    });
}

} // namespace

int main(int argc, char** argv)
{
    int answered = 0;
    if (AnswersWithoutDisplay(argc, argv, answered))
        return answered;
    HostLog::Install();
    // Without a display every problem is told in Portuguese on stderr (exit 2),
    // never by the window system's abort.
    const String semDisplay = HostStart::ProblemWithoutDisplay(
        argc, argv, [](const QStringList& args) { return LeOpcoes(args).Error; });
    if (!semDisplay.isEmpty()) {
        std::fprintf(stderr, "qvr-host: %s\n", semDisplay.toUtf8().constData());
        return 2;
    }
    HostStart::PrepareRuntimeDir();

    HostLog::SetFatalSentence("não foi possível abrir a janela: o display não responde (confira DISPLAY ou a sessão "
                              "gráfica). O texto original está no registro do programa.");
    TApplication app(argc, argv);
    HostLog::SetFatalSentence(nullptr);
    Application->SetTitle(QStringLiteral("Sistema de Gestão Logística"));
    // The installed icon (the desktop entry names the same), and the entry itself
    // for desktops that match windows to entries by name.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("qvr-host")));
    QGuiApplication::setDesktopFileName(QStringLiteral("qvr-host"));
    QuitOnStopSignals(GuardaRascunhosDasTelas);
    QTextStream err(stderr);

    const QStringList args = QCoreApplication::arguments();
    TOpcoes opcoes = LeOpcoes(args);
    String settingsError;
    if (opcoes.Error.isEmpty() && !HostSettings::ApplyCommandLine(args, &settingsError))
        opcoes.Error = settingsError;
    if (!opcoes.Error.isEmpty()) {
        err << "qvr-host: " << opcoes.Error << '\n' << "Use qvr-host --help para ver as opções.\n";
        err.flush();
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            Application->MessageBox(opcoes.Error + QStringLiteral("\n\nAs opções aceitas estão em qvr-host --help."),
                                    QString(), mtError, mbOK);
        return 2;
    }
    // A setting that cannot be used stops the host before anything reads it.
    const String problema = HostSettings::Check();
    if (!problema.isEmpty()) {
        err << "qvr-host: " << problema << '\n';
        err.flush();
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            Application->MessageBox(problema + QStringLiteral("\n\nCorrija a configuração e abra o programa de novo."),
                                    QString(), mtError, mbOK);
        return 2;
    }
    if (opcoes.ModuleDir.isEmpty())
        opcoes.ModuleDir = DefaultModuleDir();

    StartHostProbe(app.QtApp());
    TfrmPrincipal* frmPrincipal = nullptr;
    Application->CreateForm(frmPrincipal);
    FollowSessionEnd(frmPrincipal);
    // A server that asks desks to sign in has its user before the first screen
    // opens; giving up ends the host.
    HostSignIn::Follow(frmPrincipal);
    frmPrincipal->SetModuleDir(opcoes.ModuleDir);
    // The main window takes the whole display, as the screens' designed places expect.
    frmPrincipal->SetBounds(0, 0, Screen->GetWidth(), Screen->GetHeight());
    frmPrincipal->SetWindowState(2);
    frmPrincipal->Show();

    // Nothing waits on the server before the window is painted and the event loop
    // runs: the local copy is brought up to date when a screen first reaches the
    // server, and the screens asked for open once the window shows.
    frmPrincipal->AbreAoExibir(opcoes.Open);

    const int rc = Application->Run();
    HostSignIn::AtExit();
    FreeDtmDBGeral();
    return rc;
}
