// The maintenance screen as the user sees and walks it: places, captions, looks,
// tab order, the search buttons, and how tabs and commands follow the dataset.
#include "ScreenFixture.h"

#include "platform/dbctrls/DBGrid.h"

#include <map>
#include <vector>

namespace screentest {
namespace {

using Ctl = std::function<TControl*(TfrmMotivoDev&)>;
// Expands to two initialisers, the getter and the member's name as text, so one CTL(x) fills the
// first two fields of a table row: Get, then Name. Rows that use it must declare those two fields
// first and in that order. The getter returns the base TControl*, which lets labels, panels and
// edits share one table.
#define CTL(member) Ctl([](TfrmMotivoDev& f) -> TControl* { return f.member; }), #member

// Each test here starts with the screen already open and browsing one record. The state tests
// further down use ScreenTest itself instead, because they must choose what is on the server
// before the screen opens.
class LayoutTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // The record goes in before Open(), so the form tab is enabled and Alterar() has something
        // to edit. With an empty list the form tab would be disabled, as the browse_empty case
        // shows.
        H.InsertMotivo(Motivo(QStringLiteral("0000000010"), QStringLiteral("Avaria na entrega")));
        H.RefreshLocalCache();
        Open();
    }
    // Reads the global pointer at each call, so it is valid only while the form exists, which
    // SetUp's Open() sees to.
    TfrmMotivoDev& F() { return *frmMotivoDev; }
};

TEST_F(LayoutTest, WindowAndInheritedComponents)
{
    EXPECT_EQ(F().GetCaption(), QStringLiteral("Motivo de Devolução de Transferência de Operador Logístico"));
    EXPECT_EQ(F().GetFormStyle(), fsMDIChild);
    EXPECT_EQ(F().lblCodTela->GetCaption(), QStringLiteral("QVR73000"));
    EXPECT_EQ(F().dtsPadrao->GetDataSet(), F().cdsMotivoDev);
    EXPECT_EQ(F().dbtNome->GetDataField(), QStringLiteral("NMMOTIVODEV"));
    // The caption is the description inserted in SetUp, so this proves that the text follows the
    // current record and not merely that the field name is set.
    EXPECT_EQ(F().dbtNome->GetCaption(), QStringLiteral("Avaria na entrega"));
    EXPECT_EQ(F().pgcPadrao->GetActivePage(), F().tshFolhaDados);
    EXPECT_EQ(FocusName(), NameOf(F().dbgPadrao)) << "the screen opens with the focus in the grid";

    TDBGridColumns& cols = F().dbgPadrao->GetColumns();
    // An ASSERT, since both columns are indexed below and a missing one must stop the test first.
    ASSERT_EQ(cols.Count(), 2);
    EXPECT_EQ(cols[0]->GetFieldName(), QStringLiteral("CDMOTIVODEV"));
    EXPECT_EQ(F().dbgPadrao->GetVisibleColumnTitle(0), QStringLiteral("Código"));
    EXPECT_EQ(cols[0]->GetWidth(), 105);
    EXPECT_EQ(cols[1]->GetFieldName(), QStringLiteral("NMMOTIVODEV"));
    EXPECT_EQ(F().dbgPadrao->GetVisibleColumnTitle(1), QStringLiteral("Motivo"));
    // The second column is held to the width the grid computes for its field, while the first has
    // a fixed 105.
    EXPECT_EQ(F().dbgPadrao->GetVisibleColumnWidth(1), F().dbgPadrao->DefaultColumnWidth(F().cdsMotivoDevNMMOTIVODEV));
}

// Every control of the screen, the base screen's and the module's alike.
void AllControls(TWinControl* parent, std::vector<TControl*>& out)
{
    // Depth first, a parent before its children. The starting parent is not added itself, which
    // AnchorsAsDesigned relies on, and out is appended to without being cleared, so callers pass
    // an empty vector.
    for (int i = 0; i < parent->GetControlCount(); ++i) {
        TControl* c = parent->GetControl(i);
        out.push_back(c);
        // Only a TWinControl can hold other controls; for anything else the cast gives null and
        // the walk goes no deeper.
        if (auto* w = dynamic_cast<TWinControl*>(c))
            AllControls(w, out);
    }
}

// Where a control's widget lies in its parent's client area, as drawn (a label
// as wide as its caption needs).
QRect Drawn(const TControl* c)
{
    // geometry() is relative to the parent widget, so two of these rectangles may be compared only
    // when the controls share a parent.
    return c->Widget()->geometry();
}

// Inside its parent and clear of its siblings: every control shown, on the list
// tab and then on the form tab (the hidden page's controls are not laid out).
void ExpectInsideAndApart(TfrmMotivoDev& f, const char* tab)
{
    // The function runs once per tab, and the trace tells in a failure which run it came from.
    SCOPED_TRACE(tab);
    std::vector<TControl*> controls;
    AllControls(&f, controls);
    // Guards against a walk that finds little or nothing, in which case the loops below would pass
    // without checking anything.
    ASSERT_GT(controls.size(), 30u);
    // Grouped by parent because rectangles from different parents are in different coordinates.
    std::map<const TWinControl*, std::vector<const TControl*>> siblings;
    int checked = 0;
    for (const TControl* c : controls) {
        // isVisible() is false when any ancestor is hidden, so controls on the page not shown are
        // skipped even if their own visible flag is set.
        if (!c->GetParent() || !c->Widget()->isVisible())
            continue;
        ++checked;
        siblings[c->GetParent()].push_back(c);
        // Taken from the widget's own Qt parent, the one geometry() is measured against; its
        // rect() starts at 0,0.
        const QRect area = c->Widget()->parentWidget()->rect();
        // A copy, so that the allowance below affects only the containment check. With a top of
        // -1, setTop moves the upper edge to 0 and leaves the bottom where it is. The overlap
        // check calls Drawn() again and sees the real rectangle.
        QRect drawn = Drawn(c);
        // The form's group box is designed one pixel above its scroll box (Top -1),
        // its top frame line tucked under the box's edge.
        if (c == f.grbFormulario)
            drawn.setTop(drawn.top() + 1);
        EXPECT_TRUE(area.contains(drawn))
            << NameOf(c) << " at " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
            << " outside its parent's " << area.width() << "x" << area.height();
    }
    EXPECT_GT(checked, 10);
    // Each pair of siblings is compared once, as j starts after i. Controls that merely touch
    // pass: one at x 10 with width 20 covers pixels 10 to 29, and a neighbour starting at 30 does
    // not intersect it.
    for (const auto& [parent, children] : siblings)
        for (std::size_t i = 0; i < children.size(); ++i)
            for (std::size_t j = i + 1; j < children.size(); ++j)
                EXPECT_FALSE(Drawn(children[i]).intersects(Drawn(children[j])))
                    << NameOf(children[i]) << " overlaps " << NameOf(children[j]);
}

// What the design fixes, checked as properties instead of copied coordinates.
TEST_F(LayoutTest, ControlsLieInsideTheirParentsAndSiblingsDoNotOverlap)
{
    ASSERT_EQ(F().pgcPadrao->GetActivePage(), F().tshFolhaDados);
    ExpectInsideAndApart(F(), "list tab");
    // Editing brings up the form tab, whose controls the first run skipped as not visible.
    Alterar();
    ASSERT_EQ(F().pgcPadrao->GetActivePage(), F().tshFormulario);
    ExpectInsideAndApart(F(), "form tab");
    // The check above takes whatever parent each control has, so the nesting itself is pinned
    // here: scroll box, group box, lots' box, edit.
    EXPECT_EQ(F().grbFormulario->GetParent(), F().scbFormulario);
    EXPECT_EQ(F().grbLote->GetParent(), F().grbFormulario);
    EXPECT_EQ(F().dbeLotePedPri->GetParent(), F().grbLote);
}

// Anchors: the base screen's frame grows with the window (WindowTest shows it
// doing so); every control of the module's form keeps its place at the top left.
TEST_F(LayoutTest, AnchorsAsDesigned)
{
    const struct {
        Ctl Get;
        const char* Name;
        TAnchors Anchors;
    } frame[] = {
        {CTL(panMenu), akLeft | akTop | akRight},
        {CTL(lblCodTela), akTop | akRight},
        {CTL(pgcPadrao), akLeft | akTop | akRight | akBottom},
        {CTL(panDbgPadrao), akLeft | akTop | akRight | akBottom},
        {CTL(scbFolhaDados), akLeft | akTop | akRight | akBottom},
        {CTL(dbgPadrao), akLeft | akTop | akRight | akBottom},
        {CTL(panFormulario), akLeft | akTop | akRight | akBottom},
        {CTL(scbFormulario), akLeft | akTop | akRight | akBottom},
        {CTL(panNavigator), akLeft | akRight | akBottom},
        {CTL(dbnPadrao), akTop | akRight},
    };
    // Here f is a row of the table; the form is F().
    for (const auto& f : frame)
        EXPECT_EQ(f.Get(F())->GetAnchors(), f.Anchors) << f.Name;
    std::vector<TControl*> form;
    // The walk leaves out scbFormulario itself. That matters, since the table above expects it
    // anchored on all four sides and it would fail the top-left check below.
    AllControls(F().scbFormulario, form);
    ASSERT_GT(form.size(), 20u);
    for (const TControl* c : form) {
        EXPECT_EQ(c->GetAnchors(), akLeft | akTop) << NameOf(c);
        // Anchors alone would not prove that a control stays put, because an aligned control is
        // placed by its parent.
        EXPECT_EQ(c->GetAlign(), alNone) << NameOf(c);
    }
}

// In each container of the module's form, the controls that take the focus come
// in reading order: top to bottom, and left to right along a row. (The base
// screen's frame puts the list before the tool bar on purpose: the screen opens
// with the focus in the list.)
TEST_F(LayoutTest, TabOrderOfTheFormFollowsReadingOrder)
{
    std::vector<TControl*> controls;
    AllControls(F().scbFormulario, controls);
    int containers = 0;
    for (TControl* c : controls) {
        auto* parent = dynamic_cast<TWinControl*>(c);
        if (!parent)
            continue;
        std::vector<const TWinControl*> order;
        // Keeps the tab list's order but drops what Tab would pass over: hidden, disabled or
        // without a tab stop. The lot name edits, being disabled, are therefore not judged.
        for (const TWinControl* w : parent->TabList())
            if (w->GetVisible() && w->GetEnabled() && w->GetTabStop())
                order.push_back(w);
        // A container with a single stop has no order to check and is not counted.
        containers += order.size() > 1 ? 1 : 0;
        for (std::size_t i = 1; i < order.size(); ++i) {
            const QRect a = Drawn(order[i - 1]);
            const QRect b = Drawn(order[i]);
            // Two controls are on one row when their vertical spans overlap, so small offsets do
            // not matter. With a from y 10 to 30 and b from 12 to 32, both tests hold and the left
            // edges decide. With b starting at 40, 40 <= 30 fails and the tops decide.
            const bool sameRow = b.top() <= a.bottom() && a.top() <= b.bottom();
            EXPECT_TRUE(sameRow ? a.left() < b.left() : a.top() < b.top())
                << NameOf(order[i]) << " comes after " << NameOf(order[i - 1]) << " in " << NameOf(parent);
        }
    }
    // An exact count, so the loop cannot pass by finding no order to check. A new box with two or
    // more tab stops on the form means changing this number.
    EXPECT_EQ(containers, 2) << "the form and its lots' box";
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
        // Stays empty if the control is neither a label nor a check box, so a wrong row in the
        // table fails by name in the comparison below.
        String caption;
        if (auto* l = dynamic_cast<TLabel*>(c))
            caption = l->GetCaption();
        else if (auto* b = dynamic_cast<TDBCheckBox*>(c))
            caption = b->GetCaption();
        // The expected captions are plain char strings with accents, hence fromUtf8. The field
        // names further down are ASCII, and fromLatin1 is enough for them.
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
        {CTL(dbeCodigo), clInfoBk},
        {CTL(dbeDescricao), clInfoBk},
        {CTL(dbeDescLotePedPri), clBtnFace},
        {CTL(dbeDescLotePedSeg), clBtnFace},
    };
    for (const auto& c : colours)
        EXPECT_EQ(c.Get(F())->GetColor(), c.Color) << c.Name;
    for (TControl* plain :
         std::initializer_list<TControl*>{F().dbeLotePedPri, F().dbeHoraLiPri, F().dbeLotePedSeg, F().dbeHoraLiSeg})
        EXPECT_NE(plain->GetColor(), clInfoBk);

    // Fields, masks and check values of the bindings.
    const struct {
        TDBEdit* Edit;
        const char* Field;
    } edits[] = {
        {F().dbeCodigo, "CDMOTIVODEV"},
        {F().dbeDescricao, "NMMOTIVODEV"},
        {F().dbeLotePedPri, "CDLOTEENVPEDPRI"},
        {F().dbeDescLotePedPri, "NMLOTENVITOLPRI"},
        {F().dbeHoraLiPri, "DSHORALIMPRI"},
        {F().dbeLotePedSeg, "CDLOTEENVPEDSEG"},
        {F().dbeDescLotePedSeg, "NMLOTENVITOLSEG"},
        {F().dbeHoraLiSeg, "DSHORALIMSEG"},
    };
    for (const auto& e : edits) {
        EXPECT_EQ(e.Edit->GetDataSource(), F().dtsPadrao) << e.Field;
        EXPECT_EQ(e.Edit->GetDataField(), QString::fromLatin1(e.Field));
    }
    // In a mask of this form the middle 0 keeps the literal colon out of the field: 08:30 on the
    // screen is 0830 in the record.
    EXPECT_EQ(F().dbeHoraLiPri->GetEditMask().DesignMask(), QStringLiteral("99:99;0; "));
    for (TDBCheckBox* b : {F().dcbExigeSenha, F().dcbGeraOcor, F().dcbGeraPedido}) {
        // These are the values stored in the field. A new record starts with N in its three flags,
        // so its boxes show unchecked.
        EXPECT_EQ(b->GetValueChecked(), QStringLiteral("S"));
        EXPECT_EQ(b->GetValueUnchecked(), QStringLiteral("N"));
    }
}

TEST_F(LayoutTest, TabWalksTheFormInDesignOrder)
{
    // Inserting is what enables the code edit, so only then can the walk start from it.
    Incluir();
    ASSERT_EQ(FocusName(), NameOf(F().dbeCodigo));
    TypeText(F().dbeCodigo, QStringLiteral("77"));
    // The stops after the code edit. The lot name edits and the search buttons are not among them,
    // so landing on one is a failure.
    const TControl* expected[] = {F().dbeDescricao,  F().dcbExigeSenha, F().dcbGeraOcor,   F().dcbGeraPedido,
                                  F().dbeLotePedPri, F().dbeHoraLiPri,  F().dbeLotePedSeg, F().dbeHoraLiSeg};
    // One Tab per stop, with no return to a known place in between. If a stop is skipped, the
    // later ones fail as well, so the first failure is the one to read.
    for (const TControl* next : expected) {
        PressTab();
        Pump();
        EXPECT_EQ(FocusName(), NameOf(next)) << next->GetName().toStdString();
    }
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
}

TEST_F(LayoutTest, LotNameEditsNeverTakeTheFocus)
{
    // Brings up the form tab, so that a refused focus is due to the edits themselves and not to a
    // hidden page.
    Alterar();
    for (TDBEdit* name : {F().dbeDescLotePedPri, F().dbeDescLotePedSeg}) {
        EXPECT_FALSE(name->GetEnabled());
        EXPECT_FALSE(name->CanFocus());
        // Beyond the flags, the edits are tried as a user would: a click must not move the focus
        // there, and typed keys must not reach the field.
        ClickOn(name);
        Pump();
        EXPECT_NE(FocusName(), NameOf(name));
        TypeText(name, QStringLiteral("123"));
    }
    // Null and blank both count as untouched; a value of 123 would fail.
    EXPECT_TRUE(FieldNull("NMLOTENVITOLPRI") || FieldText("NMLOTENVITOLPRI").trimmed().isEmpty());
}

TEST_F(LayoutTest, SearchButtonsTitlesAndEmptyListTexts)
{
    EXPECT_EQ(F().btpLotePedPri->GetTitle(), QStringLiteral("Lote de Envio de Pedidos do OL"));
    // The double space is part of the expected text, here and in the message checked below.
    EXPECT_EQ(F().btpLotePedPri->GetEmptyError(), QStringLiteral("Não  há lote cadastrado."));
    EXPECT_EQ(F().btpLotePedSeg->GetTitle(), QStringLiteral("Pesquisa"));
    EXPECT_EQ(F().btpLotePedSeg->GetEmptyError(), QStringLiteral("Nenhum registro encontrado."));
    for (TBtnPesquisa* b : {F().btpLotePedPri, F().btpLotePedSeg}) {
        EXPECT_EQ(b->GetHint(), QStringLiteral("Pesquisar"));
        EXPECT_FALSE(b->GetParentShowHint());
        // Both buttons search through the same data source; what sets them apart is the edit each
        // is associated with, checked after the loop.
        EXPECT_EQ(b->GetDataSource(), F().dtsLotePed);
        EXPECT_EQ(b->GetNumGlyphs(), 2);
        // Two glyphs side by side in a bitmap 32 wide make each picture 16 by 16.
        EXPECT_EQ(b->GetGlyph().GetWidth(), 32);
        EXPECT_EQ(b->GetGlyph().GetHeight(), 16);
    }
    EXPECT_EQ(F().btpLotePedPri->GetAssociate(), F().dbeLotePedPri);
    EXPECT_EQ(F().btpLotePedSeg->GetAssociate(), F().dbeLotePedSeg);

    // What the user sees when the server has no lot at all.
    H.ExecServerSql(QStringLiteral("DELETE FROM LOTENVITOL"));
    Alterar();
    String listTitle;
    // Receives each modal form shown and notes its caption. It captures by reference, so the later
    // presses overwrite the same listTitle.
    ModalHook = [&](TForm* form) { listTitle = form->GetCaption(); };
    Press(F().btpLotePedPri);
    Press(F().btpLotePedSeg);
    const QStringList shown = H.MessageTexts();
    // Must hold before the messages are indexed. They come in the order of the presses, so the
    // first belongs to btpLotePedPri.
    ASSERT_EQ(shown.size(), 2);
    // The button's own text comes first, then a blank line and further advice, so only the start
    // is compared here.
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Não  há lote cadastrado.\n\n"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("Nenhum registro encontrado.\n\n")));
    EXPECT_TRUE(shown[0].contains(QStringLiteral("avise o responsável pelo servidor")));
    EXPECT_EQ(ModalCount, 0) << "an empty list opens no window";

    // The same edit is still open and the screen is not reopened, so the next press has to find
    // the lot just inserted.
    H.ExecServerSql(QStringLiteral("INSERT INTO LOTENVITOL VALUES ('0000000001', 'Lote manhã')"));
    Press(F().btpLotePedPri);
    EXPECT_EQ(listTitle, QStringLiteral("Lote de Envio de Pedidos do OL"));
    Press(F().btpLotePedSeg);
    EXPECT_EQ(listTitle, QStringLiteral("Pesquisa"));
}

// ---- State of the dataset → tabs, code edit, extra command ----

struct TStateCase {
    const char* Name;
    // A function and not a member, so it receives the fixture and the harness it works with. It
    // must open the screen itself, as the fixture does not.
    std::function<void(ScreenTest&, ScreenHarness&)> Arrange; // reaches the state
    TDataSetState State;
    // Whether the code edit, the form tab and the list tab are enabled. The rows are filled by
    // position, FormShown last: false, true, false, true for the edit case means code locked, form
    // tab on, list tab off, form shown.
    bool Codigo, Formulario, FolhaDados;
    bool FormShown; // the form tab is the page shown
};
// GoogleTest finds this overload by the argument's type and uses it to print the case; otherwise
// it would dump the struct's bytes.
void PrintTo(const TStateCase& c, std::ostream* os)
{
    *os << c.Name;
}

class StateTableTest : public ScreenTest, public ::testing::WithParamInterface<TStateCase> {};

TEST_P(StateTableTest, TabsCodeEditAndExtraCommandFollowTheState)
{
    const TStateCase& c = GetParam();
    c.Arrange(*this, H);
    // Taken only after Arrange has run, since that is what opens the form.
    TfrmMotivoDev& f = *frmMotivoDev;
    // If the state was not reached, the expectations below would be about another one, so the test
    // stops here.
    ASSERT_EQ(f.cdsMotivoDev->GetState(), c.State);
    EXPECT_EQ(f.dbeCodigo->GetEnabled(), c.Codigo);
    EXPECT_EQ(f.tshFormulario->GetEnabled(), c.Formulario);
    EXPECT_EQ(f.tshFolhaDados->GetEnabled(), c.FolhaDados);
    // Compared with a bool, so the cases where the form must not be shown are checked as well.
    EXPECT_EQ(f.pgcPadrao->GetActivePage() == f.tshFormulario, c.FormShown);
    // The same in all five states, so it is no column of the table.
    EXPECT_FALSE(f.ctlComandoExtra->GetEnabled());
    EXPECT_FALSE(f.mniComandoExtra->GetEnabled());
}

// Call it before Open(), as every caller here does, so that the record is in the list when the
// screen opens.
void WithRecord(ScreenHarness& h)
{
    h.InsertMotivo(Motivo(QStringLiteral("0000000010"), QStringLiteral("Avaria")));
}

// The function at the end turns Name into the suffix of the test's name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, StateTableTest,
                         ::testing::Values(TStateCase{"inactive",
                                                      [](ScreenTest& fx, ScreenHarness& h) {
                                                          // Stopped before the screen opens, so the dataset
                                                          // never becomes active. The wait below lets the
                                                          // failure be reported before the state is read.
                                                          h.StopServer();
                                                          fx.Open(false);
                                                          WaitUntil([&h] { return !h.Messages().empty(); });
                                                      },
                                                      dsInactive, false, false, false, false},
                                           TStateCase{"browse_empty", [](ScreenTest& fx, ScreenHarness&) { fx.Open(); },
                                                      dsBrowse, false, false, true, false},
                                           TStateCase{"browse_records",
                                                      [](ScreenTest& fx, ScreenHarness& h) {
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
                                                          // No record is needed to insert. Starting from the
                                                          // empty list also shows the form tab going from
                                                          // disabled, as in browse_empty, to enabled.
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
    // The three flags start with N and the fields listed below start null, so a default added to
    // one of those fails here by name.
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
    // The code is locked while editing, so the focus goes to the description instead.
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
    // Leaving the edit enables the list tab but does not go back to it; the user stays on the
    // form.
    EXPECT_EQ(frmMotivoDev->pgcPadrao->GetActivePage(), frmMotivoDev->tshFormulario);
}

TEST_F(StateTest, CancelInsertIntoEmptyListDisablesFormTabWithoutSwitching)
{
    Open();
    Incluir();
    Cancelar();
    EXPECT_EQ(State(), dsBrowse);
    // With the insert cancelled there is again no record to show, so the form tab is disabled
    // although it remains the active page.
    EXPECT_FALSE(frmMotivoDev->tshFormulario->GetEnabled());
    EXPECT_TRUE(frmMotivoDev->tshFolhaDados->GetEnabled());
    EXPECT_EQ(frmMotivoDev->pgcPadrao->GetActivePage(), frmMotivoDev->tshFormulario);
}

TEST_F(StateTest, PrintOpensReportInEveryState)
{
    WithRecord(H);
    Open();
    int reports = 0;
    // The cast counts only the report's form, so another modal window would not be taken for a
    // report.
    ModalHook = [&](TForm* form) { reports += dynamic_cast<TfrmRelMotivoDev*>(form) ? 1 : 0; };
    // Each step starts from where the one before ended, so the order must match states. The last
    // has to cancel the edit before it can insert.
    const std::function<void()> reach[] = {[] {}, [this] { Alterar(); },
                                           [this] {
                                               Cancelar();
                                               Incluir();
                                           }};
    const TDataSetState states[] = {dsBrowse, dsEdit, dsInsert};
    for (int i = 0; i < 3; ++i) {
        reach[i]();
        ASSERT_EQ(State(), states[i]);
        Press(frmMotivoDev->sbtImprimir);
        // The count runs on over the three rounds, so each press must open exactly one report: 1,
        // 2, then 3.
        EXPECT_EQ(reports, i + 1) << "state " << states[i];
        EXPECT_EQ(State(), states[i]) << "printing leaves the record alone";
        // The flag has to drop before the next round moves the dataset and prints again.
        WaitUntil([] { return !boIdCriado; });
    }
}

} // namespace
} // namespace screentest
