// "Qvr73000.rdmMotivoDev" against its real SQLite file.
#include "AppServerFixture.h"

using MotivoDevTest = AppServerTest;

namespace {
// Compared word for word with the server's answer, so a change to either sentence there must be
// made here too.
const QString kConflict = QString::fromUtf8("O registro foi alterado ou excluído por outro usuário.");
const QString kDuplicate = QString::fromUtf8("Código já cadastrado.");

// The null "data" is part of the answer: the tests compare whole objects, and {"ok": true} alone
// would not be equal.
QJsonObject Ok()
{
    return {{"ok", true}, {"data", QJsonValue()}};
}
// A refusal: the user's sentence and the code a caller decides on.
QJsonObject Refused(const QString& message)
{
    // Every message other than kConflict gets "duplicate", so this helper fits only the two
    // sentences above, not an "invalid" refusal.
    return {{"ok", false}, {"message", message}, {"code", message == kConflict ? "conflict" : "duplicate"}};
}
} // namespace

TEST_F(MotivoDevTest, ListIsOrderedByCodeWithLotNamesFromTheLotTable)
{
    // Positions 5 and 6 of a record hold lot codes; 9 and 10 hold the names the server finds for
    // them. The records are saved in the order 3, 1, 2, so the order of insertion cannot pass for
    // the order by code.
    const QJsonArray c3 = With(With(Record("0000000003", "Cliente ausente"), 5, "0000000002"), 6, "0000000009");
    const QJsonArray c1 = With(With(With(Record("0000000001", "Avaria"), 5, "0000000001"), 6, "0000000003"), 7, "0830");
    const QJsonArray c2 = Record("0000000002", QString::fromUtf8("Endereço não localizado"));
    ASSERT_EQ(Save({Insert(c3), Insert(c1), Insert(c2)}), Ok());

    const QJsonObject envelope = Client->Motivo("GetMotivoDev").toObject();
    ASSERT_TRUE(envelope["ok"].toBool());
    const QJsonObject packet = envelope["data"].toObject();
    EXPECT_EQ(packet["fields"].toArray(), MotivoFields());
    const QJsonArray rows = packet["rows"].toArray();
    ASSERT_EQ(rows.size(), 3);
    // Lot 0000000001 at position 5 gives "Lote manhã" at 9, and lot 0000000003 at position 6 gives
    // "Lote noite" at 10.
    EXPECT_EQ(rows[0].toArray(), With(With(c1, 9, QString::fromUtf8("Lote manhã")), 10, "Lote noite"));
    EXPECT_EQ(rows[1].toArray(), c2);
    // A lot code that LOTENVITOL lacks has no name.
    EXPECT_EQ(rows[2].toArray(), With(c3, 9, "Lote tarde"));
}

// The list is answered again without reading while nothing changed: whatever
// changes the file, this server's saves or another program's writes, shows at once.
TEST_F(MotivoDevTest, ListFollowsEveryChangeToTheFile)
{
    const QJsonArray c1 = With(Record("0000000001", "Avaria"), 5, "0000000001");
    ASSERT_EQ(Save({Insert(c1)}), Ok());
    // Asks the server again at each call, so every check below sees a fresh answer.
    auto rows = [this] { return Client->Motivo("GetMotivoDev").toObject()["data"].toObject()["rows"].toArray(); };
    // Nothing changes between these two calls, so the second may be a repeated answer and must
    // equal the first.
    ASSERT_EQ(rows(), rows());
    EXPECT_EQ(rows()[0].toArray()[9].toString(), QString::fromUtf8("Lote manhã"));

    // Written straight to the database, past the server, and to the lot table rather than
    // MOTIVODEV: a list that watched only its own table would still show the old name.
    DbRows(DbPath, "UPDATE LOTENVITOL SET NMLOTENVITOL = 'Lote madrugada' WHERE CDLOTENVITOL = '0000000001'");
    EXPECT_EQ(rows()[0].toArray()[9].toString(), "Lote madrugada");

    DbRows(DbPath, "INSERT INTO MOTIVODEV (CDMOTIVODEV, NMMOTIVODEV) VALUES ('0000000002', 'Por fora')");
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows()[1].toArray()[1].toString(), "Por fora");

    // c1 has no lot name at position 9 while the list now shows "Lote madrugada", and the save is
    // still accepted: the names are not part of what must match.
    ASSERT_EQ(Save({Update(c1, With(c1, 1, "Avaria grave"))}), Ok());
    EXPECT_EQ(rows()[0].toArray()[1].toString(), "Avaria grave");
}

TEST_F(MotivoDevTest, LotSearchByTextAndByCode)
{
    struct Case {
        QString Text;
        QJsonArray Rows;
    };
    // The five demo lots in order of code, the order in which the answer must bring them.
    const QJsonArray all{QJsonArray{"0000000001", QString::fromUtf8("Lote manhã")},
                         QJsonArray{"0000000002", "Lote tarde"}, QJsonArray{"0000000003", "Lote noite"},
                         QJsonArray{"0000000004", QString::fromUtf8("Lote sábado")},
                         QJsonArray{"0000000005", "Lote interior - OL"}};
    // "T" brings every lot and a full code brings its one lot. "4" finds nothing, so a code is
    // neither padded nor matched in part, and the small "t" is not "T". The texts with quotes and
    // SQL must be taken as plain values, which no lot has.
    const Case cases[] = {
        {"T", all},
        {"0000000004", {QJsonArray{"0000000004", QString::fromUtf8("Lote sábado")}}},
        {"4", {}},
        {"t", {}},
        {"", {}},
        {"' OR '1'='1", {}},
        {"0000000001' OR 1=1 --", {}},
        {"0000000001'; DROP TABLE LOTENVITOL; --", {}},
    };
    for (const Case& c : cases) {
        const QJsonObject packet = Client->Motivo("GetLotePed", {c.Text}).toObject();
        // The field list comes even when no row does, so a caller can rely on it for an empty
        // result.
        EXPECT_EQ(packet["fields"].toArray(),
                  (QJsonArray{QJsonObject{{"name", "CDLOTENVITOL"}, {"type", "string"}, {"size", 10}},
                              QJsonObject{{"name", "NMLOTENVITOL"}, {"type", "string"}, {"size", 30}}}))
            << c.Text.toStdString();
        EXPECT_EQ(packet["rows"].toArray(), c.Rows) << c.Text.toStdString();
        EXPECT_FALSE(packet.contains("ok")) << "bare packet, not an envelope";
    }
    // Still five rows: the text with DROP TABLE was searched for, not executed.
    EXPECT_EQ(DbRows(DbPath, "SELECT COUNT(*) FROM LOTENVITOL"), QStringList{"5"});
}

TEST_F(MotivoDevTest, UpdateAndDeleteMatchTheOriginalRowIncludingNulls)
{
    // The lot codes and the hours of this record are null. In SQL a comparison with "= NULL" is
    // never true, so an update that matched the original by plain equality would find no row here.
    const QJsonArray original = Record("0000000010", "Produto errado");
    ASSERT_EQ(Save({Insert(original)}), Ok());
    const QJsonArray edited = With(With(original, 2, "S"), 7, "1745");
    ASSERT_EQ(Save({Update(original, edited)}), Ok());
    // Nine stored columns, with the edits at positions 2 and 7; the two lot names are not among
    // them.
    EXPECT_EQ(MotivoTable(DbPath), QStringList{"0000000010|Produto errado|S|N|N|<null>|<null>|1745|<null>"});

    // The delete has to carry the row as it is now; `original` went stale with the update above.
    ASSERT_EQ(Save({Delete(edited)}), Ok());
    EXPECT_TRUE(MotivoTable(DbPath).isEmpty());
}

// A stale original (someone else saved in between) or a missing row fails the
// whole delta and writes nothing.
TEST_F(MotivoDevTest, ConflictsAndDuplicatesLeaveTheDatabaseUntouched)
{
    const QJsonArray current = With(Record("0000000020", "Atraso"), 5, "0000000001");
    const QJsonArray other = Record("0000000021", "Recusa");
    ASSERT_EQ(Save({Insert(current), Insert(other)}), Ok());
    // Each case below must leave exactly this content, which also lets them all start from the
    // same state.
    const QStringList before = MotivoTable(DbPath);

    struct Case {
        const char* What;
        QJsonArray Changes;
        QString Message;
    };
    // Differs from the stored row only in the description, "Atraso na entrega" against "Atraso".
    const QJsonArray stale = With(current, 1, "Atraso na entrega");
    // A null and a value never match, nor do a null and a blank: position 5 holds 0000000001 where
    // the second case expects null, and position 6 is null where the third expects " ". Moving
    // record 21 onto code 20 finds its original, so it is a duplicate and not a conflict. In the
    // case before the last, the insert and the update are good and the delete, third in the delta,
    // fails; both must be undone.
    const Case cases[] = {
        {"update of a changed description", {Update(stale, With(stale, 2, "S"))}, kConflict},
        {"update expecting a null that is set",
         {Update(With(current, 5, QJsonValue()), With(current, 2, "S"))},
         kConflict},
        {"update expecting a blank where null is", {Update(With(current, 6, " "), current)}, kConflict},
        {"delete of a changed row", {Delete(stale)}, kConflict},
        {"delete of a missing row", {Delete(Record("0000000099", "Fantasma"))}, kConflict},
        {"insert of an existing code", {Insert(Record("0000000020", "Outro"))}, kDuplicate},
        {"code changed onto another record", {Update(other, With(other, 0, "0000000020"))}, kDuplicate},
        {"second change fails after a good first",
         {Insert(Record("0000000030", "Novo")), Update(current, With(current, 1, "Alterado")), Delete(stale)},
         kConflict},
        {"good changes after a duplicate",
         {Update(current, With(current, 1, "Alterado")), Insert(Record("0000000021", "Dup")),
          Insert(Record("0000000031", "Novo"))},
         kDuplicate},
    };
    for (const Case& c : cases) {
        QJsonObject answer = Save(c.Changes);
        // A conflict on a record someone saved names who did it and when (no
        // sign-in here: the anonymous caller); a record never saved names no one.
        const bool saved = c.Message == kConflict && !QByteArray(c.What).contains("missing");
        // take() also removes the key, so what is left of the answer can be compared whole with
        // Refused(). A missing key reads as an empty text, which is what a duplicate or a record
        // never saved must give.
        EXPECT_EQ(answer.take("by").toString(), saved ? "(anônimo)" : "") << c.What;
        EXPECT_EQ(answer.take("at").toString().endsWith('Z'), saved) << c.What;
        EXPECT_EQ(answer, Refused(c.Message)) << c.What;
        EXPECT_EQ(MotivoTable(DbPath), before) << c.What;
    }
    // These are the new codes from the two longer deltas. The change records must be undone
    // together with the rows, or they would tell of inserts that never stayed.
    EXPECT_EQ(DbRows(DbPath, "SELECT COUNT(*) FROM CACHE_CHANGES WHERE CHAVE IN ('0000000030','0000000031')"),
              QStringList{"0"});
}

TEST_F(MotivoDevTest, ValuesLongerThanTheirFieldAreRefusedBeforeWriting)
{
    struct Case {
        int Column;
        QString Value;
        const char* Field;
        int Max;
    };
    // Each value is one character too long for its field: 11 for 10, 151 for 150, 2 for 1, 5 for
    // 4.
    const Case cases[] = {
        {0, "00000000001", "CDMOTIVODEV", 10},
        {1, QString(151, QChar('x')), "NMMOTIVODEV", 150},
        {2, "SN", "IDSENHAAUTDEV", 1},
        {4, "NN", "IDGERAPEDOL", 1},
        {6, "00000000012", "CDLOTEENVPEDSEG", 10},
        {7, "08300", "DSHORALIMPRI", 4},
        {8, "08:30", "DSHORALIMSEG", 4},
    };
    for (const Case& c : cases) {
        // The good insert first: nothing of the delta may stay.
        const QJsonObject result = Save(
            {Insert(Record("0000000001", "Bom")), Insert(With(Record("0000000002", "Ruim"), c.Column, c.Value))});
        EXPECT_FALSE(result["ok"].toBool()) << c.Field;
        EXPECT_EQ(result["code"].toString(), "invalid") << c.Field;
        const QString message = result["message"].toString();
        // The message has to name both the field and its limit, so that the user can tell what to
        // shorten.
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.Field)) && message.contains(QString::number(c.Max)))
            << message.toStdString();
        EXPECT_TRUE(MotivoTable(DbPath).isEmpty()) << c.Field;
    }

    // Sizes count characters: 150 accented letters fit, whatever their bytes.
    const QString accented(150, QChar(0x00E7));
    // This letter takes two bytes in UTF-8, so the value has 300 bytes; a limit of 150 counted in
    // bytes would refuse it.
    ASSERT_EQ(Save({Insert(Record("0000000003", accented))}), Ok());
    EXPECT_EQ(MotivoRows()[0].toArray()[1].toString(), accented);
}

// The lot names travel with the record but belong to LOTENVITOL.
TEST_F(MotivoDevTest, LotNamesAreNeverWritten)
{
    const QJsonArray row = With(With(Record("0000000040", "Troca"), 5, "0000000003"), 9, "Nome inventado");
    ASSERT_EQ(Save({Insert(row)}), Ok());
    // The original carries "Nome inventado" where the lot table says "Lote noite", and the update
    // still finds its row.
    ASSERT_EQ(Save({Update(row, With(row, 10, "Outro nome"))}), Ok());
    EXPECT_EQ(MotivoRows()[0].toArray()[9].toString(), "Lote noite");
    // Position 6 has no lot code, so its name stays null although the update sent "Outro nome".
    EXPECT_EQ(MotivoRows()[0].toArray()[10], QJsonValue());
    EXPECT_EQ(DbRows(DbPath, "SELECT NMLOTENVITOL FROM LOTENVITOL WHERE CDLOTENVITOL = '0000000003'"),
              QStringList{"Lote noite"});
}

TEST_F(MotivoDevTest, WrongDeltaShapeIsAnInvalidParamsError)
{
    QJsonArray shortFields = MotivoFields();
    shortFields.removeLast();
    QJsonArray renamed = MotivoFields();
    // Type and size stay right, so the name alone must be enough for a refusal.
    renamed[1] = QJsonObject{{"name", "DESCRICAO"}, {"type", "string"}, {"size", 150}};
    QJsonArray swapped = MotivoFields();
    // Spelled QJsonValue because auto would keep a reference into the array, and the next line
    // would overwrite the value meant to be saved.
    const QJsonValue first = swapped[0];
    swapped[0] = swapped[1];
    swapped[1] = first;
    // One value fewer than the eleven fields, under a correct field list.
    const QJsonArray tenValues = [] {
        QJsonArray r = Record("0000000001", "x");
        r.removeLast();
        return r;
    }();

    // The first three have no changes at all: a wrong field list is refused by itself, even when
    // there is nothing to save. The others have one bad change each: a short row, a number in a
    // text field and an unknown operation.
    const QJsonObject deltas[] = {
        {{"fields", shortFields}, {"changes", QJsonArray{}}},
        {{"fields", renamed}, {"changes", QJsonArray{}}},
        {{"fields", swapped}, {"changes", QJsonArray{}}},
        Delta({Insert(tenValues)}),
        Delta({Insert(With(Record("0000000001", "x"), 2, 1))}),
        Delta({QJsonObject{{"op", "upsert"}, {"new", Record("0000000001", "x")}}}),
    };
    for (const QJsonObject& delta : deltas) {
        // Uses the raw call because this refusal is a JSON-RPC error, -32602 for invalid params,
        // and not an {"ok": false} envelope like a conflict.
        const QJsonObject response = Client->Call(kMotivoServer, "SetMotivoDev", {delta});
        EXPECT_EQ(response["error"].toObject()["code"].toInt(), -32602) << Text(delta);
        EXPECT_FALSE(response["error"].toObject()["message"].toString().isEmpty());
    }
    EXPECT_TRUE(MotivoTable(DbPath).isEmpty());
}

TEST_F(MotivoDevTest, SavedDataSurvivesARestartOnTheSameFile)
{
    ASSERT_EQ(Save({Insert(Record("0000000050", "Persistente"))}), Ok());
    EXPECT_EQ(StopServer(), 0) << "clean exit on SIGTERM";
    // A new server process on the same database, so the row read below can only come from what was
    // stored.
    StartServer();
    const QJsonArray rows = MotivoRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toArray()[1].toString(), "Persistente");
    // Demo lots are only added to an empty table: still five.
    EXPECT_EQ(Client->Motivo("GetLotePed", {"T"}).toObject()["rows"].toArray().size(), 5);
}

// A list large enough to be built in slices comes back whole, in order, cell for cell.
TEST_F(MotivoDevTest, LargeListComesBackWholeAndInOrder)
{
    constexpr int kRows = 12001;
    // Both branches store the same rows, codes 0000000000 to 0000012000 from the last down; a
    // change to one has to be made in the other, since the check at the end is shared.
    if (pgtest::ServersOnPostgres()) {
        ASSERT_TRUE(pgtest::Execute(pgtest::DatabaseForPath(DbPath),
                                    "INSERT INTO MOTIVODEV SELECT lpad(i::text, 10, '0'),"
                                    " 'Devolução nº ' || i || ' \"aspas\"', 'S', 'N', NULL,"
                                    " CASE WHEN i % 2 = 1 THEN '0000000002' ELSE '0000000099' END, NULL, '0830', NULL"
                                    " FROM generate_series(?::int - 1, 0, -1) AS i",
                                    {kRows}));
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DbPath.toUtf8().constData(), &db), SQLITE_OK);
        // The server may be using the same file: wait up to ten seconds for a lock instead of
        // failing at once as busy.
        sqlite3_busy_timeout(db, 10000);
        // One transaction for all rows. Without it SQLite would commit each of the 12001 inserts
        // by itself, which is far slower.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        // No column list, so the values must follow the table's nine columns in number and order.
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO MOTIVODEV VALUES (?, ?, 'S', 'N', NULL, ?, NULL, '0830', NULL)",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        // Inserted from the last code down, so only the server's ORDER BY can put them in order.
        for (int i = kRows - 1; i >= 0; --i) {
            const QByteArray code = QByteArray::number(i).rightJustified(10, '0');
            const QByteArray name = QStringLiteral("Devolução nº %1 \"aspas\"").arg(i).toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the text, as code and name die at the end of each
            // turn; the literals bound below live on and need no copy.
            sqlite3_bind_text(st, 1, code.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, name.constData(), -1, SQLITE_TRANSIENT);
            // Odd records get a lot that exists and even ones a lot that does not, so names and
            // nulls alternate all through the list.
            sqlite3_bind_text(st, 3, i % 2 ? "0000000002" : "0000000099", -1, SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            // A statement that has run must be reset before it can take new values and run again.
            sqlite3_reset(st);
        }
        // Finalized before the close, because sqlite3_close refuses while a statement is still
        // open.
        sqlite3_finalize(st);
        ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    const QJsonArray rows = MotivoRows();
    ASSERT_EQ(rows.size(), kRows);
    for (int i = 0; i < kRows; ++i) {
        // Record 12 must come as "0000000012" with lot 0000000099 and no name, record 13 as
        // "0000000013" with lot 0000000002 and "Lote tarde". The quotes and accents in the
        // description show that escaping and encoding hold in every part of the list.
        const QJsonArray expected{QString::number(i).rightJustified(10, '0'),
                                  QStringLiteral("Devolução nº %1 \"aspas\"").arg(i),
                                  "S",
                                  "N",
                                  QJsonValue(),
                                  i % 2 ? "0000000002" : "0000000099",
                                  QJsonValue(),
                                  "0830",
                                  QJsonValue(),
                                  i % 2 ? QJsonValue("Lote tarde") : QJsonValue(),
                                  QJsonValue()};
        // ASSERT stops at the first wrong row; one row missing early would otherwise report every
        // row after it.
        ASSERT_EQ(rows[i].toArray(), expected) << "row " << i;
    }
}
