#pragma once
// The base maintenance screen: a toolbar of record commands, a list tab with the
// grid and a form tab the derived screen fills, a navigator, the data source the
// derived screen binds its dataset to, and its message catalogue. The commands
// follow the dataset's state. A derived screen replaces a handler by overriding
// it and calls the base version itself.
#include "host/ButtonFlat.h"
#include "host/Messages.h"
#include "platform/DBCtrls.h"
#include "platform/DBGrid.h"
#include "platform/DBNavigator.h"
#include "platform/DataSet.h"
#include "platform/Form.h"
#include "platform/Menus.h"
#include "host/PageControl.h"
#include "platform/StdCtrls.h"

class TfrmPadrao : public TForm {
public:
    explicit TfrmPadrao(TComponent* AOwner);
    ~TfrmPadrao() override;

    // Toolbar.
    TPanel* panMenu = nullptr;
    TButtonFlat* sbtIncluir = nullptr;   // Ctrl+N
    TButtonFlat* sbtAlterar = nullptr;   // Ctrl+E
    TButtonFlat* sbtGravar = nullptr;    // Ctrl+S
    TButtonFlat* sbtCancelar = nullptr;  // Esc
    TButtonFlat* sbtExcluir = nullptr;   // Ctrl+Del, after a confirmation
    TButtonFlat* sbtVerificar = nullptr; // F5: fetch the list again
    TButtonFlat* sbtImprimir = nullptr;  // Ctrl+P; the derived screen binds its click
    TButtonFlat* ctlComandoExtra = nullptr; // copies the current record to the clipboard
    TButtonFlat* sbtSair = nullptr;
    TLabel* lblCodTela = nullptr;

    // Pages.
    TPageControl* pgcPadrao = nullptr;
    TTabSheet* tshFolhaDados = nullptr;
    TPanel* panDbgPadrao = nullptr;
    TScrollBox* scbFolhaDados = nullptr;
    TDBGrid* dbgPadrao = nullptr;
    TTabSheet* tshFormulario = nullptr;
    TPanel* panFormulario = nullptr;
    TScrollBox* scbFormulario = nullptr;

    // Navigator.
    TPanel* panNavigator = nullptr;
    TDBText* dbtNome = nullptr;
    TDBNavigator* dbnPadrao = nullptr;

    // Non-visual.
    TDataSource* dtsPadrao = nullptr;
    TMessages* msgPadrao = nullptr;
    TMenuItem* mniComandoExtra = nullptr; // in the grid's context menu
    TMenuItem* mniExportar = nullptr;     // Ctrl+Shift+E, in the grid's context menu: the list, as shown, to CSV

    // Overridable handlers, wired by the base screen.
    virtual void FormCreate(TObject* Sender);
    virtual void FormClose(TObject* Sender, TCloseAction& Action); // Action = caFree
    // Asks before discarding an edit or changes the server has not accepted.
    virtual void FormCloseQuery(TObject* Sender, bool& CanClose);
    virtual void dtsPadraoStateChange(TObject* Sender);
    virtual void sbtIncluirClick(TObject* Sender);
    virtual void sbtAlterarClick(TObject* Sender);
    virtual void sbtGravarClick(TObject* Sender);
    virtual void sbtCancelarClick(TObject* Sender);
    virtual void sbtExcluirClick(TObject* Sender);
    virtual void sbtVerificarClick(TObject* Sender);
    virtual void sbtExportarClick(TObject* Sender);
    virtual void ComandoExtraClick(TObject* Sender);
    void sbtSairClick(TObject* Sender);

    // Where the focus goes when the control that had it is gone or disabled: the
    // grid on the list tab, the first enabled edit on the form tab.
    TWinControl* DefaultFocusControl() const override;
    // Something was typed into the record since its insert or edit began.
    bool RegistroAlterado() const;

    // The dataset of dtsPadrao (nullptr when none is bound).
    TDataSet* DataSetPadrao() const;
    // Enables the record commands for the dataset's state and position; runs on
    // every state change and record move.
    void AtualizaComandos();

private:
    void CreateComponents();
    // Asks whether to discard the changes to the record being edited; true to discard.
    bool ConfirmaDescarte(const String& Pergunta) const;
    bool FAlterado = false;  // a field changed since the insert or edit began
    bool FIncluindo = false; // inside Insert: the new record's defaults are no typing
    void dtsPadraoDataChange(TObject* Sender, TField* Field);
    void dbnPadraoBeforeAction(TObject* Sender, TNavigateBtn Button);
};
