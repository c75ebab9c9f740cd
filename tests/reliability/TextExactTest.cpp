// Texts are kept byte for byte on both engines: a code or a name that starts with
// U+FEFF, holds a zero-width character, a decomposed accent or a blank at either
// end is stored, compared and read back exactly as sent. Two codes are the same
// only when their characters are; look-alikes are two codes on SQLite and on
// PostgreSQL alike (QVR_TEST_PG_URL for the second pass).
#include "StorageFaultSupport.h"

#include <QTemporaryDir>

using namespace rel;

namespace {

struct TLookAlike {
    const char* Name;
    QString Code; // kept as it is, beside its twin
    QString Twin; // what it looks like
};

const TLookAlike kLookAlikes[] = {
    {"leading_byte_order_mark", QStringLiteral("\uFEFFC1"), QStringLiteral("C1")},
    {"byte_order_mark_inside", QStringLiteral("C\uFEFF2"), QStringLiteral("C2")},
    {"zero_width_space", QStringLiteral("C\u200B3"), QStringLiteral("C3")},
    {"decomposed_accent", QStringLiteral("A\u0301C4"), QStringLiteral("\u00C1C4")},
    {"trailing_blank", QStringLiteral("C5 "), QStringLiteral("C5")},
    {"leading_blank", QStringLiteral(" C6"), QStringLiteral("C6")},
    {"no_break_space", QStringLiteral("C\u00A07"), QStringLiteral("C 7")},
    {"lower_case", QStringLiteral("c8"), QStringLiteral("C8")},
};

// The record's name carries the same characters as its code, at its start.
QString NameOf(const QString& code)
{
    return code + QStringLiteral(" motivo");
}

TEnvelope Save(TSocketConnection& c, const QVector<TDeltaChange>& changes)
{
    return Envelope(c.GetAppServer().Call(QStringLiteral("SetMotivoDev"), {Delta(changes)}));
}

QString CodeOf(const Variant& v)
{
    return PacketCodec::ObjectFromVariant(v).value(QStringLiteral("code")).toString();
}

// Code and name as stored, in hexadecimal UTF-8: db is the server's --db.
std::map<QString, QString> StoredHex(const QString& db)
{
    std::map<QString, QString> stored;
    const QString url = db.startsWith(QLatin1String("postgres")) ? db
                        : pgtest::ServersOnPostgres()            ? pgtest::DatabaseForPath(db)
                                                                 : QString();
    if (!url.isEmpty()) {
        for (const QStringList& r :
             pgtest::RowCells(url, "SELECT encode(convert_to(CDMOTIVODEV, 'UTF8'), 'hex'), "
                                   "encode(convert_to(NMMOTIVODEV, 'UTF8'), 'hex') FROM MOTIVODEV"))
            stored[r.at(0).toUpper()] = r.at(1).toUpper();
    } else {
        for (const QStringList& r : ServerDbRows(db, "SELECT hex(CDMOTIVODEV), hex(NMMOTIVODEV) FROM MOTIVODEV"))
            stored[r.at(0)] = r.at(1);
    }
    return stored;
}

QString Hex(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toHex().toUpper());
}

} // namespace

TEST(TextsExact, LookAlikeCodesAreTwoCodesAndEveryCharacterIsKeptOnBothEngines)
{
    QTemporaryDir dir;
    std::vector<std::pair<const char*, QString>> engines{{"SQLite", dir.filePath("textos.sqlite")}};
    if (!pgtest::BaseUrl().isEmpty())
        engines.emplace_back("PostgreSQL", pgtest::NewDatabase());
    for (const auto& [engine, db] : engines) {
        SCOPED_TRACE(engine);
        ServerProcess server;
        ASSERT_TRUE(server.Start({"--db", db})) << server.LastError().toStdString();
        auto c = Connect(server);
        QVector<TDeltaChange> twins;
        for (const TLookAlike& l : kLookAlikes)
            twins << Insert(Motivo(l.Twin, NameOf(l.Twin)));
        ASSERT_TRUE(Save(*c, twins).Ok);

        for (const TLookAlike& l : kLookAlikes) {
            SCOPED_TRACE(l.Name);
            const TEnvelope first = Save(*c, {Insert(Motivo(l.Code, NameOf(l.Code)))});
            EXPECT_TRUE(first.Ok) << "a look-alike taken for its twin: " << first.Message.toStdString();
            const Variant again = c->GetAppServer().Call(QStringLiteral("SetMotivoDev"),
                                                         {Delta({Insert(Motivo(l.Code, NameOf(l.Code)))})});
            EXPECT_EQ(CodeOf(again), QStringLiteral("duplicate")) << "the very same code saved twice";
        }

        // Read back through the server: every character as sent.
        const TEnvelope list = Envelope(c->GetAppServer().Call(QStringLiteral("GetMotivoDev")));
        ASSERT_TRUE(list.Ok) << list.Message.toStdString();
        std::map<QString, QString> listed;
        for (const QJsonValue& row : list.Data.value(QStringLiteral("rows")).toArray())
            listed[row.toArray().at(0).toString()] = row.toArray().at(1).toString();
        const std::map<QString, QString> stored = StoredHex(db);
        for (const TLookAlike& l : kLookAlikes) {
            SCOPED_TRACE(l.Name);
            for (const QString& code : {l.Code, l.Twin}) {
                ASSERT_EQ(listed.count(code), 1u) << "not listed as sent: " << Hex(code).toStdString();
                EXPECT_EQ(listed[code], NameOf(code));
                const auto s = stored.find(Hex(code));
                ASSERT_NE(s, stored.end()) << "not stored as sent: " << Hex(code).toStdString();
                EXPECT_EQ(s->second, Hex(NameOf(code)));
            }
            // Matched by its original values as they are: no conflict.
            const TEnvelope updated = Save(
                *c, {Update(Motivo(l.Code, NameOf(l.Code)), Motivo(l.Code, NameOf(l.Code), "S"))});
            EXPECT_TRUE(updated.Ok) << updated.Message.toStdString();
            const TEnvelope deleted = Save(*c, {Delete(Motivo(l.Code, NameOf(l.Code), "S"))});
            EXPECT_TRUE(deleted.Ok) << deleted.Message.toStdString();
        }
        EXPECT_EQ(StoredHex(db).size(), std::size(kLookAlikes)) << "the twins alone are left";
        server.Stop();
    }
}
