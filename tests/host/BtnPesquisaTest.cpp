/*
 * Drives the search button end to end with a real form, edit and data set, working the modal list
 * from a hook instead of by hand. A typical search test loads rows, puts the steps for the open
 * list in NaLista and calls Pesquisar or Click. The handlers and the hook append to Eventos, so a
 * completed pick reads "before", "list", "after:" plus the code, and a search that stops early
 * leaves a shorter trail. Messages shown to the user are read back from TesteHost, which SetUp
 * clears first.
 */
#include "host/controls/BtnPesquisa.h"
#include "TestHost.h"
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A window with an edit and its search button over a lot list, the way a screen
// designs them.
class BtnPesquisa : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so Form has to precede what it owns, and
    // Cds has to precede its two fields.
    TForm* Form = new TForm(Application);
    TEdit* Edit = new TEdit(Form);
    TBtnPesquisa* Btn = new TBtnPesquisa(Form);
    TClientDataSet* Cds = new TClientDataSet(Form);
    TDataSource* Dts = new TDataSource(Form);
    TStringField* Cod = new TStringField(Cds);
    TStringField* Nome = new TStringField(Cds);
    // The order of the callbacks in one test. It is not cleared between searches, so a second
    // search in the same test adds to it.
    QStringList Eventos;
    TfrmPesquisa* Lista = nullptr; // the list while it is open
    // Steps to take in the open list. They must leave it with a modal result; if they don't, or if
    // this is empty, the hook fails the test.
    std::function<void(TfrmPesquisa*)> NaLista;

    void SetUp() override
    {
        TesteHost::Limpa();
        Form->SetBounds(50, 50, 400, 200);
        Edit->SetParent(Form);
        Edit->SetBounds(10, 10, 100, 21);
        Btn->SetParent(Form);
        Btn->SetBounds(112, 10, 21, 20);
        Cod->SetFieldName(QStringLiteral("CDLOTENVITOL"));
        Cod->SetSize(10);
        Cod->SetDisplayLabel(QStringLiteral("Código"));
        Cod->SetDisplayWidth(12);
        Cod->SetDataSet(Cds);
        Nome->SetFieldName(QStringLiteral("NMLOTENVITOL"));
        Nome->SetSize(30);
        Nome->SetDisplayLabel(QStringLiteral("Lote"));
        Nome->SetDataSet(Cds);
        Dts->SetDataSet(Cds);
        Btn->SetAssociate(Edit);
        Btn->SetDataSource(Dts);
        // The bool is left untouched, which lets the search go on; tests that stop it or load rows
        // replace this handler.
        Btn->OnBeforePesq = [this](TObject* Sender, bool&) {
            EXPECT_EQ(Sender, Btn);
            Eventos << QStringLiteral("before");
        };
        Btn->OnAfterPesq = [this](TObject* Sender) {
            EXPECT_EQ(Sender, Btn);
            // Reading the field here shows that the data set is already on the picked record when
            // OnAfterPesq runs.
            Eventos << QStringLiteral("after:") + Cod->GetAsString();
        };
        // Stands in for the user while a form is modal: whatever ends the list has to happen
        // before this returns.
        Application->SetModalHook([this](TForm* form) {
            // Gives null for a form of another type; the steps are then skipped, but "list" is
            // still recorded.
            Lista = dynamic_cast<TfrmPesquisa*>(form);
            Eventos << QStringLiteral("list");
            if (Lista && NaLista)
                NaLista(Lista);
            // A list the steps left open would hang the test: close it and say so.
            if (form->GetModalResult() == mrNone) {
                ADD_FAILURE() << "a lista continuou aberta";
                form->SetModalResult(mrCancel);
            }
        });
        Form->Show();
    }

    void TearDown() override
    {
        // The hook captures this fixture while Application outlives it, so it is removed before
        // the fixture goes away.
        Application->SetModalHook(nullptr);
        // Only Form is deleted here: the other objects were created with Form or Cds as their
        // owner.
        delete Form;
    }

    // The codes follow the record numbers: row 1 of the list is record 2, code 0000000002. Tests
    // rely on this to tell which lot was picked.
    void CarregaLotes()
    {
        Cds->SetData(TesteHost::Pacote(
            {{"CDLOTENVITOL", 10}, {"NMLOTENVITOL", 30}},
            {{"0000000001", "Lote da manhã"}, {"0000000002", "Lote da tarde"}, {"0000000003", "Lote noturno"}}));
    }

    // QTest needs the QWidget that takes the keys, not the control that wraps it.
    static QWidget* Filtro(TfrmPesquisa* list) { return list->edtFiltro->FocusWidget(); }
};

TEST_F(BtnPesquisa, DefaultsForTitleAndEmptyText)
{
    EXPECT_EQ(Btn->GetTitle(), QStringLiteral("Pesquisa"));
    EXPECT_EQ(Btn->GetEmptyError(), QStringLiteral("Nenhum registro encontrado."));
    Btn->SetTitle(QStringLiteral("Lote de Envio de Pedidos do OL"));
    Btn->SetEmptyError(QStringLiteral("Não  há lote cadastrado."));
    EXPECT_EQ(Btn->GetTitle(), QStringLiteral("Lote de Envio de Pedidos do OL"));
    EXPECT_EQ(Btn->GetEmptyError(), QStringLiteral("Não  há lote cadastrado."));
}

TEST_F(BtnPesquisa, EmptyDataSetReportsTheEmptyTextAndOpensNothing)
{
    // The packet still describes both fields, so it is the lack of rows that is tested, not the
    // lack of a structure.
    Cds->SetData(TesteHost::Pacote({{"CDLOTENVITOL", 10}, {"NMLOTENVITOL", 30}}, {}));
    Btn->SetEmptyError(QStringLiteral("Não  há lote cadastrado."));
    EXPECT_THROW(Btn->Pesquisar(), EAbort);
    // The handler runs before the emptiness is judged, which is what lets it load the rows; "list"
    // is absent because no form opened.
    EXPECT_EQ(Eventos, QStringList{QStringLiteral("before")});
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    // The text as given, then what the user can do about it.
    EXPECT_EQ(TesteHost::Mensagens()[0].Text,
              QStringLiteral("Não  há lote cadastrado.\n\nA lista do servidor de aplicação está vazia: se ela deveria "
                             "ter registros, avise o responsável pelo servidor, que os cadastra."));
    EXPECT_EQ(TesteHost::Mensagens()[0].Type, mtError);

    // Without a text of its own the button reports its default, once, under the guard.
    TesteHost::Limpa();
    Btn->SetEmptyError(QString());
    // The result is false because the click threw. The single text checked below shows that the
    // guard adds no message of its own to an EAbort.
    EXPECT_FALSE(Application->RunGuarded([this] { Btn->Click(); }));
    ASSERT_EQ(TesteHost::Textos().size(), 1);
    EXPECT_TRUE(TesteHost::Textos()[0].startsWith(QStringLiteral("Nenhum registro encontrado.\n\n")));
}

TEST_F(BtnPesquisa, FailureBeforeTheSearchEndsIt)
{
    // Rows are present, so the missing "list" below can come only from the handler, not from an
    // empty data set.
    CarregaLotes();
    Btn->OnBeforePesq = [this](TObject*, bool&) {
        Eventos << QStringLiteral("before");
        throw ESocketConnectionError(
            QStringLiteral("Não foi possível conectar ao servidor de aplicação em 127.0.0.1:1."));
    };
    Application->RunGuarded([this] { Btn->Click(); }); // as a press: the guard shows the failure once
    EXPECT_EQ(Eventos, QStringList{QStringLiteral("before")});
    EXPECT_EQ(TesteHost::Textos(),
              QStringList{QStringLiteral("Não foi possível conectar ao servidor de aplicação em 127.0.0.1:1.")});

    Btn->OnBeforePesq = [this](TObject*, bool& Continua) {
        Eventos << QStringLiteral("declined");
        Continua = false;
    };
    // Declining is not an error: the result is false and nothing is thrown. The first entry
    // checked next is left from the failed press above.
    EXPECT_FALSE(Btn->Pesquisar());
    EXPECT_EQ(Eventos, QStringList({QStringLiteral("before"), QStringLiteral("declined")}));
}

TEST_F(BtnPesquisa, ListShowsTheRowsInColumnsOfTheFields)
{
    CarregaLotes();
    Btn->SetTitle(QStringLiteral("Lote de Envio de Pedidos do OL"));
    NaLista = [this](TfrmPesquisa* list) {
        EXPECT_EQ(list->GetCaption(), QStringLiteral("Lote de Envio de Pedidos do OL"));
        EXPECT_TRUE(list->GetModal());
        // A failing ASSERT returns from this lambda only; the hook then finds no modal result and
        // closes the list itself.
        ASSERT_EQ(list->GetColumnCount(), 2);
        EXPECT_EQ(list->GetColumnTitle(0), QStringLiteral("Código"));
        EXPECT_EQ(list->GetColumnTitle(1), QStringLiteral("Lote"));
        // Display widths: 12 characters for the code, the size (30) for the name.
        EXPECT_LT(list->GetColumnWidth(0), list->GetColumnWidth(1));
        ASSERT_EQ(list->GetRowCount(), 3);
        EXPECT_EQ(list->GetCellText(2, 0), QStringLiteral("0000000003"));
        EXPECT_EQ(list->GetCellText(2, 1), QStringLiteral("Lote noturno"));
        list->SetModalResult(mrCancel);
    };
    EXPECT_FALSE(Btn->Pesquisar());
    EXPECT_EQ(Eventos, QStringList({QStringLiteral("before"), QStringLiteral("list")}));
}

TEST_F(BtnPesquisa, TypingFiltersAndEnterPicks)
{
    CarregaLotes();
    NaLista = [](TfrmPesquisa* list) {
        // Capitals on purpose: they must find "Lote da tarde", which is record 2.
        QTest::keyClicks(Filtro(list), QStringLiteral("TARDE"));
        EXPECT_EQ(list->GetRowCount(), 1);
        EXPECT_EQ(list->GetCellText(0, 1), QStringLiteral("Lote da tarde"));
        // Five backspaces remove the five letters of "TARDE", and the empty filter brings back the
        // three rows.
        QTest::keyClick(Filtro(list), Qt::Key_Backspace);
        QTest::keyClick(Filtro(list), Qt::Key_Backspace);
        QTest::keyClick(Filtro(list), Qt::Key_Backspace);
        QTest::keyClick(Filtro(list), Qt::Key_Backspace);
        QTest::keyClick(Filtro(list), Qt::Key_Backspace);
        EXPECT_EQ(list->GetRowCount(), 3);
        QTest::keyClicks(Filtro(list), QStringLiteral("Lote"));
        EXPECT_EQ(list->GetRowCount(), 3);
        // The selection stayed on the row the filter had found; the arrows move it
        // from the filter box.
        EXPECT_EQ(list->GetCurrentRow(), 1);
        QTest::keyClick(Filtro(list), Qt::Key_Down);
        EXPECT_EQ(list->GetCurrentRow(), 2);
        QTest::keyClick(Filtro(list), Qt::Key_Up);
        EXPECT_EQ(list->GetCurrentRow(), 1);
        // Row 1 is current, so Enter picks record 2 and "after:0000000002" follows.
        QTest::keyClick(Filtro(list), Qt::Key_Return);
    };
    EXPECT_TRUE(Btn->Pesquisar());
    EXPECT_EQ(Eventos,
              QStringList({QStringLiteral("before"), QStringLiteral("list"), QStringLiteral("after:0000000002")}));
    // Record numbers start at 1 and list rows at 0, hence 2 for row 1.
    EXPECT_EQ(Cds->GetRecNo(), 2);
    // The focus goes back to the edit the button serves.
    EXPECT_EQ(Edit->Widget()->window()->focusWidget(), Edit->FocusWidget());
}

// Accents and case do not matter to the filter, in any column.
TEST_F(BtnPesquisa, FilterIgnoresAccentsAndCase)
{
    // Accents in lower and in upper case, so that folding has to work on the rows as well as on
    // the typed text. "003" occurs only in a code, which proves that the first column is searched
    // too.
    Cds->SetData(TesteHost::Pacote(
        {{"CDLOTENVITOL", 10}, {"NMLOTENVITOL", 30}},
        {{"0000000001", "Lote da manhã"}, {"0000000002", "Lote sábado"}, {"0000000003", "LOTE ÚNICO"}}));
    const struct {
        const char* Typed;
        QStringList Found;
    } cases[] = {{"sab", {"Lote sábado"}},
                 {"SÁB", {"Lote sábado"}},
                 {"manha", {"Lote da manhã"}},
                 {"unico", {"LOTE ÚNICO"}},
                 {"ÚnIcO", {"LOTE ÚNICO"}},
                 {"003", {"LOTE ÚNICO"}},
                 {"lote", {"Lote da manhã", "Lote sábado", "LOTE ÚNICO"}}};
    for (const auto& c : cases) {
        NaLista = [&c](TfrmPesquisa* list) {
            // Sets the filter directly, so no key events are needed for the accented letters.
            list->SetFiltro(QString::fromUtf8(c.Typed));
            QStringList found;
            for (int r = 0; r < list->GetRowCount(); ++r)
                found << list->GetCellText(r, 1);
            EXPECT_EQ(found, c.Found) << c.Typed;
            // Cancelling ends this list, and the next case opens a new one.
            list->SetModalResult(mrCancel);
        };
        Btn->Pesquisar();
    }
}

// The list opens on the lot whose code the edit holds, scrolled into view,
// whether the code was brought to its width or typed short; otherwise on the
// first lot.
TEST_F(BtnPesquisa, ListOpensOnTheLotInTheEdit)
{
    std::vector<QStringList> rows;
    // Zero-filled to ten digits, so lot i has row i - 1: lot 47 is 0000000047 in row 46.
    for (int i = 1; i <= 60; ++i)
        rows.push_back({QStringLiteral("%1").arg(i, 10, 10, QLatin1Char('0')), QStringLiteral("Lote %1").arg(i)});
    Btn->OnBeforePesq = [this, &rows](TObject*, bool&) { // reloaded at each press: the first lot is current
        Cds->SetData(TesteHost::Pacote({{"CDLOTENVITOL", 10}, {"NMLOTENVITOL", 30}}, rows));
    };
    const struct {
        const char* InEdit;
        int Row; // 0-based row the list opens on
    } cases[] = {{"0000000047", 46}, {"47", 46}, {" 0000000047 ", 46}, {"", 0}, {"99", 0}, {"abc", 0}};
    for (const auto& c : cases) {
        Edit->SetText(QString::fromUtf8(c.InEdit));
        NaLista = [&c](TfrmPesquisa* list) {
            EXPECT_EQ(list->GetCurrentRow(), c.Row) << "\"" << c.InEdit << "\"";
            QTableWidget* table = list->Table();
            // The rectangle is in viewport coordinates, so it can be compared with the viewport's
            // own; contains asks for the whole cell, not just a part of it.
            const QRect cell = table->visualItemRect(table->item(c.Row, 0));
            EXPECT_TRUE(table->viewport()->rect().contains(cell)) << "in view: \"" << c.InEdit << "\"";
            // Picks the row the list opened on without moving it, so the record number below
            // confirms the same row: 46 gives record 47.
            list->Escolhe();
        };
        EXPECT_TRUE(Btn->Pesquisar());
        EXPECT_EQ(Cds->GetRecNo(), c.Row + 1);
    }
}

TEST_F(BtnPesquisa, FilterWithoutMatchPicksNothing)
{
    CarregaLotes();
    NaLista = [](TfrmPesquisa* list) {
        QTest::keyClicks(Filtro(list), QStringLiteral("zzz"));
        EXPECT_EQ(list->GetRowCount(), 0);
        QTest::keyClick(Filtro(list), Qt::Key_Return); // nothing to pick: the list stays
        // Zero means that nothing was picked, since record numbers start at 1.
        EXPECT_EQ(list->GetRecNoEscolhido(), 0);
        QTest::keyClick(Filtro(list), Qt::Key_Escape);
    };
    EXPECT_FALSE(Btn->Pesquisar());
    EXPECT_EQ(Eventos, QStringList({QStringLiteral("before"), QStringLiteral("list")}));
}

TEST_F(BtnPesquisa, EscapeClosesWithoutPicking)
{
    CarregaLotes();
    Cds->SetRecNo(1);
    NaLista = [](TfrmPesquisa* list) {
        // Moving the selection must not move the data set: after Esc it is still on record 1,
        // although row 2 was current in the list.
        list->SetCurrentRow(2);
        QTest::keyClick(Filtro(list), Qt::Key_Escape);
    };
    EXPECT_FALSE(Btn->Pesquisar());
    EXPECT_EQ(Eventos, QStringList({QStringLiteral("before"), QStringLiteral("list")}));
    EXPECT_EQ(Cds->GetRecNo(), 1);
}

TEST_F(BtnPesquisa, DoubleClickPicks)
{
    CarregaLotes();
    NaLista = [](TfrmPesquisa* list) {
        QTableWidget* table = list->Table();
        const QRect cell = table->visualItemRect(table->item(2, 1));
        QWidget* vp = table->viewport();
        // The plain click comes first because Qt's item views accept a double click only on the
        // item that was last pressed.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, cell.center());
        QMouseEvent dbl(QEvent::MouseButtonDblClick, cell.center(), vp->mapToGlobal(cell.center()), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
        // Sent to the viewport, which is where an item view gets its mouse events, and handled
        // before the call returns.
        QApplication::sendEvent(vp, &dbl);
    };
    EXPECT_TRUE(Btn->Pesquisar());
    EXPECT_EQ(Eventos.last(), QStringLiteral("after:0000000003"));
}

} // namespace
