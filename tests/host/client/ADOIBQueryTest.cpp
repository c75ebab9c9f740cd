// The host's query: which text runs, how placeholders become bound parameters.
#include "host/data/ADOIBQuery.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Each test gets a fresh SQLite file with two rows. Conn knows its connection only by the name
// "qry-teste", so a test can reach the same connection through QSqlDatabase and look at, or
// disturb, what Qry works on.
class ADOIBQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "qry-teste");
            db.setDatabaseName(Dir.filePath("local.sqlite"));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec("create table T (C text primary key, N text)"));
            // The doubled quote is SQL's escape, so the second row's N is the four characters
            // it's.
            ASSERT_TRUE(q.exec("insert into T values ('0000000001', 'um'), ('0000000002', 'it''s')"));
        }
        Conn.SetConnectionName("qry-teste");
        Qry.SetADOConnection(&Conn);
    }
    void TearDown() override
    {
        // Qt wants no query or handle in use when a connection is removed, hence the order: query,
        // connection, name. Passing false fetches the handle without opening it again.
        Qry.Close();
        QSqlDatabase::database("qry-teste", false).close();
        QSqlDatabase::removeDatabase("qry-teste");
    }

    // Members are destroyed in reverse order, so the directory with the database file goes last.
    QTemporaryDir Dir;
    TDBConnection Conn{nullptr};
    TADOIBQuery Qry{nullptr};
};

TEST_F(ADOIBQueryTest, ParametersFollowThePlaceholdersOutsideQuotesAndComments)
{
    // In the second text :a is the same parameter as :A, and the first spelling is kept. In the
    // third the line break ends the comment, so :SIM counts. These texts are never opened, so
    // SQLite need not accept the :: cast.
    struct {
        const char* Sql;
        QStringList Params;
    } cases[] = {
        {"select C from T where C = :P_C", {"P_C"}},
        {"select C from T where C = :A or N = :B or C = :a", {"A", "B"}},
        {"select ':NAO' from T where N = ':x' -- :COMENTARIO\n and C = :SIM", {"SIM"}},
        {"select C /* :OCULTO */ from T where C = :K", {"K"}},
        {"select CAST(C AS text)::text from T", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        Qry.GetSQL()->SetText(c.Sql);
        QStringList names;
        for (int i = 0; i < Qry.GetParamCount(); ++i)
            names << Qry.GetParam(i)->GetName();
        EXPECT_EQ(names, c.Params);
    }
}

TEST_F(ADOIBQueryTest, ValuesAreBoundNeverPastedIntoTheText)
{
    // One parameter has to fill both placeholders.
    Qry.GetSQL()->SetText("select C, N from T where C = :P or N = :P");
    // The first value equals the N of one row. The second, pasted between quotes, would make the
    // condition true for both rows; bound, it matches none.
    for (const QString& v : {QStringLiteral("it's"), QStringLiteral("x' or '1'='1")}) {
        Qry.Close();
        Qry.ParamByName("p")->SetAsString(v);
        Qry.Open();
        EXPECT_EQ(Qry.GetRecordCount(), v == "it's" ? 1 : 0) << v.toStdString();
    }
    // Without design fields the result's columns become fields.
    Qry.Close();
    Qry.ParamByName("P")->SetAsString("0000000001");
    Qry.Open();
    EXPECT_EQ(Qry.FieldByName("N")->GetAsString(), "um");
}

TEST_F(ADOIBQueryTest, SQLiteRunsTheGeneralText)
{
    // Each text returns its own N, so the value read back tells which one ran.
    Qry.GetSQL()->SetText("select N from T where C = :P");
    Qry.GetSQL_ORACLE()->SetText("select 'oracle' as N from dual where :P is not null");
    Qry.GetSQL_MSSQL()->SetText("select top 1 'mssql' as N from T where :P = :P");
    Qry.ParamByName("P")->SetAsString("0000000002");
    Qry.Open();
    EXPECT_EQ(Qry.FieldByName("N")->GetAsString(), "it's");
}

TEST_F(ADOIBQueryTest, FailuresAreDatabaseErrors)
{
    Qry.GetSQL()->SetText("select X from nao_existe");
    EXPECT_THROW(Qry.Open(), EDatabaseError);
    EXPECT_FALSE(Qry.GetActive());
    // The text has no placeholder, so asking for a parameter by name raises instead of creating
    // one.
    EXPECT_THROW(Qry.ParamByName("P"), EDatabaseError);

    // A design field the statement does not return.
    Qry.GetSQL()->SetText("select C from T");
    // The table has a column N, but the select returns only C; the field is matched against the
    // result, not the table.
    TADOIBStringField f(nullptr);
    f.SetFieldName("N");
    f.SetDataSet(&Qry);
    EXPECT_THROW(Qry.Open(), EDatabaseError);
    EXPECT_THROW(f.GetAsString(), EDatabaseError);
}

// Read-only means the query refuses, before running it, any statement that writes;
// the table is untouched afterwards. A read-write query runs it.
TEST_F(ADOIBQueryTest, ReadOnlyRefusesEveryStatementThatWrites)
{
    // Counts on the connection directly, past Qry. A failed count gives -1, so a dropped table
    // cannot pass for an untouched one.
    const auto count = [] {
        QSqlQuery q(QSqlDatabase::database("qry-teste"));
        return q.exec("select count(*) from T") && q.next() ? q.value(0).toInt() : -1;
    };
    Qry.SetADOLockType(ltReadOnly);
    for (const char* sql : {"delete from T", "insert into T values ('0000000003', 'tres')",
                            "update T set N = 'x' where C = :P", "with V as (select 1) delete from T", "  DROP TABLE T",
                            "create table U (C text)", "replace into T values ('0000000001', 'y')"}) {
        SCOPED_TRACE(sql);
        Qry.GetSQL()->SetText(sql);
        // Only the update has a placeholder; FindParam gives null for the others, where
        // ParamByName would raise.
        if (TParam* p = Qry.FindParam("P"))
            p->SetAsString("0000000001");
        try {
            Qry.Open();
            ADD_FAILURE() << "ran";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("somente de leitura"))) << e.Message().toStdString();
        }
        EXPECT_FALSE(Qry.GetActive());
        // The update, the create and the replace would leave two rows even if they ran, so for
        // them the proof is the exception above.
        EXPECT_EQ(count(), 2);
    }
    Qry.GetSQL()->SetText("select C from T where C > :P");
    Qry.ParamByName("P")->SetAsString("");
    Qry.Open();
    EXPECT_EQ(Qry.GetRecordCount(), 2) << "a read runs";

    Qry.Close();
    Qry.SetADOLockType(ltReadWrite);
    Qry.GetSQL()->SetText("delete from T where C = '0000000002'");
    Qry.Open();
    EXPECT_EQ(count(), 1);
}

// The statement stays prepared from one open to the next: each open still sees the
// file as it is then (a write by another connection between two opens goes through
// and shows), and when the connection is opened again, on the same file or on
// another (the local copy of another database), the query runs there.
TEST_F(ADOIBQueryTest, EachOpenSeesTheFileAsItIsThen)
{
    Qry.GetSQL()->SetText("select N from T where C = :P");
    // Closes only at the start, so Qry stays open after each call, also during the other
    // connection's insert below.
    const auto lookUp = [&](const char* code) {
        Qry.Close();
        Qry.ParamByName("P")->SetAsString(code);
        Qry.Open();
        return Qry.IsEmpty() ? QStringLiteral("-") : Qry.FieldByName("N")->GetAsString();
    };
    EXPECT_EQ(lookUp("0000000001"), "um");
    EXPECT_EQ(lookUp("0000000003"), "-");
    // A query cut short by its row limit leaves no read open either.
    TADOIBQuery firstRows(nullptr);
    firstRows.SetADOConnection(&Conn);
    // The table has two rows, so the limit stops the statement before its end. An SQLite statement
    // left there keeps its read lock, which would block the insert below.
    firstRows.SetADOMaxRecords(1);
    firstRows.GetSQL()->SetText("select N from T");
    firstRows.Open();
    EXPECT_EQ(firstRows.GetRecordCount(), 1);
    firstRows.Close();
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "qry-outra");
        other.setDatabaseName(Dir.filePath("local.sqlite"));
        ASSERT_TRUE(other.open());
        QSqlQuery w(other);
        EXPECT_TRUE(w.exec("insert into T values ('0000000003', 'tres')")) << "the kept statement held the file";
    }
    QSqlDatabase::removeDatabase("qry-outra");
    EXPECT_EQ(lookUp("0000000003"), "tres");

    QSqlDatabase db = QSqlDatabase::database("qry-teste", false);
    // This closes the connection underneath Qry, which is still open and is not told.
    db.close();
    ASSERT_TRUE(db.open());
    EXPECT_EQ(lookUp("0000000003"), "tres") << "the same file opened again";
    db.close();
    db.setDatabaseName(Dir.filePath("outra.sqlite"));
    ASSERT_TRUE(db.open());
    QSqlQuery(db).exec("create table T (C text primary key, N text)");
    QSqlQuery(db).exec("insert into T values ('0000000001', 'outro')");
    // The new file gives code 1 another name and lacks code 3, so "um" or "tres" here would come
    // from the old file.
    EXPECT_EQ(lookUp("0000000001"), "outro");
    EXPECT_EQ(lookUp("0000000003"), "-");
}
