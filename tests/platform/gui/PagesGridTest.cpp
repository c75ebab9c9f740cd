// Tab sheets' enabled state; the grid over a large dataset following RecNo.
#include "GuiTestSupport.h"
#include "platform/controls/PageControl.h"
#include "platform/core/Library.h"
#include "platform/dbctrls/DBGrid.h"
#include <QHeaderView>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

namespace {

class Pages : public TGuiFixture {
protected:
    // The order of creation fixes the tab indexes that the tests use: List is 0 and is the page
    // shown at first, Sheet is 1. Each edit is parented to its own sheet, so its usability follows
    // that sheet.
    void SetUp() override
    {
        TGuiFixture::SetUp();
        Pgc = new TCustomPageControl(Form);
        Pgc->SetParent(Form);
        Pgc->SetBounds(5, 5, 400, 200);
        List = new TTabSheet(Form);
        List->SetPageControl(Pgc);
        List->SetCaption(QStringLiteral("Lista"));
        Sheet = new TTabSheet(Form);
        Sheet->SetPageControl(Pgc);
        Sheet->SetCaption(QStringLiteral("Formulário"));
        ListEdit = new TDBEdit(Form);
        ListEdit->SetParent(List);
        SheetEdit = new TDBEdit(Form);
        SheetEdit->SetParent(Sheet);
        ShowForm();
    }

    // Clicks the real tab bar, so the choice goes through the user's path with its checks and
    // OnChange, unlike SetActivePage. The cast relies on the page control's widget being a
    // QTabWidget.
    void ClickTab(int index)
    {
        QTabBar* bar = static_cast<QTabWidget*>(Pgc->Widget())->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    TCustomPageControl* Pgc = nullptr;
    TTabSheet* List = nullptr;
    TTabSheet* Sheet = nullptr;
    TDBEdit* ListEdit = nullptr;
    TDBEdit* SheetEdit = nullptr;
};

TEST_F(Pages, DisabledSheetsTabCannotBeChosen)
{
    int changes = 0;
    Pgc->OnChange = [&](TObject*) { ++changes; };
    EXPECT_EQ(Pgc->GetActivePage(), List);

    Sheet->SetEnabled(false);
    ClickTab(1);
    EXPECT_EQ(Pgc->GetActivePage(), List);
    EXPECT_EQ(changes, 0);

    Sheet->SetEnabled(true);
    ClickTab(1);
    EXPECT_EQ(Pgc->GetActivePage(), Sheet);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Pgc->GetPage(1)->GetCaption(), QStringLiteral("Formulário"));
}

// The keys that change tabs step to the next tab that can be chosen, round the
// end, as the user's click does (OnChanging may refuse, OnChange runs).
TEST_F(Pages, SelectNextPageStepsOverDisabledTabsAndWraps)
{
    auto* third = new TTabSheet(Form);
    third->SetPageControl(Pgc);
    third->SetCaption(QStringLiteral("Outra"));
    int changes = 0;
    Pgc->OnChange = [&](TObject*) { ++changes; };

    EXPECT_TRUE(Pgc->SelectNextPage(true));
    EXPECT_EQ(Pgc->GetActivePage(), Sheet);
    EXPECT_TRUE(Pgc->SelectNextPage(true));
    // With three tabs, the steps go 0 to 1, 1 to 2 and 2 back to 0, and each one runs OnChange.
    EXPECT_TRUE(Pgc->SelectNextPage(true)); // from the last tab round to the first
    EXPECT_EQ(Pgc->GetActivePage(), List);
    EXPECT_EQ(changes, 3);

    Sheet->SetEnabled(false);
    EXPECT_TRUE(Pgc->SelectNextPage(true));
    EXPECT_EQ(Pgc->GetActivePage(), third);
    EXPECT_TRUE(Pgc->SelectNextPage(false)); // back over the disabled one
    EXPECT_EQ(Pgc->GetActivePage(), List);

    // A refusal from OnChanging makes the step return false and leaves the page as it was. The
    // handler is cleared afterwards so that the next false result can only come from the lack of
    // another enabled tab.
    Pgc->OnChanging = [](TObject*, bool& allow) { allow = false; };
    EXPECT_FALSE(Pgc->SelectNextPage(false));
    EXPECT_EQ(Pgc->GetActivePage(), List);
    Pgc->OnChanging = nullptr;
    third->SetEnabled(false);
    EXPECT_FALSE(Pgc->SelectNextPage(true)); // nothing else can be chosen
    EXPECT_EQ(Pgc->GetActivePage(), List);
    // Three steps round the tabs and two over the disabled one make five; the refused step and the
    // one with nowhere to go add nothing.
    EXPECT_EQ(changes, 5);
}

TEST_F(Pages, DisablingTheShownSheetKeepsItShownWithNothingUsable)
{
    Pgc->SetActivePage(Sheet);
    ASSERT_TRUE(SheetEdit->CanFocus());
    Sheet->SetEnabled(false);
    EXPECT_EQ(Pgc->GetActivePage(), Sheet);
    EXPECT_EQ(static_cast<QTabWidget*>(Pgc->Widget())->currentIndex(), 1);
    // CanFocus takes the parents into account, while GetEnabled reports the control's own flag, so
    // the two differ under a disabled sheet.
    EXPECT_FALSE(SheetEdit->CanFocus());
    EXPECT_TRUE(SheetEdit->GetEnabled()); // its own setting is untouched
    // Asking for the focus on an unusable control is allowed and simply has no effect.
    SheetEdit->SetFocus();
    EXPECT_FALSE(SheetEdit->Focused());

    Pgc->SetActivePage(List); // code may still switch pages
    EXPECT_EQ(Pgc->GetActivePage(), List);
}

// A sheet's enabled state as shown: its widget, its controls and its tab. A set
// to the state a sheet already has changes nothing on the screen; a changed one
// still applies, also while the page control itself is disabled.
TEST_F(Pages, EnabledSetsApplyOnlyWhatChanged)
{
    Pgc->SetActivePage(Sheet);
    QTabBar* bar = static_cast<QTabWidget*>(Pgc->Widget())->tabBar();
    auto expectShown = [&](bool enabled) {
        EXPECT_EQ(Sheet->GetEnabled(), enabled);
        // The sheet's own flag stands apart from the widget's state, which is also off whenever
        // the page control is disabled.
        EXPECT_EQ(Sheet->Widget()->isEnabled(), enabled && Pgc->Widget()->isEnabled());
        EXPECT_EQ(SheetEdit->CanFocus(), enabled && Pgc->Widget()->isEnabled());
        // Qt returns an invalid colour for a tab that was given none, so a valid one here means
        // the tab is drawn as disabled.
        EXPECT_EQ(bar->tabTextColor(1).isValid(), !enabled);
        EXPECT_EQ(Pgc->TabSelectable(1), enabled);
        EXPECT_EQ(bar->tabText(1), QStringLiteral("Formulário"));
    };
    // The sheet starts enabled, so the second and fourth sets repeat the state it already has, and
    // the other four change it.
    for (bool enabled : {false, false, true, true, false, true}) {
        SCOPED_TRACE(enabled);
        // This has to be read before the set below, which would make it true each time.
        const bool same = Sheet->GetEnabled() == enabled;
        // Pending paints and layout are worked off first, so that a difference between the two
        // images could only come from the set.
        Application->ProcessMessages();
        const QImage before = bar->grab().toImage();
        Sheet->SetEnabled(enabled);
        expectShown(enabled);
        if (same) {
            EXPECT_EQ(bar->grab().toImage(), before);
        }
    }

    // Sets made under a disabled page control have to be remembered: the sheet shows as disabled
    // after the first round and as enabled after the second, each time once the page control is
    // enabled again.
    Pgc->SetEnabled(false);
    Sheet->SetEnabled(true); // the same as it is: still enabled once its parent is
    Sheet->SetEnabled(false);
    Sheet->SetEnabled(false);
    Pgc->SetEnabled(true);
    expectShown(false);
    Pgc->SetEnabled(false);
    Sheet->SetEnabled(true);
    Pgc->SetEnabled(true);
    expectShown(true);
}

// A sheet behind the shown one follows its enabled sets as if it were shown: once it
// comes to the front (by the user's click or by code) its controls are usable, or
// not, and the focus that was on the page left behind moves onto it as before.
struct THiddenCase {
    const char* Name;
    // The list must not be empty, as the test takes its last entry as the expected state.
    std::vector<bool> Sets; // the sheet's enabled sets while the list is shown
    bool ByClick;
};

class PagesHidden : public Pages, public ::testing::WithParamInterface<THiddenCase> {};

TEST_P(PagesHidden, SheetBehindTakesItsLastStateWhenShown)
{
    const THiddenCase& c = GetParam();
    // Starting disabled makes the first true in a case a real change, while the lone false of
    // "StaysDisabled" is a repeated set.
    Sheet->SetEnabled(false);
    // The focus starts on the page about to be left, so the test can see whether it moves along.
    ListEdit->SetFocus();
    ASSERT_TRUE(ListEdit->Focused());
    for (bool enabled : c.Sets)
        Sheet->SetEnabled(enabled);
    const bool enabled = c.Sets.back();
    EXPECT_EQ(Sheet->GetEnabled(), enabled);
    EXPECT_EQ(Pgc->TabSelectable(1), enabled);
    EXPECT_EQ(static_cast<QTabWidget*>(Pgc->Widget())->tabBar()->tabTextColor(1).isValid(), !enabled);

    if (c.ByClick)
        ClickTab(1);
    else
        Pgc->SetActivePage(Sheet);
    // A click cannot open a disabled tab but code can. "EnabledTwiceThenDisabled" ends disabled
    // and is clicked, so the list stays in front; "StaysDisabled" is opened by code, so its sheet
    // is shown with an edit that cannot take the focus.
    const bool shown = enabled || !c.ByClick;
    EXPECT_EQ(Pgc->GetActivePage(), shown ? Sheet : List);
    EXPECT_EQ(Sheet->Widget()->isEnabled(), enabled);
    EXPECT_EQ(SheetEdit->CanFocus(), enabled && shown);
    if (!c.ByClick) {
        EXPECT_EQ(SheetEdit->Focused(), enabled) << "the focus follows the page to the front only onto usable controls";
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, PagesHidden,
                         ::testing::Values(THiddenCase{"Enabled", {true}, false},
                                           THiddenCase{"EnabledClicked", {true}, true},
                                           THiddenCase{"EnabledTwiceThenDisabled", {true, true, false}, true},
                                           THiddenCase{"DisabledThenEnabledAgain", {true, false, true}, false},
                                           THiddenCase{"StaysDisabled", {false}, false}),
                         [](const ::testing::TestParamInfo<THiddenCase>& p) { return std::string(p.param.Name); });

class Grid : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = new TForm(Application);
        Form->SetBounds(0, 0, 600, 400);
        Data = new TClientDataSet(Form);
        Data->SetData(LargePacket());
        Source = new TDataSource(Form);
        Source->SetDataSet(Data);
        Grid_ = new TDBGrid(Form);
        Grid_->SetParent(Form);
        Grid_->SetBounds(5, 5, 580, 300);
        Grid_->SetDataSource(Source);
        Form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form->Window()));
    }
    void TearDown() override { delete Form; }

    // The packet is built on first use and then shared by the tests of this fixture, so the 100000
    // rows are encoded once per run. It is const, and each test loads it into a dataset of its
    // own.
    static const Variant& LargePacket()
    {
        static const Variant packet = [] {
            std::vector<QStringList> rows;
            rows.reserve(kRows);
            for (int i = 0; i < kRows; ++i)
                rows.push_back({QStringLiteral("%1").arg(i + 1, 10, 10, QLatin1Char('0')),
                                QStringLiteral("Motivo %1").arg(i + 1)});
            return Packet({{"CDMOTIVODEV", 10}, {"NMMOTIVODEV", 150}}, rows);
        }();
        return packet;
    }

    QTableView* View() const { return static_cast<QTableView*>(Grid_->Widget()); }

    static constexpr int kRows = 100000;
    TForm* Form = nullptr;
    TClientDataSet* Data = nullptr;
    TDataSource* Source = nullptr;
    TDBGrid* Grid_ = nullptr;
};

TEST_F(Grid, ShowsAllRowsAndFollowsRecNoBothWays)
{
    EXPECT_EQ(Grid_->GetRowCount(), kRows);
    EXPECT_EQ(Grid_->GetCellText(kRows - 1, 1), QStringLiteral("Motivo 100000"));
    EXPECT_EQ(Grid_->GetSelectedRow(), 0);

    Data->SetRecNo(50000);
    // Record numbers count from 1 and grid rows from 0, so record 50000 is row 49999.
    EXPECT_EQ(Grid_->GetSelectedRow(), 49999);

    View()->setFocus();
    QTest::keyClick(View(), Qt::Key_Down);
    EXPECT_EQ(Data->GetRecNo(), 50001);

    // Going back to the first record scrolls the view up again, so that row 1 lies inside the
    // viewport and can be clicked.
    Data->First();
    const QRect second = View()->visualRect(View()->model()->index(1, 0));
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(Data->GetRecNo(), 2);
}

TEST_F(Grid, FollowsRowChangesOneByOne)
{
    Data->Last();
    Data->Append();
    Data->FieldByName(QStringLiteral("CDMOTIVODEV"))->SetAsString(QStringLiteral("9999999999"));
    // The appended record already has its row, with its text, before Post: it is row 100000,
    // behind the last loaded one at 99999.
    EXPECT_EQ(Grid_->GetRowCount(), kRows + 1);
    EXPECT_EQ(Grid_->GetCellText(kRows, 0), QStringLiteral("9999999999"));
    Data->Post();
    EXPECT_EQ(Grid_->GetSelectedRow(), kRows);
    Data->Delete();
    EXPECT_EQ(Grid_->GetRowCount(), kRows);
    EXPECT_EQ(Grid_->GetSelectedRow(), Data->GetRecNo() - 1);
}

TEST_F(Grid, RowsInsertedAboveTheViewsRowDoNotMoveTheDataSet)
{
    Data->SetRecNo(3);
    Data->Insert(); // before the current record: the view's row shifts under it
    EXPECT_EQ(Data->GetState(), dsInsert);
    // The new record takes the place of record 3, so the selection stays on row 2 while the old
    // record moves down to row 3.
    EXPECT_EQ(Grid_->GetSelectedRow(), 2);
    Data->Cancel();
    // Cancelling leaves no trace of the insert in the change log, and the row count is back to the
    // loaded one.
    EXPECT_EQ(Data->GetChangeCount(), 0);
    EXPECT_EQ(Grid_->GetRowCount(), kRows);
    EXPECT_EQ(Grid_->GetSelectedRow(), Data->GetRecNo() - 1);
}

TEST_F(Grid, ColumnsFromFieldsOrAsDesigned)
{
    Data->FieldByName(QStringLiteral("NMMOTIVODEV"))->SetDisplayLabel(QStringLiteral("Motivo"));
    // The titles are checked only after the layout is rebuilt, as the label was changed on the
    // field and not on the grid.
    Grid_->LayoutChanged();
    EXPECT_EQ(Grid_->GetVisibleColumnCount(), 2);
    EXPECT_EQ(Grid_->GetVisibleColumnTitle(1), QStringLiteral("Motivo"));
    const int avg = QFontMetrics(View()->font()).averageCharWidth();
    // Without a designed width, a column is as wide as its field's size in average characters,
    // plus 4 pixels: with an average of 7, the 10 characters give 74.
    EXPECT_EQ(Grid_->GetVisibleColumnWidth(0), 10 * avg + 4);

    // The first designed column replaces the ones derived from the fields, so the count falls from
    // 2 to 1. Column indexes then go by the designed columns, and title and width come from them
    // exactly as set.
    TColumn* code = Grid_->GetColumns().Add();
    code->SetFieldName(QStringLiteral("CDMOTIVODEV"));
    code->GetTitle().SetCaption(QStringLiteral("Código"));
    code->SetWidth(105);
    EXPECT_EQ(Grid_->GetVisibleColumnCount(), 1);
    EXPECT_EQ(View()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Código"));
    EXPECT_EQ(View()->horizontalHeader()->sectionSize(0), 105);
    EXPECT_EQ(Grid_->GetCellText(0, 0), QStringLiteral("0000000001"));
}

TEST(ModuleLibrary, LoadsAndResolvesPlainNames)
{
    TLibrary lib;
    EXPECT_THROW(lib.Load(QStringLiteral("/nonexistent/libnada.so")), Exception);
    // The same object can load after a failed attempt. The name is that of the GNU C library on
    // Linux, found by the system's own search since it has no path.
    lib.Load(QStringLiteral("libc.so.6"));
    EXPECT_NE(lib.Resolve("strlen"), nullptr);
    // Resolve reports an unknown name with null, while ResolveProc throws, so only callers of
    // Resolve need to check the result.
    EXPECT_EQ(lib.Resolve("no_such_entry_here"), nullptr);
    EXPECT_THROW(lib.ResolveProc("no_such_entry_here"), Exception);
    // Only the name is built here: the directory, a slash, then "lib" and ".so" around the
    // module's name, whose letter case is kept.
    EXPECT_EQ(TLibrary::ModuleFileName(QStringLiteral("/opt/bin"), QStringLiteral("pkg_Qvr73000")),
              QStringLiteral("/opt/bin/libpkg_Qvr73000.so"));
}

} // namespace
