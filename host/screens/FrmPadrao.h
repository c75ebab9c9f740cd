#pragma once
// The base maintenance screen: a toolbar of record commands, a list tab with the
// grid and a form tab the derived screen fills, a navigator, the data source the
// derived screen binds its dataset to, and its message catalogue. The commands
// follow the dataset's state. A derived screen replaces a handler by overriding
// it and calls the base version itself. What it does to keep the user's work
// (pending changes, the questions before they would be dropped, the draft) is
// in FrmPadraoPendentes.cpp.
#include "host/controls/ButtonFlat.h"
#include "host/controls/PageControl98.h"
#include "host/screens/Messages.h"
#include "host/services/Rascunho.h"
#include "platform/app/Form.h"
#include "platform/app/Menus.h"
#include "platform/controls/StdCtrls.h"
#include "platform/data/DataSet.h"
#include "platform/dbctrls/DBCtrls.h"
#include "platform/dbctrls/DBGrid.h"
#include "platform/dbctrls/DBNavigator.h"
#include <memory>

class QTimer;

class TfrmPadrao : public TForm {
public:
    explicit TfrmPadrao(TComponent* AOwner);
    ~TfrmPadrao() override;

    // Toolbar.
    TPanel* panMenu = nullptr;
    TButtonFlat* sbtIncluir = nullptr;      // Ctrl+N
    TButtonFlat* sbtAlterar = nullptr;      // Ctrl+E
    TButtonFlat* sbtGravar = nullptr;       // Ctrl+S
    TButtonFlat* sbtCancelar = nullptr;     // Esc
    TButtonFlat* sbtExcluir = nullptr;      // Ctrl+Del, after a confirmation
    TButtonFlat* sbtVerificar = nullptr;    // F5: fetch the list again
    TButtonFlat* sbtImprimir = nullptr;     // Ctrl+P; the derived screen binds its click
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
    TLabel* lblPendente = nullptr; // "Alteração não gravada no servidor." while the log holds changes

    // Non-visual.
    TDataSource* dtsPadrao = nullptr;
    TMessages* msgPadrao = nullptr;
    TMenuItem* mniComandoExtra = nullptr;     // in the grid's context menu
    TMenuItem* mniExportar = nullptr;         // Ctrl+Shift+E, in the grid's context menu: the list, as shown, to CSV
    TMenuItem* mniExportarPlanilha = nullptr; // beside it: the same list to a spreadsheet (.xlsx)
    TMenuItem* mniHistorico = nullptr;        // Ctrl+H, in the grid's context menu: who changed the record, when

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
    virtual void sbtExportarPlanilhaClick(TObject* Sender);
    virtual void ComandoExtraClick(TObject* Sender);
    // "Histórico do registro": the current record's changes as the server keeps them.
    virtual void HistoricoClick(TObject* Sender);
    // The server's table the records' history is kept under; empty: none (the
    // command is hidden). The key is the record's first field.
    virtual String TabelaHistorico() const { return String(); }
    // How the history names a field and shows its value; the dataset's label and
    // the value as stored by default.
    virtual String RotuloCampo(const String& Campo) const;
    virtual String TextoCampo(const String& Campo, const String& Valor) const;
    void sbtSairClick(TObject* Sender);

    // Where the focus goes when the control that had it is gone or disabled: the
    // grid on the list tab, the first enabled edit on the form tab.
    TWinControl* DefaultFocusControl() const override;
    // Something was typed into the record since its insert or edit began.
    bool RegistroAlterado() const;

    // The dataset of dtsPadrao (nullptr when none is bound).
    TDataSet* DataSetPadrao() const;

    // Work the server has not accepted: changes in the change log (a send that
    // failed), or a record being typed.
    bool TemPendentes() const;
    bool RegistroEmEdicao() const; // in insert or edit
    // Before a command that would drop the pending changes (refresh, close, a
    // delete whose failure undoes them all): the user sends them, discards them or
    // goes back ("Voltar" by default). True when the command may go on.
    bool ResolvePendentes(const String& Acao);
    // Sends the change log to the server again; the base screen has no server.
    virtual void EnviaPendentes();
    // Gives the pending changes up (the change log's cancel).
    virtual void DescartaPendentes();

    // The draft of this screen (see Rascunho.h): written at once, or removed when
    // nothing is left to keep. The host calls it when the session ends.
    void GuardaRascunho();
    // After the screen's first load: a draft left by a crash or a kill is offered
    // back, unless what it holds is on the server already.
    void OfereceRascunho();
    // The server database the draft belongs to; empty: this screen keeps none.
    virtual String BancoDoRascunho() const { return String(); }
    // Enables the record commands for the dataset's state and position; runs on
    // every state change and record move, and after every send.
    void AtualizaComandos();

protected:
    // While the screen sends its changes they are not shown as pending.
    struct TEnviando {
        TfrmPadrao& Tela;
        explicit TEnviando(TfrmPadrao& tela) : Tela(tela) { ++Tela.FEnviando; }
        ~TEnviando()
        {
            --Tela.FEnviando;
            Tela.AtualizaComandos();
            Tela.GuardaRascunho();
        }
    };
    // Puts a record of a draft (or of a save whose outcome the server did not
    // confirm) back in insert or edit with its values, for the user to save; the
    // others wait until this one is saved or cancelled.
    void Recupera(std::vector<TRascunhoRegistro> Registros);
    // Writes recovered values into the record being inserted or edited; a screen
    // whose change handlers would clear one field when another changes overrides it.
    virtual void AplicaValores(const QStringList& Campos, const QStringList& Valores);
    // The pending changes of the change log, as records of a draft.
    std::vector<TRascunhoRegistro> AlteracoesPendentes() const;
    // Whether a list holds a record exactly as r leaves it (an insert or an update
    // that is on the server; a delete whose record is gone). The key is the first field.
    static bool JaGravado(const TDataSet& Lista, const TRascunhoRegistro& r, const QStringList& Campos);
    static int LocalizaChave(const TDataSet& Lista, const String& Chave); // its row, -1 when none
    bool JaGravado(const TRascunhoRegistro& r, const QStringList& Campos) const
    {
        return DataSetPadrao() && JaGravado(*DataSetPadrao(), r, Campos);
    }
    // Whether a list holds every one of the records as they leave it.
    bool TodosGravados(const TDataSet& Lista, const std::vector<TRascunhoRegistro>& Registros) const;
    int LocalizaChave(const String& Chave) const
    {
        return DataSetPadrao() ? LocalizaChave(*DataSetPadrao(), Chave) : -1;
    }
    QStringList NomesCampos() const;

private:
    void CreateComponents();
    // Asks whether to discard the changes to the record being edited; true to discard.
    bool ConfirmaDescarte(const String& Pergunta) const;
    bool FAlterado = false;  // a field changed since the insert or edit began
    bool FIncluindo = false; // inside Insert: the new record's defaults are no typing
    void dtsPadraoDataChange(TObject* Sender, TField* Field);
    void dbnPadraoBeforeAction(TObject* Sender, TNavigateBtn Button);

    // Drafts.
    TRascunho MontaRascunho() const;
    QStringList ValoresDigitados() const; // the record being typed, unstored edits included
    void RascunhoTalvez();                // from the timer: written when it changed
    void RecuperaProximo();
    int FEnviando = 0;
    quint64 FSerialRascunho = 0; // the user's action the draft was last written for
    QTimer* FTimerRascunho = nullptr;
    QByteArray FUltimoRascunho;                // what was written last, to skip writing it again
    QStringList FOriginaisEdicao;              // the record as it was when its edit began
    std::vector<TRascunhoRegistro> FRecuperar; // draft records still to be put back
    TDataSetState FEstadoAnterior = dsInactive;

    // The keyboard (FrmPadraoTeclas.cpp): Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn and
    // Ctrl+PgUp change tabs; Enter or a double click on the list opens the form;
    // Ctrl+Down and Ctrl+Up move to the next and the previous record.
    void CriaAtalhos();
    void MudaPagina(bool Proxima);
    void AbreFormulario();
    void FocaPagina(); // the focus on the shown page's first control
    void MudaRegistro(TNavigateBtn Botao);
    void SeparaCodigoTela();
};

// Every open screen keeps its draft now (the desktop session is ending, or the
// host was told to stop): what was typed is there at the next start.
void GuardaRascunhosDasTelas();
// Every open screen's commands follow the state and the user's role again (a
// sign-in that changed the role).
void AtualizaComandosDasTelas();
