// What a user reads when something below the screens fails: a Portuguese sentence
// saying what failed and what to do, never a driver's or a library's own text,
// which goes to the host's log file instead. Each case makes the failure happen
// for real and reads the message the way the user gets it (through the guard).
#include "TestHost.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/DBConnection.h"
#include "host/data/DBGeral.h"
#include "host/services/HostLog.h"
#include "host/services/Relatorios.h"
#include "host/services/Settings.h"
#include "platform/core/Library.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Texts of the layers below, in English, that must never reach the user.
const char* const KEnglish[] = {"unable", "no such", "error", "failed",    "database is",    "not a database",
                                "cannot", "elf",     "std::", "statement", "file too short", "malformed"};

struct TFailureCase {
    const char* Name;
    // Makes the failure; Dir is the test's folder.
    std::function<void(const QString& Dir)> Act;
    const char* Original; // the lower layer's own text, which the log keeps
    const char* SaysWhat; // what the user is told failed
    const char* SaysWhatToDo;
};

void PrintTo(const TFailureCase& c, std::ostream* os)
{
    *os << c.Name;
}

void MakeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A SQLite file made by the test itself, with what the case needs in it.
void MakeDb(const QString& path, const QStringList& statements)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prepara"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        for (const QString& s : statements)
            ASSERT_TRUE(QSqlQuery(db).exec(s)) << s.toStdString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("prepara"));
}

// Runs Use with a connection of the test's own to the file, removed afterwards
// (the data module's own connection would first bring the copy up to date).
void WithOwnDb(const QString& path, const std::function<void(const QString&)>& Use)
{
    const QString name = QStringLiteral("falha-local");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
    }
    struct TRemove {
        QString Name;
        ~TRemove()
        {
            QSqlDatabase::database(Name, false).close();
            QSqlDatabase::removeDatabase(Name);
        }
    } remove{name};
    Use(name);
}

void UseAsLocalCopy(const QString& dir, const QString& cache)
{
    MakeFile(dir + QStringLiteral("/host.ini"), QStringLiteral("[Cache]\nPath=%1\n").arg(cache).toUtf8());
    HostSettings::SetConfigFile(dir + QStringLiteral("/host.ini"));
    FreeDtmDBGeral();
}

const TFailureCase KCases[] = {
    {"local_copy_cannot_be_opened",
     [](const QString& dir) {
         // The folder the local copy should live in is a file.
         MakeFile(dir + QStringLiteral("/pasta"), "não é uma pasta");
         UseAsLocalCopy(dir, dir + QStringLiteral("/pasta/cache.sqlite"));
         dtmDBGeral->adcGeral->GetConnectionName();
     },
     "unable to open database file", "abrir o banco de dados local", "Verifique se a pasta existe"},
    {"uniqueness_query_on_a_missing_table",
     [](const QString& dir) {
         MakeDb(dir + QStringLiteral("/local.sqlite"), {QStringLiteral("CREATE TABLE OUTRA (X TEXT)")});
         WithOwnDb(dir + QStringLiteral("/local.sqlite"), [](const QString& connection) {
             TDBConnection conn(nullptr);
             conn.SetConnectionName(connection);
             TADOIBQuery q(nullptr);
             q.GetSQL()->SetText(
                 QStringLiteral("select CDMOTIVODEV from MOTIVODEV where CDMOTIVODEV = :P_CDMOTIVODEV"));
             q.SetADOConnection(&conn);
             q.SetADOLockType(ltReadOnly);
             q.ParamByName(QStringLiteral("P_CDMOTIVODEV"))->SetAsString(QStringLiteral("0000000001"));
             q.Open();
         });
     },
     "no such table: MOTIVODEV", "consultar o banco de dados local", "Atualize a tela (F5)"},
    {"report_on_a_table_without_its_columns",
     [](const QString& dir) {
         MakeDb(dir + QStringLiteral("/local.sqlite"), {QStringLiteral("CREATE TABLE MOTIVODEV (CDMOTIVODEV TEXT)")});
         WithOwnDb(dir + QStringLiteral("/local.sqlite"), [&dir](const QString& connection) {
             LeListagem(*DefinicaoRelatorio(QStringLiteral("Qvr730"), 0), connection);
         });
     },
     "no such column", "ler os motivos de devolução", "Atualize a tela (F5)"},
    {"local_copy_damaged",
     [](const QString& dir) {
         MakeFile(dir + QStringLiteral("/cache.sqlite"), QByteArray(8192, 'x'));
         UseAsLocalCopy(dir, dir + QStringLiteral("/cache.sqlite"));
         AtualizaLocalCache(Variant(QStringList{QStringLiteral("MOTIVODEV")}));
     },
     "file is not a database", "a cópia local", "apague o arquivo"},
    {"module_that_is_not_a_library",
     [](const QString& dir) {
         MakeFile(dir + QStringLiteral("/pkg_Quebrado.so"), "isto não é uma biblioteca");
         TLibrary().Load(dir + QStringLiteral("/pkg_Quebrado.so"));
     },
     "pkg_Quebrado.so", "carregar o módulo", "Reinstale o módulo"},
    {"unexpected_library_exception",
     [](const QString&) { throw std::out_of_range("vector::_M_range_check: __n (which is 3) >= this->size()"); },
     "_M_range_check", "Erro inesperado no programa", "informe o suporte"},
};

class FailureMessages : public ::testing::TestWithParam<TFailureCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Log = Dir.filePath(QStringLiteral("qvr-host.log"));
        qputenv("QVR_HOST_LOG", Log.toUtf8());
        HostLog::Install();
        TesteHost::Limpa();
    }
    void TearDown() override
    {
        FreeDtmDBGeral();
        HostSettings::SetConfigFile(String());
        qunsetenv("QVR_HOST_LOG");
    }
    QString LogText() const
    {
        QFile f(Log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir Dir;
    QString Log;
};

TEST_P(FailureMessages, ThePortugueseSentenceToTheUserTheOriginalToTheLog)
{
    const TFailureCase& c = GetParam();
    EXPECT_FALSE(Application->RunGuarded([&] { c.Act(Dir.path()); })) << "the failure happened";
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u) << "shown once";
    // The test's own folder has a random name: only the rest of the text is read.
    const QString shown = QString(TesteHost::Mensagens().front().Text).replace(Dir.path(), QStringLiteral("<pasta>"));
    EXPECT_TRUE(shown.contains(QString::fromUtf8(c.SaysWhat))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8(c.SaysWhatToDo))) << shown.toStdString();
    for (const char* english : KEnglish)
        EXPECT_FALSE(shown.contains(QString::fromUtf8(english), Qt::CaseInsensitive))
            << "\"" << english << "\" in: " << shown.toStdString();
    EXPECT_TRUE(LogText().contains(QString::fromUtf8(c.Original))) << LogText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureMessages, ::testing::ValuesIn(KCases),
                         [](const ::testing::TestParamInfo<TFailureCase>& i) { return std::string(i.param.Name); });

} // namespace
