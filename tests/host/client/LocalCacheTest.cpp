// The host's local cache of MOTIVODEV in its SQLite file, brought up to date from
// the real server's cache service, and the uniqueness query that reads it.
#include "ClientTestSupport.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/DBGeral.h"
#include "host/data/NetConnection.h"
#include "host/services/CheckResultServ.h"
#include "platform/codec/JsonDocument.h"
#include "platform/net/SocketConnection.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using namespace clienttest;

namespace {

String MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<nada levantado>");
}

} // namespace

class LocalCacheTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        WriteSetting("Cache/Path", Dir.filePath("cache/cache-teste.sqlite"));
        Data = new TdtmDBGeral(nullptr);
        ASSERT_EQ(dtmDBGeral.Get(), Data);

        Module.SetServerName("Qvr73000.rdmMotivoDev");
        Module.SetHost(Server.Host());
        Module.SetPort(Server.Port());

        // The uniqueness query as the maintenance screen designs it.
        Qry = new TADOIBQuery(nullptr);
        for (TStrings* s : {Qry->GetSQL(), Qry->GetSQL_ORACLE(), Qry->GetSQL_MSSQL()}) {
            s->Add("select CDMOTIVODEV");
            s->Add("  from MOTIVODEV");
            s->Add(" where CDMOTIVODEV = :P_CDMOTIVODEV");
        }
        Qry->SetADOConnection(dtmDBGeral->adcGeral);
        Qry->SetDataBase(dtmDBGeral->dtbGeral);
        Qry->SetTransaction(dtmDBGeral->ibtGeral);
        auto* field = new TADOIBStringField(Qry);
        field->SetFieldName("CDMOTIVODEV");
        field->SetSize(10);
        field->SetDisplayWidth(10);
        field->SetDataSet(Qry);
        TParam* p = Qry->ParamByName("P_CDMOTIVODEV");
        p->SetDataType(ftString);
        p->SetParamType(ptUnknown);
    }

    void CloseClients() override
    {
        delete Qry;
        Qry = nullptr;
        FreeDtmDBGeral();
        Module.SetConnected(false);
    }

    void Save(const QVector<TDeltaChange>& changes)
    {
        CheckResultServ(Module.GetAppServer().Call("SetMotivoDev", {Delta(changes)}), true, 0);
    }

    bool CodeIsCached(const QString& code)
    {
        Qry->Close();
        Qry->ParamByName("P_CDMOTIVODEV")->SetAsString(code);
        Qry->Open();
        return !Qry->IsEmpty();
    }

    // Read straight from a cache file (the copy in use unless named), as another reader would.
    QStringList LocalRows(const QString& sql, const QString& file = QString())
    {
        QStringList out;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "leitor-teste");
            db.setDatabaseName(file.isEmpty() ? Data->GetPath() : file);
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(sql));
            while (q.next())
                out << q.value(0).toString();
        }
        QSqlDatabase::removeDatabase("leitor-teste");
        return out;
    }

    void Refresh() { AtualizaLocalCache(VarArrayOf({"MOTIVODEV"})); }

    TdtmDBGeral* Data = nullptr;
    TSocketConnection Module{nullptr};
    TADOIBQuery* Qry = nullptr;
};

TEST_F(LocalCacheTest, RefreshThenTheUniquenessQuerySeesTheCode)
{
    Save({Insert(Motivo("0000000010", "Embalagem violada"))});
    Refresh();
    EXPECT_TRUE(CodeIsCached("0000000010"));
    EXPECT_EQ(Qry->FieldByName("CDMOTIVODEV")->GetAsString(), "0000000010");
    EXPECT_FALSE(CodeIsCached("0000000011"));
    EXPECT_FALSE(CodeIsCached("10")); // codes are compared at their stored width
    EXPECT_GT(Data->GetCacheVersion("MOTIVODEV"), 0);
}

TEST_F(LocalCacheTest, IncrementalRefreshAppliesUpdatesAndDeletes)
{
    const TPacketRow a = Motivo("0000000021", "Atraso"), b = Motivo("0000000022", "Quebra");
    Save({Insert(a), Insert(b)});
    Refresh();
    const qint64 first = Data->GetCacheVersion("MOTIVODEV");

    // A row only the local file has survives an incremental refresh: the answer
    // is applied as changes, not as a new copy of the table.
    LocalRows("insert into MOTIVODEV (CDMOTIVODEV, NMMOTIVODEV) values ('0000000999', 'somente local')");
    TPacketRow renamed = a;
    renamed[1] = QStringLiteral("Atraso na coleta");
    Save({Update(a, renamed), Delete(b)});
    Refresh();
    EXPECT_GT(Data->GetCacheVersion("MOTIVODEV"), first);
    EXPECT_EQ(LocalRows("select NMMOTIVODEV from MOTIVODEV order by CDMOTIVODEV"),
              QStringList({"Atraso na coleta", "somente local"}));
    EXPECT_TRUE(CodeIsCached("0000000021"));
    EXPECT_FALSE(CodeIsCached("0000000022"));

    // Nothing changed: the version stays and the rows stay.
    const qint64 second = Data->GetCacheVersion("MOTIVODEV");
    Refresh();
    EXPECT_EQ(Data->GetCacheVersion("MOTIVODEV"), second);

    // Lost version: the whole table is fetched again and replaces the local one.
    LocalRows("delete from QVR_CACHE_VERSAO");
    Refresh();
    EXPECT_EQ(LocalRows("select CDMOTIVODEV from MOTIVODEV"), QStringList({"0000000021"}));
}

TEST_F(LocalCacheTest, TablesOffTheAllowListAreRefused)
{
    EXPECT_EQ(MessageOf([] {
                  AtualizaLocalCache(VarArrayOf({"MOTIVODEV", "USUARIO"}));
              }),
              QStringLiteral("Tabela não disponível para o cache local: USUARIO"));
    // Refused before anything was fetched.
    EXPECT_EQ(Data->GetCacheVersion("MOTIVODEV"), 0);
}

TEST_F(LocalCacheTest, TheCacheConnectionSendsTheTokenFromTheSettings)
{
    Server.Stop();
    StartServer({"--token", "cache-segredo"});
    EXPECT_TRUE(MessageOf([this] { Refresh(); })
                    .startsWith(QStringLiteral("Acesso negado pelo servidor de aplicação em %1. Confira o token")
                                    .arg(Server.Address())));
    WriteSetting("Servidor/Token", "cache-segredo");
    Refresh();
    EXPECT_GE(Data->GetCacheVersion("MOTIVODEV"), 0);
    EXPECT_TRUE(LocalRows("select name from sqlite_master where name = 'MOTIVODEV'").size() == 1);
}

TEST_F(LocalCacheTest, StartupRefreshReportsAFailureWithoutRaising)
{
    Server.Stop();
    String message;
    EXPECT_NO_THROW(message = AtualizaCacheInicial());
    EXPECT_TRUE(message.startsWith(
        QStringLiteral("Não foi possível conectar ao servidor de aplicação em %1. Confira ").arg(Server.Address())))
        << message.toStdString();
    StartServer();
    EXPECT_TRUE(AtualizaCacheInicial().isEmpty());
}

// Two servers on two databases, the host moved from one to the other and back as a
// user does (the settings changed, the screen opened again): the rules read the
// copy of the server in use, and each copy holds its own server's rows only.
TEST_F(LocalCacheTest, EachServerDatabaseHasItsOwnCopy)
{
    Save({Insert(Motivo("0000000007", "Só no primeiro"))});
    ServerProcess second;
    ASSERT_TRUE(second.Start({"--db", Dir.filePath("segundo.sqlite"), "--demo-data"}))
        << second.LastError().toStdString();
    {
        TSocketConnection other(nullptr);
        other.SetServerName("Qvr73000.rdmMotivoDev");
        other.SetHost(second.Host());
        other.SetPort(second.Port());
        QVector<TDeltaChange> inserts;
        for (const char* code : {"0000000008", "0000000021", "0000000022", "0000000023"})
            inserts << Insert(Motivo(code, "Só no segundo"));
        CheckResultServ(other.GetAppServer().Call("SetMotivoDev", {Delta(inserts)}), true, 0);
    }

    // The screen's connection, which reads the address at every connection attempt.
    TNetConnection screen(nullptr);
    screen.SetServerName("Qvr73000.rdmMotivoDev");
    screen.BeforeConnect = [](TObject* sender) {
        static_cast<TSocketConnection*>(sender)->SetHost(WebURL());
        static_cast<TSocketConnection*>(sender)->SetPort(WebPort());
    };
    const auto openScreenOn = [&](const ServerProcess& server) {
        WriteSetting("Servidor/WebURL", server.Host());
        WriteSetting("Servidor/WebPort", server.Port());
        screen.SetConnected(false);
        screen.SetConnected(true);
    };

    openScreenOn(Server);
    EXPECT_TRUE(CodeIsCached("0000000007"));
    EXPECT_FALSE(CodeIsCached("0000000008"));
    const QString firstFile = Data->GetPath(), firstDb = Data->GetDatabaseId();
    LocalRows("insert into MOTIVODEV (CDMOTIVODEV) values ('0000000999')"); // only in the first copy

    openScreenOn(second);
    EXPECT_FALSE(CodeIsCached("0000000007")) << "the first server's code is free on the second";
    for (const char* code : {"0000000008", "0000000021", "0000000022", "0000000023"})
        EXPECT_TRUE(CodeIsCached(code)) << code;
    EXPECT_NE(Data->GetDatabaseId(), firstDb);
    EXPECT_NE(Data->GetPath(), firstFile);
    EXPECT_EQ(LocalRows("select CDMOTIVODEV from MOTIVODEV order by 1"),
              QStringList({"0000000008", "0000000021", "0000000022", "0000000023"}));

    // Back on the first: its own copy again, brought up to date by what changed.
    Save({Insert(Motivo("0000000009", "Novo no primeiro"))});
    openScreenOn(Server);
    EXPECT_TRUE(CodeIsCached("0000000009"));
    EXPECT_FALSE(CodeIsCached("0000000021"));
    EXPECT_EQ(Data->GetPath(), firstFile);
    EXPECT_EQ(LocalRows("select CDMOTIVODEV from MOTIVODEV order by 1"),
              QStringList({"0000000007", "0000000009", "0000000999"}));
    screen.SetConnected(false);
}

// A save's answer carries every table's changes: they go into the copy in one
// transaction, all of them or none. With the lots' part malformed, the reason that
// came beside it is not in the copy either, and the versions stay.
TEST_F(LocalCacheTest, ASavesCarriedChangesGoInWholeOrNotAtAll)
{
    Refresh();
    String db;
    qint64 since = 0;
    ASSERT_TRUE(Data->CopyForCall(db, since));
    const QByteArray reasonFields = R"([{"name":"CDMOTIVODEV","type":"string","size":10},)"
                                    R"({"name":"NMMOTIVODEV","type":"string","size":30},)"
                                    R"({"name":"IDSENHAAUTDEV","type":"string","size":1},)"
                                    R"({"name":"IDGERAOCORATE","type":"string","size":1},)"
                                    R"({"name":"IDGERAPEDOL","type":"string","size":1},)"
                                    R"({"name":"CDLOTEENVPEDPRI","type":"string","size":10},)"
                                    R"({"name":"CDLOTEENVPEDSEG","type":"string","size":10},)"
                                    R"({"name":"DSHORALIMPRI","type":"string","size":4},)"
                                    R"({"name":"DSHORALIMSEG","type":"string","size":4}])";
    struct {
        const char* Name;
        const char* LotFields; // empty: the lots' part is malformed
        bool Taken;
    } cases[] = {
        {"sound",
         R"([{"name":"CDLOTENVITOL","type":"string","size":10},{"name":"NMLOTENVITOL","type":"string","size":30}])",
         true},
        {"malformed lots", "[]", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray code = "00000009" + QByteArray::number(10 + n++);
        const QByteArray version = QByteArray::number(since + 100 + n);
        const QByteArray lot = "00000007" + QByteArray::number(10 + n);
        const QByteArray text = R"({"ok":true,"data":null,"cache":{"tables":[)"
                                R"({"db":")" +
                                db.toUtf8() + R"(","table":"MOTIVODEV","version":)" + version +
                                R"(,"reset":false,"fields":)" + reasonFields + R"(,"rows":[[")" + code +
                                R"(","Vindo com a gravação","N","N","N",null,null,null,null]],"deleted":[]},)"
                                R"({"db":")" +
                                db.toUtf8() + R"(","table":"LOTENVITOL","version":)" + version +
                                R"(,"reset":true,"fields":)" + c.LotFields + R"(,"rows":[[")" + lot +
                                R"(","Lote vindo junto"]],"deleted":[]}]}})";
        const auto parsed = JsonDocument::Parse(text.toStdString());
        ASSERT_TRUE(parsed);
        const qint64 before = Data->GetCacheVersion("MOTIVODEV");
        Data->TakeCallResult(JsonDocument::ToVariant(parsed, parsed->Doc), since);
        const QString where = " where CDMOTIVODEV = '" + QString::fromLatin1(code) + "'";
        EXPECT_EQ(LocalRows("select NMMOTIVODEV from MOTIVODEV" + where).size(), c.Taken ? 1 : 0);
        EXPECT_EQ(
            LocalRows("select NMLOTENVITOL from LOTENVITOL where CDLOTENVITOL = '" + QString::fromLatin1(lot) + "'")
                .size(),
            c.Taken ? 1 : 0);
        EXPECT_EQ(Data->GetCacheVersion("MOTIVODEV"), c.Taken ? version.toLongLong() : before);
        // The uniqueness query reads the copy as it now is (a copy in doubt is first
        // brought back to what the server holds, which has neither code).
        EXPECT_EQ(CodeIsCached(QString::fromLatin1(code)), c.Taken);
        ASSERT_TRUE(Data->CopyForCall(db, since));
    }
}
