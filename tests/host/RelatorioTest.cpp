#include "TestHost.h"
#include "host/DBGeral.h"
#include "host/FrmDadosGerRel.h"
#include "host/Relatorios.h"
#include "host/Settings.h"
#include <QFile>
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
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext falhou: %1>").arg(QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A local database file like the host's cache: MOTIVODEV and, when asked, LOTENVITOL.
class Relatorio : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    String DbFile;

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        DbFile = Dir.filePath(QStringLiteral("cache.sqlite"));
        TesteHost::Limpa();
    }
    void TearDown() override
    {
        FreeDtmDBGeral();
        HostSettings::SetConfigFile(String());
    }

    void Preenche(bool comLotes, int extra = 0)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("preenche"));
            db.setDatabaseName(DbFile);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral(
                "CREATE TABLE MOTIVODEV (CDMOTIVODEV VARCHAR(10) PRIMARY KEY, NMMOTIVODEV VARCHAR(150), "
                "IDSENHAAUTDEV VARCHAR(1), IDGERAOCORATE VARCHAR(1), IDGERAPEDOL VARCHAR(1), "
                "CDLOTEENVPEDPRI VARCHAR(10), CDLOTEENVPEDSEG VARCHAR(10), DSHORALIMPRI VARCHAR(4), "
                "DSHORALIMSEG VARCHAR(4))")));
            const auto motivo = [&q](const QVariantList& v) {
                q.prepare(QStringLiteral("INSERT INTO MOTIVODEV VALUES (?,?,?,?,?,?,?,?,?)"));
                for (const QVariant& x : v)
                    q.addBindValue(x);
                ASSERT_TRUE(q.exec());
            };
            motivo({"0000000002", "Avaria na entrega", "S", "N", "S", "0000000001", "0000000002", "0830", "1745"});
            motivo({"0000000001", "Cliente ausente", "N", "S", "N", "0000000002", " ", "2300", " "});
            for (int i = 0; i < extra; ++i)
                motivo({QStringLiteral("%1").arg(100 + i, 10, 10, QLatin1Char('0')), QStringLiteral("Motivo extra %1").arg(i),
                        "N", "N", "N", QVariant(), QVariant(), QVariant(), QVariant()});
            if (comLotes) {
                ASSERT_TRUE(q.exec(QStringLiteral(
                    "CREATE TABLE LOTENVITOL (CDLOTENVITOL VARCHAR(10) PRIMARY KEY, NMLOTENVITOL VARCHAR(30))")));
                ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO LOTENVITOL VALUES ('0000000001', 'Lote da manhã'), "
                                                  "('0000000002', 'Lote da tarde')")));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("preenche"));
    }

    // Points the host's data module at the file, as the settings name it.
    void UsaComoCacheLocal()
    {
        const String ini = Dir.filePath(QStringLiteral("host.ini"));
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Cache]\nPath=%1\n").arg(DbFile).toUtf8());
        f.close();
        HostSettings::SetConfigFile(ini);
        FreeDtmDBGeral();
    }
};

// A report screen as a module derives it: the report code set on the base design.
class TfrmTesteRel : public TfrmDadosGerRel {
public:
    explicit TfrmTesteRel(TComponent* AOwner) : TfrmDadosGerRel(AOwner)
    {
        lblCodTela->SetCaption(QStringLiteral("Qvr73001"));
        lblCodRel->SetCaption(QStringLiteral("Qvr730"));
    }
};

TEST_F(Relatorio, ScreenOffersTheListingOfItsReportCodeAndWritesItAsPdf)
{
    Preenche(true);
    UsaComoCacheLocal();
    TfrmTesteRel* frm = nullptr;
    Application->CreateForm(frm);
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
    const auto lineOf = [&text](qsizetype at) {
        const qsizetype start = text.lastIndexOf(u'\n', at) + 1;
        return text.mid(start, text.indexOf(u'\n', at) - start);
    };
    const String line1 = lineOf(first);
    const String line2 = lineOf(text.indexOf(QStringLiteral("Avaria")));
    EXPECT_LT(first, text.indexOf(QStringLiteral("Avaria")));
    EXPECT_TRUE(line1.contains(QRegularExpression(QStringLiteral("Cliente ausente\\s+Não\\s+Sim\\s+Não\\s+0000000002 - Lote da tarde\\s+23:00"))))
        << line1.toStdString();
    EXPECT_TRUE(line2.contains(QRegularExpression(QStringLiteral("Avaria na entrega\\s+Sim\\s+Não\\s+Sim\\s+0000000001 - Lote da manhã\\s+08:30\\s+0000000002 - Lote da tarde\\s+17:45"))))
        << line2.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("manhã")));
    EXPECT_TRUE(text.contains(QStringLiteral("tarde")));
    EXPECT_GE(second, 0);

    // Visualizar writes a file of its own and hands it to the desktop.
    String opened;
    TfrmDadosGerRel::SetOpenFileHook([&opened](const String& file) { opened = file; });
    frm->sbtVisualizar->Click();
    TfrmDadosGerRel::SetOpenFileHook(nullptr);
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_TRUE(PdfText(opened).contains(QStringLiteral("Cliente ausente")));
    QFile::remove(opened);

    // Salvar writes where the user chose, adding the extension.
    TfrmDadosGerRel::SetSaveFileNameHook([this](const String&) { return Dir.filePath(QStringLiteral("salvo")); });
    frm->sbtSalvar->Click();
    TfrmDadosGerRel::SetSaveFileNameHook(nullptr);
    EXPECT_TRUE(QFile::exists(Dir.filePath(QStringLiteral("salvo.pdf"))));
    delete frm;
}

TEST_F(Relatorio, LotNamesStayBlankWithoutTheLotsTable)
{
    Preenche(false);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("leitura"));
        db.setDatabaseName(DbFile);
        ASSERT_TRUE(db.open());
        const String pdf = Dir.filePath(QStringLiteral("sem-lotes.pdf"));
        {
            QPdfWriter writer(pdf);
            DesenhaRelacaoMotivosDev(QStringLiteral("leitura"), writer);
        }
        const String text = PdfText(pdf);
        EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("0000000001\\s+08:30"))) ) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("manhã")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("leitura"));
}

TEST_F(Relatorio, LongListingsRunOverSeveralNumberedPages)
{
    Preenche(true, 80);
    UsaComoCacheLocal();
    const String pdf = Dir.filePath(QStringLiteral("longo.pdf"));
    GeraRelatorioPdf(QStringLiteral("Qvr730"), 0, pdf);
    const String text = PdfText(pdf);
    const qsizetype pages = text.count(QStringLiteral("Relação de motivos de devolução"));
    ASSERT_GE(pages, 2);
    EXPECT_TRUE(text.contains(QStringLiteral("Página 1 de %1").arg(pages)));
    EXPECT_TRUE(text.contains(QStringLiteral("Página %1 de %1").arg(pages)));
    EXPECT_TRUE(text.contains(QStringLiteral("Total de registros: 82")));
    EXPECT_TRUE(text.contains(QStringLiteral("0000000179")));
}

TEST_F(Relatorio, MissingLocalTableOrUnknownReportIsAClearError)
{
    UsaComoCacheLocal(); // an empty file: the reasons were never fetched
    const String pdf = Dir.filePath(QStringLiteral("x.pdf"));
    try {
        GeraRelatorioPdf(QStringLiteral("Qvr730"), 0, pdf);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("banco de dados local"))) << e.what();
    }
    EXPECT_TRUE(NomesRelatorios(QStringLiteral("Xyz999")).isEmpty());
    EXPECT_THROW(GeraRelatorioPdf(QStringLiteral("Xyz999"), 0, pdf), Exception);
}

} // namespace
