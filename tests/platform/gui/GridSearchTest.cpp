// A grid a person can search: sorting by a column title and type-to-find are the
// grid's view over its dataset, whose own order of records never changes.
#include "GuiTestSupport.h"
#include "platform/dbctrls/DBGrid.h"
#include "platform/dbctrls/DBNavigator.h"
#include "platform/dbctrls/GridOrder.h"
#include <QAction>
#include <QHeaderView>
#include <QTableView>
#include <QToolButton>
#include <algorithm>

namespace {

class SearchGrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = new TForm(Application);
        Form->SetBounds(0, 0, 600, 400);
        Data = new TClientDataSet(Form);
        Data->SetData(Packet({{"CDMOTIVODEV", 10}, {"NMMOTIVODEV", 150}}, {
                                                                              {"0000000003", "Extravio"},
                                                                              {"0000000001", "Avária na carga"},
                                                                              {"0000000012", "atraso na entrega"},
                                                                              {"0000000002", "Embalagem danificada"},
                                                                          }));
        Source = new TDataSource(Form);
        Source->SetDataSet(Data);
        Grid = new TDBGrid(Form);
        Grid->SetParent(Form);
        Grid->SetBounds(5, 5, 580, 300);
        Grid->SetDataSource(Source);
        Grid->SetSearchable(true);
        Form->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form->Window()));
    }
    void TearDown() override { delete Form; }

    QTableView* View() const { return static_cast<QTableView*>(Grid->Widget()); }
    void ClickTitle(int column)
    {
        QHeaderView* h = View()->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(column) + 5, h->height() / 2));
    }
    QStringList Shown(int column) const
    {
        QStringList out;
        for (int r = 0; r < Grid->GetRowCount(); ++r)
            out << Grid->GetCellText(r, column);
        return out;
    }
    QStringList DataSetOrder(int column) const
    {
        QStringList out;
        for (int r = 0; r < Data->GetRecordCount(); ++r)
            out << Data->GetRowText(r, column);
        return out;
    }
    QString Current() const { return Data->FieldByName(QStringLiteral("NMMOTIVODEV"))->GetAsString(); }
    // Every shown row is its dataset row, and the grid's row is the dataset's record.
    void ExpectViewConsistent() const
    {
        for (int r = 0; r < Grid->GetRowCount(); ++r)
            EXPECT_EQ(Grid->GetCellText(r, 1), Data->GetRowText(Grid->DataRowOf(r), 1)) << r;
        EXPECT_EQ(Grid->DataRowOf(Grid->GetSelectedRow()), Data->GetRecNo() - 1);
    }

    TForm* Form = nullptr;
    TClientDataSet* Data = nullptr;
    TDataSource* Source = nullptr;
    TDBGrid* Grid = nullptr;
};

TEST_F(SearchGrid, TitleClickSortsThenReversesKeepingTheRecordAndTheDataSetsOrder)
{
    const QStringList original = DataSetOrder(1);
    Data->SetRecNo(3); // "atraso na entrega"
    auto titles = [this] {
        return QStringList({View()->model()->headerData(0, Qt::Horizontal).toString(),
                            View()->model()->headerData(1, Qt::Horizontal).toString()});
    };
    EXPECT_EQ(titles(), QStringList({"CDMOTIVODEV", "NMMOTIVODEV"}));

    ClickTitle(1);
    EXPECT_EQ(Shown(1), QStringList({"atraso na entrega", "Avária na carga", "Embalagem danificada", "Extravio"}));
    EXPECT_EQ(titles(), QStringList({"CDMOTIVODEV", "NMMOTIVODEV ▲"}));
    EXPECT_EQ(Current(), QStringLiteral("atraso na entrega"));
    EXPECT_EQ(Grid->GetSelectedRow(), 0);

    ClickTitle(1);
    EXPECT_EQ(Shown(1), QStringList({"Extravio", "Embalagem danificada", "Avária na carga", "atraso na entrega"}));
    EXPECT_EQ(titles(), QStringList({"CDMOTIVODEV", "NMMOTIVODEV ▼"}));
    EXPECT_EQ(Current(), QStringLiteral("atraso na entrega"));
    EXPECT_EQ(Grid->GetSelectedRow(), 3);

    ClickTitle(0); // another column starts ascending
    EXPECT_EQ(Shown(0), QStringList({"0000000001", "0000000002", "0000000003", "0000000012"}));
    EXPECT_EQ(titles(), QStringList({"CDMOTIVODEV ▲", "NMMOTIVODEV"}));

    // The user's moves in the sorted view move the dataset to the record shown.
    View()->setFocus();
    QTest::keyClick(View(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Current(), QStringLiteral("Avária na carga"));
    QTest::keyClick(View(), Qt::Key_Down);
    EXPECT_EQ(Current(), QStringLiteral("Embalagem danificada"));

    EXPECT_EQ(DataSetOrder(1), original);
    EXPECT_EQ(Data->GetChangeCount(), 0);
    ExpectViewConsistent();
}

TEST_F(SearchGrid, ContextMenuSortsFromTheKeyboard)
{
    auto entries = [this] {
        QStringList out;
        for (QAction* a : View()->actions())
            if (!a->isSeparator())
                out << a->text();
        return out;
    };
    EXPECT_EQ(entries(), QStringList({"Ordenar por CDMOTIVODEV", "Ordenar por NMMOTIVODEV"}));
    View()->actions().at(1)->trigger();
    EXPECT_EQ(Grid->GetSortColumn(), 1);
    EXPECT_EQ(entries(), QStringList({"Ordenar por CDMOTIVODEV", "Ordenar por NMMOTIVODEV (decrescente)"}));
    View()->actions().at(1)->trigger();
    EXPECT_TRUE(Grid->GetSortDescending());
    EXPECT_TRUE(View()->model()->headerData(1, Qt::Horizontal).toString().endsWith(QStringLiteral("▼")));
}

TEST_F(SearchGrid, RowsInsertedChangedAndDeletedTakeTheirPlaceInTheSort)
{
    Grid->SortByColumn(1, false);
    auto expectSorted = [this] {
        QStringList sorted = DataSetOrder(1);
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return FoldText(a) < FoldText(b); });
        EXPECT_EQ(Shown(1), sorted);
        ExpectViewConsistent();
    };

    Data->SetRecNo(2);
    Data->Insert(); // before the dataset's record 2, placed by its text in the view
    Data->FieldByName(QStringLiteral("CDMOTIVODEV"))->SetAsString(QStringLiteral("0000000020"));
    Data->FieldByName(QStringLiteral("NMMOTIVODEV"))->SetAsString(QStringLiteral("Bloqueio fiscal"));
    Data->Post();
    expectSorted();
    EXPECT_EQ(Grid->GetCellText(Grid->GetSelectedRow(), 1), QStringLiteral("Bloqueio fiscal"));
    EXPECT_EQ(Data->GetRowText(1, 1), QStringLiteral("Bloqueio fiscal")); // the dataset's own place

    Data->SetRecNo(1); // "Extravio", last in the view
    Data->Edit();
    Data->FieldByName(QStringLiteral("NMMOTIVODEV"))->SetAsString(QStringLiteral("Abandono"));
    Data->Post();
    expectSorted();
    EXPECT_EQ(Grid->GetSelectedRow(), 0);

    Data->Delete();
    expectSorted();
    EXPECT_EQ(Grid->GetRowCount(), 4);

    Data->SetData(Data->GetData()); // a new load keeps the sort
    EXPECT_EQ(Grid->GetSortColumn(), 1);
    expectSorted();
}

// The navigator and every move of the dataset go by the order shown; the records
// keep the dataset's order.
TEST_F(SearchGrid, TheNavigatorAndTheMovesFollowTheOrderShown)
{
    auto* nav = new TDBNavigator(Form);
    nav->SetParent(Form);
    nav->SetBounds(5, 320, 240, 25);
    nav->SetDataSource(Source);
    const QList<QToolButton*> buttons = nav->Widget()->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), NavigateButtonCount);
    const auto press = [&](TNavigateBtn b) { QTest::mouseClick(buttons[b], Qt::LeftButton); };
    const auto canMove = [&] {
        return std::vector<bool>{nav->GetButtonEnabled(nbFirst), nav->GetButtonEnabled(nbPrior),
                                 nav->GetButtonEnabled(nbNext), nav->GetButtonEnabled(nbLast)};
    };
    const QStringList original = DataSetOrder(1);

    Data->First(); // "Extravio", the dataset's first, is the last shown in this order
    Grid->SortByColumn(1, false);
    EXPECT_EQ(Grid->GetSelectedRow(), 3);
    EXPECT_EQ(canMove(), std::vector<bool>({true, true, false, false}));
    press(nbFirst);
    EXPECT_EQ(Current(), QStringLiteral("atraso na entrega"));
    EXPECT_EQ(canMove(), std::vector<bool>({false, false, true, true}));
    press(nbNext);
    EXPECT_EQ(Current(), QStringLiteral("Avária na carga"));
    press(nbNext);
    EXPECT_EQ(Current(), QStringLiteral("Embalagem danificada"));
    press(nbPrior);
    EXPECT_EQ(Current(), QStringLiteral("Avária na carga"));
    press(nbLast);
    EXPECT_EQ(Current(), QStringLiteral("Extravio"));
    Data->Next();
    EXPECT_TRUE(Data->GetEof());
    EXPECT_EQ(Current(), QStringLiteral("Extravio"));

    // Descending: the same buttons, the other way.
    Grid->SortByColumn(1, true);
    EXPECT_EQ(canMove(), std::vector<bool>({false, false, true, true}));
    press(nbNext);
    EXPECT_EQ(Current(), QStringLiteral("Embalagem danificada"));
    EXPECT_EQ(Grid->GetSelectedRow(), 1);
    EXPECT_EQ(DataSetOrder(1), original);
    ExpectViewConsistent();

    // A record deleted, or removed by another user: the next one shown is current.
    Data->Delete();
    EXPECT_EQ(Current(), QStringLiteral("Avária na carga"));
    Data->MergeChangeLog();
    press(nbLast); // "atraso na entrega": the last shown goes, the one before it is current
    Data->TakeRowRemoval(Data->GetRecNo() - 1);
    EXPECT_EQ(Current(), QStringLiteral("Avária na carga"));
    ExpectViewConsistent();

    // A new load: the first row shown is current.
    Data->SetData(Packet({{"CDMOTIVODEV", 10}, {"NMMOTIVODEV", 150}},
                         {{"0000000001", "Bloqueio"}, {"0000000002", "Recusa"}, {"0000000003", "Avaria"}}));
    EXPECT_EQ(Current(), QStringLiteral("Recusa"));
    EXPECT_EQ(Grid->GetSelectedRow(), 0);
    EXPECT_EQ(canMove(), std::vector<bool>({false, false, true, true}));

    // Back to the dataset's order: the moves are the dataset's again.
    Grid->SortByColumn(-1, false);
    press(nbFirst);
    EXPECT_EQ(Current(), QStringLiteral("Bloqueio"));
    press(nbNext);
    EXPECT_EQ(Current(), QStringLiteral("Recusa"));
    EXPECT_EQ(DataSetOrder(1), QStringList({"Bloqueio", "Recusa", "Avaria"}));
}

struct TFindCase {
    const char* Typed;
    const char* Found; // the description made current; nullptr: nothing found, record unchanged
};

TEST_F(SearchGrid, TypedTextFindsTheFirstCodeOrDescriptionIgnoringAccentsAndCase)
{
    const TFindCase cases[] = {
        {"avaria", "Avária na carga"},
        {"AVÁR", "Avária na carga"},
        {"emb", "Embalagem danificada"},
        {"12", "atraso na entrega"},
        {"0000000002", "Embalagem danificada"},
        {"3", "Extravio"},
        {"zzz", nullptr},
        {"na carga", nullptr}, // the start only
    };
    for (const TFindCase& c : cases) {
        Data->First();
        const bool found = Grid->FindText(QString::fromUtf8(c.Typed));
        EXPECT_EQ(found, c.Found != nullptr) << c.Typed;
        EXPECT_EQ(Current(), c.Found ? QString::fromUtf8(c.Found) : QStringLiteral("Extravio")) << c.Typed;
    }

    // In the grid's order: descending, the first "a" is "Avária" before "atraso".
    Grid->SortByColumn(1, true);
    EXPECT_TRUE(Grid->FindText(QStringLiteral("a")));
    EXPECT_EQ(Current(), QStringLiteral("Avária na carga"));

    // Typed at the grid, keys within a pause add up; nothing is found while editing.
    View()->setFocus();
    QTest::keyClicks(View(), QStringLiteral("atr"));
    EXPECT_EQ(Current(), QStringLiteral("atraso na entrega"));
    ExpectViewConsistent();
    Data->Edit();
    EXPECT_FALSE(Grid->FindText(QStringLiteral("Extravio")));
    EXPECT_EQ(Current(), QStringLiteral("atraso na entrega"));
    Data->Cancel();
}

} // namespace
