// qvr-host: the desktop application that opens the modules' screens in its main
// window.
#include "host/DBGeral.h"
#include "host/Settings.h"
#include "host/app/HostProbe.h"
#include "host/app/MainWindow.h"
#include "platform/Application.h"
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTextStream>

namespace {

const char* const Uso =
    "Uso: qvr-host [opções]\n"
    "  --server HOST:PORTA   servidor de aplicação (sobrepõe WebURL e WebPort)\n"
    "  --config ARQUIVO      arquivo de configuração (INI)\n"
    "  --modules PASTA       pasta dos módulos (padrão: a da instalação, senão a do executável)\n"
    "  --open MÓDULO         abre o módulo ao iniciar (ex.: pkg_Qvr73000)\n"
    "  --no-cache            não atualiza a cópia local das tabelas ao iniciar\n";

struct TOpcoes {
    String ModuleDir;
    QStringList Open;
    bool Cache = true;
    bool Help = false;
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
        if (a == u"--help" || a == u"-h")
            o.Help = true;
        else if (a == u"--modules" || a.startsWith(QStringLiteral("--modules=")))
            o.ModuleDir = value("--modules");
        else if (a == u"--open" || a.startsWith(QStringLiteral("--open=")))
            o.Open << value("--open");
        else if (a == u"--no-cache")
            o.Cache = false;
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

} // namespace

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    Application->SetTitle(QStringLiteral("Sistema de Gestão Logística"));
    // The installed icon (the desktop entry names the same), and the entry itself
    // for desktops that match windows to entries by name.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("qvr-host")));
    QGuiApplication::setDesktopFileName(QStringLiteral("qvr-host"));
    QTextStream err(stderr);

    const QStringList args = QCoreApplication::arguments();
    TOpcoes opcoes = LeOpcoes(args);
    String settingsError;
    if (opcoes.Error.isEmpty() && !HostSettings::ApplyCommandLine(args, &settingsError))
        opcoes.Error = settingsError;
    if (opcoes.Help) {
        err << QString::fromUtf8(Uso);
        return 0;
    }
    if (!opcoes.Error.isEmpty()) {
        err << opcoes.Error << '\n' << QString::fromUtf8(Uso);
        return 2;
    }
    if (opcoes.ModuleDir.isEmpty())
        opcoes.ModuleDir = DefaultModuleDir();

    StartHostProbe(app.QtApp());
    TfrmPrincipal* frmPrincipal = nullptr;
    Application->CreateForm(frmPrincipal);
    frmPrincipal->SetModuleDir(opcoes.ModuleDir);
    // The main window takes the whole display, as the screens' designed places expect.
    frmPrincipal->SetBounds(0, 0, Screen->GetWidth(), Screen->GetHeight());
    frmPrincipal->SetWindowState(2);
    frmPrincipal->Show();

    // The screens' checks read the local copy: bring it up to date before any opens.
    if (opcoes.Cache) {
        const String falha = AtualizaCacheInicial();
        if (!falha.isEmpty())
            frmPrincipal->SetStatusMessage(QStringLiteral("Cópia local não atualizada: %1").arg(falha));
    }
    for (const String& module : opcoes.Open)
        frmPrincipal->AbreModulo(module);

    const int rc = Application->Run();
    FreeDtmDBGeral();
    return rc;
}
