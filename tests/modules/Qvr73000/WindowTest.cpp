// The maintenance screen behaves like a window: the menu brings it back when it
// is minimised, the list and the navigator follow its size while the form keeps
// its design, and the grid shows scroll bars only when its rows or columns do not
// fit, with the thumb where the current row is.
#include "ScreenFixture.h"

#include <QMdiSubWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>

namespace screentest {
namespace {

// FAdded counts the reasons inserted so far in the current test. googletest builds a new fixture
// object for each test, so the count starts again at zero.
class WindowTest : public ScreenTest {
protected:
    // Numbers the new reasons on from those already inserted, so a test may call this more than
    // once without repeating a code: after AddReasons(4), AddReasons(60) inserts 5 to 64. Codes
    // are padded with zeros to ten digits, 5 becoming 0000000005. FAdded may only grow after the
    // loop, since the loop's bounds read it.
    void AddReasons(int count)
    {
        for (int i = FAdded + 1; i <= FAdded + count; ++i)
            H.InsertMotivo(
                Motivo(QStringLiteral("%1").arg(i, 10, 10, QLatin1Char('0')), QStringLiteral("Motivo %1").arg(i)));
        FAdded += count;
        H.RefreshLocalCache();
    }
    // Geometry is relative to the parent widget, so rectangles of controls with different parents
    // can't be compared directly.
    static QRect Place(TControl* c) { return c->Widget()->geometry(); }
    // The cast is unchecked: it holds only while the grid control is built on a QTableView.
    static QTableView* Grid(TfrmMotivoDev* f) { return static_cast<QTableView*>(f->dbgPadrao->Widget()); }
    static QScrollArea* ListBox(TfrmMotivoDev* f) { return static_cast<QScrollArea*>(f->scbFolhaDados->Widget()); }
    void OpenFromTheMenu()
    {
        EXPECT_TRUE(ScreenHarness::MainWindow()->AbreModulo(QStringLiteral("pkg_Qvr73000"))) << Said();
        Pump();
    }

private:
    int FAdded = 0;
};

TEST_F(WindowTest, TheMenuBringsBackAMinimisedScreenAsItWas)
{
    AddReasons(1);
    TfrmMotivoDev* f = Open();
    QMdiSubWindow* sub = f->SubWindow();
    ASSERT_NE(sub, nullptr);
    // The normal state comes first, and the second pass starts from the window the first one
    // restored.
    for (const int before : {wsNormal, wsMaximized}) {
        if (before == wsMaximized)
            sub->showMaximized(); // the title bar's buttons
        Pump();
        sub->showMinimized();
        Pump();
        ASSERT_EQ(f->GetWindowState(), wsMinimized);
        OpenFromTheMenu();
        EXPECT_EQ(f->GetWindowState(), before);
        EXPECT_EQ(ScreenHarness::MainWindow()->GetActiveMDIChild(), f);
    }
    sub->showNormal();
}

TEST_F(WindowTest, ListAndNavigatorFollowTheWindowAndTheFormKeepsItsDesign)
{
    AddReasons(1);
    TfrmMotivoDev* f = Open();
    TControl* followers[] = {f->pgcPadrao,    f->panDbgPadrao, f->scbFolhaDados, f->dbgPadrao,
                             f->panNavigator, f->dbnPadrao,    f->panMenu};
    TControl* designed[] = {f->grbFormulario, f->dbeCodigo, f->dbeDescricao, f->lblCodigo, f->grbLote, f->dbeHoraLiSeg};
    std::vector<QRect> atDesign;
    for (TControl* c : followers)
        atDesign.push_back(Place(c));
    // Kept in the same order as the array of controls, because the checks below pair them by
    // index.
    std::vector<QRect> formAtDesign;
    for (TControl* c : designed)
        formAtDesign.push_back(Place(c));
    EXPECT_EQ(Place(f->dbgPadrao), QRect(0, 0, 714, 247));
    EXPECT_EQ(Place(f->panNavigator), QRect(0, 309, 728, 33));
    const QSize clientAtDesign = f->ClientWidget()->size();

    f->SetWindowState(wsMaximized);
    Pump();
    const QSize grown = f->ClientWidget()->size() - clientAtDesign;
    // Without real growth the comparisons below would hold even if nothing followed the window.
    ASSERT_GT(grown.width(), 100);
    ASSERT_GT(grown.height(), 100);
    EXPECT_EQ(Place(f->dbgPadrao).size(), QSize(714, 247) + grown) << "the grid fills the list tab";
    EXPECT_EQ(Place(f->dbgPadrao).size(), ListBox(f)->viewport()->size());
    // Only the top and the width move: growth of 200 by 150 would give (0, 459, 928, 33).
    EXPECT_EQ(Place(f->panNavigator), QRect(0, 309 + grown.height(), 728 + grown.width(), 33))
        << "the navigator keeps its place at the bottom, as wide as the window";
    // QRect::right() is left + width - 1. In a panel 728 wide the expected last column is 723,
    // four short of the panel's own last column, 727.
    EXPECT_EQ(Place(f->dbnPadrao).right(), Place(f->panNavigator).width() - 5) << "its buttons at the right end";
    for (size_t i = 0; i < std::size(designed); ++i)
        EXPECT_EQ(Place(designed[i]), formAtDesign[i]) << NameOf(designed[i]);

    f->SetWindowState(wsNormal);
    Pump();
    for (size_t i = 0; i < std::size(followers); ++i)
        EXPECT_EQ(Place(followers[i]), atDesign[i]) << NameOf(followers[i]) << " back at its design";
}

TEST_F(WindowTest, ScrollBarsOnlyWhenNeededWithTheThumbAtTheCurrentRow)
{
    AddReasons(4);
    TfrmMotivoDev* f = Open();
    QTableView* grid = Grid(f);
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(ListBox(f)->verticalScrollBar()->isVisible()) << "the list's box holds the grid whole";
    EXPECT_FALSE(ListBox(f)->horizontalScrollBar()->isVisible());
    CloseScreen();

    // These come on top of the first four, so the reopened screen lists 64 rows. The screen and
    // grid pointers must be fetched again after the close.
    AddReasons(60);
    f = Open();
    grid = Grid(f);
    EXPECT_TRUE(grid->verticalScrollBar()->isVisible());
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible()) << "both columns fit";
    EXPECT_FALSE(ListBox(f)->verticalScrollBar()->isVisible());
    QScrollBar* bar = grid->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0) << "the first row is current";
    Cds()->Last();
    Pump();
    EXPECT_EQ(bar->value(), bar->maximum()) << "the last row is current";
    Cds()->SetRecNo(30);
    Pump();
    // Record numbers start at 1 and model rows at 0, so record 30 is row 29.
    const QRect current = grid->visualRect(grid->model()->index(29, 0));
    EXPECT_TRUE(grid->viewport()->rect().contains(current)) << "the current row is in view";
    EXPECT_GT(bar->value(), 0);
    EXPECT_LT(bar->value(), bar->maximum());
}

} // namespace
} // namespace screentest
