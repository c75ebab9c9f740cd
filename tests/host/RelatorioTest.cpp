/*
 * Checks the listing of return reasons from database to printed page, reading the finished PDF
 * back as text. Most tests start a real server, add rows to its database file and point the host's
 * settings at it, so that the report is made from the host's refreshed local copy. One test draws
 * straight from a database connection instead, to cover a database without the lots table. The
 * host's data module is dropped whenever the settings change and at the end of each test.
 */
#include "TestHost.h"
#include "host/DBGeral.h"
#include "host/FrmDadosGerRel.h"
#include "host/PastaTemporaria.h"
#include "host/Relatorios.h"
#include "host/Settings.h"
#include "ServerProcess.h"
#include <QFile>
#include <QFileInfo>
#include <QPdfWriter>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The text of a PDF, as a PDF text tool reads it.
String PdfText(const String& file)
{
    QProcess p;
    // The layout option keeps the columns of one printed row on one text line, which the row
    // checks depend on. The final "-" sends the text to standard output.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    // A failure is returned as text, so it appears in the message of the check that then does not
    // find what it wants.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext falhou: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The listing as the host prints it: from the host's local copy, brought up to date
// from a real server whose database file the test fills.
class Relatorio : public ::testing::Test {
protected:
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
        // The next test must not inherit a data module or a settings file that belongs to this
        // test's temporary folder.
        FreeDtmDBGeral();
        Server.Stop();
        HostSettings::SetConfigFile(String());
    }

    // Two reasons (and extra ones) in MOTIVODEV and, when asked, two lots; the
    // tables are made here unless the file is a server's, which has them.
    void Preenche(bool comLotes, int extra = 0, bool criaTabelas = false)
    {
        {
            // The inner block ends the life of db and q before removeDatabase is called below. Qt
            // requires that no connection object or query is still using the name at that point.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("preenche"));
            db.setDatabaseName(DbFile);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            if (criaTabelas) {
                // Nine columns, matching the nine placeholders of the insert. LOTENVITOL is not
                // created here, so comLotes needs a file whose tables the server made.
                ASSERT_TRUE(q.exec(QStringLiteral(
                    "CREATE TABLE MOTIVODEV (CDMOTIVODEV VARCHAR(10) PRIMARY KEY, NMMOTIVODEV VARCHAR(150), "
                    "IDSENHAAUTDEV VARCHAR(1), IDGERAOCORATE VARCHAR(1), IDGERAPEDOL VARCHAR(1), "
                    "CDLOTEENVPEDPRI VARCHAR(10), CDLOTEENVPEDSEG VARCHAR(10), DSHORALIMPRI VARCHAR(4), "
                    "DSHORALIMSEG VARCHAR(4))")));
            }
            const auto motivo = [&q](const QVariantList& v) {
                q.prepare(QStringLiteral("INSERT INTO MOTIVODEV VALUES (?,?,?,?,?,?,?,?,?)"));
                for (const QVariant& x : v)
                    q.addBindValue(x);
                ASSERT_TRUE(q.exec());
            };
            // Code 2 is inserted before code 1, so the listing can come out in code order only if
            // it sorts.
            motivo({"0000000002", "Avaria na entrega", "S", "N", "S", "0000000001", "0000000002", "0830", "1745"});
            // A blank stands for no second lot and no second hour here, while the extra reasons
            // below use NULL for the same fields.
            motivo({"0000000001", "Cliente ausente", "N", "S", "N", "0000000002", " ", "2300", " "});
            // Codes start at 100 and are padded to ten digits: i = 0 gives 0000000100 and i = 79
            // gives 0000000179, clear of the two fixed codes.
            for (int i = 0; i < extra; ++i)
                motivo({QStringLiteral("%1").arg(100 + i, 10, 10, QLatin1Char('0')), QStringLiteral("Motivo extra %1").arg(i),
                        "N", "N", "N", QVariant(), QVariant(), QVariant(), QVariant()});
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
        // The server starts first because it creates the tables that Preenche then fills.
        ASSERT_TRUE(Server.Start({QStringLiteral("--db"), DbFile})) << Server.LastError().toStdString();
        Preenche(comLotes, extra);
        const String ini = Dir.filePath(QStringLiteral("host.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Servidor]\nWebURL=%1\nWebPort=%2\n[Cache]\nPath=%3\n")
                    .arg(Server.Host())
                    .arg(Server.Port())
                    .arg(Dir.filePath(QStringLiteral("cache.sqlite")))
                    .toUtf8());
        // Closed so that the settings are on disk before the host is told to read them.
        f.close();
        HostSettings::SetConfigFile(ini);
        // Drops a data module made earlier, so the next one is created with these settings in
        // place.
        FreeDtmDBGeral();
    }
};

// A report screen as a module derives it: the report code set on the base design.
class TfrmTesteRel : public TfrmDadosGerRel {
public:
    // Qvr730 is the code the listing is chosen by, the same one that other tests pass to
    // GeraRelatorioPdf. Qvr73001 is the code of the screen.
    explicit TfrmTesteRel(TComponent* AOwner) : TfrmDadosGerRel(AOwner)
    {
        lblCodTela->SetCaption(QStringLiteral("Qvr73001"));
        lblCodRel->SetCaption(QStringLiteral("Qvr730"));
    }
};

TEST_F(Relatorio, ScreenOffersTheListingOfItsReportCodeAndWritesItAsPdf)
{
    UsaServidor(true);
    TfrmTesteRel* frm = nullptr;
    Application->CreateForm(frm);
    // Has to stop the test on a mismatch, since the next line reads item 0.
    ASSERT_EQ(frm->cbbReportNames->GetItems().Count(), 1);
    EXPECT_EQ(frm->cbbReportNames->GetItems()[0], QStringLiteral("Relação de motivos de devolução"));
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
    // Returns the whole text line around a position. On the first line no earlier break is found,
    // and -1 + 1 gives the start of the text.
    const auto lineOf = [&text](qsizetype at) {
        const qsizetype start = text.lastIndexOf(u'\n', at) + 1;
        return text.mid(start, text.indexOf(u'\n', at) - start);
    };
    const String line1 = lineOf(first);
    // Found by name and not by code: 0000000002 is also the lot of the first reason, so its first
    // appearance is on that reason's line.
    const String line2 = lineOf(text.indexOf(QStringLiteral("Avaria")));
    EXPECT_LT(first, text.indexOf(QStringLiteral("Avaria")));
    // The stored N, S, N become Não, Sim, Não, lot 0000000002 gets its name, and 2300 is printed
    // as 23:00.
    EXPECT_TRUE(line1.contains(QRegularExpression(QStringLiteral("Cliente ausente\\s+Não\\s+Sim\\s+Não\\s+0000000002 - Lote da tarde\\s+23:00"))))
        << line1.toStdString();
    // This reason has both lots, so each name must be followed by its own hour: 0830 as 08:30 and
    // 1745 as 17:45.
    EXPECT_TRUE(line2.contains(QRegularExpression(QStringLiteral("Avaria na entrega\\s+Sim\\s+Não\\s+Sim\\s+0000000001 - Lote da manhã\\s+08:30\\s+0000000002 - Lote da tarde\\s+17:45"))))
        << line2.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("manhã")));
    EXPECT_TRUE(text.contains(QStringLiteral("tarde")));
    EXPECT_GE(second, 0);

    // Visualizar writes a file of its own and hands it to the desktop.
    String opened;
    // Takes the file name in place of opening a viewer. The hook refers to the local variable
    // opened, so it is removed right after the click.
    TfrmDadosGerRel::SetOpenFileHook([&opened](const String& file) { opened = file; });
    frm->sbtVisualizar->Click();
    TfrmDadosGerRel::SetOpenFileHook(nullptr);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_TRUE(PdfText(opened).contains(QStringLiteral("Cliente ausente")));
    // In the host's own folder, closed to other users, gone when the host ends.
    const QFileInfo folder(QFileInfo(opened).absolutePath());
    EXPECT_EQ(folder.absoluteFilePath(), QFileInfo(PastaTemporaria()).absoluteFilePath());
    // Masks out the owner's bits. What is left, the rights of the group and of others, must be
    // empty.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    // Called here directly so that the removal can be seen, which is why the file was read before
    // this point.
    RemovePastaTemporaria();
    EXPECT_FALSE(QFileInfo::exists(folder.absoluteFilePath()));

    // Salvar writes where the user chose, adding the extension.
    TfrmDadosGerRel::SetSaveFileNameHook([this](const String&) { return Dir.filePath(QStringLiteral("salvo")); });
    frm->sbtSalvar->Click();
    TfrmDadosGerRel::SetSaveFileNameHook(nullptr);
    EXPECT_TRUE(QFile::exists(Dir.filePath(QStringLiteral("salvo.pdf"))));
    delete frm;
}

TEST_F(Relatorio, LotNamesStayBlankWithoutTheLotsTable)
{
    // No server here: the table of reasons is created by the test and the one of lots is left out.
    Preenche(false, 0, true);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("leitura"));
        db.setDatabaseName(DbFile);
        ASSERT_TRUE(db.open());
        const String pdf = Dir.filePath(QStringLiteral("sem-lotes.pdf"));
        {
            // The block destroys the writer, which finishes the PDF, before PdfText opens the
            // file.
            QPdfWriter writer(pdf);
            DesenhaRelacaoMotivosDev(QStringLiteral("leitura"), writer);
        }
        const String text = PdfText(pdf);
        // The lot code is followed directly by its hour, with no name and no dash between them.
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("0000000001\\s+08:30"))) ) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("manhã")));
    }
    // Comes after the block, when the connection object no longer exists.
    QSqlDatabase::removeDatabase(QStringLiteral("leitura"));
}

TEST_F(Relatorio, LongListingsRunOverSeveralNumberedPages)
{
    UsaServidor(true, 80);
    const String pdf = Dir.filePath(QStringLiteral("longo.pdf"));
    GeraRelatorioPdf(QStringLiteral("Qvr730"), 0, pdf);
    const String text = PdfText(pdf);
    // The title is printed once on each page, so counting it gives the number of pages without
    // fixing how many rows fit.
    const qsizetype pages = text.count(QStringLiteral("Relação de motivos de devolução"));
    ASSERT_GE(pages, 2);
    EXPECT_TRUE(text.contains(QStringLiteral("Página 1 de %1").arg(pages)));
    // Both %1 take the same value, so with 3 pages this looks for "Página 3 de 3".
    EXPECT_TRUE(text.contains(QStringLiteral("Página %1 de %1").arg(pages)));
    // The 80 extra reasons and the two fixed ones.
    EXPECT_TRUE(text.contains(QStringLiteral("Total de registros: 82")));
    // The code of the last extra reason, 100 + 79, shows that the listing ran to its end.
    EXPECT_TRUE(text.contains(QStringLiteral("0000000179")));
}

// Nothing is printed from a copy the server has not vouched for.
TEST_F(Relatorio, ServerOutOfReachOrUnknownReportIsAClearError)
{
    UsaServidor(true);
    // Taken while the server is still running, because the expected message names this address.
    const String address = Server.Address();
    Server.Stop(); // the reasons were never fetched
    const String pdf = Dir.filePath(QStringLiteral("x.pdf"));
    // Caught by hand because the text of the message is checked as well as the throw.
    try {
        GeraRelatorioPdf(QStringLiteral("Qvr730"), 0, pdf);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("A cópia local dos dados não pôde ser atualizada com o servidor de aplicação em %1.").arg(address)))
            << e.what();
    }
    // An unknown code gives an empty list of names, while asking for its PDF throws.
    EXPECT_TRUE(NomesRelatorios(QStringLiteral("Xyz999")).isEmpty());
    EXPECT_THROW(GeraRelatorioPdf(QStringLiteral("Xyz999"), 0, pdf), Exception);
}

} // namespace
