/*
 * Checks the printed listing from end to end. Rows are put into the SQLite file of a running
 * server, an ini file points the host at that server, the report is made as a PDF, and the
 * external program pdftotext reads it back. UsaServidor does the preparation and calls Preenche
 * for the rows; PdfText then gives the text line by line and PdfWords the box of each word. Some
 * tests go through the report screen and its buttons, others call the report functions directly,
 * and one draws from a plain database connection without a server.
 */
#include "ServerProcess.h"
#include "TestHost.h"
#include "host/data/DBGeral.h"
#include "host/screens/FrmDadosGerRel.h"
#include "host/services/Relatorios.h"
#include "host/services/Settings.h"
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The text of a PDF, as a PDF text tool reads it.
String PdfText(const String& file)
{
    QProcess p;
    // With -layout the cells of a row stay on one line, which the row patterns in the tests rely
    // on; the final dash sends the text to standard output.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    // A failure comes back as text instead of an exception, so the checks that follow fail and
    // print the reason.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext falhou: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Each word of a PDF's first page with its box in points, as pdftotext finds them.
struct TPalavra {
    String Texto;
    // Left, top, right and bottom edges; Y grows down the page, so a larger Y0 is a lower line.
    double X0, Y0, X1, Y1;
};
std::vector<TPalavra> PdfWords(const String& file)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-bbox"), QStringLiteral("-l"), QStringLiteral("1"), file, QStringLiteral("-")});
    std::vector<TPalavra> words;
    // On failure the list is empty, and the search for the title word "Código" then stops the
    // test.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return words;
    // Groups 1 to 4 are the box and group 5 is the word, which is why group 5 comes first when
    // TPalavra is filled below.
    const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (auto it = word.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); it.hasNext();) {
        const auto m = it.next();
        words.push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                         m.captured(4).toDouble()});
    }
    return words;
}

// The listing as the host prints it: from the host's local copy, brought up to date
// from a real server whose database file the test fills.
class Relatorio : public ::testing::Test {
protected:
    // Declared before Server and therefore destroyed after it, so the folder outlives the process
    // that has its database open there.
    QTemporaryDir Dir;
    String DbFile;
    ServerProcess Server;

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        DbFile = Dir.filePath(QStringLiteral("server.sqlite"));
        TesteHost::Limpa();
    }
    void TearDown() override
    {
        // Order matters: the host's data module goes while the server still runs, then the server,
        // then the setting that names an ini file inside Dir, which is about to be deleted.
        FreeDtmDBGeral();
        Server.Stop();
        HostSettings::SetConfigFile(String());
    }

    // Two reasons (and extra ones) in MOTIVODEV and, when asked, two lots; the
    // tables are made here unless the file is a server's, which has them.
    void Preenche(bool comLotes, int extra = 0, bool criaTabelas = false)
    {
        {
            // The connection has its own name, so it does not replace the default one. The inner
            // block makes db and q go out of scope before removeDatabase, which Qt requires to
            // drop a connection cleanly.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("preenche"));
            db.setDatabaseName(DbFile);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // Only MOTIVODEV is created here. Asking for lots as well needs a file that already
            // has LOTENVITOL, that is, one a server has opened.
            if (criaTabelas) {
                ASSERT_TRUE(q.exec(QStringLiteral(
                    "CREATE TABLE MOTIVODEV (CDMOTIVODEV VARCHAR(10) PRIMARY KEY, NMMOTIVODEV VARCHAR(150), "
                    "IDSENHAAUTDEV VARCHAR(1), IDGERAOCORATE VARCHAR(1), IDGERAPEDOL VARCHAR(1), "
                    "CDLOTEENVPEDPRI VARCHAR(10), CDLOTEENVPEDSEG VARCHAR(10), DSHORALIMPRI VARCHAR(4), "
                    "DSHORALIMSEG VARCHAR(4))")));
            }
            // Takes nine values in the order of the table's columns, because the INSERT names
            // none. A QVariant() is stored as NULL.
            const auto motivo = [&q](const QVariantList& v) {
                q.prepare(QStringLiteral("INSERT INTO MOTIVODEV VALUES (?,?,?,?,?,?,?,?,?)"));
                for (const QVariant& x : v)
                    q.addBindValue(x);
                ASSERT_TRUE(q.exec());
            };
            // Code 2 goes in before code 1 on purpose: a listing in order of insertion would fail
            // the check on the order by code.
            motivo({"0000000002", "Avaria na entrega", "S", "N", "S", "0000000001", "0000000002", "0830", "1745"});
            // The second lot and its hour hold a single blank here, while the extra rows below
            // hold NULL, so both ways of saying "none" occur.
            motivo({"0000000001", "Cliente ausente", "N", "S", "N", "0000000002", " ", "2300", " "});
            // Codes are 100 + i padded with zeros to ten digits: i = 0 gives 0000000100 and, with
            // 80 extra rows, i = 79 gives 0000000179. They cannot collide with the two fixed
            // codes.
            for (int i = 0; i < extra; ++i)
                motivo({QStringLiteral("%1").arg(100 + i, 10, 10, QLatin1Char('0')),
                        QStringLiteral("Motivo extra %1").arg(i), "N", "N", "N", QVariant(), QVariant(), QVariant(),
                        QVariant()});
            if (comLotes) {
                ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO LOTENVITOL VALUES ('0000000001', 'Lote da manhã'), "
                                                  "('0000000002', 'Lote da tarde')")));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("preenche"));
    }

    // A server on its own database, filled as Preenche does, and the host's
    // settings pointed at it.
    void UsaServidor(bool comLotes, int extra = 0)
    {
        // The server must start first, as Preenche is called without criaTabelas and expects the
        // tables to exist in the file.
        ASSERT_TRUE(Server.Start({QStringLiteral("--db"), DbFile})) << Server.LastError().toStdString();
        Preenche(comLotes, extra);
        const String ini = Dir.filePath(QStringLiteral("host.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The local copy is placed in the test's own folder too, so each test begins without one
        // and has to fetch from its server.
        f.write(QStringLiteral("[Servidor]\nWebURL=%1\nWebPort=%2\n[Cache]\nPath=%3\n")
                    .arg(Server.Host())
                    .arg(Server.Port())
                    .arg(Dir.filePath(QStringLiteral("cache.sqlite")))
                    .toUtf8());
        // The ini text must be on disk before the settings are told to use the file.
        f.close();
        HostSettings::SetConfigFile(ini);
        // Lets go of a data module that may still be tied to the earlier settings; the next use
        // starts from the new ones.
        FreeDtmDBGeral();
    }
};

// The texts nearest to a column's edge: a lot name of 30 characters, one that
// ends a word away from the hour, an unbreakable one of wide letters, a
// description of 150 characters.
void PreencheTextosLongos(const String& DbFile)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("longos"));
        db.setDatabaseName(DbFile);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Codes 7, 30 and 31 stay clear of the lots 1 and 2 that Preenche inserts, so both can
        // fill the same file.
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO LOTENVITOL VALUES ('0000000007', 'Lote interior - OL'), "
                                          "('0000000030', 'Lote de distribuição noturna 1'), "
                                          "('0000000031', 'WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW')")));
        const String descricao = QStringLiteral(
            "Transferência devolvida pelo operador logístico por divergência "
            "entre a nota fiscal e a carga recebida no centro de distribuição regional "
            "de Bauru/SP.");
        // Guards the literal itself: 150 is the declared size of NMMOTIVODEV, and an edit that
        // shortened the text would weaken the test unnoticed.
        ASSERT_EQ(descricao.size(), 150) << descricao.toStdString();
        // The lots are crossed, 7 then 30 in one row and 31 then 7 in the other, so each of the
        // two lot columns gets a short name and a long one.
        for (const QVariantList& v :
             {QVariantList{"0000000010", descricao, "S", "S", "S", "0000000007", "0000000030", "0830", "1745"},
              QVariantList{"0000000011", "Lote largo", "N", "N", "N", "0000000031", "0000000007", "2300", "0600"}}) {
            q.prepare(QStringLiteral("INSERT INTO MOTIVODEV VALUES (?,?,?,?,?,?,?,?,?)"));
            for (const QVariant& x : v)
                q.addBindValue(x);
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("longos"));
}

// A report screen as a module derives it: the report code set on the base design.
class TfrmTesteRel : public TfrmDadosGerRel {
public:
    explicit TfrmTesteRel(TComponent* AOwner) : TfrmDadosGerRel(AOwner)
    {
        lblCodTela->SetCaption(QStringLiteral("Qvr73001"));
        // This is the code under which the listing is found; the tests without a screen pass the
        // same Qvr730 to the report functions.
        lblCodRel->SetCaption(QStringLiteral("Qvr730"));
    }
};

TEST_F(Relatorio, ScreenOffersTheListingOfItsReportCodeAndWritesItAsPdf)
{
    UsaServidor(true);
    TfrmTesteRel* frm = nullptr;
    // CreateForm stores the new form in frm. The test deletes it at the end.
    Application->CreateForm(frm);
    ASSERT_EQ(frm->cbbReportNames->GetItems().Count(), 1);
    EXPECT_EQ(frm->cbbReportNames->GetItems()[0], QStringLiteral("Relação de motivos de devolução"));
    // The first listing is already selected, so the buttons work without a choice by the user.
    EXPECT_EQ(frm->cbbReportNames->GetItemIndex(), 0);

    const String pdf = Dir.filePath(QStringLiteral("rel.pdf"));
    frm->GeraPdf(pdf);
    const String text = PdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Relação de motivos de devolução"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Emitido em \\d\\d/\\d\\d/\\d{4} às \\d\\d:\\d\\d"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Página 1 de 1")));
    EXPECT_TRUE(text.contains(QStringLiteral("Total de registros: 2")));
    // Ordered by code; flags as Sim/Não; each lot with its name and its hour as HH:MM.
    const qsizetype first = text.indexOf(QStringLiteral("0000000001"));
    const qsizetype second = text.indexOf(QStringLiteral("0000000002"));
    ASSERT_GE(first, 0);
    // Cuts out the whole line around a position: from just after the newline before it to the next
    // newline. On the first line lastIndexOf gives -1, and adding 1 makes the start 0.
    const auto lineOf = [&text](qsizetype at) {
        const qsizetype start = text.lastIndexOf(u'\n', at) + 1;
        return text.mid(start, text.indexOf(u'\n', at) - start);
    };
    const String line1 = lineOf(first);
    // Searching for 0000000002 would hit the first row, where it is the lot of "Cliente ausente",
    // so the second row is found by its description.
    const String line2 = lineOf(text.indexOf(QStringLiteral("Avaria")));
    EXPECT_LT(first, text.indexOf(QStringLiteral("Avaria")));
    // Stored as N, S, N, lot 2 and 2300, the row must read Não, Sim, Não, the lot's code with its
    // name, and 23:00. The \s+ allows for whatever padding the layout puts between columns.
    EXPECT_TRUE(line1.contains(QRegularExpression(
        QStringLiteral("Cliente ausente\\s+Não\\s+Sim\\s+Não\\s+0000000002 - Lote da tarde\\s+23:00"))))
        << line1.toStdString();
    EXPECT_TRUE(
        line2.contains(QRegularExpression(QStringLiteral("Avaria na entrega\\s+Sim\\s+Não\\s+Sim\\s+0000000001 - Lote "
                                                         "da manhã\\s+08:30\\s+0000000002 - Lote da tarde\\s+17:45"))))
        << line2.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("manhã")));
    EXPECT_TRUE(text.contains(QStringLiteral("tarde")));
    EXPECT_GE(second, 0);

    // Salvar writes where the user chose, adding the extension.
    TfrmDadosGerRel::SetSaveFileNameHook([this](const String&) { return Dir.filePath(QStringLiteral("salvo")); });
    // The hook stands in for the file dialog and answers "salvo" without an extension, so the file
    // to look for is salvo.pdf.
    frm->sbtSalvar->Click();
    // The hook is static and captures this test object, so it has to be removed before the object
    // is gone.
    TfrmDadosGerRel::SetSaveFileNameHook(nullptr);
    EXPECT_TRUE(QFile::exists(Dir.filePath(QStringLiteral("salvo.pdf"))));
    delete frm;
}

// Visualizar previews the report inside the application, over the same pages as
// the PDF, with its zoom and its pages to move through, in Portuguese.
TEST_F(Relatorio, VisualizarPreviewsThePagesOfThePdfInTheApplication)
{
    UsaServidor(true, 80);
    TfrmTesteRel* frm = nullptr;
    Application->CreateForm(frm);
    const String pdf = Dir.filePath(QStringLiteral("mesmo.pdf"));
    frm->GeraPdf(pdf);
    // pdftotext ends each page with a form feed, so counting them counts the pages.
    const qsizetype pdfPages = PdfText(pdf).count(u'\f');
    ASSERT_GE(pdfPages, 2);

    // Filled by the timer's function while the dialog is open and compared after the click has
    // returned.
    struct {
        String Class, Title;
        int Pages = 0, PageAfterNext = 0;
        bool Translated = false;
    } seen;
    // Must be queued before the click: the click does not return while the modal dialog is open,
    // and it is the dialog's own event loop that runs this function.
    QTimer::singleShot(0, [&seen] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << (modal ? modal->metaObject()->className() : "no modal window");
        seen.Class = QString::fromLatin1(dialog->metaObject()->className());
        seen.Title = dialog->windowTitle();
        auto* preview = dialog->findChild<QPrintPreviewWidget*>();
        ASSERT_NE(preview, nullptr);
        // The page count is read before the dialog is closed, as the preview widget belongs to the
        // dialog.
        seen.Pages = preview->pageCount();
        const QList<QAction*> actions = dialog->findChildren<QAction*>();
        for (QAction* a : actions)
            if (a->text().contains(QStringLiteral("Próxima"))) { // Qt's own texts, in Portuguese
                seen.Translated = true;
                a->trigger();
            }
        // Pages are numbered from 1, so one step forward from the first page gives 2.
        seen.PageAfterNext = preview->currentPage();
        preview->setZoomFactor(2.0);
        // Ends the modal loop; without it the click below would never return.
        dialog->reject();
    });
    frm->sbtVisualizar->Click();
    EXPECT_EQ(seen.Class, QStringLiteral("QPrintPreviewDialog"));
    EXPECT_EQ(seen.Title, QStringLiteral("Visualizar relatório - Relação de motivos de devolução"));
    EXPECT_EQ(seen.Pages, pdfPages);
    EXPECT_TRUE(seen.Translated);
    EXPECT_EQ(seen.PageAfterNext, 2);
    EXPECT_TRUE(TesteHost::Mensagens().empty());
    delete frm;
}

TEST_F(Relatorio, LotNamesStayBlankWithoutTheLotsTable)
{
    // Creates MOTIVODEV alone and starts no server, so the file has no LOTENVITOL table.
    Preenche(false, 0, true);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("leitura"));
        db.setDatabaseName(DbFile);
        ASSERT_TRUE(db.open());
        const String pdf = Dir.filePath(QStringLiteral("sem-lotes.pdf"));
        {
            // The writer has its own block because its destructor finishes the PDF; read any
            // earlier, the file could be incomplete.
            QPdfWriter writer(pdf);
            LeListagem(*DefinicaoRelatorio(QStringLiteral("Qvr730"), 0), QStringLiteral("leitura")).Desenha(writer);
        }
        const String text = PdfText(pdf);
        // The row with lot 1 must go from the code straight to its hour: "0000000001  08:30", with
        // no dash and no name between them.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("0000000001\\s+08:30")))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("manhã")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("leitura"));
}

// No text reaches the next column: every word of the body ends a gap before the
// place where the next column's texts begin, on the landscape page the report is
// made on and on a portrait one, where the longest words are cut short.
TEST_F(Relatorio, EveryColumnsTextEndsBeforeTheNextColumn)
{
    UsaServidor(true);
    // Comes after UsaServidor because the inserts need the tables the server makes.
    PreencheTextosLongos(DbFile);
    const String landscape = Dir.filePath(QStringLiteral("paisagem.pdf"));
    GeraRelatorioPdf(QStringLiteral("Qvr730"), 0, landscape);
    const String portrait = Dir.filePath(QStringLiteral("retrato.pdf"));
    {
        // Draws the same report on a page set up here, A4 in its default portrait orientation with
        // 12 mm margins, so the columns get less room than in the landscape file.
        QPdfWriter writer(portrait);
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        LeRelatorio(QStringLiteral("Qvr730"), 0).Desenha(writer);
    }
    // Some words occur twice, so a column is recognised by its place in this sequence and not by
    // its word alone.
    const QStringList firstWords = {"Código", "Descrição", "Exige", "Gera",   "Gera",
                                    "Lote",   "Horário",   "Lote",  "Horário"};
    constexpr double kGap = 6.0; // points, about 2 mm
    for (const String& pdf : {landscape, portrait}) {
        SCOPED_TRACE(pdf.toStdString());
        const std::vector<TPalavra> words = PdfWords(pdf);
        // Where each column's texts begin: the first word of each title, left to right.
        const auto code = std::find_if(words.begin(), words.end(),
                                       [](const TPalavra& w) { return w.Texto == u"Código"; });
        ASSERT_NE(code, words.end());
        std::vector<TPalavra> titleLine;
        // Words whose top lies within half a point of that of "Código" are taken as the same line;
        // the tolerance absorbs rounding.
        for (const TPalavra& w : words)
            if (std::abs(w.Y0 - code->Y0) < 0.5)
                titleLine.push_back(w);
        std::sort(titleLine.begin(), titleLine.end(), [](const TPalavra& a, const TPalavra& b) { return a.X0 < b.X0; });
        std::vector<double> starts;
        // The number of starts found so far is also the index of the word expected next. After
        // "Código" only "Descrição" is accepted, so the further words of a title are passed over.
        for (const TPalavra& w : titleLine)
            if (starts.size() < size_t(firstWords.size()) && w.Texto == firstWords[int(starts.size())])
                starts.push_back(w.X0);
        // Fewer than nine means that a title is missing or out of order, and the column limits
        // below would be wrong.
        ASSERT_EQ(starts.size(), size_t(firstWords.size()));
        const auto total = std::find_if(words.begin(), words.end(),
                                        [](const TPalavra& w) { return w.Texto == u"Total"; });
        ASSERT_NE(total, words.end());
        int checked = 0;
        for (const TPalavra& w : words) {
            // Keeps the words between the title line and the "Total" line, which leaves out the
            // page heading and the closing lines.
            if (w.Y0 <= code->Y0 || w.Y0 >= total->Y0)
                continue;
            // Finds the last column that starts at or before the word. With starts at 40, 100 and
            // 300, a word at 99.7 belongs to column 1, as 100 <= 99.7 + 0.5.
            size_t col = 0;
            while (col + 1 < starts.size() && starts[col + 1] <= w.X0 + 0.5)
                ++col;
            // The last column has no neighbour to run into, so its words are not checked.
            if (col + 1 < starts.size()) {
                EXPECT_LE(w.X1, starts[col + 1] - kGap) << w.Texto.toStdString() << " in column " << col;
                ++checked;
            }
        }
        // Without this the test would also pass when hardly any word was found in the body.
        EXPECT_GT(checked, 40);
    }
    // Whole where the page has the room; cut short with an ellipsis where it has not.
    const auto wordsOf = [](const String& pdf) {
        QStringList list;
        for (const TPalavra& w : PdfWords(pdf))
            list << w.Texto;
        return list;
    };
    const QStringList inLandscape = wordsOf(landscape);
    // Single words are compared because a cell may break its text over several lines; what counts
    // is that no word is cut.
    for (const char* whole : {"interior", "OL", "noturna", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", "distribuição"})
        EXPECT_TRUE(inLandscape.contains(QString::fromUtf8(whole))) << whole;
    const QStringList inPortrait = wordsOf(portrait);
    EXPECT_FALSE(inPortrait.contains(QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW")));
    // The cut word must keep its beginning and end in the ellipsis character, not in three dots.
    EXPECT_TRUE(std::any_of(inPortrait.begin(), inPortrait.end(), [](const String& w) {
        return w.startsWith(QStringLiteral("WWW")) && w.endsWith(u'…');
    })) << inPortrait.join(u' ').toStdString();
}

TEST_F(Relatorio, LongListingsRunOverSeveralNumberedPages)
{
    UsaServidor(true, 80);
    const String pdf = Dir.filePath(QStringLiteral("longo.pdf"));
    GeraRelatorioPdf(QStringLiteral("Qvr730"), 0, pdf);
    const String text = PdfText(pdf);
    // The title is expected once on each page, so its count serves as the number of pages, which
    // the "Página x de y" texts must then confirm.
    const qsizetype pages = text.count(QStringLiteral("Relação de motivos de devolução"));
    ASSERT_GE(pages, 2);
    EXPECT_TRUE(text.contains(QStringLiteral("Página 1 de %1").arg(pages)));
    EXPECT_TRUE(text.contains(QStringLiteral("Página %1 de %1").arg(pages)));
    // The two fixed rows plus the 80 extra ones.
    EXPECT_TRUE(text.contains(QStringLiteral("Total de registros: 82")));
    // The highest code, 100 + 79, shows that the last row is not lost at a page break.
    EXPECT_TRUE(text.contains(QStringLiteral("0000000179")));
}

// Nothing is printed from a copy the server has not vouched for.
TEST_F(Relatorio, ServerOutOfReachOrUnknownReportIsAClearError)
{
    UsaServidor(true);
    // Read while the server still runs, since the error message has to name this address.
    const String address = Server.Address();
    Server.Stop(); // the reasons were never fetched
    const String pdf = Dir.filePath(QStringLiteral("x.pdf"));
    try {
        GeraRelatorioPdf(QStringLiteral("Qvr730"), 0, pdf);
        // Without this line a call that threw nothing would pass. EXPECT_THROW would not do here,
        // because the message is checked too.
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // Only the beginning is compared, so details may follow it.
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("A cópia local dos dados não pôde ser atualizada com o servidor de aplicação em %1.")
                .arg(address)))
            << e.what();
    }
    // Asking for the names of an unknown code gives an empty list, while making such a report
    // throws.
    EXPECT_TRUE(NomesRelatorios(QStringLiteral("Xyz999")).isEmpty());
    EXPECT_THROW(GeraRelatorioPdf(QStringLiteral("Xyz999"), 0, pdf), Exception);
}

} // namespace
