// The maintenance screen as the user sees and walks it: places, captions, looks,
// tab order, the search buttons, and how tabs and commands follow the dataset.
#include "ScreenFixture.h"

#include "platform/DBGrid.h"

namespace screentest {
namespace {

using Ctl = std::function<TControl*(TfrmMotivoDev&)>;
// Expands to two initialisers, a getter and the member's name as text, so one entry fills both the
// Get and the Name field of a table row. CTL(dbeCodigo) gives a lambda returning f.dbeCodigo and
// the string "dbeCodigo". The explicit TControl* return type lets members of different control
// classes share one table. Any struct filled this way must declare the two fields next to each
// other, getter first.
#define CTL(member) Ctl([](TfrmMotivoDev& f) -> TControl* { return f.member; }), #member

// Must lie outside every coordinate the table checks. A plain -1 would not do, since -1 is the
// real Top of grbFormulario.
constexpr int kAny = -9999; // a value the screen leaves to the base screen

// One row of the geometry table. The field order matters: CTL fills the first two fields and the
// four numbers follow as left, top, width, height.
struct TPlace {
    Ctl Get;
    const char* Name;
    int Left, Top, Width, Height;
};

// Starts each test with the screen already open on a single reason, so the test bodies can use the
// form and its current record at once.
class LayoutTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // The record has to be on the server before Open(), because opening loads the list. The
        // name label and the edit command in the tests below depend on there being a current
        // record.
        H.InsertMotivo(Motivo(QStringLiteral("0000000010"), QStringLiteral("Avaria na entrega")));
        H.RefreshLocalCache();
        Open();
    }
    // Reads the global form pointer afresh at each call and dereferences it unchecked, so it is
    // valid only while the screen is open.
    TfrmMotivoDev& F() { return *frmMotivoDev; }
};

TEST_F(LayoutTest, WindowAndInheritedComponents)
{
    EXPECT_EQ(F().GetCaption(), QStringLiteral("Motivo de Devolução de Transferência de Operador Logístico"));
    EXPECT_EQ(F().GetFormStyle(), fsMDIChild);
    EXPECT_EQ(F().lblCodTela->GetCaption(), QStringLiteral("QVR73000"));
    EXPECT_EQ(F().dtsPadrao->GetDataSet(), F().cdsMotivoDev);
    EXPECT_EQ(F().dbtNome->GetDataField(), QStringLiteral("NMMOTIVODEV"));
    // The label shows the description of the record that SetUp inserted, which proves that the
    // binding reaches the data and not just that the field name is set.
    EXPECT_EQ(F().dbtNome->GetCaption(), QStringLiteral("Avaria na entrega"));
    EXPECT_EQ(F().pgcPadrao->GetActivePage(), F().tshFolhaDados);
    EXPECT_EQ(FocusName(), NameOf(F().dbgPadrao)) << "the screen opens with the focus in the grid";

    TDBGridColumns& cols = F().dbgPadrao->GetColumns();
    // Fatal on purpose: the lines below index columns 0 and 1, which must exist before they are
    // read.
    ASSERT_EQ(cols.Count(), 2);
    EXPECT_EQ(cols[0]->GetFieldName(), QStringLiteral("CDMOTIVODEV"));
    EXPECT_EQ(F().dbgPadrao->GetVisibleColumnTitle(0), QStringLiteral("Código"));
    EXPECT_EQ(cols[0]->GetWidth(), 105);
    EXPECT_EQ(cols[1]->GetFieldName(), QStringLiteral("NMMOTIVODEV"));
    EXPECT_EQ(F().dbgPadrao->GetVisibleColumnTitle(1), QStringLiteral("Motivo"));
    // The first column has a fixed width of 105. This one is compared with the width the grid
    // itself works out for the field, so no pixel number is written here.
    EXPECT_EQ(F().dbgPadrao->GetVisibleColumnWidth(1),
              F().dbgPadrao->DefaultColumnWidth(F().cdsMotivoDevNMMOTIVODEV));
}

TEST_F(LayoutTest, Geometry)
{
    // Labels size themselves to their captions (CaptionsTest); their places hold.
    const TPlace places[] = {
        {CTL(panMenu), kAny, kAny, 728, kAny},
        {CTL(pgcPadrao), kAny, kAny, 728, 281},
        {CTL(panDbgPadrao), kAny, kAny, 720, 253},
        {CTL(panFormulario), kAny, kAny, 720, 253},
        {CTL(scbFolhaDados), kAny, kAny, 714, 247},
        {CTL(scbFormulario), kAny, kAny, 714, 247},
        {CTL(dbgPadrao), kAny, kAny, 714, 247},
        {CTL(panNavigator), kAny, 309, 728, kAny},
        {CTL(lblCodTela), kAny, kAny, 51, kAny},
        {CTL(grbFormulario), 4, -1, 701, 240},
        {CTL(lblCodigo), 7, 18, kAny, kAny},
        {CTL(lblDescricao), 7, 40, kAny, kAny},
        {CTL(dbeCodigo), 104, 16, 94, 21},
        {CTL(dbeDescricao), 104, 37, 481, 21},
        {CTL(dcbExigeSenha), 7, 78, 249, 17},
        {CTL(dcbGeraOcor), 7, 98, 249, 17},
        {CTL(dcbGeraPedido), 7, 118, 249, 17},
        {CTL(grbLote), 8, 138, 685, 96},
        {CTL(lblLotePedPri), 7, 11, kAny, kAny},
        {CTL(lblHoraLiPri), 535, 11, kAny, kAny},
        {CTL(dbeLotePedPri), 16, 27, 104, 21},
        {CTL(btpLotePedPri), 122, 26, 21, 20},
        {CTL(dbeDescLotePedPri), 144, 26, 369, 21},
        {CTL(dbeHoraLiPri), 552, 26, 58, 21},
        {CTL(lblLotePedSeg), 7, 50, kAny, kAny},
        {CTL(lblHoraLiSeg), 535, 50, kAny, kAny},
        {CTL(dbeLotePedSeg), 16, 67, 104, 21},
        {CTL(btpLotePedSeg), 121, 66, 21, 20},
        {CTL(dbeDescLotePedSeg), 144, 66, 369, 21},
        {CTL(dbeHoraLiSeg), 552, 66, 58, 21},
    };
    // The form's own bounds are checked apart from the table, whose getters return only members of
    // the form.
    EXPECT_EQ(F().GetLeft(), 299);
    EXPECT_EQ(F().GetTop(), 226);
    EXPECT_EQ(F().GetWidth(), 744);
    EXPECT_EQ(F().GetHeight(), 385);
    // Compares just the values a row states: panNavigator, with kAny for left and height, is
    // checked for top 309 and width 728 only. A null control ends the test before it is
    // dereferenced, while a wrong number is reported with the control's name and the walk goes on.
    for (const TPlace& p : places) {
        TControl* c = p.Get(F());
        ASSERT_NE(c, nullptr) << p.Name;
        if (p.Left != kAny) {
            EXPECT_EQ(c->GetLeft(), p.Left) << p.Name;
        }
        if (p.Top != kAny) {
            EXPECT_EQ(c->GetTop(), p.Top) << p.Name;
        }
        if (p.Width != kAny) {
            EXPECT_EQ(c->GetWidth(), p.Width) << p.Name;
        }
        if (p.Height != kAny) {
            EXPECT_EQ(c->GetHeight(), p.Height) << p.Name;
        }
    }
    // Coordinates alone do not tell which container a control sits in, so the parent is checked
    // for one control at each level of nesting.
    EXPECT_EQ(F().grbFormulario->GetParent(), F().scbFormulario);
    EXPECT_EQ(F().dbeLotePedPri->GetParent(), F().grbLote);
}

TEST_F(LayoutTest, CaptionsAndLooks)
{
    const struct {
        Ctl Get;
        const char* Name;
        const char* Caption;
    } texts[] = {
        {CTL(lblCodigo), "Código"},
        {CTL(lblDescricao), "Descrição"},
        {CTL(dcbExigeSenha), "Exige senha de autorização"},
        {CTL(dcbGeraOcor), "Gera Ocorrência de Atendimento"},
        {CTL(dcbGeraPedido), "Gera novo pedido - OL"},
        {CTL(lblLotePedPri), "Lote de envio do pedido do OL"},
        {CTL(lblHoraLiPri), "Horário limite"},
        {CTL(lblLotePedSeg), "Lote de envio do pedido do OL"},
        {CTL(lblHoraLiSeg), "Horário limite"},
    };
    for (const auto& t : texts) {
        TControl* c = t.Get(F());
        String caption;
        // The table mixes labels and check boxes, and the caption is read through the concrete
        // class. A control of neither class leaves the caption empty, which fails the comparison
        // below because no expected text is empty.
        if (auto* l = dynamic_cast<TLabel*>(c))
            caption = l->GetCaption();
        else if (auto* b = dynamic_cast<TDBCheckBox*>(c))
            caption = b->GetCaption();
        // The expected captions hold accented letters, so they are decoded as UTF-8. The field
        // names further down are plain ASCII, for which fromLatin1 is enough.
        EXPECT_EQ(caption, QString::fromUtf8(t.Caption)) << t.Name;
        const TFont font = c->GetFont();
        EXPECT_TRUE(font.Bold) << t.Name;
        EXPECT_EQ(font.Name, QStringLiteral("MS Sans Serif")) << t.Name;
        EXPECT_EQ(font.Size, 8) << t.Name;
        EXPECT_EQ(font.Color, clWindowText) << t.Name;
    }

    const struct {
        Ctl Get;
        const char* Name;
        TColor Color;
    } colours[] = {
        {CTL(dbeCodigo), clInfoBk},         {CTL(dbeDescricao), clInfoBk},
        {CTL(dbeDescLotePedPri), clBtnFace}, {CTL(dbeDescLotePedSeg), clBtnFace},
    };
    for (const auto& c : colours)
        EXPECT_EQ(c.Get(F())->GetColor(), c.Color) << c.Name;
    // The lot codes and the time limits only have to differ from the colour that marks the code
    // and description edits. Their exact colour is left open.
    for (TControl* plain : std::initializer_list<TControl*>{F().dbeLotePedPri, F().dbeHoraLiPri, F().dbeLotePedSeg,
                                                            F().dbeHoraLiSeg})
        EXPECT_NE(plain->GetColor(), clInfoBk);

    // Fields, masks and check values of the bindings.
    const struct {
        TDBEdit* Edit;
        const char* Field;
    } edits[] = {
        {F().dbeCodigo, "CDMOTIVODEV"},          {F().dbeDescricao, "NMMOTIVODEV"},
        {F().dbeLotePedPri, "CDLOTEENVPEDPRI"},  {F().dbeDescLotePedPri, "NMLOTENVITOLPRI"},
        {F().dbeHoraLiPri, "DSHORALIMPRI"},      {F().dbeLotePedSeg, "CDLOTEENVPEDSEG"},
        {F().dbeDescLotePedSeg, "NMLOTENVITOLSEG"}, {F().dbeHoraLiSeg, "DSHORALIMSEG"},
    };
    for (const auto& e : edits) {
        EXPECT_EQ(e.Edit->GetDataSource(), F().dtsPadrao) << e.Field;
        EXPECT_EQ(e.Edit->GetDataField(), QString::fromLatin1(e.Field));
    }
    // The 0 in the second part keeps the colon out of the stored value: a limit shown as 08:00 is
    // held as 0800, four characters.
    EXPECT_EQ(F().dbeHoraLiPri->GetEditMask().DesignMask(), QStringLiteral("99:99;0; "));
    for (TDBCheckBox* b : {F().dcbExigeSenha, F().dcbGeraOcor, F().dcbGeraPedido}) {
        // These must agree with the values a new record starts with. An insert sets the three
        // flags to N, so the boxes begin unchecked rather than undefined.
        EXPECT_EQ(b->GetValueChecked(), QStringLiteral("S"));
        EXPECT_EQ(b->GetValueUnchecked(), QStringLiteral("N"));
    }
}

TEST_F(LayoutTest, TabWalksTheFormInDesignOrder)
{
    // Inserting is the state in which the code edit is enabled, so the walk can begin at the very
    // first control of the form.
    Incluir();
    ASSERT_EQ(FocusName(), NameOf(F().dbeCodigo));
    TypeText(F().dbeCodigo, QStringLiteral("77"));
    // The search buttons and the lot name edits are absent from this list. Each Tab must land
    // exactly on the next entry, so the walk also proves that those controls are skipped, for
    // example between dbeLotePedPri and dbeHoraLiPri.
    const TControl* expected[] = {F().dbeDescricao, F().dcbExigeSenha, F().dcbGeraOcor, F().dcbGeraPedido,
                                  F().dbeLotePedPri, F().dbeHoraLiPri, F().dbeLotePedSeg, F().dbeHoraLiSeg};
    for (const TControl* next : expected) {
        PressTab();
        Pump();
        EXPECT_EQ(FocusName(), NameOf(next)) << next->GetName().toStdString();
    }
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
}

TEST_F(LayoutTest, LotNameEditsNeverTakeTheFocus)
{
    // Editing brings the form tab to the front, so a refused focus comes from the edits themselves
    // and not from a hidden page.
    Alterar();
    for (TDBEdit* name : {F().dbeDescLotePedPri, F().dbeDescLotePedSeg}) {
        EXPECT_FALSE(name->GetEnabled());
        EXPECT_FALSE(name->CanFocus());
        ClickOn(name);
        Pump();
        EXPECT_NE(FocusName(), NameOf(name));
        // Typing is tried even without the focus. Had the text got through, the field check after
        // the loop would find "123", which is neither null nor blank.
        TypeText(name, QStringLiteral("123"));
    }
    EXPECT_TRUE(FieldNull("NMLOTENVITOLPRI") || FieldText("NMLOTENVITOLPRI").trimmed().isEmpty());
}

TEST_F(LayoutTest, SearchButtonsTitlesAndEmptyListTexts)
{
    EXPECT_EQ(F().btpLotePedPri->GetTitle(), QStringLiteral("Lote de Envio de Pedidos do OL"));
    EXPECT_EQ(F().btpLotePedPri->GetEmptyError(), QStringLiteral("Não  há lote cadastrado."));
    EXPECT_EQ(F().btpLotePedSeg->GetTitle(), QStringLiteral("Pesquisa"));
    EXPECT_EQ(F().btpLotePedSeg->GetEmptyError(), QStringLiteral("Nenhum registro encontrado."));
    for (TBtnPesquisa* b : {F().btpLotePedPri, F().btpLotePedSeg}) {
        EXPECT_EQ(b->GetHint(), QStringLiteral("Pesquisar"));
        EXPECT_FALSE(b->GetParentShowHint());
        EXPECT_EQ(b->GetDataSource(), F().dtsLotePed);
        EXPECT_EQ(b->GetNumGlyphs(), 2);
        EXPECT_EQ(b->GetGlyph().GetWidth(), 32);
        EXPECT_EQ(b->GetGlyph().GetHeight(), 16);
    }
    EXPECT_EQ(F().btpLotePedPri->GetAssociate(), F().dbeLotePedPri);
    EXPECT_EQ(F().btpLotePedSeg->GetAssociate(), F().dbeLotePedSeg);

    // What the user sees when the server has no lot at all.
    H.ExecServerSql(QStringLiteral("DELETE FROM LOTENVITOL"));
    Alterar();
    String listTitle;
    ModalHook = [&](TForm* form) { listTitle = form->GetCaption(); };
    Press(F().btpLotePedPri);
    Press(F().btpLotePedSeg);
    const QStringList shown = H.MessageTexts();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Não  há lote cadastrado.\n\n"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("Nenhum registro encontrado.\n\n")));
    EXPECT_TRUE(shown[0].contains(QStringLiteral("avise o responsável pelo servidor")));
    EXPECT_EQ(ModalCount, 0) << "an empty list opens no window";

    H.ExecServerSql(QStringLiteral("INSERT INTO LOTENVITOL VALUES ('0000000001', 'Lote manhã')"));
    Press(F().btpLotePedPri);
    EXPECT_EQ(listTitle, QStringLiteral("Lote de Envio de Pedidos do OL"));
    Press(F().btpLotePedSeg);
    EXPECT_EQ(listTitle, QStringLiteral("Pesquisa"));
}

// ---- State of the dataset → tabs, code edit, extra command ----

struct TStateCase {
    const char* Name;
    // Receives the fixture as well as the harness, because a row needs both: the harness prepares
    // the server and the fixture opens the screen and gives the commands.
    std::function<void(ScreenTest&, ScreenHarness&)> Arrange; // reaches the state
    TDataSetState State;
    // Whether dbeCodigo, tshFormulario and tshFolhaDados are enabled, in that order. The insert
    // row reads true, true, false: the code can be typed, the form is open and the list is locked.
    bool Codigo, Formulario, FolhaDados;
    bool FormShown; // the form tab is the page shown
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TStateCase. Without it a failure would print the raw bytes of the row instead of its name.
void PrintTo(const TStateCase& c, std::ostream* os)
{
    *os << c.Name;
}

class StateTableTest : public ScreenTest, public ::testing::WithParamInterface<TStateCase> {};

TEST_P(StateTableTest, TabsCodeEditAndExtraCommandFollowTheState)
{
    const TStateCase& c = GetParam();
    c.Arrange(*this, H);
    // The form is taken only after Arrange has run, since it is Arrange that opens the screen.
    TfrmMotivoDev& f = *frmMotivoDev;
    // Fatal, because the expectations of a row mean nothing in another state.
    ASSERT_EQ(f.cdsMotivoDev->GetState(), c.State);
    EXPECT_EQ(f.dbeCodigo->GetEnabled(), c.Codigo);
    EXPECT_EQ(f.tshFormulario->GetEnabled(), c.Formulario);
    EXPECT_EQ(f.tshFolhaDados->GetEnabled(), c.FolhaDados);
    // Comparing two booleans checks both directions: the form page is in front when the row says
    // so, and is not when it says otherwise.
    EXPECT_EQ(f.pgcPadrao->GetActivePage() == f.tshFormulario, c.FormShown);
    // The extra command is off in all five rows, so it is checked here and has no column in the
    // table.
    EXPECT_FALSE(f.ctlComandoExtra->GetEnabled());
    EXPECT_FALSE(f.mniComandoExtra->GetEnabled());
}

// Call it before the screen opens: the list is loaded on opening, and a record inserted later
// would not be in it.
void WithRecord(ScreenHarness& h)
{
    h.InsertMotivo(Motivo(QStringLiteral("0000000010"), QStringLiteral("Avaria")));
}

INSTANTIATE_TEST_SUITE_P(
    States, StateTableTest,
    ::testing::Values(
        TStateCase{"inactive",
                   [](ScreenTest& fx, ScreenHarness& h) {
                       // Stopping the server before the screen opens makes the first load fail,
                       // which leaves the dataset inactive. The wait for a message below marks the
                       // moment when that failure has been reported.
                       h.StopServer();
                       fx.Open(false);
                       WaitUntil([&h] { return !h.Messages().empty(); });
                   },
                   dsInactive, false, false, false, false},
        TStateCase{"browse_empty", [](ScreenTest& fx, ScreenHarness&) { fx.Open(); },
                   dsBrowse, false, false, true, false},
        TStateCase{"browse_records",
                   [](ScreenTest& fx, ScreenHarness& h) {
                       // The only difference from the empty case is this record, and it is what
                       // enables the form tab while browsing.
                       WithRecord(h);
                       fx.Open();
                   },
                   dsBrowse, false, true, true, false},
        TStateCase{"edit",
                   [](ScreenTest& fx, ScreenHarness& h) {
                       WithRecord(h);
                       fx.Open();
                       fx.Alterar();
                   },
                   dsEdit, false, true, false, true},
        TStateCase{"insert",
                   [](ScreenTest& fx, ScreenHarness&) {
                       fx.Open();
                       fx.Incluir();
                   },
                   dsInsert, true, true, false, true}),
    [](const ::testing::TestParamInfo<TStateCase>& p) { return std::string(p.param.Name); });

using StateTest = ScreenTest;

TEST_F(StateTest, InsertShowsFormTabWithCodeFocused)
{
    Open();
    Incluir();
    EXPECT_EQ(frmMotivoDev->pgcPadrao->GetActivePage(), frmMotivoDev->tshFormulario);
    EXPECT_TRUE(frmMotivoDev->dbeCodigo->GetEnabled());
    EXPECT_EQ(FocusName(), NameOf(frmMotivoDev->dbeCodigo));
    EXPECT_EQ(FieldText("IDSENHAAUTDEV"), QStringLiteral("N"));
    EXPECT_EQ(FieldText("IDGERAOCORATE"), QStringLiteral("N"));
    EXPECT_EQ(FieldText("IDGERAPEDOL"), QStringLiteral("N"));
    for (const char* f : {"CDMOTIVODEV", "NMMOTIVODEV", "CDLOTEENVPEDPRI", "CDLOTEENVPEDSEG", "DSHORALIMPRI",
                          "DSHORALIMSEG", "NMLOTENVITOLPRI", "NMLOTENVITOLSEG"})
        EXPECT_TRUE(FieldNull(f)) << f;
}

TEST_F(StateTest, EditCommandFocusesDescription)
{
    WithRecord(H);
    Open();
    Alterar();
    EXPECT_EQ(State(), dsEdit);
    EXPECT_EQ(frmMotivoDev->pgcPadrao->GetActivePage(), frmMotivoDev->tshFormulario);
    EXPECT_FALSE(frmMotivoDev->dbeCodigo->GetEnabled());
    // The code edit is disabled while an existing record is edited, so the focus starts at the
    // description.
    EXPECT_EQ(FocusName(), NameOf(frmMotivoDev->dbeDescricao));
}

TEST_F(StateTest, SaveOrCancelEnablesListTabAndLeavesFormShown)
{
    WithRecord(H);
    Open();
    Alterar();
    Cancelar();
    EXPECT_EQ(State(), dsBrowse);
    EXPECT_TRUE(frmMotivoDev->tshFolhaDados->GetEnabled());
    // Leaving the edit unlocks the list tab but does not turn the page: the user stays on the form
    // until choosing to go back.
    EXPECT_EQ(frmMotivoDev->pgcPadrao->GetActivePage(), frmMotivoDev->tshFormulario);
}

TEST_F(StateTest, CancelInsertIntoEmptyListDisablesFormTabWithoutSwitching)
{
    Open();
    Incluir();
    Cancelar();
    EXPECT_EQ(State(), dsBrowse);
    EXPECT_FALSE(frmMotivoDev->tshFormulario->GetEnabled());
    EXPECT_TRUE(frmMotivoDev->tshFolhaDados->GetEnabled());
    // With no record left the form tab is disabled, yet it remains the active page. Enabled and
    // active are separate properties here, and code that takes one for the other would break this
    // case.
    EXPECT_EQ(frmMotivoDev->pgcPadrao->GetActivePage(), frmMotivoDev->tshFormulario);
}

TEST_F(StateTest, PrintOpensReportInEveryState)
{
    WithRecord(H);
    Open();
    int reports = 0;
    ModalHook = [&](TForm* form) { reports += dynamic_cast<TfrmRelMotivoDev*>(form) ? 1 : 0; };
    // The steps build on each other and must match states[] by index. The first does nothing
    // because opening already browses, and the last cancels the edit before it inserts.
    const std::function<void()> reach[] = {[] {}, [this] { Alterar(); }, [this] { Cancelar(); Incluir(); }};
    const TDataSetState states[] = {dsBrowse, dsEdit, dsInsert};
    for (int i = 0; i < 3; ++i) {
        reach[i]();
        ASSERT_EQ(State(), states[i]);
        Press(frmMotivoDev->sbtImprimir);
        // The counter runs on through the loop, so exactly one report per press gives 1, 2 and 3.
        EXPECT_EQ(reports, i + 1) << "state " << states[i];
        EXPECT_EQ(State(), states[i]) << "printing leaves the record alone";
        // Waits until the flag has dropped before the next state is set up, so that each press
        // starts with it clear.
        WaitUntil([] { return !boIdCriado; });
    }
}

} // namespace
} // namespace screentest
