// The local-cache service: GetChanges against saves made through the module.
#include "AppServerFixture.h"
#include "appserver/feed/CacheService.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>

namespace {

// One decoded answer of GetChanges. Since fills it by position, so the members must keep the order
// version, reset, rows, deleted. With Reset set, Rows is the whole table; without it, Rows holds
// changed records and Deleted the keys that went away.
struct Changes {
    qint64 Version = 0;
    bool Reset = false;
    QJsonArray Rows;
    QJsonArray Deleted;
};

// Cuts an 11-value record down to the 9 columns the feed sends for MOTIVODEV: the last two values
// are the lot names, which belong to LOTENVITOL. The argument is copied, so the caller can go on
// using the full record in later deltas.
QJsonArray Own(const QJsonArray& record)
{
    QJsonArray own = record;
    own.removeLast();
    own.removeLast();
    return own;
}

} // namespace

class CacheTest : public AppServerTest {
protected:
    // Asks for what changed after the given version. The table name and the 9 fields are checked
    // here, so every test that goes through this helper also covers the shape of the answer.
    Changes Since(qint64 version)
    {
        const QJsonObject r = Client->Result("/Cache", "GetChanges", {"MOTIVODEV", version}).toObject();
        EXPECT_EQ(r["table"].toString(), "MOTIVODEV");
        EXPECT_EQ(r["fields"].toArray().size(), 9);
        return {r["version"].toInteger(), r["reset"].toBool(), r["rows"].toArray(), r["deleted"].toArray()};
    }
};

TEST_F(CacheTest, IncrementalInsertUpdateDeleteAndReset)
{
    const QJsonArray a = Record("0000000001", "Avaria");
    const QJsonArray b = Record("0000000002", "Recusa");
    ASSERT_TRUE(Save({Insert(a), Insert(b)})["ok"].toBool());

    // Version 0 stands for a client that holds nothing, so even a feed that could list both
    // inserts answers with a reset.
    const Changes full = Since(0);
    EXPECT_TRUE(full.Reset);
    EXPECT_EQ(full.Rows, (QJsonArray{Own(a), Own(b)}));
    EXPECT_GT(full.Version, 0);

    // Nothing new: nothing sent.
    const Changes none = Since(full.Version);
    EXPECT_FALSE(none.Reset);
    EXPECT_TRUE(none.Rows.isEmpty());
    EXPECT_TRUE(none.Deleted.isEmpty());
    EXPECT_EQ(none.Version, full.Version);

    const QJsonArray c = With(Record("0000000003", "Troca"), 5, "0000000001");
    const QJsonArray b2 = With(b, 1, "Recusa do cliente");
    // The insert comes first in the delta although its code is the higher one; the order of the
    // rows expected below depends on that.
    ASSERT_TRUE(Save({Insert(c), Update(b, b2)})["ok"].toBool());
    const Changes step = Since(full.Version);
    EXPECT_FALSE(step.Reset);
    // Incremental rows come in the order of the changes, 0000000003 before 0000000002. The reset
    // at the end of this test gives the same two rows in code order.
    EXPECT_EQ(step.Rows, (QJsonArray{Own(c), Own(b2)}));
    EXPECT_TRUE(step.Deleted.isEmpty());

    // Inserted and deleted after the client's version: only the deletion shows.
    const QJsonArray d = Record("0000000004", "Efêmero");
    ASSERT_TRUE(Save({Insert(d)})["ok"].toBool());
    // A second save, so that the insert of 0000000004 is already in the feed when its deletion
    // arrives.
    ASSERT_TRUE(Save({Delete(a), Delete(d)})["ok"].toBool());
    const Changes gone = Since(step.Version);
    EXPECT_FALSE(gone.Reset);
    EXPECT_TRUE(gone.Rows.isEmpty());
    // Each deleted entry is an array with the key value inside, not a bare string. The client at
    // step.Version never held 0000000004 and is still told of its deletion, so a client has to
    // accept deletions of keys it lacks.
    EXPECT_EQ(gone.Deleted, (QJsonArray{QJsonArray{"0000000001"}, QJsonArray{"0000000004"}}));

    // A client from the start sees the net effect, never the older states.
    const Changes fromFirst = Since(full.Version);
    // Counted from full.Version, when the table held 0000000001 and 0000000002: the updated record
    // appears once, in its latest state, and 0000000004 appears only among the deletions.
    EXPECT_EQ(fromFirst.Rows, (QJsonArray{Own(c), Own(b2)}));
    EXPECT_EQ(fromFirst.Deleted, (QJsonArray{QJsonArray{"0000000001"}, QJsonArray{"0000000004"}}));

    // A version this server never gave out (another database) starts over.
    const Changes ahead = Since(gone.Version + 100);
    EXPECT_TRUE(ahead.Reset);
    EXPECT_EQ(ahead.Rows, (QJsonArray{Own(b2), Own(c)}));
    // The answer goes back to the server's own version, lower than the one asked with, so the
    // client can continue from there.
    EXPECT_EQ(ahead.Version, gone.Version);
}

// A save asked with the caller's copy (database and version) answers that copy's
// changes in the same envelope; anything it cannot bring up to date gets null, and
// a caller that names no copy gets the envelope as ever.
TEST_F(CacheTest, SaveAnswersTheChangesOfTheCopyItIsAskedWith)
{
    const QJsonArray a = Record("0000000001", "Avaria");
    ASSERT_TRUE(Save({Insert(a)})["ok"].toBool());
    const std::string behind = std::to_string(Since(0).Version);
    // More changes since that version than a save's answer brings.
    QJsonArray many;
    for (int i = 0; i < TCacheService::kSaveAnswerRows; ++i)
        many.append(Insert(Record(QStringLiteral("1%1").arg(i, 9, 10, QLatin1Char('0')), "Em massa")));
    ASSERT_TRUE(Save(many)["ok"].toBool());
    const QJsonObject first = Client->Result("/Cache", "GetChanges", {"MOTIVODEV", 0}).toObject();
    const std::string db = first["db"].toString().toStdString();
    const std::string version = std::to_string(first["version"].toInteger());
    struct Case {
        const char* Name;
        httplib::Headers Headers;
        bool Carried;
    };
    const Case cases[] = {
        {"the copy in use", {{"X-Qvr-Cache-Db", db}, {"X-Qvr-Cache-Version", version}}, true},
        {"a copy of another database", {{"X-Qvr-Cache-Db", "outro-banco"}, {"X-Qvr-Cache-Version", version}}, false},
        {"a copy never filled", {{"X-Qvr-Cache-Db", db}, {"X-Qvr-Cache-Version", "0"}}, false},
        {"a copy too far behind", {{"X-Qvr-Cache-Db", db}, {"X-Qvr-Cache-Version", behind}}, false},
    };
    int n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Client->SetExtraHeaders(c.Headers);
        const QJsonArray b = Record(QStringLiteral("000000000%1").arg(n++), "Outro");
        const QJsonObject envelope = Save({Insert(b)});
        EXPECT_TRUE(envelope["ok"].toBool());
        ASSERT_TRUE(envelope.contains("cache"));
        if (!c.Carried) {
            EXPECT_TRUE(envelope["cache"].isNull());
            continue;
        }
        const QJsonObject cache = envelope["cache"].toObject();
        EXPECT_EQ(cache["db"].toString().toStdString(), db);
        const QJsonArray tables = cache["tables"].toArray();
        ASSERT_EQ(tables.size(), 2);
        const QJsonObject motivos = tables[0].toObject();
        EXPECT_EQ(motivos["table"].toString(), "MOTIVODEV");
        EXPECT_FALSE(motivos["reset"].toBool());
        EXPECT_EQ(motivos["rows"].toArray(), QJsonArray{Own(b)});
        // Read in the save's own transaction: from its version nothing is left to fetch.
        const Changes after = Since(motivos["version"].toInteger());
        EXPECT_FALSE(after.Reset);
        EXPECT_TRUE(after.Rows.isEmpty()) << Text(after.Rows);
        EXPECT_EQ(tables[1].toObject()["table"].toString(), "LOTENVITOL");
        EXPECT_TRUE(tables[1].toObject()["reset"].toBool());
    }
    Client->SetExtraHeaders({});
    EXPECT_EQ(Save({Insert(Record("0000000009", "Sem cópia"))}), (QJsonObject{{"ok", true}, {"data", QJsonValue()}}));
}

// A client stores records by code, so a changed code has to reach it as two facts: the new row and
// the removal of the old key. With the row alone, it would keep both 0000000001 and 0000000007.
TEST_F(CacheTest, CodeChangeReportsOldKeyDeletedAndNewRow)
{
    const QJsonArray a = Record("0000000001", "Avaria");
    ASSERT_TRUE(Save({Insert(a)})["ok"].toBool());
    const qint64 v = Since(0).Version;
    const QJsonArray moved = With(a, 0, "0000000007");
    ASSERT_TRUE(Save({Update(a, moved)})["ok"].toBool());
    const Changes step = Since(v);
    EXPECT_EQ(step.Rows, QJsonArray{Own(moved)});
    EXPECT_EQ(step.Deleted, QJsonArray{QJsonArray{"0000000001"}});
}

TEST_F(CacheTest, FailedSaveLeavesTheFeedAlone)
{
    ASSERT_TRUE(Save({Insert(Record("0000000001", "Avaria"))})["ok"].toBool());
    const qint64 v = Since(0).Version;
    // The first insert is good and the second repeats an existing code. The refusal must take the
    // feed entry of the first with it, or clients would receive a record that the table does not
    // have.
    EXPECT_FALSE(Save({Insert(Record("0000000002", "Novo")), Insert(Record("0000000001", "Dup"))})["ok"].toBool());
    const Changes after = Since(v);
    EXPECT_EQ(after.Version, v);
    EXPECT_TRUE(after.Rows.isEmpty());
}

// The lots change only outside the server, so no version can vouch for a copy:
// every answer carries the whole table.
TEST_F(CacheTest, LotsComeWholeAtEveryVersion)
{
    ASSERT_TRUE(Save({Insert(Record("0000000001", "Um"))})["ok"].toBool()); // a version past 0
    for (const qint64 since : {0, 1, 1000}) {
        const QJsonObject r =
            Client->Call("/Cache", "GetChanges", QJsonArray{"LOTENVITOL", since})["result"].toObject();
        EXPECT_TRUE(r["reset"].toBool()) << since;
        const QJsonArray rows = r["rows"].toArray();
        ASSERT_EQ(rows.size(), 5) << since;
        EXPECT_EQ(rows.at(4).toArray(), (QJsonArray{"0000000005", "Lote interior - OL"}));
    }
}

TEST_F(CacheTest, OnlyAllowedTablesAndIntegerVersions)
{
    for (const QJsonArray& params :
         {QJsonArray{"USUARIO", 0}, QJsonArray{"sqlite_master", 0}, QJsonArray{"MOTIVODEV; DROP TABLE MOTIVODEV", 0}}) {
        const QJsonObject error = Client->Call("/Cache", "GetChanges", params)["error"].toObject();
        EXPECT_EQ(error["message"].toString(),
                  QString::fromUtf8("Tabela não disponível para o cache local: ") + params[0].toString());
    }
    for (const QJsonArray& params :
         {QJsonArray{"MOTIVODEV", "1"}, QJsonArray{"MOTIVODEV", 1.5}, QJsonArray{"MOTIVODEV"}}) {
        EXPECT_EQ(Client->Call("/Cache", "GetChanges", params)["error"].toObject()["code"].toInt(), -32602)
            << Text(params);
    }
    EXPECT_EQ(DbRows(DbPath, "SELECT COUNT(*) FROM MOTIVODEV"), QStringList{"0"}) << "the table is still there";
}

// With a retention of two entries, an older client can no longer be answered
// change by change and gets the whole table.
class ShortRetentionCacheTest : public CacheTest {
protected:
    // Runs at each server start, after SetUp has set DbPath. The file is closed before the
    // arguments are returned, so its text is on disk when the server reads it.
    QStringList ServerArgs() const override
    {
        QFile ini(Dir.filePath("server.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Servidor]\nCacheRetain=2\n");
        ini.close();
        return {"--db", DbPath, "--config", ini.fileName()};
    }
};

TEST_F(ShortRetentionCacheTest, ClientOlderThanRetainedGetsReset)
{
    ASSERT_TRUE(Save({Insert(Record("0000000001", "Um"))})["ok"].toBool());
    const qint64 old = Since(0).Version;
    ASSERT_TRUE(Save({Insert(Record("0000000002", "Dois")), Insert(Record("0000000003", "Tres"))})["ok"].toBool());
    const qint64 recentVersion = Since(old).Version; // a client one entry behind the end
    ASSERT_TRUE(Save({Insert(Record("0000000004", "Quatro"))})["ok"].toBool());
    // Where the feed is pruned in the background (PostgreSQL), within a few seconds.
    Changes late = Since(old);
    for (int i = 0; i < 100 && !late.Reset; ++i) {
        QThread::msleep(50);
        late = Since(old);
    }
    EXPECT_TRUE(late.Reset);
    EXPECT_EQ(late.Rows.size(), 4);

    const Changes recent = Since(recentVersion);
    EXPECT_FALSE(recent.Reset);
    EXPECT_EQ(recent.Rows, QJsonArray{Own(Record("0000000004", "Quatro"))});
}

// Every answer names the database: made once with its schema, kept over restarts,
// never the same for two databases.
TEST_F(CacheTest, EveryAnswerNamesItsDatabase)
{
    const auto databaseOf = [](RpcClient& client, const char* table) {
        return client.Result("/Cache", "GetChanges", {table, 0}).toObject()["db"].toString();
    };
    const QString id = databaseOf(*Client, "MOTIVODEV");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$").match(id).hasMatch())
        << id.toStdString();
    EXPECT_EQ(databaseOf(*Client, "LOTENVITOL"), id);

    StopServer();
    StartServer();
    EXPECT_EQ(databaseOf(*Client, "MOTIVODEV"), id) << "the same database after a restart";

    ServerProcess other;
    ASSERT_TRUE(other.Start({"--db", Dir.filePath("outro.sqlite")})) << other.LastError().toStdString();
    RpcClient otherClient(other.Host(), other.Port());
    EXPECT_NE(databaseOf(otherClient, "MOTIVODEV"), id);
}
