#pragma once
// The host's main window: the MDI area the modules' screens open in, the
// "Cadastros" menu with the modules found in the module folder, the "Relatórios"
// menu with the reports those modules offer, and a status bar with the
// application server's address.
#include "host/app/ModuleLoader.h"
#include "platform/app/Form.h"
#include "platform/app/Menus.h"
#include <functional>

class QLabel;

class TfrmPrincipal : public TForm {
public:
    explicit TfrmPrincipal(TComponent* AOwner);
    ~TfrmPrincipal() override;

    TMainMenu* mnuPrincipal = nullptr;
    TMenuItem* mniArquivo = nullptr;
    TMenuItem* mniSair = nullptr;
    TMenuItem* mniCadastros = nullptr;
    TMenuItem* mniRelatorios = nullptr;
    TMenuItem* mniJanela = nullptr;
    TMenuItem* mniFechar = nullptr; // Ctrl+F4: closes the active screen

    // Lists the modules of the folder in "Cadastros", their reports in "Relatórios".
    void SetModuleDir(const String& dir);
    TModuleLoader* GetLoader() const { return FLoader.get(); }
    // Runs before a module or a report opens (the user signs in); false: nothing
    // opens and the program ends.
    void SetAntesDeAbrir(std::function<bool()> antes) { FAntesDeAbrir = std::move(antes); }
    // Opens a module as its menu item does; a failure is shown to the user.
    // Returns false when it failed.
    bool AbreModulo(const String& module);
    // Opens a module's report screen as its item in "Relatórios" does.
    bool AbreRelatorio(const String& module);
    // Opens the modules from the event loop once the window has been painted: a
    // screen's first work may wait on the server, and the window is never left
    // blank meanwhile.
    void AbreAoExibir(const QStringList& modules);

    // The status bar: the server address, the user signed in, and a note (e.g. a
    // failed cache refresh).
    void AtualizaStatus();
    void SetStatusMessage(const String& text);
    String GetStatusText() const; // everything the status bar shows

private:
    void CreateComponents();
    void CarregaMenuCadastros();
    void CarregaMenuRelatorios();
    void CriaFecharTela();

    bool PodeAbrir(); // FAntesDeAbrir; closes the window when it says no
    std::function<bool()> FAntesDeAbrir;
    std::unique_ptr<TModuleLoader> FLoader;
    QLabel* FServerLabel = nullptr;
    QLabel* FUserLabel = nullptr; // who is signed in, with the role
    QLabel* FMessageLabel = nullptr;
};
