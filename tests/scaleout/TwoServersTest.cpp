// Two servers on one PostgreSQL database behave as one: a change made through one
// is what the other matches against, and a host's local cache follows changes
// whichever server they came through.
#include "ScaleOutFixture.h"

#include "host/data/DBGeral.h"
#include "host/services/Settings.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>

using namespace scaleout;

namespace {
QJsonObject Ok()
{
    return {{"ok", true}, {"data", QJsonValue()}};
}

// "" when the local copy holds exactly the server's rows; else the first rows
// missing and the first rows too many.
std::string Difference(const QStringList& local, const QStringList& server)
{
    QStringList missing, extra;
    for (const QString& r : server)
        if (!local.contains(r))
            missing << r;
    for (const QString& r : local)
        if (!server.contains(r))
            extra << r;
    if (missing.isEmpty() && extra.isEmpty())
        return {};
    return QStringLiteral("faltam %1 (%2); sobram %3 (%4)")
        .arg(missing.size())
        .arg(missing.mid(0, 3).join(QStringLiteral(", ")))
        .arg(extra.size())
        .arg(extra.mid(0, 3).join(QStringLiteral(", ")))
        .toStdString();
}
QJsonObject Refused(const QString& message)
{
    return {{"ok", false}, {"message", message}, {"code", message == kConflict ? "conflict" : "duplicate"}};
}
} // namespace

// User A works through server one, user B through server two, both having read
// the same list; A saves first.
TEST_F(TwoServersTest, ConflictsAndDuplicatesAcrossServersAreDetectedAsOnOne)
{
    const QJsonArray read = With(Record("0000000020", "Atraso"), 5, "0000000001");
    const QJsonArray other = Record("0000000021", "Recusa");
    ASSERT_EQ(SaveThrough(*ClientOne, {Insert(read), Insert(other)}), Ok());
    const QJsonArray saved = With(read, 1, "Atraso na entrega");
    ASSERT_EQ(SaveThrough(*ClientOne, {Update(read, saved)}), Ok());
    const QStringList before = Table();

    struct Case {
        const char* What;
        QJsonArray Changes;
        QString Message;
    };
    const Case cases[] = {
        {"update from the list read before A's save", {Update(read, With(read, 2, "S"))}, kConflict},
        {"delete from the list read before A's save", {Delete(read)}, kConflict},
        {"insert of the code A created", {Insert(Record("0000000020", "Outro"))}, kDuplicate},
        {"code changed onto A's record", {Update(other, With(other, 0, "0000000020"))}, kDuplicate},
        {"a good change, then the stale one",
         {Insert(Record("0000000030", "Novo")), Update(read, With(read, 1, "Alterado"))},
         kConflict},
    };
    for (const Case& c : cases) {
        QJsonObject answer = SaveThrough(*ClientTwo, c.Changes);
        // A conflict names A's save, read from the audit trail the servers share.
        const bool conflict = c.Message == kConflict;
        EXPECT_EQ(answer.take("by").toString(), conflict ? "(anônimo)" : "") << c.What;
        EXPECT_EQ(answer.take("at").toString().endsWith('Z'), conflict) << c.What;
        EXPECT_EQ(answer, Refused(c.Message)) << c.What;
        EXPECT_EQ(Table(), before) << c.What;
    }
    EXPECT_EQ(pgtest::Rows(Url, "SELECT COUNT(*) FROM CACHE_CHANGES WHERE CHAVE = '0000000030'"), QStringList{"0"});

    // From the current row B's save goes through, and A's server sees it at once.
    ASSERT_EQ(SaveThrough(*ClientTwo, {Update(saved, With(saved, 2, "S"))}), Ok());
    EXPECT_EQ(ListThrough(*ClientOne)[0].toArray()[2].toString(), "S");
    EXPECT_EQ(ListThrough(*ClientOne), ListThrough(*ClientTwo));
}

TEST_F(TwoServersTest, RacingInsertsAndUpdatesHaveOneWinnerPerCode)
{
    constexpr int kCodes = 15;
    std::vector<TAddress> clients;
    for (int i = 0; i < 6; ++i) {
        const ServerProcess& s = i % 2 ? Two : One;
        clients.push_back({s.Host(), s.Port()});
    }
    const std::vector<TRaceCode> race = Race(clients, kCodes, 100);
    const QJsonArray rows = ListThrough(*ClientOne);
    ExpectOneWinnerPerCode(race, static_cast<int>(clients.size()), 100, rows);
    EXPECT_EQ(ListThrough(*ClientTwo), rows);
    // One feed entry per code: the losers left nothing behind.
    EXPECT_EQ(pgtest::Rows(Url, "SELECT COUNT(*), COUNT(DISTINCT CHAVE) FROM CACHE_CHANGES"),
              QStringList{QStringLiteral("%1|%1").arg(kCodes)});
}

// The servers of one database answer with its one identity; another database has another.
TEST_F(TwoServersTest, OneDatabaseOneIdentityWhicheverServerAnswers)
{
    const auto databaseOf = [](RpcClient& client, const char* table) {
        return client.Result("/Cache", "GetChanges", {table, 0}).toObject()["db"].toString();
    };
    const QString id = databaseOf(*ClientOne, "MOTIVODEV");
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(databaseOf(*ClientTwo, "MOTIVODEV"), id);
    EXPECT_EQ(databaseOf(*ClientTwo, "LOTENVITOL"), id);
    EXPECT_EQ(pgtest::Rows(Url, "SELECT CDBANCO FROM CACHE_BANCO"), QStringList{id}) << "made once";

    ServerProcess other;
    ASSERT_TRUE(other.Start({"--db", pgtest::NewDatabase()})) << other.LastError().toStdString();
    RpcClient otherClient(other.Host(), other.Port());
    EXPECT_NE(databaseOf(otherClient, "MOTIVODEV"), id);
}

class LocalCacheAcrossServersTest : public TwoServersTest {
protected:
    void SetUp() override
    {
        TwoServersTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(Dir.isValid());
        // The host talks to server two only.
        HostSettings::SetConfigFile(Dir.filePath("qvr-host.ini"));
        HostSettings::ClearServerOverride();
        QSettings s(HostSettings::ConfigFile(), QSettings::IniFormat);
        s.setValue("Servidor/WebURL", Two.Host());
        s.setValue("Servidor/WebPort", Two.Port());
        s.setValue("Cache/Path", Dir.filePath("cache.sqlite"));
        s.sync();
        Data = new TdtmDBGeral(nullptr);
    }

    void TearDown() override
    {
        FreeDtmDBGeral();
        HostSettings::SetConfigFile(QString());
        TwoServersTest::TearDown();
    }

    void Refresh() { AtualizaLocalCache(VarArrayOf({"MOTIVODEV"})); }

    // The local copy, as another reader of the file sees it.
    QStringList LocalTable()
    {
        QStringList out;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "leitor-escala");
            db.setDatabaseName(Data->GetPath());
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec("select CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE, IDGERAPEDOL,"
                               " CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG"
                               " from MOTIVODEV order by CDMOTIVODEV"));
            while (q.next()) {
                QStringList cells;
                for (int i = 0; i < 9; ++i)
                    cells << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
                out << cells.join(QLatin1Char('|'));
            }
        }
        QSqlDatabase::removeDatabase("leitor-escala");
        return out;
    }

    QTemporaryDir Dir;
    TdtmDBGeral* Data = nullptr;
};

TEST_F(LocalCacheAcrossServersTest, FollowsChangesMadeThroughTheOtherServer)
{
    const QJsonArray a = Record("0000000001", "Avaria"), b = Record("0000000002", "Recusa");
    ASSERT_EQ(SaveThrough(*ClientOne, {Insert(a), Insert(b)}), Ok());
    Refresh();
    EXPECT_EQ(Difference(LocalTable(), Table()), "");
    const qint64 first = Data->GetCacheVersion("MOTIVODEV");

    // Update, delete and a code change through server one; an insert through two.
    ASSERT_EQ(SaveThrough(*ClientOne, {Update(a, With(a, 0, "0000000009")), Delete(b)}), Ok());
    ASSERT_EQ(SaveThrough(*ClientTwo, {Insert(Record("0000000003", "Troca"))}), Ok());
    Refresh();
    EXPECT_GT(Data->GetCacheVersion("MOTIVODEV"), first);
    EXPECT_EQ(Difference(LocalTable(), Table()), "");
    EXPECT_EQ(LocalTable().size(), 2);
}

// A long save through server one while small ones go through server two and the
// host refreshes again and again: a version handed out early by the long save and
// committed after later ones must still reach the host.
TEST_F(LocalCacheAcrossServersTest, StaysRightWhileBothServersSave)
{
    constexpr int kLongSave = 1500;
    constexpr int kSmallSaves = 40;
    std::atomic<bool> longDone{false};
    std::thread longWriter([&] {
        RpcClient client(One.Host(), One.Port());
        QJsonArray changes;
        for (int i = 0; i < kLongSave; ++i)
            changes.append(Insert(Record(Code(10000 + i), "Lote grande")));
        EXPECT_EQ(SaveThrough(client, changes), Ok());
        longDone = true;
    });
    std::thread smallWriter([&] {
        RpcClient client(Two.Host(), Two.Port());
        for (int i = 0; i < kSmallSaves && !longDone; ++i) {
            const QJsonArray row = Record(Code(i), "Pequeno");
            EXPECT_EQ(SaveThrough(client, {Insert(row)}), Ok());
            EXPECT_EQ(SaveThrough(client, {Update(row, With(row, 2, "S"))}), Ok());
        }
    });
    for (int i = 0; i < 400 && !longDone; ++i)
        Refresh();
    longWriter.join();
    smallWriter.join();
    Refresh();
    EXPECT_EQ(Difference(LocalTable(), Table()), "");
}

// A database that cannot be reached stops the start-up with a message that names
// it without its password.
TEST(PostgresStartup, UnreachableDatabaseFailsWithoutShowingThePassword)
{
    QString err;
    EXPECT_EQ(ServerProcess::RunToExit({"--db", "postgresql://qvr:segredo-9d1c@127.0.0.1:1/qvr"}, {}, &err), 1);
    // One sentence (what, why, what to do), then libpq's own text as detail.
    const QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << err.toStdString();
    EXPECT_TRUE(
        lines[0].contains(QString::fromUtf8("banco de dados PostgreSQL postgresql://qvr:xxxxx@127.0.0.1:1/qvr")))
        << err.toStdString();
    EXPECT_TRUE(lines[0].contains(QString::fromUtf8("recusou a conexão"))) << err.toStdString();
    EXPECT_TRUE(lines[1].startsWith("qvr-appserver: detalhe: ")) << err.toStdString();
    EXPECT_FALSE(err.contains("segredo-9d1c")) << err.toStdString();
}

// The start-up line names the database in use: name, host and port, never the password.
TEST(PostgresStartup, StartUpLineNamesTheDatabaseButNeverThePassword)
{
    if (pgtest::BaseUrl().isEmpty())
        GTEST_SKIP() << "QVR_TEST_PG_URL não definida (scripts/pg-test-cluster.sh)";
    const QUrl url(pgtest::NewDatabase());
    QUrl withPassword = url;
    withPassword.setPassword(QStringLiteral("segredo-77aa")); // the test cluster trusts loopback: never asked for
    ServerProcess server;
    ASSERT_TRUE(server.Start({"--db", withPassword.toString()})) << server.LastError().toStdString();
    const QString expected = QStringLiteral("(PostgreSQL, banco %1 em %2:%3) escutando em ")
                                 .arg(url.path().mid(1), url.host())
                                 .arg(url.port());
    EXPECT_TRUE(server.ReadyLine().contains(expected)) << server.ReadyLine().toStdString();
    EXPECT_FALSE(server.ReadyLine().contains("segredo-77aa"));
    EXPECT_EQ(server.Stop(), 0);
}
