#include "host/screens/FrmPadrao.h"
#include "host/data/Historico.h"
#include "host/screens/DlgHistorico.h"
#include "host/services/ExportaLista.h"
#include "host/services/Sessao.h"
#include "platform/app/Application.h"
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>

TfrmPadrao::TfrmPadrao(TComponent* AOwner) : TForm(AOwner)
{
    CreateComponents();
}

TfrmPadrao::~TfrmPadrao()
{
    // The derived part is gone and the widgets go next: the dataset's last
    // notifications, while it is torn down, must not reach the handlers.
    dtsPadrao->OnStateChange = nullptr;
    dtsPadrao->OnDataChange = nullptr;
    dbnPadrao->BeforeAction = nullptr;
}

void TfrmPadrao::CreateComponents()
{
    SetName(QStringLiteral("frmPadrao"));
    SetFormStyle(fsMDIChild);
    SetBounds(299, 226, 744, 385);
    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
    OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
    OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };

    // Non-visual components first: the controls below bind to them.
    dtsPadrao = new TDataSource(this);
    dtsPadrao->SetName(QStringLiteral("dtsPadrao"));
    dtsPadrao->OnStateChange = [this](TObject* Sender) { dtsPadraoStateChange(Sender); };
    dtsPadrao->OnDataChange = [this](TObject* Sender, TField* Field) { dtsPadraoDataChange(Sender, Field); };

    msgPadrao = new TMessages(this);
    msgPadrao->SetName(QStringLiteral("msgPadrao"));

    // Toolbar.
    panMenu = new TPanel(this);
    panMenu->SetName(QStringLiteral("panMenu"));
    panMenu->SetParent(this);
    panMenu->SetBounds(0, 0, 728, 28);
    panMenu->SetAnchors(akLeft | akTop | akRight);
    panMenu->SetShowHint(true);

    CreateToolbar(this, panMenu,
                  {
                      {&sbtIncluir, "sbtIncluir", "Incluir", "Incluir registro (Ctrl+N)", "Ctrl+N"},
                      {&sbtAlterar, "sbtAlterar", "Alterar", "Alterar registro (Ctrl+E)", "Ctrl+E"},
                      {&sbtGravar, "sbtGravar", "Gravar", "Gravar alterações (Ctrl+S)", "Ctrl+S"},
                      {&sbtCancelar, "sbtCancelar", "Cancelar", "Cancelar alterações (Esc)", "Esc"},
                      {&sbtExcluir, "sbtExcluir", "Excluir", "Excluir registro (Ctrl+Del)", "Ctrl+Del"},
                      {&sbtVerificar, "sbtVerificar", "Atualizar", "Atualizar a lista (F5)", "F5"},
                      {&sbtImprimir, "sbtImprimir", "Imprimir", "Imprimir relatório (Ctrl+P)", "Ctrl+P"},
                      {&ctlComandoExtra, "ctlComandoExtra", "Copiar", "Copiar o registro para a área de transferência"},
                      {&sbtSair, "sbtSair", "&Sair", "Fechar a tela (Alt+S)"},
                  },
                  2, 2, 60, 24, 2);
    sbtIncluir->OnClick = [this](TObject* Sender) { sbtIncluirClick(Sender); };
    sbtAlterar->OnClick = [this](TObject* Sender) { sbtAlterarClick(Sender); };
    sbtGravar->OnClick = [this](TObject* Sender) { sbtGravarClick(Sender); };
    sbtCancelar->OnClick = [this](TObject* Sender) { sbtCancelarClick(Sender); };
    sbtExcluir->OnClick = [this](TObject* Sender) { sbtExcluirClick(Sender); };
    // A refresh replaces the list: changes the server has not accepted are sent or
    // given up first, never lost without a word.
    sbtVerificar->OnClick = [this](TObject* Sender) {
        if (ResolvePendentes(QStringLiteral("atualizar a lista")))
            sbtVerificarClick(Sender);
    };
    ctlComandoExtra->OnClick = [this](TObject* Sender) { ComandoExtraClick(Sender); };
    sbtSair->OnClick = [this](TObject* Sender) { sbtSairClick(Sender); };
    // sbtImprimir: the derived screen binds its own click.

    lblCodTela = new TLabel(this);
    lblCodTela->SetName(QStringLiteral("lblCodTela"));
    lblCodTela->SetParent(panMenu);
    lblCodTela->SetBounds(669, 8, 51, 13);
    lblCodTela->SetFont(BoldFont());
    lblCodTela->SetAlignment(taRightJustify);
    lblCodTela->SetAnchors(akTop | akRight);

    // Pages: the list and the form.
    pgcPadrao = new TPageControl(this);
    pgcPadrao->SetName(QStringLiteral("pgcPadrao"));
    pgcPadrao->SetParent(this);
    pgcPadrao->SetBounds(0, 28, 728, 281);
    // The list and the navigator follow the window's size; the form tab's
    // controls keep their designed places.
    pgcPadrao->SetAnchors(akLeft | akTop | akRight | akBottom);
    pgcPadrao->SetTabOrder(0);

    tshFolhaDados = new TTabSheet(this);
    tshFolhaDados->SetName(QStringLiteral("tshFolhaDados"));
    tshFolhaDados->SetPageControl(pgcPadrao);
    tshFolhaDados->SetCaption(QStringLiteral("Lista"));

    panDbgPadrao = new TPanel(this);
    panDbgPadrao->SetName(QStringLiteral("panDbgPadrao"));
    panDbgPadrao->SetParent(tshFolhaDados);
    panDbgPadrao->SetBounds(0, 0, 720, 253);
    panDbgPadrao->SetBevelOuter(bvNone);
    panDbgPadrao->SetAnchors(akLeft | akTop | akRight | akBottom);

    scbFolhaDados = new TScrollBox(this);
    scbFolhaDados->SetName(QStringLiteral("scbFolhaDados"));
    scbFolhaDados->SetParent(panDbgPadrao);
    scbFolhaDados->SetBounds(3, 3, 714, 247);
    // The grid fills it exactly and has a frame and scroll bars of its own: a
    // frame here would leave the grid a little larger than the area it shows.
    scbFolhaDados->SetBorderStyle(bsNone);
    scbFolhaDados->SetAnchors(akLeft | akTop | akRight | akBottom);

    dbgPadrao = new TDBGrid(this);
    dbgPadrao->SetName(QStringLiteral("dbgPadrao"));
    dbgPadrao->SetParent(scbFolhaDados);
    dbgPadrao->SetBounds(0, 0, 714, 247);
    dbgPadrao->SetAnchors(akLeft | akTop | akRight | akBottom);
    dbgPadrao->SetDataSource(dtsPadrao);
    dbgPadrao->SetSearchable(true);

    tshFormulario = new TTabSheet(this);
    tshFormulario->SetName(QStringLiteral("tshFormulario"));
    tshFormulario->SetPageControl(pgcPadrao);
    tshFormulario->SetCaption(QStringLiteral("Formulário"));

    panFormulario = new TPanel(this);
    panFormulario->SetName(QStringLiteral("panFormulario"));
    panFormulario->SetParent(tshFormulario);
    panFormulario->SetBounds(0, 0, 720, 253);
    panFormulario->SetBevelOuter(bvNone);
    panFormulario->SetAnchors(akLeft | akTop | akRight | akBottom);

    scbFormulario = new TScrollBox(this);
    scbFormulario->SetName(QStringLiteral("scbFormulario"));
    scbFormulario->SetParent(panFormulario);
    scbFormulario->SetBounds(3, 3, 714, 247);
    scbFormulario->SetAnchors(akLeft | akTop | akRight | akBottom);

    // Navigator.
    panNavigator = new TPanel(this);
    panNavigator->SetName(QStringLiteral("panNavigator"));
    panNavigator->SetParent(this);
    panNavigator->SetBounds(0, 309, 728, 33);
    panNavigator->SetAnchors(akLeft | akRight | akBottom);
    panNavigator->SetShowHint(true);

    dbtNome = new TDBText(this);
    dbtNome->SetName(QStringLiteral("dbtNome"));
    dbtNome->SetParent(panNavigator);
    dbtNome->SetBounds(8, 10, 440, 13);
    dbtNome->SetAnchors(akLeft | akTop | akRight);
    dbtNome->SetFont(BoldFont());
    dbtNome->SetDataSource(dtsPadrao);

    dbnPadrao = new TDBNavigator(this);
    dbnPadrao->SetName(QStringLiteral("dbnPadrao"));
    dbnPadrao->SetParent(panNavigator);
    dbnPadrao->SetBounds(474, 4, 250, 25);
    dbnPadrao->SetAnchors(akTop | akRight);
    dbnPadrao->SetDataSource(dtsPadrao);
    dbnPadrao->SetConfirmDelete(false); // the delete command asks itself
    dbnPadrao->BeforeAction = [this](TObject* Sender, TNavigateBtn Button) { dbnPadraoBeforeAction(Sender, Button); };
    dbnPadrao->SetTabOrder(1);

    // Over the record's name while the change log holds what the server has not
    // accepted (opaque, so whatever lies below does not show through).
    lblPendente = new TLabel(this);
    lblPendente->SetName(QStringLiteral("lblPendente"));
    lblPendente->SetParent(panNavigator);
    lblPendente->SetAutoSize(false);
    lblPendente->SetBounds(8, 8, 440, 17);
    lblPendente->SetAnchors(akLeft | akTop | akRight);
    lblPendente->SetTransparent(false);
    lblPendente->SetColor(RGB(0xFF, 0xE8, 0xB0));
    lblPendente->SetFont(BoldFont());
    lblPendente->SetCaption(QStringLiteral("Alteração não gravada no servidor."));
    lblPendente->SetVisible(false);
    lblPendente->SetAnnounced(true); // a screen reader hears it as it appears

    // The draft follows the typing: at most every 2 seconds, and at every field stored.
    FTimerRascunho = new QTimer(ClientWidget());
    FTimerRascunho->setInterval(2000);
    QObject::connect(FTimerRascunho, &QTimer::timeout, FTimerRascunho, [this] { RascunhoTalvez(); });

    // The extra command is also in the grid's context menu.
    mniComandoExtra = new TMenuItem(this);
    mniComandoExtra->SetName(QStringLiteral("mniComandoExtra"));
    mniComandoExtra->SetCaption(QStringLiteral("Copiar registro"));
    mniComandoExtra->OnClick = [this](TObject* Sender) { ComandoExtraClick(Sender); };
    mniExportar = new TMenuItem(this);
    mniExportar->SetName(QStringLiteral("mniExportar"));
    mniExportar->SetCaption(QStringLiteral("Exportar lista..."));
    mniExportar->SetShortCut(QStringLiteral("Ctrl+Shift+E"));
    mniExportar->OnClick = [this](TObject* Sender) { sbtExportarClick(Sender); };
    mniExportarPlanilha = new TMenuItem(this);
    mniExportarPlanilha->SetName(QStringLiteral("mniExportarPlanilha"));
    mniExportarPlanilha->SetCaption(QStringLiteral("Exportar para planilha (.xlsx)"));
    mniExportarPlanilha->OnClick = [this](TObject* Sender) { sbtExportarPlanilhaClick(Sender); };
    mniHistorico = new TMenuItem(this);
    mniHistorico->SetName(QStringLiteral("mniHistorico"));
    mniHistorico->SetCaption(QStringLiteral("Histórico do registro"));
    mniHistorico->SetShortCut(QStringLiteral("Ctrl+H"));
    mniHistorico->SetHint(QStringLiteral("Quem alterou o registro, e quando (Ctrl+H)"));
    mniHistorico->OnClick = [this](TObject* Sender) { HistoricoClick(Sender); };
    if (QWidget* grid = dbgPadrao->Widget()) {
        grid->addAction(mniHistorico->Action());
        grid->addAction(mniComandoExtra->Action());
        grid->addAction(mniExportar->Action());
        grid->addAction(mniExportarPlanilha->Action());
        grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    // The shortcut works from either tab: the screen's own window holds it too.
    if (QWidget* window = ClientWidget()) {
        window->addAction(mniExportar->Action());
        window->addAction(mniHistorico->Action());
    }

    pgcPadrao->SetActivePage(tshFolhaDados);
    AtualizaComandos();
    CriaAtalhos();
}

TDataSet* TfrmPadrao::DataSetPadrao() const
{
    return dtsPadrao ? dtsPadrao->GetDataSet() : nullptr;
}

void TfrmPadrao::AtualizaComandos()
{
    TDataSet* ds = DataSetPadrao();
    const TDataSetState state = ds ? ds->GetState() : dsInactive;
    const bool browse = state == dsBrowse;
    const bool editing = state == dsEdit || state == dsInsert;
    const bool hasRecord = browse && !ds->IsEmpty();
    // A read-only role: the commands that write stay disabled in every state (the
    // server refuses them anyway); the others follow the state as always.
    const bool grava = Sessao::PodeGravar();
    sbtIncluir->SetEnabled(browse && grava);
    sbtAlterar->SetEnabled(hasRecord && grava);
    sbtExcluir->SetEnabled(hasRecord && grava);
    // A list that could not be loaded (inactive) can be fetched again.
    sbtVerificar->SetEnabled(ds && (browse || state == dsInactive));
    // Changes whose send failed are sent again by the save command.
    const bool pending = TemPendentes() && FEnviando == 0;
    sbtGravar->SetEnabled(grava && (editing || (browse && pending)));
    dbnPadrao->SetLockedButtons(grava ? TNavButtonSet() : TNavButtonSet{nbInsert, nbEdit, nbDelete, nbPost});
    sbtCancelar->SetEnabled(editing);
    if (mniExportar)
        mniExportar->SetEnabled(browse);
    if (mniExportarPlanilha)
        mniExportarPlanilha->SetEnabled(browse);
    if (mniHistorico) {
        mniHistorico->SetVisible(!TabelaHistorico().isEmpty());
        mniHistorico->SetEnabled(hasRecord && !TabelaHistorico().isEmpty());
    }
    if (lblPendente)
        lblPendente->SetVisible(pending && browse);
}

void TfrmPadrao::FormCreate(TObject*)
{
    pgcPadrao->SetActivePage(tshFolhaDados);
    SetActiveControl(dbgPadrao);
    AtualizaComandos();
}

void TfrmPadrao::FormClose(TObject*, TCloseAction& Action)
{
    Action = caFree;
}

void TfrmPadrao::FormCloseQuery(TObject*, bool& CanClose)
{
    TDataSet* ds = DataSetPadrao();
    if (!ds)
        return;
    if (RegistroEmEdicao()) {
        if (!ConfirmaDescarte(QStringLiteral("O registro está sendo editado e suas alterações ainda não foram "
                                             "gravadas. Deseja descartar as alterações e fechar a tela?"))) {
            CanClose = false;
            return;
        }
        ds->Cancel();
    }
    if (!ResolvePendentes(QStringLiteral("fechar a tela"))) {
        CanClose = false;
        return;
    }
    // Nothing is left to keep: the user answered for all of it.
    FRecuperar.clear();
    GuardaRascunho();
}

bool TfrmPadrao::ConfirmaDescarte(const String& Pergunta) const
{
    // "Não" is the default: Enter pressed out of habit keeps what was typed.
    return Application->MessageBox(Pergunta, QStringLiteral("Confirmação"), mtConfirmation, mbYesNo, mrNo) == mrYes;
}

bool TfrmPadrao::RegistroAlterado() const
{
    if (FAlterado)
        return true;
    // Typing not yet stored in its field.
    for (int i = 0; i < GetComponentCount(); ++i)
        if (auto* edit = dynamic_cast<TDBEdit*>(GetComponent(i)); edit && edit->GetModified())
            return true;
    return false;
}

TWinControl* TfrmPadrao::DefaultFocusControl() const
{
    const TTabSheet* page = pgcPadrao->GetActivePage();
    if (page == tshFolhaDados && dbgPadrao->CanFocus())
        return dbgPadrao;
    if (page == tshFormulario)
        if (TWinControl* edit = FirstInTabOrder(
                tshFormulario, [](const TWinControl* c) { return dynamic_cast<const TDBEdit*>(c) && c->CanFocus(); }))
            return edit;
    // A page whose controls are all disabled: the tabs still move.
    if (pgcPadrao->CanFocus())
        return pgcPadrao;
    return TForm::DefaultFocusControl();
}

void TfrmPadrao::dtsPadraoStateChange(TObject*)
{
    FAlterado = false; // a new insert or edit starts with nothing typed
    AtualizaComandos();
    TDataSet* estado = DataSetPadrao();
    const TDataSetState agora = estado ? estado->GetState() : dsInactive;
    if (agora == dsEdit || agora == dsInsert) {
        if (agora == dsEdit && FEstadoAnterior == dsBrowse)
            FOriginaisEdicao = ValoresDigitados();
        FTimerRascunho->start();
    } else {
        FTimerRascunho->stop();
        FOriginaisEdicao.clear();
        // A recovered record saved or given up: the next one comes back.
        if (agora == dsBrowse && (FEstadoAnterior == dsEdit || FEstadoAnterior == dsInsert) && !FRecuperar.empty())
            Application->Later(ClientWidget(), [this] { RecuperaProximo(); });
    }
    FEstadoAnterior = agora;
    // A post leaves its change in the log until the send that follows it, which
    // keeps or removes the draft itself: a save that goes through writes nothing.
    if (!(agora == dsBrowse && TemPendentes()))
        GuardaRascunho();
    TDataSet* ds = DataSetPadrao();
    const bool extra = ds && ds->GetState() == dsBrowse && !ds->IsEmpty();
    ctlComandoExtra->SetEnabled(extra);
    mniComandoExtra->SetEnabled(extra);
}

void TfrmPadrao::dtsPadraoDataChange(TObject*, TField* Field)
{
    if (!Field) { // a move, a load, a delete: the record commands depend on it
        AtualizaComandos();
        return;
    }
    if (!FIncluindo)
        FAlterado = true;
    // A field the user stored (an edit left, a box ticked): the draft holds it at
    // once. Fields that code writes wait for the timer.
    if (RegistroEmEdicao() && Application->GetUserActionSerial() != FSerialRascunho) {
        FSerialRascunho = Application->GetUserActionSerial();
        RascunhoTalvez();
    }
}

void TfrmPadrao::sbtIncluirClick(TObject*)
{
    TDataSet* ds = DataSetPadrao();
    if (ds && ds->GetState() == dsBrowse && Sessao::PodeGravar()) {
        FIncluindo = true;
        try {
            ds->Insert();
        } catch (...) {
            FIncluindo = false;
            throw;
        }
        FIncluindo = false;
    }
}

void TfrmPadrao::sbtAlterarClick(TObject*)
{
    TDataSet* ds = DataSetPadrao();
    if (ds && ds->GetState() == dsBrowse && !ds->IsEmpty() && Sessao::PodeGravar())
        ds->Edit();
}

void TfrmPadrao::sbtGravarClick(TObject*)
{
    TDataSet* ds = DataSetPadrao();
    if (ds && (ds->GetState() == dsEdit || ds->GetState() == dsInsert))
        ds->Post();
    else if (ds && ds->GetState() == dsBrowse && TemPendentes())
        EnviaPendentes();
}

void TfrmPadrao::sbtCancelarClick(TObject*)
{
    TDataSet* ds = DataSetPadrao();
    if (!ds || (ds->GetState() != dsEdit && ds->GetState() != dsInsert))
        return;
    // Nothing typed: nothing to lose, so no question.
    if (RegistroAlterado() &&
        !ConfirmaDescarte(QStringLiteral("Deseja descartar as alterações feitas neste registro?")))
        return;
    ds->Cancel();
}

void TfrmPadrao::sbtExcluirClick(TObject*)
{
    TDataSet* ds = DataSetPadrao();
    if (!ds || ds->GetState() != dsBrowse || ds->IsEmpty() || !Sessao::PodeGravar())
        return;
    // A delete the server refuses undoes every pending change with it: those of
    // other records are sent or given up first.
    const String chave = ds->GetField(0)->GetAsString();
    const std::vector<TRascunhoRegistro> pendentes = AlteracoesPendentes();
    const bool deOutros = std::any_of(pendentes.begin(), pendentes.end(), [&](const TRascunhoRegistro& r) {
        return (r.Op == TRascunhoRegistro::Exclusao ? r.Originais : r.Valores).value(0) != chave;
    });
    if (deOutros) {
        if (!ResolvePendentes(QStringLiteral("excluir o registro")))
            return;
        const int row = LocalizaChave(chave); // a record given up with the changes is not there to delete
        if (row < 0)
            return;
        ds->SetRecNo(row + 1);
    }
    if (Application->MessageBox(QStringLiteral("Confirma a exclusão do registro?"), QStringLiteral("Confirmação"),
                                mtConfirmation, mbYesNo) == mrYes)
        ds->Delete();
}

void TfrmPadrao::sbtVerificarClick(TObject*)
{
    // The base screen has no source to fetch from; the derived screen reloads.
}

void TfrmPadrao::sbtExportarClick(TObject*)
{
    TDataSet* ds = DataSetPadrao();
    if (ds && ds->GetState() == dsBrowse)
        ExportaLista(dbgPadrao, GetCaption(), TFormatoExportacao::Csv);
}

void TfrmPadrao::sbtExportarPlanilhaClick(TObject*)
{
    TDataSet* ds = DataSetPadrao();
    if (ds && ds->GetState() == dsBrowse)
        ExportaLista(dbgPadrao, GetCaption(), TFormatoExportacao::Planilha);
}

void TfrmPadrao::ComandoExtraClick(TObject*)
{
    TDataSet* ds = DataSetPadrao();
    if (!ds || !ds->GetActive() || ds->IsEmpty())
        return;
    QStringList lines;
    for (int i = 0; i < ds->GetFieldCount(); ++i) {
        TField* field = ds->GetField(i);
        if (field->GetVisible())
            lines << field->GetDisplayLabel() + QStringLiteral(": ") + field->GetAsString();
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(lines.join(u'\n'));
}

void TfrmPadrao::HistoricoClick(TObject*)
{
    TDataSet* ds = DataSetPadrao();
    const String tabela = TabelaHistorico();
    if (!ds || ds->GetState() != dsBrowse || ds->IsEmpty() || tabela.isEmpty())
        return;
    const String chave = ds->GetField(0)->GetAsString();
    THistoricoTela tela;
    tela.Campos = NomesCampos();
    tela.Rotulo = [this](const String& Campo) { return RotuloCampo(Campo); };
    tela.Texto = [this](const String& Campo, const String& Valor) { return TextoCampo(Campo, Valor); };
    tela.Registro = RotuloCampo(ds->GetField(0)->GetFieldName()) + QStringLiteral(" ") + chave;
    if (ds->GetFieldCount() > 1 && !ds->GetField(1)->GetAsString().isEmpty())
        tela.Registro += QStringLiteral(" – ") + ds->GetField(1)->GetAsString();
    Screen->SetCursor(crHourGlass);
    std::vector<TEntradaHistorico> entradas;
    try {
        entradas = LeHistorico(tabela, {chave});
    } catch (...) {
        Screen->SetCursor(crDefault);
        throw;
    }
    Screen->SetCursor(crDefault);
    MostraHistorico(tela, entradas);
}

String TfrmPadrao::RotuloCampo(const String& Campo) const
{
    TDataSet* ds = DataSetPadrao();
    TField* field = ds ? ds->FindField(Campo) : nullptr;
    return field ? field->GetDisplayLabel() : Campo;
}

String TfrmPadrao::TextoCampo(const String&, const String& Valor) const
{
    return Valor;
}

void TfrmPadrao::sbtSairClick(TObject*)
{
    Close();
}

void TfrmPadrao::dbnPadraoBeforeAction(TObject* Sender, TNavigateBtn Button)
{
    // The navigator's record commands go through the toolbar's, so both ask and
    // behave alike; its moves keep their default.
    switch (Button) {
    case nbInsert: sbtIncluirClick(Sender); break;
    case nbEdit: sbtAlterarClick(Sender); break;
    case nbPost: sbtGravarClick(Sender); break;
    case nbCancel: sbtCancelarClick(Sender); break;
    case nbDelete: sbtExcluirClick(Sender); break;
    case nbRefresh:
        if (ResolvePendentes(QStringLiteral("atualizar a lista")))
            sbtVerificarClick(Sender);
        break;
    default: return;
    }
    throw EAbort();
}
