/*
 * Builds the main MDI window: its menus, its status bar and the paths by which modules and reports
 * are opened. SetModuleDir supplies the loader and fills both module menus from it. A menu click
 * or AbreAoExibir then leads to AbreModulo or AbreRelatorio, which refresh the status bar, ask
 * PodeAbrir for leave and run the loader under the application's guard. The status labels exist
 * only when there is a Qt window, so the methods using them test for null.
 */
#include "host/app/MainWindow.h"
#include "host/services/Sessao.h"
#include "host/services/Settings.h"
#include "platform/app/Application.h"
#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

TfrmPrincipal::TfrmPrincipal(TComponent* AOwner) : TForm(AOwner)
{
    CreateComponents();
}

TfrmPrincipal::~TfrmPrincipal() = default;

// Builds the menu tree before handing it to SetMenu, and the labels before the closing call to
// AtualizaStatus, which fills them. The module menus stay empty here, because their entries need
// the loader that SetModuleDir creates.
void TfrmPrincipal::CreateComponents()
{
    SetName(QStringLiteral("frmPrincipal"));
    SetFormStyle(fsMDIForm);
    SetCaption(QStringLiteral("Sistema de Gestão Logística"));
    SetBounds(0, 0, 1024, 700);

    mnuPrincipal = new TMainMenu(this);
    mnuPrincipal->SetName(QStringLiteral("mnuPrincipal"));

    mniArquivo = new TMenuItem(this);
    mniArquivo->SetName(QStringLiteral("mniArquivo"));
    mniArquivo->SetCaption(QStringLiteral("&Arquivo"));
    mnuPrincipal->Add(mniArquivo);

    mniSair = new TMenuItem(this);
    mniSair->SetName(QStringLiteral("mniSair"));
    mniSair->SetCaption(QStringLiteral("&Sair"));
    mniSair->OnClick = [this](TObject*) { Close(); };
    mniArquivo->Add(mniSair);

    mniCadastros = new TMenuItem(this);
    mniCadastros->SetName(QStringLiteral("mniCadastros"));
    mniCadastros->SetCaption(QStringLiteral("&Cadastros"));
    mnuPrincipal->Add(mniCadastros);

    mniRelatorios = new TMenuItem(this);
    mniRelatorios->SetName(QStringLiteral("mniRelatorios"));
    mniRelatorios->SetCaption(QStringLiteral("&Relatórios"));
    mnuPrincipal->Add(mniRelatorios);

    mniJanela = new TMenuItem(this);
    mniJanela->SetName(QStringLiteral("mniJanela"));
    mniJanela->SetCaption(QStringLiteral("&Janela"));
    mnuPrincipal->Add(mniJanela);
    // The two window arrangements differ only in caption and method, so a table of member pointers
    // builds both items.
    const struct {
        const char* Caption;
        void (TForm::*Arrange)();
    } arrangements[] = {{"&Cascata", &TForm::Cascade}, {"&Lado a lado", &TForm::Tile}};
    for (const auto& a : arrangements) {
        auto* item = new TMenuItem(this);
        item->SetCaption(QString::fromUtf8(a.Caption));
        // The pointer is copied out of the table because the handler runs long after this local
        // array is gone.
        const auto arrange = a.Arrange;
        item->OnClick = [this, arrange](TObject*) { (this->*arrange)(); };
        mniJanela->Add(item);
    }
    CriaFecharTela();
    SetMenu(mnuPrincipal);
    // Every window's title bar shows the product's icon (a resource of qvr-host).
    QIcon icone(QStringLiteral(":/icones/qvr-host-48.png"));
    icone.addFile(QStringLiteral(":/icones/qvr-host-256.png"));
    QApplication::setWindowIcon(icone);

    if (QMainWindow* window = Window()) {
        // The labels are children of the window, which deletes them. The message label takes the
        // stretch, and the user and server labels are permanent widgets, so a temporary status
        // message does not cover them.
        FServerLabel = new QLabel(window);
        FMessageLabel = new QLabel(window);
        window->statusBar()->addWidget(FMessageLabel, 1);
        FUserLabel = new QLabel(window);
        FUserLabel->setObjectName(QStringLiteral("lblUsuario"));
        window->statusBar()->addPermanentWidget(FUserLabel);
        window->statusBar()->addPermanentWidget(FServerLabel);
    }
    AtualizaStatus();
}

void TfrmPrincipal::CriaFecharTela()
{
    // Closes the active screen as its title bar's button does: the screen asks
    // before discarding work.
    auto* separador = new TMenuItem(this);
    separador->SetCaption(QStringLiteral("-"));
    mniJanela->Add(separador);
    mniFechar = new TMenuItem(this);
    mniFechar->SetName(QStringLiteral("mniFechar"));
    mniFechar->SetCaption(QStringLiteral("&Fechar"));
    mniFechar->SetShortCut(QStringLiteral("Ctrl+F4"));
    mniFechar->SetHint(QStringLiteral("Fechar a tela ativa (Ctrl+F4)"));
    mniFechar->OnClick = [this](TObject*) {
        // With no screen open there is no active child and the command does nothing.
        if (TForm* tela = GetActiveMDIChild())
            tela->Close();
    };
    mniJanela->Add(mniFechar);
}

// May be called again with another folder: the loader is replaced first, and both menus are then
// rebuilt from it. Items hold only the module's name and go through FLoader when clicked, so they
// use the loader current at that moment.
void TfrmPrincipal::SetModuleDir(const String& dir)
{
    FLoader = std::make_unique<TModuleLoader>(dir);
    CarregaMenuCadastros();
    CarregaMenuRelatorios();
}

void TfrmPrincipal::CarregaMenuCadastros()
{
    // Takes the first item until none is left, since removal shifts the rest. Each item leaves the
    // menu before it is deleted, so the menu does not keep a pointer to it.
    while (mniCadastros->Count() > 0) {
        TMenuItem* item = mniCadastros->Items(0);
        mniCadastros->Remove(item);
        delete item;
    }
    const QStringList modules = FLoader ? FLoader->Modules() : QStringList();
    for (const String& module : modules) {
        auto* item = new TMenuItem(this);
        item->SetName(QStringLiteral("mni_") + module);
        item->SetCaption(FLoader->Caption(module));
        item->SetHint(QStringLiteral("Abrir o módulo %1").arg(module));
        // The module name is captured by value, as the list it comes from ends with this method.
        item->OnClick = [this, module](TObject*) { AbreModulo(module); };
        mniCadastros->Add(item);
    }
    if (modules.isEmpty()) {
        auto* none = new TMenuItem(this);
        none->SetCaption(QStringLiteral("(nenhum módulo encontrado)"));
        none->SetEnabled(false);
        mniCadastros->Add(none);
    }
}

void TfrmPrincipal::CarregaMenuRelatorios()
{
    while (mniRelatorios->Count() > 0) {
        TMenuItem* item = mniRelatorios->Items(0);
        mniRelatorios->Remove(item);
        delete item;
    }
    const QStringList modules = FLoader ? FLoader->Modules() : QStringList();
    for (const String& module : modules) {
        // An empty report title means the module offers no report, so it gets no item here
        // although it still appears under Cadastros.
        const String title = FLoader->ReportCaption(module);
        if (title.isEmpty())
            continue;
        auto* item = new TMenuItem(this);
        item->SetName(QStringLiteral("mniRel_") + module);
        item->SetCaption(title);
        item->SetHint(QStringLiteral("Abrir o relatório do módulo %1").arg(module));
        item->OnClick = [this, module](TObject*) { AbreRelatorio(module); };
        mniRelatorios->Add(item);
    }
    // The menu's own count is tested, not the module list: three modules without a report title
    // also end with the placeholder.
    if (mniRelatorios->Count() == 0) {
        auto* none = new TMenuItem(this);
        none->SetCaption(QStringLiteral("(nenhum relatório encontrado)"));
        none->SetEnabled(false);
        mniRelatorios->Add(none);
    }
}

// Asks the callback set through SetAntesDeAbrir whether a screen may open; with none set, opening
// is allowed. A refusal closes the main window, so callers must simply return.
bool TfrmPrincipal::PodeAbrir()
{
    if (!FAntesDeAbrir || FAntesDeAbrir())
        return true;
    Close();
    return false;
}

bool TfrmPrincipal::AbreRelatorio(const String& module)
{
    AtualizaStatus(); // the report reads the server at the address shown
    if (!PodeAbrir())
        return false;
    // The missing-loader exception is raised inside the guarded call, so it is handled like a
    // failure of the loader itself, and the guard's result is what the caller gets.
    return Application->RunGuarded([&] {
        if (!FLoader)
            throw Exception(QStringLiteral("A pasta de módulos não foi definida."));
        FLoader->OpenReport(module);
    });
}

bool TfrmPrincipal::AbreModulo(const String& module)
{
    AtualizaStatus(); // the screen about to open connects to the address shown
    if (!PodeAbrir())
        return false;
    // Works as in AbreRelatorio. The permission check stays outside the guard, so a refusal
    // returns false without reaching the loader.
    return Application->RunGuarded([&] {
        if (!FLoader)
            throw Exception(QStringLiteral("A pasta de módulos não foi definida."));
        FLoader->Open(module);
    });
}

namespace {

// Runs an action once, on the event loop, after the first paint of a window (or
// after a while, when the window system shows nothing).
class TAposPintar : public QObject {
public:
    // Being a child of the window, it is destroyed with it, and its pending timers are then
    // dropped because they use this object as context.
    TAposPintar(QWidget* window, std::function<void()> action) : QObject(window), FAction(std::move(action))
    {
        window->installEventFilter(this);
        QTimer::singleShot(2000, this, [this] { Dispara(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The paint event arrives before the painting is done, so the action is queued for the
        // next turn of the loop. Several paints may queue several calls; Dispara lets only the
        // first one act.
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { Dispara(); }); // after this paint is done
        return false;
    }

private:
    void Dispara()
    {
        if (!FAction)
            return;
        // The action is moved to a local and the member cleared before it runs. It may open
        // dialogs that spin the event loop, and a paint or the 2000 ms timer firing meanwhile
        // finds FAction empty and returns. Nothing of this object is used once the action starts.
        const auto action = std::move(FAction);
        FAction = nullptr;
        deleteLater();
        action();
    }

    std::function<void()> FAction;
};

} // namespace

// Opens the given modules in order once the window has been painted, so that a blocking server
// call does not hold back its first appearance. The list is copied into the action because the
// call returns before it runs.
void TfrmPrincipal::AbreAoExibir(const QStringList& modules)
{
    if (modules.isEmpty())
        return;
    QMainWindow* window = Window();
    const auto open = [this, modules] {
        for (const String& module : modules)
            AbreModulo(module);
    };
    if (!window) {
        QTimer::singleShot(0, open);
        return;
    }
    // No pointer is kept: the object belongs to the window and deletes itself after firing.
    new TAposPintar(window, open);
}

// Reads the address and the session afresh at each call, so callers run it whenever either may
// have changed. Without an active session the user label is emptied as well as hidden, which keeps
// it out of GetStatusText.
void TfrmPrincipal::AtualizaStatus()
{
    if (FServerLabel)
        FServerLabel->setText(QStringLiteral("Servidor: %1:%2").arg(WebURL()).arg(WebPort()));
    // Who is signed in, and the role that says what the commands allow.
    if (FUserLabel) {
        const TSessaoUsuario& u = Sessao::Atual();
        FUserLabel->setText(Sessao::Ativa() ? QStringLiteral("Usuário: %1 (%2)").arg(u.Nome, u.Papel) : QString());
        FUserLabel->setVisible(Sessao::Ativa());
    }
}

void TfrmPrincipal::SetStatusMessage(const String& text)
{
    if (FMessageLabel)
        FMessageLabel->setText(text);
}

String TfrmPrincipal::GetStatusText() const
{
    QStringList parts;
    if (FMessageLabel && !FMessageLabel->text().isEmpty())
        parts << FMessageLabel->text();
    if (FUserLabel && !FUserLabel->text().isEmpty())
        parts << FUserLabel->text();
    if (FServerLabel)
        parts << FServerLabel->text();
    return parts.join(QStringLiteral(" | "));
}
