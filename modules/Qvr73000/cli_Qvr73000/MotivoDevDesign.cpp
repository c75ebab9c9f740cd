// The screen's design: every component with its design values, grouped by
// parent and in tab order, and every event bound to its handler by name.
#include "host/data/DBGeral.h"
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"

namespace cli_Qvr73000 {

using namespace Contrato;

namespace {

// Labels and check boxes of the form use this font instead of the screen's.
TFont FonteRotulo()
{
    // A new font is built on every call, so no two controls start out sharing one.
    TFont font;
    font.Name = "MS Sans Serif";
    font.Size = 8;
    font.Bold = true;
    font.Color = clWindowText;
    font.Charset = DEFAULT_CHARSET;
    return font;
}

// A field as the module's contract defines it: its name and size.
TStringField* CriaCampo(TComponent* Owner, TDataSet* DataSet, const String& Name, const TColumnShape& Coluna)
{
    // The field's name and size come from the contract's column, so the screen holds no second
    // copy of them to keep in step. Nothing here deletes the field: it belongs to Owner, as
    // components do. It joins the dataset last, once its name and size are set, and the order of
    // the calls to this function is therefore the order of the fields in the dataset.
    auto* field = new TStringField(Owner);
    field->SetName(Name);
    field->SetFieldName(Contrato::Nome(Coluna.Name));
    field->SetSize(Coluna.Size);
    field->SetDataSet(DataSet);
    return field;
}

// Every caption on the form is made here, with the bold font of FonteRotulo. The label is returned
// because the caller still has to tie it to its edit, which is created after it.
TLabel* CriaRotulo(TComponent* Owner, TWinControl* Parent, const String& Name, int Left, int Top, int Width, int Height,
                   const String& Caption)
{
    auto* label = new TLabel(Owner);
    label->SetName(Name);
    label->SetParent(Parent);
    label->SetBounds(Left, Top, Width, Height);
    label->SetCaption(Caption);
    label->SetFont(FonteRotulo());
    return label;
}

// The edit is bound by data source and field name, not to a field object, so it follows whatever
// dataset the source has. Colour, tab order and events differ from edit to edit and are left to
// the caller.
TDBEdit* CriaEdit(TComponent* Owner, TWinControl* Parent, const String& Name, int Left, int Top, int Width, int Height,
                  TDataSource* Source, const String& FieldName)
{
    auto* edit = new TDBEdit(Owner);
    edit->SetName(Name);
    edit->SetParent(Parent);
    edit->SetBounds(Left, Top, Width, Height);
    edit->SetDataSource(Source);
    edit->SetDataField(FieldName);
    return edit;
}

// A check box over a one-letter field. It has no event of its own here: the data binding alone
// carries the value between the box and the record.
TDBCheckBox* CriaCaixa(TComponent* Owner, TWinControl* Parent, const String& Name, int Left, int Top, int Width,
                       int Height, const String& Caption, TDataSource* Source, const String& FieldName)
{
    auto* box = new TDBCheckBox(Owner);
    box->SetName(Name);
    box->SetParent(Parent);
    box->SetBounds(Left, Top, Width, Height);
    box->SetCaption(Caption);
    box->SetFont(FonteRotulo());
    box->SetDataSource(Source);
    box->SetDataField(FieldName);
    // These two letters are the stored form of the flag. cdsMotivoDevNewRecord writes the same "N"
    // into new records, and ValorConflito turns "S" and "N" into "Sim" and "Não"; a change to the
    // letters has to be made in all three places.
    box->SetValueChecked("S");
    box->SetValueUnchecked("N");
    return box;
}

// The search button beside a lot's code. Associate is the edit it serves, and Source gives the
// rows it lists. Both buttons get the same source, so their lists differ only in when they were
// last fetched.
TBtnPesquisa* CriaPesquisa(TComponent* Owner, TWinControl* Parent, const String& Name, int Left, int Top, int Width,
                           int Height, TWinControl* Associate, TDataSource* Source)
{
    auto* button = new TBtnPesquisa(Owner);
    button->SetName(Name);
    button->SetParent(Parent);
    button->SetBounds(Left, Top, Width, Height);
    // The associate is passed in as a pointer, so the edit has to be created before its button, as
    // CriaLotes does.
    button->SetAssociate(Associate);
    button->SetDataSource(Source);
    button->SetHint("Pesquisar");
    button->SetParentShowHint(false);
    button->SetGlyph(GlyphPesquisa());
    // The glyph is one bitmap holding two pictures side by side, so a replacement picture needs
    // the same layout or this number has to change.
    button->SetNumGlyphs(2);
    button->SetAccessibleName("Pesquisar lote");
    button->SetAccessibleDescription("Abre a lista de lotes (F4 ou Alt+Seta para baixo no lote)");
    button->SetListName("Lotes de envio");
    return button;
}

} // namespace

// The components come first, so SegueAlteracoes starts with the dataset and its fields already in
// place. The connection is not opened here: FormCreate does that, and the first FormActivate loads
// the list.
TfrmMotivoDev::TfrmMotivoDev(TComponent* AOwner) : TfrmPadrao(AOwner)
{
    CreateComponents();
    SegueAlteracoes();
}

// Takes things down in the reverse order of the constructor: DeixaDeSeguir ends what
// SegueAlteracoes began while the dataset is still bound and whole.
TfrmMotivoDev::~TfrmMotivoDev()
{
    DeixaDeSeguir();
    // The base screen's data source outlives this screen's dataset; unbind it now,
    // while the handlers it would run still belong to a whole screen.
    dtsPadrao->OnStateChange = nullptr;
    // Unbinding changes the source's state to inactive, which would call the state handler; that
    // is why OnStateChange is cleared on the line before.
    dtsPadrao->SetDataSet(nullptr);
}

// The order of the steps matters. Datasets and fields come before the grid columns, which read
// their labels; dtsPadrao gets its dataset before the form's edits are bound to it; CriaFormulario
// makes the group box that CriaLotes fills; and the controls are disabled only at the end, once
// they all exist.
void TfrmMotivoDev::CreateComponents()
{
    SetName("frmMotivoDev");
    SetCaption(TituloMotivoDev);
    SetFormStyle(fsMDIChild);
    // At 744 by 385 the form is wider than a 640x480 screen, which is why CriaMotivoDev maximizes
    // it at that size.
    SetBounds(299, 226, 744, 385);
    // This runs on every activation, not just the first. FormActivate loads the list only while
    // boPrimVez is true and clears the flag after the load, so a first load that fails is tried
    // again at the next activation.
    OnActivate = [this](TObject* Sender) { FormActivate(Sender); };

    // Non-visual components first: the controls bind to them.
    CriaComponentesNaoVisuais();

    // Values set on the base screen's components.
    lblCodTela->SetCaption("QVR73000");
    lblCodTela->SetWidth(51);
    panMenu->SetWidth(728);
    sbtImprimir->OnClick = [this](TObject* Sender) { sbtImprimirClick(Sender); };
    // The widths go inward step by step: 728 for the pages, 720 for the panels on them, 714 for
    // the scroll boxes and the grid. The heights follow the same nesting, 281, 253 and 247. A new
    // form size means changing the whole chain.
    pgcPadrao->SetWidth(728);
    pgcPadrao->SetHeight(281);
    panDbgPadrao->SetWidth(720);
    panDbgPadrao->SetHeight(253);
    scbFolhaDados->SetWidth(714);
    scbFolhaDados->SetHeight(247);
    dbgPadrao->SetWidth(714);
    dbgPadrao->SetHeight(247);
    // The grid gets just these two columns; the other fields of the record are seen on the form.
    // The titles are taken from the fields' display labels, so the text is changed in
    // CriaCamposMotivoDev and not here.
    TColumn* colCodigo = dbgPadrao->GetColumns().Add();
    colCodigo->SetFieldName(NomeCampo(K::MotivoDev::CDMOTIVODEV));
    colCodigo->SetTitleCaption(cdsMotivoDevCDMOTIVODEV->GetDisplayLabel());
    colCodigo->SetWidth(105);
    TColumn* colMotivo = dbgPadrao->GetColumns().Add();
    colMotivo->SetFieldName(NomeCampo(K::MotivoDev::NMMOTIVODEV));
    colMotivo->SetTitleCaption(cdsMotivoDevNMMOTIVODEV->GetDisplayLabel());
    dbgPadrao->SetAccessibleName("Lista de motivos");
    dbgPadrao->SetAccessibleDescription("Enter abre o formulário do motivo");
    panFormulario->SetWidth(720);
    panFormulario->SetHeight(253);
    scbFormulario->SetWidth(714);
    scbFormulario->SetHeight(247);
    panNavigator->SetTop(309);
    panNavigator->SetWidth(728);
    dbtNome->SetDataField(NomeCampo(K::MotivoDev::NMMOTIVODEV));
    // From here on the list, the form's edits and the name shown by dbtNome all work on the
    // current record of one dataset, so moving in the list moves the form too.
    dtsPadrao->SetDataSet(cdsMotivoDev);
    // Each entry is a key, a bar and the text. The keys are looked up by exact name: ChamaServidor
    // passes its call's ChaveAviso to Msg, and "GetMotivoDev" serves the loading of the list, its
    // rereading after a doubtful or refused save, and the search for lots. Renaming a key means
    // changing its callers.
    msgPadrao->SetMessages({
        "Cod_Inf|Código deve ser informado.",
        "Cod_cad|Código já cadastrado.",
        "Desc_Inf|Descrição deve ser informada.",
        "GetMotivoDev|Buscando dados no servidor...",
        "Lote_N_cad|Lote não cadastrado.",
        "HOR_INV| não é um horário válido.",
        "Hora_Inf|Horário limite deve ser informado.",
        "VAL_INV|Valor inválido. Horário limite deve estar no formato HH:MM.",
        "Lote_Inf|Lote de envio do pedido deve ser informado.",
    });

    // CriaLotes must follow CriaFormulario, because its controls take grbLote as their parent.
    CriaFormulario();
    CriaLotes();
    CriaAcompanhamento();

    // The dataset is inactive until the first load: the tabs, the code edit and
    // the extra command start as the state handler leaves them for that state.
    dbeCodigo->SetEnabled(false);
    tshFormulario->SetEnabled(false);
    tshFolhaDados->SetEnabled(false);
    ctlComandoExtra->SetEnabled(false);
    mniComandoExtra->SetEnabled(false);
    SetActiveControl(dbgPadrao);
}

// Builds what has no place on the screen: the connection to the application server, the query on
// the local database and the two client datasets. None of them is opened or filled here.
void TfrmMotivoDev::CriaComponentesNaoVisuais()
{
    NetMotivoDev = new TNetConnection(this);
    NetMotivoDev->SetName("NetMotivoDev");
    NetMotivoDev->SetServerName(Nome(K::kServerName));
    NetMotivoDev->SetThrowException(false);
    // No host or port is set in the design. The handler fills them from WebURL() and WebPort()
    // just before connecting, so every connection uses the values in force at that moment.
    NetMotivoDev->BeforeConnect = [this](TObject* Sender) { NetMotivoDevBeforeConnect(Sender); };

    CriaConsulta();

    // This dataset is not linked to the connection. Its rows come in through SetData with a packet
    // from the server, and its changes go out as the delta that EnviaAlteracoes passes to the
    // remote call, so all its traffic goes through ChamaServidor.
    cdsMotivoDev = new TClientDataSet(this);
    cdsMotivoDev->SetName("cdsMotivoDev");
    CriaCamposMotivoDev();
    cdsMotivoDev->BeforePost = [this](TDataSet* DataSet) { cdsMotivoDevBeforePost(DataSet); };
    // Every post is sent to the server at once. The handler gives no cleanup, so when the call
    // fails the typed change stays pending in the dataset.
    cdsMotivoDev->AfterPost = [this](TDataSet* DataSet) { cdsMotivoDevAfterPost(DataSet); };
    // A delete is sent at once too, but with CancelUpdates as its cleanup: when the call fails,
    // the deleted record returns to the list. CancelUpdates drops every pending change, not just
    // the delete.
    cdsMotivoDev->AfterDelete = [this](TDataSet* DataSet) { cdsMotivoDevAfterDelete(DataSet); };
    // The handler sets the three flags to "N", so a new record starts with its boxes unchecked and
    // not with empty values.
    cdsMotivoDev->OnNewRecord = [this](TDataSet* DataSet) { cdsMotivoDevNewRecord(DataSet); };

    // One dataset serves both lots. BuscaLotes replaces its contents on each search, so rows found
    // for one lot must not be relied on after a search for the other.
    cdsLotePed = new TClientDataSet(this);
    cdsLotePed->SetName("cdsLotePed");
    CriaCamposLotePed();

    dtsLotePed = new TDataSource(this);
    dtsLotePed->SetName("dtsLotePed");
    dtsLotePed->SetDataSet(cdsLotePed);
}

// The code has to stay the first field: ResolveConflito takes value(0) of each pending change as
// the record's code. That method also saves and restores the typed values by field position, which
// works because the set and order of fields are fixed here, once, when the screen is built.
void TfrmMotivoDev::CriaCamposMotivoDev()
{
    cdsMotivoDevCDMOTIVODEV = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevCDMOTIVODEV",
                                        Campo(K::MotivoDev::CDMOTIVODEV));
    cdsMotivoDevCDMOTIVODEV->SetDisplayLabel("Código");
    cdsMotivoDevCDMOTIVODEV->SetDisplayWidth(10);

    cdsMotivoDevNMMOTIVODEV = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevNMMOTIVODEV",
                                        Campo(K::MotivoDev::NMMOTIVODEV));
    cdsMotivoDevNMMOTIVODEV->SetDisplayLabel("Motivo");
    cdsMotivoDevNMMOTIVODEV->SetDisplayWidth(70);

    cdsMotivoDevIDSENHAAUTDEV = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevIDSENHAAUTDEV",
                                          Campo(K::MotivoDev::IDSENHAAUTDEV));
    // Hidden fields still belong to the record: they are loaded, edited through the form's
    // controls and listed in the conflict dialog like the visible ones.
    cdsMotivoDevIDSENHAAUTDEV->SetVisible(false);

    cdsMotivoDevIDGERAOCORATE = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevIDGERAOCORATE",
                                          Campo(K::MotivoDev::IDGERAOCORATE));
    cdsMotivoDevIDGERAOCORATE->SetVisible(false);

    cdsMotivoDevIDGERAPEDOL = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevIDGERAPEDOL",
                                        Campo(K::MotivoDev::IDGERAPEDOL));
    cdsMotivoDevIDGERAPEDOL->SetVisible(false);

    cdsMotivoDevCDLOTEENVPEDPRI = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevCDLOTEENVPEDPRI",
                                            Campo(K::MotivoDev::CDLOTEENVPEDPRI));
    cdsMotivoDevCDLOTEENVPEDPRI->SetVisible(false);

    cdsMotivoDevCDLOTEENVPEDSEG = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevCDLOTEENVPEDSEG",
                                            Campo(K::MotivoDev::CDLOTEENVPEDSEG));
    cdsMotivoDevCDLOTEENVPEDSEG->SetVisible(false);

    cdsMotivoDevDSHORALIMPRI = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevDSHORALIMPRI",
                                         Campo(K::MotivoDev::DSHORALIMPRI));
    cdsMotivoDevDSHORALIMPRI->SetDisplayWidth(4);
    cdsMotivoDevDSHORALIMPRI->SetVisible(false);
    // In this mask the 0 after the first semicolon keeps the colon out of the stored value, and
    // the final space stands for positions not filled. Typing 08:30 stores "0830", four
    // characters, which ValorConflito splits after the second to show 08:30 again. A 9 accepts a
    // digit without requiring it, so the mask alone does not guarantee a complete or valid hour.
    cdsMotivoDevDSHORALIMPRI->SetEditMask("99:99;0; ");

    cdsMotivoDevDSHORALIMSEG = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevDSHORALIMSEG",
                                         Campo(K::MotivoDev::DSHORALIMSEG));
    cdsMotivoDevDSHORALIMSEG->SetDisplayWidth(4);
    cdsMotivoDevDSHORALIMSEG->SetVisible(false);
    cdsMotivoDevDSHORALIMSEG->SetEditMask("99:99;0; ");

    // The two lot names take their definition from K::Registro, unlike the nine fields above,
    // which use K::MotivoDev. They are fields of the same dataset all the same, so the conflict
    // dialog compares them along with the rest.
    cdsMotivoDevNMLOTENVITOLPRI = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevNMLOTENVITOLPRI",
                                            Campo(K::Registro::NMLOTENVITOLPRI));
    cdsMotivoDevNMLOTENVITOLPRI->SetVisible(false);

    cdsMotivoDevNMLOTENVITOLSEG = CriaCampo(this, cdsMotivoDev, "cdsMotivoDevNMLOTENVITOLSEG",
                                            Campo(K::Registro::NMLOTENVITOLSEG));
    cdsMotivoDevNMLOTENVITOLSEG->SetVisible(false);
}

// These are the columns of the lot list. They are looked up with CampoLote, not Campo, because
// lots have their own set of columns in the contract; both stay visible, since the user chooses by
// code or by name.
void TfrmMotivoDev::CriaCamposLotePed()
{
    cdsLotePedCDLOTENVITOL = CriaCampo(this, cdsLotePed, "cdsLotePedCDLOTENVITOL", CampoLote(K::Lote::CDLOTENVITOL));
    cdsLotePedCDLOTENVITOL->SetDisplayLabel("Código");
    cdsLotePedCDLOTENVITOL->SetDisplayWidth(13);

    cdsLotePedNMLOTENVITOL = CriaCampo(this, cdsLotePed, "cdsLotePedNMLOTENVITOL", CampoLote(K::Lote::NMLOTENVITOL));
    cdsLotePedNMLOTENVITOL->SetDisplayLabel("Nome");
    cdsLotePedNMLOTENVITOL->SetDisplayWidth(40);
}

// Builds a query that answers one question: does the local database have a record with this code?
// It selects the very column it filters on, so a row means yes and an empty result means no. The
// local copy is brought up to date by AtualizaLocalCache after saves, and the answer is as recent
// as that.
void TfrmMotivoDev::CriaConsulta()
{
    qryVdMotivoDev = new TADOIBQuery(this);
    qryVdMotivoDev->SetName("qryVdMotivoDev");
    const String campo = Nome(Campo(K::MotivoDev::CDMOTIVODEV).Name);
    // The same three lines go into the general, the Oracle and the SQL Server text. The statement
    // uses nothing particular to one database, so a change made inside this loop reaches all of
    // them.
    for (TStrings* sql : {qryVdMotivoDev->GetSQL(), qryVdMotivoDev->GetSQL_ORACLE(), qryVdMotivoDev->GetSQL_MSSQL()}) {
        sql->Add("select " + campo);
        sql->Add("  from " + Tabela(K::kMotivoDev));
        // The leading spaces here and in the line above are only for layout. The code itself is
        // never joined to the text: it goes in as a parameter, so a quote in it cannot alter the
        // statement.
        sql->Add(" where " + campo + " = :" + kParametroCodigo);
    }
    // Nothing here adds the parameter; it is looked up by name, so the SQL that mentions it has to
    // be in place first.
    TParam* codigo = qryVdMotivoDev->ParamByName(kParametroCodigo);
    codigo->SetDataType(ftString);
    codigo->SetParamType(ptUnknown);

    // CriaCampo is not used here because it makes a TStringField and this query needs a
    // TADOIBStringField. The size still comes from the same contract column as the list's own code
    // field.
    qryVdMotivoDevCDMOTIVODEV = new TADOIBStringField(this);
    qryVdMotivoDevCDMOTIVODEV->SetName("qryVdMotivoDevCDMOTIVODEV");
    qryVdMotivoDevCDMOTIVODEV->SetFieldName(campo);
    qryVdMotivoDevCDMOTIVODEV->SetSize(Campo(K::MotivoDev::CDMOTIVODEV).Size);
    qryVdMotivoDevCDMOTIVODEV->SetDisplayWidth(10);
    qryVdMotivoDevCDMOTIVODEV->SetDataSet(qryVdMotivoDev);

    // The query has no connection of its own. It borrows those of the general data module: an ADO
    // connection on one side, a database with its transaction on the other.
    qryVdMotivoDev->SetADOConnection(dtmDBGeral->adcGeral);
    qryVdMotivoDev->SetDataBase(dtmDBGeral->dtbGeral);
    qryVdMotivoDev->SetTransaction(dtmDBGeral->ibtGeral);
    // The query is only ever a lookup, so its ADO side takes no locks for editing.
    qryVdMotivoDev->SetADOLockType(ltReadOnly);
    qryVdMotivoDev->SetADOCursorLocation(clUseClient);
    qryVdMotivoDev->SetADOCursorType(ctKeyset);
    qryVdMotivoDev->SetADOCacheSize(1);
    qryVdMotivoDev->SetADOMaxRecords(0);
    qryVdMotivoDev->SetADOPrepared(false);
    qryVdMotivoDev->SetADOEnableBCD(false);
    qryVdMotivoDev->SetADOExecuteOptions(0);
    qryVdMotivoDev->SetADOFiltered(false);
    qryVdMotivoDev->SetADOMarshalOptions(moMarshalAll);
    qryVdMotivoDev->SetParamCheck(true);
    qryVdMotivoDev->SetCachedUpdates(false);
    qryVdMotivoDev->SetAutoCalcFields(true);
    qryVdMotivoDev->SetObjectView(false);
    // It stays closed while the screen is built: it has no code to look for yet.
    qryVdMotivoDev->SetActive(false);
}

// Lays out the upper part of the form and the empty box for the lots. The box ends at 693 by 234
// (8 + 685, 138 + 96), inside the 701 by 240 of the group around it, so a taller lot area means
// enlarging both.
void TfrmMotivoDev::CriaFormulario()
{
    grbFormulario = new TGroupBox(this);
    grbFormulario->SetName("grbFormulario");
    grbFormulario->SetParent(scbFormulario);
    grbFormulario->SetBounds(4, -1, 701, 240);
    grbFormulario->SetTabOrder(0);

    lblCodigo = CriaRotulo(this, grbFormulario, "lblCodigo", 7, 18, 40, 13, "Código");
    lblDescricao = CriaRotulo(this, grbFormulario, "lblDescricao", 7, 40, 58, 13, "Descrição");

    dbeCodigo = CriaEdit(this, grbFormulario, "dbeCodigo", 104, 16, 94, 21, dtsPadrao,
                         NomeCampo(K::MotivoDev::CDMOTIVODEV));
    // This background marks a field that must be filled. The accessible description set below says
    // the same for those who cannot see the colour, so the two go together, here and on the
    // description.
    dbeCodigo->SetColor(clInfoBk);
    dbeCodigo->SetTabOrder(0);
    lblCodigo->SetFocusControl(dbeCodigo);
    dbeCodigo->SetAccessibleDescription("obrigatório");
    dbeCodigo->OnExit = [this](TObject* Sender) { dbeCodigoExit(Sender); };
    // Key is passed on by reference, so the handler can change the key or cancel it before the
    // edit acts on it.
    dbeCodigo->OnKeyDown = [this](TObject* Sender, Word& Key, TShiftState Shift) {
        dbeCodigoKeyDown(Sender, Key, Shift);
    };
    dbeCodigo->OnKeyPress = [this](TObject* Sender, Char& Key) { dbeCodigoKeyPress(Sender, Key); };

    dbeDescricao = CriaEdit(this, grbFormulario, "dbeDescricao", 104, 37, 481, 21, dtsPadrao,
                            NomeCampo(K::MotivoDev::NMMOTIVODEV));
    dbeDescricao->SetColor(clInfoBk);
    dbeDescricao->SetTabOrder(1);
    lblDescricao->SetFocusControl(dbeDescricao);
    dbeDescricao->SetAccessibleDescription("obrigatório");

    dcbExigeSenha = CriaCaixa(this, grbFormulario, "dcbExigeSenha", 7, 78, 249, 17, "Exige senha de autorização",
                              dtsPadrao, NomeCampo(K::MotivoDev::IDSENHAAUTDEV));
    dcbExigeSenha->SetTabOrder(2);
    dcbGeraOcor = CriaCaixa(this, grbFormulario, "dcbGeraOcor", 7, 98, 249, 17, "Gera Ocorrência de Atendimento",
                            dtsPadrao, NomeCampo(K::MotivoDev::IDGERAOCORATE));
    dcbGeraOcor->SetTabOrder(3);
    dcbGeraPedido = CriaCaixa(this, grbFormulario, "dcbGeraPedido", 7, 118, 249, 17, "Gera novo pedido - OL", dtsPadrao,
                              NomeCampo(K::MotivoDev::IDGERAPEDOL));
    dcbGeraPedido->SetTabOrder(4);

    grbLote = new TGroupBox(this);
    grbLote->SetName("grbLote");
    grbLote->SetParent(grbFormulario);
    grbLote->SetBounds(8, 138, 685, 96);
    grbLote->SetTabOrder(5);
}

// Builds two rows of the same shape, the second about 40 pixels lower: code, search button, name
// and hour limit. The rows are written out separately because some handlers are shared and others
// are not, so a change to one row usually has to be repeated in the other.
void TfrmMotivoDev::CriaLotes()
{
    // First lot reference.
    lblLotePedPri = CriaRotulo(this, grbLote, "lblLotePedPri", 7, 11, 177, 13, "Lote de envio do pedido do OL");
    dbeLotePedPri = CriaEdit(this, grbLote, "dbeLotePedPri", 16, 27, 104, 21, dtsPadrao,
                             NomeCampo(K::MotivoDev::CDLOTEENVPEDPRI));
    dbeLotePedPri->SetTabOrder(0);
    lblLotePedPri->SetFocusControl(dbeLotePedPri);
    dbeLotePedPri->SetAccessibleDescription("Primeiro lote; F4 ou Alt+Seta para baixo abre a lista de lotes");
    dbeLotePedPri->OnChange = [this](TObject* Sender) { dbeLotePedPriChange(Sender); };
    dbeLotePedPri->OnExit = [this](TObject* Sender) { dbeLotePedPriExit(Sender); };
    dbeLotePedPri->OnKeyPress = [this](TObject* Sender, Char& Key) { dbeLotePedPriKeyPress(Sender, Key); };
    btpLotePedPri = CriaPesquisa(this, grbLote, "btpLotePedPri", 122, 26, 21, 20, dbeLotePedPri, dtsLotePed);
    btpLotePedPri->SetTitle("Lote de Envio de Pedidos do OL");
    btpLotePedPri->SetEmptyError("Não  há lote cadastrado.");
    // Continua is passed by reference so that the handler's answer gets back to the button, which
    // asks before it opens the list.
    btpLotePedPri->OnBeforePesq = [this](TObject* Sender, bool& Continua) {
        btpLotePedPriBeforePesq(Sender, Continua);
    };
    btpLotePedPri->OnAfterPesq = [this](TObject* Sender) { btpLotePedPriAfterPesq(Sender); };
    lblHoraLiPri = CriaRotulo(this, grbLote, "lblHoraLiPri", 535, 11, 75, 13, "Horário limite");
    dbeHoraLiPri = CriaEdit(this, grbLote, "dbeHoraLiPri", 552, 26, 58, 21, dtsPadrao,
                            NomeCampo(K::MotivoDev::DSHORALIMPRI));
    dbeHoraLiPri->SetTabOrder(1);
    lblHoraLiPri->SetFocusControl(dbeHoraLiPri);
    dbeHoraLiPri->SetAccessibleDescription("Do primeiro lote, em horas e minutos");
    dbeHoraLiPri->OnExit = [this](TObject* Sender) { dbeHoraLiPriExit(Sender); };

    // Second lot reference; its search button keeps the button's own title and empty-list text.
    lblLotePedSeg = CriaRotulo(this, grbLote, "lblLotePedSeg", 7, 50, 177, 13, "Lote de envio do pedido do OL");
    dbeLotePedSeg = CriaEdit(this, grbLote, "dbeLotePedSeg", 16, 67, 104, 21, dtsPadrao,
                             NomeCampo(K::MotivoDev::CDLOTEENVPEDSEG));
    dbeLotePedSeg->SetTabOrder(2);
    lblLotePedSeg->SetFocusControl(dbeLotePedSeg);
    dbeLotePedSeg->SetAccessibleDescription("Segundo lote; F4 ou Alt+Seta para baixo abre a lista de lotes");
    dbeLotePedSeg->OnChange = [this](TObject* Sender) { dbeLotePedSegChange(Sender); };
    dbeLotePedSeg->OnExit = [this](TObject* Sender) { dbeLotePedSegExit(Sender); };
    // The second lot uses the first lot's key handler, and its search button below uses the
    // first's OnBeforePesq. A change to either handler affects both rows; Sender tells which
    // control called.
    dbeLotePedSeg->OnKeyPress = [this](TObject* Sender, Char& Key) { dbeLotePedPriKeyPress(Sender, Key); };
    btpLotePedSeg = CriaPesquisa(this, grbLote, "btpLotePedSeg", 121, 66, 21, 20, dbeLotePedSeg, dtsLotePed);
    btpLotePedSeg->OnBeforePesq = [this](TObject* Sender, bool& Continua) {
        btpLotePedPriBeforePesq(Sender, Continua);
    };
    // What follows a choice is separate for each lot, because the chosen row has to reach that
    // lot's own fields.
    btpLotePedSeg->OnAfterPesq = [this](TObject* Sender) { btpLotePedSegAfterPesq(Sender); };
    lblHoraLiSeg = CriaRotulo(this, grbLote, "lblHoraLiSeg", 535, 50, 75, 13, "Horário limite");
    dbeHoraLiSeg = CriaEdit(this, grbLote, "dbeHoraLiSeg", 552, 66, 58, 21, dtsPadrao,
                            NomeCampo(K::MotivoDev::DSHORALIMSEG));
    dbeHoraLiSeg->SetTabOrder(3);
    lblHoraLiSeg->SetFocusControl(dbeHoraLiSeg);
    dbeHoraLiSeg->SetAccessibleDescription("Do segundo lote, em horas e minutos");
    dbeHoraLiSeg->OnExit = [this](TObject* Sender) { dbeHoraLiSegExit(Sender); };

    // The lot names are shown, never typed: last in tab order, disabled.
    dbeDescLotePedPri = CriaEdit(this, grbLote, "dbeDescLotePedPri", 144, 26, 369, 21, dtsPadrao,
                                 NomeCampo(K::Registro::NMLOTENVITOLPRI));
    dbeDescLotePedPri->SetEnabled(false);
    dbeDescLotePedPri->SetColor(clBtnFace);
    dbeDescLotePedPri->SetTabOrder(4);
    // The name edits have no label beside them, unlike the code and hour edits, so their
    // accessible name is given by hand.
    dbeDescLotePedPri->SetAccessibleName("Nome do primeiro lote");
    dbeDescLotePedSeg = CriaEdit(this, grbLote, "dbeDescLotePedSeg", 144, 66, 369, 21, dtsPadrao,
                                 NomeCampo(K::Registro::NMLOTENVITOLSEG));
    dbeDescLotePedSeg->SetEnabled(false);
    dbeDescLotePedSeg->SetColor(clBtnFace);
    dbeDescLotePedSeg->SetTabOrder(5);
    dbeDescLotePedSeg->SetAccessibleName("Nome do segundo lote");
}

} // namespace cli_Qvr73000
