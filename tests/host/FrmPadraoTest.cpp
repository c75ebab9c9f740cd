#include "host/screens/FrmPadrao.h"
#include "TestHost.h"
#include "host/app/MainWindow.h"
#include "host/services/ExportaLista.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <algorithm>
#include <gtest/gtest.h>
#include <type_traits>

namespace {

// A screen built on the base screen as the modules build theirs: its dataset bound
// to dtsPadrao, the handlers it replaces calling the base version.
class TfrmTestePadrao : public TfrmPadrao {
public:
    // The field names and sizes repeat the columns that Carrega puts in its packet, CD with 10 and
    // NM with 30, so a change to one needs the same change in the other.
    explicit TfrmTestePadrao(TComponent* AOwner) : TfrmPadrao(AOwner)
    {
        cds = new TClientDataSet(this);
        auto* cd = new TStringField(cds);
        cd->SetFieldName(QStringLiteral("CD"));
        cd->SetSize(10);
        cd->SetDataSet(cds);
        auto* nm = new TStringField(cds);
        nm->SetFieldName(QStringLiteral("NM"));
        nm->SetSize(30);
        nm->SetDataSet(cds);
        // Bound last, when both fields are already attached. From here on a state change of cds
        // reaches dtsPadraoStateChange through this data source.
        dtsPadrao->SetDataSet(cds);
        lblCodTela->SetCaption(QStringLiteral("TESTE"));
    }

    // The base handler runs first, so the entry in the log also shows that it returned.
    void FormCreate(TObject* Sender) override
    {
        TfrmPadrao::FormCreate(Sender);
        Chamadas << QStringLiteral("FormCreate");
    }
    // Logged before the base handler runs. When the user refuses to close, this handler is not
    // reached at all, and the close tests rely on the missing entry to tell.
    void FormClose(TObject* Sender, TCloseAction& Action) override
    {
        Chamadas << QStringLiteral("FormClose");
        TfrmPadrao::FormClose(Sender, Action);
    }
    // The entry ends in the numeric state: 1 for browse, 2 for edit and 3 for insert. Starting an
    // insert and cancelling it therefore logs "state:3" and then "state:1".
    void dtsPadraoStateChange(TObject* Sender) override
    {
        TfrmPadrao::dtsPadraoStateChange(Sender);
        Chamadas << QStringLiteral("state:%1").arg(cds->GetState());
    }
    // The base version is deliberately not called, so a refresh leaves one log entry and does not
    // touch the rows.
    void sbtVerificarClick(TObject*) override { Chamadas << QStringLiteral("verificar"); }

    // Rows are numbered from 1: Carrega(2) gives "1", "Motivo 1" and "2", "Motivo 2". Carrega(0)
    // still opens the dataset, with no records, which is a different case from never loading it.
    void Carrega(int rows)
    {
        std::vector<QStringList> data;
        for (int i = 1; i <= rows; ++i)
            data.push_back({QString::number(i), QStringLiteral("Motivo %1").arg(i)});
        cds->SetData(TesteHost::Pacote({{"CD", 10}, {"NM", 30}}, data));
    }

    TClientDataSet* cds = nullptr;
    // Handler calls in the order they happened. Tests that compare the whole list clear it after
    // loading, because FormCreate is already in it by then.
    QStringList Chamadas;
};

class FrmPadrao : public ::testing::Test {
protected:
    TfrmTestePadrao* Frm = nullptr;

    void SetUp() override
    {
        // The tests count messages from one, so whatever an earlier test left has to be cleared
        // before the screen exists.
        TesteHost::Limpa();
        Application->CreateForm(Frm);
        Frm->Show();
    }
    void TearDown() override
    {
        // A test that closed the screen has already had it freed. Asking by address whether the
        // form is still alive avoids deleting it twice.
        if (TApplication::FormAlive(Frm))
            delete Frm;
        // Runs the work still waiting in the event queue, so that it does not spill into the next
        // test.
        TesteHost::Processa();
    }

    bool Alive() const { return TApplication::FormAlive(Frm); }
};

TEST_F(FrmPadrao, CreationRunsTheDerivedHandlerAndShowsTheListInTheMainWindow)
{
    // Exactly one entry: the handler ran once through the virtual call, and with no data loaded
    // there was no state change to log.
    EXPECT_EQ(Frm->Chamadas, QStringList{QStringLiteral("FormCreate")});
    EXPECT_EQ(Frm->GetFormStyle(), fsMDIChild);
    // Checked while compiling, so a page control of another class breaks the build rather than a
    // test run. The member is a pointer, hence the remove_pointer_t around its type.
    static_assert(std::is_base_of_v<TCustomPageControl98, std::remove_pointer_t<decltype(Frm->pgcPadrao)>>,
                  "the base screen's page control is the host's, on its TCustomPageControl98 base");
    EXPECT_EQ(Frm->pgcPadrao->GetActivePage(), Frm->tshFolhaDados);
    EXPECT_EQ(Frm->tshFolhaDados->GetPageControl(), Frm->pgcPadrao);
    EXPECT_EQ(Frm->tshFormulario->GetPageControl(), Frm->pgcPadrao);
    EXPECT_EQ(Frm->scbFormulario->GetParent(), Frm->panFormulario);
    EXPECT_EQ(Frm->dbgPadrao->GetParent(), Frm->scbFolhaDados);
    EXPECT_EQ(Frm->dbgPadrao->GetDataSource(), Frm->dtsPadrao);
    EXPECT_EQ(Frm->dbnPadrao->GetDataSource(), Frm->dtsPadrao);
    EXPECT_EQ(Frm->dbtNome->GetDataSource(), Frm->dtsPadrao);
    EXPECT_EQ(Frm->sbtImprimir->GetParent(), Frm->panMenu);
    // At least one rather than exactly one, since the main window is shared and this test is only
    // about its own screen being there.
    EXPECT_GE(TesteHost::Principal()->GetMDIChildCount(), 1);
}

TEST_F(FrmPadrao, HintsShowTheShortcuts)
{
    const std::pair<TButtonFlat*, const char*> cases[] = {
        {Frm->sbtIncluir, "Ctrl+N"},  {Frm->sbtAlterar, "Ctrl+E"},   {Frm->sbtGravar, "Ctrl+S"},
        {Frm->sbtCancelar, "Esc"},    {Frm->sbtExcluir, "Ctrl+Del"}, {Frm->sbtVerificar, "F5"},
        {Frm->sbtImprimir, "Ctrl+P"},
    };
    for (const auto& [button, key] : cases) {
        EXPECT_EQ(button->GetShortCut(), QString::fromUtf8(key)) << button->GetName().toStdString();
        EXPECT_TRUE(button->GetHint().contains(QString::fromUtf8(key))) << button->GetHint().toStdString();
    }
    // The navigator keeps its own Portuguese hints.
    EXPECT_EQ(Frm->dbnPadrao->GetButtonHint(nbInsert), QStringLiteral("Incluir"));
    EXPECT_EQ(Frm->dbnPadrao->GetButtonHint(nbRefresh), QStringLiteral("Atualizar"));
}

// One row of the table of commands by state. Name becomes the last part of the test's name, so it
// must be unique and made of letters, digits or underscores.
struct TStateCase {
    const char* Name;
    // Receives the screen already shown but with no data, so a case that needs an open dataset has
    // to call Carrega itself.
    std::function<void(TfrmTestePadrao&)> Setup;
    // Incluir, Alterar, Gravar, Cancelar, Excluir, Verificar, Imprimir
    std::array<bool, 7> Enabled;
};

class CommandsByState : public FrmPadrao, public ::testing::WithParamInterface<TStateCase> {};

TEST_P(CommandsByState, FollowTheDataSetState)
{
    GetParam().Setup(*Frm);
    const TButtonFlat* buttons[] = {Frm->sbtIncluir, Frm->sbtAlterar,   Frm->sbtGravar,  Frm->sbtCancelar,
                                    Frm->sbtExcluir, Frm->sbtVerificar, Frm->sbtImprimir};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(buttons[i]->GetEnabled(), GetParam().Enabled[i]) << buttons[i]->GetName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    States, CommandsByState,
    ::testing::Values(TStateCase{"Inactive", [](TfrmTestePadrao&) {}, {false, false, false, false, false, true, true}},
                      TStateCase{"BrowseEmpty",
                                 [](TfrmTestePadrao& f) { f.Carrega(0); },
                                 {true, false, false, false, false, true, true}},
                      TStateCase{"BrowseWithRecords",
                                 [](TfrmTestePadrao& f) { f.Carrega(2); },
                                 {true, true, false, false, true, true, true}},
                      TStateCase{"Edit",
                                 [](TfrmTestePadrao& f) {
                                     f.Carrega(2);
                                     f.cds->Edit();
                                 },
                                 {false, false, true, true, false, false, true}},
                      TStateCase{"Insert",
                                 [](TfrmTestePadrao& f) {
                                     f.Carrega(0);
                                     f.cds->Insert();
                                 },
                                 {false, false, true, true, false, false, true}},
                      // A change the server has not accepted (this screen has none to send to): the
                      // save command stays there to send it again.
                      TStateCase{"LastRecordDeletedNotSent",
                                 [](TfrmTestePadrao& f) {
                                     f.Carrega(1);
                                     f.cds->Delete();
                                 },
                                 {true, false, true, false, false, true, true}}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(FrmPadrao, CommandsRunTheDataSetOperations)
{
    Frm->Carrega(2);
    Frm->Chamadas.clear();
    Frm->sbtIncluir->Click();
    EXPECT_EQ(Frm->cds->GetState(), dsInsert);
    Frm->sbtCancelar->Click();
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    EXPECT_EQ(Frm->cds->GetChangeCount(), 0);
    EXPECT_EQ(Frm->cds->GetRecordCount(), 2);
    Frm->sbtAlterar->Click();
    EXPECT_EQ(Frm->cds->GetState(), dsEdit);
    Frm->cds->FieldByName(QStringLiteral("NM"))->SetAsString(QStringLiteral("Novo"));
    Frm->sbtGravar->Click();
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    EXPECT_EQ(Frm->cds->GetChangeCount(), 1);
    Frm->sbtVerificar->Click();
    EXPECT_EQ(Frm->Chamadas,
              QStringList({QStringLiteral("state:3"), QStringLiteral("state:1"), QStringLiteral("state:2"),
                           QStringLiteral("state:1"), QStringLiteral("verificar")}));
}

TEST_F(FrmPadrao, DeleteAsksFirst)
{
    Frm->Carrega(2);
    // The answer must be in place before the click, because the question is asked and answered
    // inside Click.
    TesteHost::Responde(mrNo);
    Frm->sbtExcluir->Click();
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_EQ(TesteHost::Mensagens()[0].Text, QStringLiteral("Confirma a exclusão do registro?"));
    EXPECT_EQ(TesteHost::Mensagens()[0].Buttons, mbYesNo);
    EXPECT_EQ(Frm->cds->GetRecordCount(), 2);

    // The navigator's delete goes through the same command.
    TesteHost::Responde(mrYes);
    // The second message proves that the navigator asked as well, and the drop from 2 records to 1
    // that the answer was obeyed.
    Frm->dbnPadrao->BtnClick(nbDelete);
    EXPECT_EQ(TesteHost::Mensagens().size(), 2u);
    EXPECT_EQ(Frm->cds->GetRecordCount(), 1);
}

TEST_F(FrmPadrao, NavigatorRefreshRunsTheScreensRefresh)
{
    Frm->Carrega(1);
    Frm->Chamadas.clear();
    Frm->dbnPadrao->BtnClick(nbRefresh);
    // Comparing the whole list also shows that the navigator did not change the dataset's state by
    // a refresh of its own.
    EXPECT_EQ(Frm->Chamadas, QStringList{QStringLiteral("verificar")});
}

TEST_F(FrmPadrao, ShortcutsRunTheCommands)
{
    Frm->Carrega(2);
    QWidget* window = TesteHost::Principal()->Window();
    window->activateWindow();
    // Keyboard focus needs an active window. The test stops here if the window never becomes
    // active, since the key presses below would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Frm->dbgPadrao->SetFocus();
    QWidget* grid = Frm->dbgPadrao->FocusWidget();
    ASSERT_EQ(QApplication::focusWidget(), grid);
    QTest::keyClick(grid, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(Frm->cds->GetState(), dsInsert);
    // Starting the insert may have moved the focus, so the key goes to whichever widget has it
    // now, as a real key press would. The grid is the fallback when none has it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : grid, Qt::Key_Escape);
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    QTest::keyClick(grid, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(Frm->cds->GetState(), dsEdit);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : grid, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    // Ctrl+Del asks like the button does, so the answer is given first.
    TesteHost::Responde(mrYes);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Frm->cds->GetRecordCount(), 1);
    Frm->Chamadas.clear();
    QTest::keyClick(grid, Qt::Key_F5);
    EXPECT_EQ(Frm->Chamadas, QStringList{QStringLiteral("verificar")});
}

struct TCancelCase {
    const char* Name;
    std::function<void(TfrmTestePadrao&)> Begin; // starts an insert or an edit, and may type
    // Whether Cancel has to ask. False when the insert or edit was only started.
    bool Asks;
};

class CancelDiscards : public FrmPadrao, public ::testing::WithParamInterface<TCancelCase> {};

// Cancel (Esc, the button, the navigator) drops a record with nothing typed at
// once, and asks first, "Não" by default, when something was typed.
TEST_P(CancelDiscards, AtOnceOrAfterAskingWhenSomethingWasTyped)
{
    Frm->Carrega(2);
    GetParam().Begin(*Frm);
    // Kept because the cases begin in different states, insert or edit, and a refused cancel must
    // leave the same one.
    const TDataSetState state = Frm->cds->GetState();
    // Given to the cases that should not ask as well: a question asked by mistake would then show
    // up in Mensagens and leave the record open.
    TesteHost::Responde(mrNo);
    Frm->sbtCancelar->Click();
    if (!GetParam().Asks) {
        EXPECT_TRUE(TesteHost::Mensagens().empty());
        EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
        return;
    }
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_EQ(TesteHost::Mensagens()[0].Text, QStringLiteral("Deseja descartar as alterações feitas neste registro?"));
    EXPECT_EQ(TesteHost::Mensagens()[0].Buttons, mbYesNo);
    EXPECT_EQ(TesteHost::Mensagens()[0].Default, mrNo);
    EXPECT_EQ(Frm->cds->GetState(), state);
    TesteHost::Responde(mrYes);
    // The second attempt goes through the navigator, so the button and the navigator are both
    // shown to ask.
    Frm->dbnPadrao->BtnClick(nbCancel);
    EXPECT_EQ(TesteHost::Mensagens().size(), 2u);
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    EXPECT_EQ(Frm->cds->GetChangeCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Typing, CancelDiscards,
    ::testing::Values(TCancelCase{"InsertUntouched", [](TfrmTestePadrao& f) { f.sbtIncluir->Click(); }, false},
                      TCancelCase{"EditUntouched", [](TfrmTestePadrao& f) { f.sbtAlterar->Click(); }, false},
                      TCancelCase{"InsertTyped",
                                  [](TfrmTestePadrao& f) {
                                      f.sbtIncluir->Click();
                                      f.cds->FieldByName(QStringLiteral("CD"))->SetAsString(QStringLiteral("9"));
                                  },
                                  true},
                      TCancelCase{"EditTyped",
                                  [](TfrmTestePadrao& f) {
                                      f.sbtAlterar->Click();
                                      f.cds->FieldByName(QStringLiteral("NM"))->SetAsString(QStringLiteral("Outro"));
                                  },
                                  true}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(FrmPadrao, ExportWritesTheListAsShownToTheFileAsked)
{
    Frm->cds->SetData(TesteHost::Pacote({{"CD", 10}, {"NM", 30}},
                                        {{"1", "Avária; \"grave\""}, {"2", "Extravio"}, {"3", "Linha\nquebrada"}}));
    Frm->dbgPadrao->SortByColumn(1, true); // as shown: descending by NM
    QTemporaryDir dir;
    QStringList asked;
    String answer = dir.filePath(QStringLiteral("lista")); // no suffix: .csv is added
    DefineEscolhaArquivoExportacao([&](const String& suggested) {
        asked << suggested;
        return answer;
    });
    QWidget* window = TesteHost::Principal()->Window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Frm->dbgPadrao->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(asked, QStringList{Frm->GetCaption() + QStringLiteral(".csv")});
    QFile file(dir.filePath(QStringLiteral("lista.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBF"
                                         "CD;NM\r\n"
                                         "3;\"Linha\nquebrada\"\r\n"
                                         "2;Extravio\r\n"
                                         "1;\"Avária; \"\"grave\"\"\"\r\n"));
    EXPECT_EQ(Frm->cds->GetRowText(0, 1), QStringLiteral("Avária; \"grave\"")); // the dataset's order stays

    // Given up in the dialog: nothing written. A folder that is not there: a message, no file.
    answer.clear();
    Frm->mniExportar->Click();
    answer = dir.filePath(QStringLiteral("nada/lista.csv"));
    Frm->mniExportar->Click();
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_TRUE(TesteHost::Mensagens()[0].Text.startsWith(QStringLiteral("Não foi possível gravar o arquivo")));
    EXPECT_FALSE(QFile::exists(answer));
    EXPECT_EQ(Screen->GetCursor(), crDefault);

    // Only while browsing.
    Frm->cds->Edit();
    EXPECT_FALSE(Frm->mniExportar->GetEnabled());
    Frm->cds->Cancel();
    EXPECT_TRUE(Frm->mniExportar->GetEnabled());
    DefineEscolhaArquivoExportacao(nullptr);
}

// One part of an .xlsx file (a zip of XML parts), as unzip reads it.
QByteArray XlsxPart(const String& file, const char* part)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), file, QString::fromLatin1(part)});
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0)
        return QByteArray();
    return unzip.readAllStandardOutput();
}

// The cells of the first sheet, row by row, as a spreadsheet reads them: the
// cell's type, its text (shared strings resolved) and whether its font is bold.
struct TCelula {
    String Ref, Tipo, Texto;
    bool Negrito = false;
};
std::vector<TCelula> XlsxCells(const String& file)
{
    QStringList shared;
    QXmlStreamReader strings(XlsxPart(file, "xl/sharedStrings.xml"));
    while (!strings.atEnd())
        if (strings.readNext() == QXmlStreamReader::StartElement && strings.name() == u"si")
            shared << strings.readElementText(QXmlStreamReader::IncludeChildElements);
    std::vector<bool> boldFonts, boldStyles;
    QXmlStreamReader styles(XlsxPart(file, "xl/styles.xml"));
    bool inFonts = false, inCellXfs = false;
    while (!styles.atEnd()) {
        const auto token = styles.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (styles.name() == u"fonts" || styles.name() == u"cellXfs")
                (styles.name() == u"fonts" ? inFonts : inCellXfs) = true;
            else if (inFonts && styles.name() == u"font")
                boldFonts.push_back(false);
            else if (inFonts && styles.name() == u"b")
                boldFonts.back() = true;
            else if (inCellXfs && styles.name() == u"xf")
                boldStyles.push_back(boldFonts.at(styles.attributes().value(QStringLiteral("fontId")).toInt()));
        } else if (token == QXmlStreamReader::EndElement &&
                   (styles.name() == u"fonts" || styles.name() == u"cellXfs")) {
            inFonts = inCellXfs = false;
        }
    }
    std::vector<TCelula> cells;
    QXmlStreamReader sheet(XlsxPart(file, "xl/worksheets/sheet1.xml"));
    while (!sheet.atEnd()) {
        if (sheet.readNext() != QXmlStreamReader::StartElement || sheet.name() != u"c")
            continue;
        TCelula c;
        c.Ref = sheet.attributes().value(QStringLiteral("r")).toString();
        c.Tipo = sheet.attributes().value(QStringLiteral("t")).toString();
        c.Negrito = boldStyles.at(sheet.attributes().value(QStringLiteral("s")).toInt());
        const String v = sheet.readElementText(QXmlStreamReader::IncludeChildElements);
        c.Texto = c.Tipo == u"s" ? shared.value(v.toInt()) : v;
        cells.push_back(c);
    }
    return cells;
}

// Beside the CSV, the same list as a spreadsheet: every value a text cell (the
// codes keep their zeros), the titles bold in a frozen first row, the columns as
// wide as their texts, the rows in the order shown.
TEST_F(FrmPadrao, SpreadsheetExportKeepsTheCodesAsTextInTheOrderShown)
{
    Frm->cds->SetData(TesteHost::Pacote({{"CD", 10}, {"NM", 30}}, {{"0000000050", "Avária <grave> & \"séria\""},
                                                                   {"0000000007", "Extravio de carga no trajeto"},
                                                                   {"0000000123", "Linha\nquebrada"}}));
    Frm->dbgPadrao->SortByColumn(1, true); // as shown: descending by NM
    const QList<QAction*> menu = Frm->dbgPadrao->Widget()->actions();
    const auto csv = std::find(menu.begin(), menu.end(), Frm->mniExportar->Action());
    ASSERT_NE(csv, menu.end());
    ASSERT_NE(csv + 1, menu.end());
    EXPECT_EQ(*(csv + 1), Frm->mniExportarPlanilha->Action()) << "beside the CSV in the grid's context menu";
    EXPECT_EQ((*(csv + 1))->text(), QStringLiteral("Exportar para planilha (.xlsx)"));

    QTemporaryDir dir;
    const String file = dir.filePath(QStringLiteral("lista.xlsx"));
    {
        QFile old(file); // a file already there is replaced
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("antigo");
    }
    QStringList asked;
    String answer = dir.filePath(QStringLiteral("lista")); // no suffix: .xlsx is added
    DefineEscolhaArquivoExportacao([&](const String& suggested) {
        asked << suggested;
        return answer;
    });
    Frm->mniExportarPlanilha->Click();
    EXPECT_EQ(asked, QStringList{Frm->GetCaption() + QStringLiteral(".xlsx")});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("lista.xlsx")})
        << "nothing left aside";

    const std::vector<TCelula> cells = XlsxCells(file);
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"A1", "CD"},         {"B1", "NM"},
        {"A2", "0000000123"}, {"B2", "Linha\nquebrada"},
        {"A3", "0000000007"}, {"B3", "Extravio de carga no trajeto"},
        {"A4", "0000000050"}, {"B4", "Avária <grave> & \"séria\""}};
    ASSERT_EQ(cells.size(), expected.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(cells[i].Ref, QString::fromLatin1(expected[i].first));
        EXPECT_EQ(cells[i].Texto, QString::fromUtf8(expected[i].second));
        EXPECT_EQ(cells[i].Tipo, QStringLiteral("s")) << "a text cell";
        EXPECT_EQ(cells[i].Negrito, i < 2) << "the titles only";
    }
    const String sheet = QString::fromUtf8(XlsxPart(file, "xl/worksheets/sheet1.xml"));
    EXPECT_TRUE(sheet.contains(QRegularExpression(QStringLiteral("<pane [^>]*ySplit=\"1\"[^>]*state=\"frozen\""))))
        << sheet.toStdString();
    // Widths in characters: a code's 10, the longest description's 28.
    QRegularExpression col(QStringLiteral("<col min=\"(\\d)\" max=\"\\d\" width=\"([\\d.]+)\""));
    std::vector<double> widths;
    for (auto it = col.globalMatch(sheet); it.hasNext();)
        widths.push_back(it.next().captured(2).toDouble());
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_GE(widths[0], 10.0);
    EXPECT_LT(widths[0], 16.0);
    EXPECT_GE(widths[1], 28.0);
    EXPECT_LT(widths[1], 36.0);

    // A folder that is not there: a message, no file.
    answer = dir.filePath(QStringLiteral("nada/lista.xlsx"));
    Frm->mniExportarPlanilha->Click();
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_TRUE(TesteHost::Mensagens()[0].Text.startsWith(QStringLiteral("Não foi possível gravar o arquivo")));
    EXPECT_FALSE(QFile::exists(answer));
    EXPECT_EQ(Screen->GetCursor(), crDefault);
    Frm->cds->Edit();
    EXPECT_FALSE(Frm->mniExportarPlanilha->GetEnabled());
    Frm->cds->Cancel();
    DefineEscolhaArquivoExportacao(nullptr);
}

TEST_F(FrmPadrao, CloseWithNothingPendingFreesTheScreen)
{
    Frm->Carrega(1);
    Frm->Close();
    EXPECT_TRUE(TesteHost::Mensagens().empty());
    // Read before Processa on purpose: Close leaves the form object in place, and the event queue
    // frees it afterwards.
    EXPECT_TRUE(Frm->Chamadas.contains(QStringLiteral("FormClose")));
    TesteHost::Processa();
    EXPECT_FALSE(Alive());
}

struct TPendingCase {
    const char* Name;
    std::function<void(TfrmTestePadrao&)> Setup;
    // The question: a record being typed is given up or kept (Sim/Não); changes
    // the server has not accepted are sent, given up or kept (Enviar/Descartar/Voltar).
    int Keep;
    int Discard;
};

class CloseAsks : public FrmPadrao, public ::testing::WithParamInterface<TPendingCase> {};

TEST_P(CloseAsks, BeforeDiscardingAndStaysWhenTheAnswerKeeps)
{
    Frm->Carrega(2);
    GetParam().Setup(*Frm);
    const TDataSetState state = Frm->cds->GetState();
    const int changes = Frm->cds->GetChangeCount();

    TesteHost::Responde(GetParam().Keep);
    Frm->Close();
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_EQ(TesteHost::Mensagens()[0].Default, GetParam().Keep) << "Enter keeps the work";
    EXPECT_FALSE(Frm->Chamadas.contains(QStringLiteral("FormClose")));
    TesteHost::Processa();
    ASSERT_TRUE(Alive());
    EXPECT_EQ(Frm->cds->GetState(), state);
    EXPECT_EQ(Frm->cds->GetChangeCount(), changes);

    TesteHost::Responde(GetParam().Discard);
    Frm->Close();
    EXPECT_EQ(TesteHost::Mensagens().size(), 2u);
    EXPECT_TRUE(Frm->Chamadas.contains(QStringLiteral("FormClose")));
    TesteHost::Processa();
    EXPECT_FALSE(Alive());
}

INSTANTIATE_TEST_SUITE_P(
    Pending, CloseAsks,
    ::testing::Values(TPendingCase{"Editing", [](TfrmTestePadrao& f) { f.cds->Edit(); }, mrNo, mrYes},
                      TPendingCase{"Inserting", [](TfrmTestePadrao& f) { f.cds->Insert(); }, mrNo, mrYes},
                      TPendingCase{"ChangesNotAccepted",
                                   [](TfrmTestePadrao& f) {
                                       f.cds->Edit();
                                       f.cds->FieldByName(QStringLiteral("NM"))->SetAsString(QStringLiteral("X"));
                                       f.cds->Post();
                                   },
                                   mrCancel, mrNo}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(FrmPadrao, ExtraCommandFollowsTheStateUntilTheScreenDisablesIt)
{
    Frm->Carrega(1);
    EXPECT_TRUE(Frm->ctlComandoExtra->GetEnabled());
    EXPECT_TRUE(Frm->mniComandoExtra->GetEnabled());
    // The control and its menu item are two ways to the same command, so an edit has to turn both
    // off.
    Frm->cds->Edit();
    EXPECT_FALSE(Frm->ctlComandoExtra->GetEnabled());
    EXPECT_FALSE(Frm->mniComandoExtra->GetEnabled());
}

} // namespace
