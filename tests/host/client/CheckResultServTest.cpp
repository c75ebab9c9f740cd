// Reading the result envelope of the save and fetch operations.
#include "host/services/CheckResultServ.h"
#include "platform/core/Exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

Variant Json(const char* text)
{
    return QVariant::fromValue(QJsonDocument::fromJson(QByteArray(text)).object());
}

const QString KInvalid = QStringLiteral("Resposta inválida do servidor de aplicação.");

struct TEnvelopeCase {
    const char* Name;
    Variant Result;
    bool Raise;
    QString Raised;       // expected message; empty: returns normally
    QString ReturnedJson; // what comes back, compact JSON of the payload ("null" for none)
};

QString Compact(const Variant& v)
{
    if (VarIsNull(v))
        return QStringLiteral("null");
    return QString::fromUtf8(QJsonDocument(v.toJsonObject()).toJson(QJsonDocument::Compact));
}

} // namespace

TEST(CheckResultServ, ReadsEveryKindOfEnvelope)
{
    const QString packet = R"({"fields":[{"name":"A","size":1,"type":"string"}],"rows":[["x"]]})";
    const TEnvelopeCase cases[] = {
        {"success with a packet",
         Json(R"({"ok":true,"data":{"fields":[{"name":"A","size":1,"type":"string"}],"rows":[["x"]]}})"), true, "",
         packet},
        {"success without payload", Json(R"({"ok":true,"data":null})"), true, "", "null"},
        {"success, payload left out", Json(R"({"ok":true})"), true, "", "null"},
        {"failure raises its text", Json(R"({"ok":false,"message":"Código já cadastrado."})"), true,
         QStringLiteral("Código já cadastrado."), ""},
        {"failure without raise gives null", Json(R"({"ok":false,"message":"Falhou."})"), false, "", "null"},
        {"failure without a text", Json(R"({"ok":false})"), true, KInvalid, ""},
        {"no ok member", Json(R"({"data":null})"), true, KInvalid, ""},
        {"ok is not a boolean", Json(R"({"ok":"true","data":null})"), true, KInvalid, ""},
        {"a bare packet", Json(R"({"fields":[],"rows":[]})"), true, KInvalid, ""},
        {"a text", Variant(QStringLiteral("ok")), true, KInvalid, ""},
        {"null", Variant(), true, KInvalid, ""},
        {"an array", QVariant(QVariantList{true}), false, KInvalid, ""},
    };
    for (const TEnvelopeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            const Variant out = CheckResultServ(c.Result, c.Raise, 0);
            EXPECT_TRUE(c.Raised.isEmpty()) << "returned instead of raising";
            EXPECT_EQ(Compact(out), c.ReturnedJson);
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Raised);
        }
    }
}

TEST(CheckResultServ, AcceptsTheEnvelopeAsAMap)
{
    QVariantMap m{{"ok", false}, {"message", QStringLiteral("Registro alterado.")}};
    EXPECT_THROW(CheckResultServ(m, true, 0), Exception);
}

// A save whose outcome the server cannot tell is raised as such, in either form
// of the envelope, so that the screen reloads instead of taking it as refused.
TEST(CheckResultServ, UnknownOutcomeIsRaisedAsSuch)
{
    const char* text = R"({"ok":false,"message":"Pode ter sido feita ou não.","unknown":true})";
    EXPECT_THROW(CheckResultServ(Json(text), true, 0), EOutcomeUnknown);
    QVariantMap m{{"ok", false}, {"message", QStringLiteral("Pode ter sido feita ou não.")}, {"unknown", true}};
    EXPECT_THROW(CheckResultServ(m, true, 0), EOutcomeUnknown);
    try {
        CheckResultServ(Json(R"({"ok":false,"message":"Código já cadastrado.","unknown":false})"), true, 0);
        ADD_FAILURE() << "did not raise";
    } catch (const EOutcomeUnknown&) {
        ADD_FAILURE() << "a plain refusal taken for an unknown outcome";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Código já cadastrado."));
    }
}

// Every failure's code reaches the caller on the exception, whatever the
// sentence says; a server that sends no code still has its two refusals of a
// save recognised, and a code this host does not know is Other, never a guess.
TEST(CheckResultServ, TheCodeDecidesNotTheWords)
{
    struct Case {
        const char* What;
        const char* Envelope;
        TWireCode Code;
    };
    const Case cases[] = {
        {"conflict reworded", R"({"ok":false,"message":"Outro usuário mexeu.","code":"conflict"})",
         TWireCode::Conflict},
        {"duplicate", R"({"ok":false,"message":"Já existe.","code":"duplicate"})", TWireCode::Duplicate},
        {"invalid", R"({"ok":false,"message":"Valor muito longo.","code":"invalid"})", TWireCode::Invalid},
        {"busy", R"({"ok":false,"message":"Ocupado.","code":"busy"})", TWireCode::Busy},
        {"unavailable", R"({"ok":false,"message":"Fora.","code":"unavailable"})", TWireCode::Unavailable},
        {"conflict sentence with another code",
         R"({"ok":false,"message":"O registro foi alterado ou excluído por outro usuário.","code":"internal"})",
         TWireCode::Internal},
        {"older server's conflict",
         R"({"ok":false,"message":"O registro foi alterado ou excluído por outro usuário."})", TWireCode::Conflict},
        {"older server's duplicate", R"({"ok":false,"message":"Código já cadastrado."})", TWireCode::Duplicate},
        {"older server's other failure", R"({"ok":false,"message":"Falhou."})", TWireCode::None},
        {"a code from a newer server", R"({"ok":false,"message":"Falhou.","code":"quota"})", TWireCode::Other},
    };
    for (const Case& c : cases) {
        try {
            CheckResultServ(Json(c.Envelope), true, 0);
            ADD_FAILURE() << c.What << ": did not raise";
        } catch (const EOutcomeUnknown&) {
            ADD_FAILURE() << c.What << ": taken for an unknown outcome";
        } catch (const ESocketConnectionError& e) {
            EXPECT_EQ(e.Code(), c.Code) << c.What;
        }
    }
    // "unknown" as a code alone is an unknown outcome too.
    EXPECT_THROW(CheckResultServ(Json(R"({"ok":false,"message":"Talvez.","code":"unknown"})"), true, 0),
                 EOutcomeUnknown);
}

// A conflict names who saved the record's newer version and when, when the server
// tells; an older server's conflict is the same refusal without them.
TEST(CheckResultServ, AConflictCarriesWhoSavedTheOtherVersion)
{
    const struct {
        const char* Envelope;
        QString By;
        QDateTime At;
    } cases[] = {
        {R"({"ok":false,"message":"Alterado.","code":"conflict","by":"Maria Souza","at":"2027-01-03T14:32:05Z"})",
         QStringLiteral("Maria Souza"), QDateTime(QDate(2027, 1, 3), QTime(14, 32, 5), Qt::UTC)},
        {R"({"ok":false,"message":"O registro foi alterado ou excluído por outro usuário."})", QString(), QDateTime()},
    };
    for (const auto& c : cases) {
        for (const Variant& envelope : {Json(c.Envelope), Variant(Json(c.Envelope).toJsonObject().toVariantMap())}) {
            try {
                CheckResultServ(envelope, true, 0);
                ADD_FAILURE() << c.Envelope << ": did not raise";
            } catch (const EConflitoGravacao& e) {
                EXPECT_EQ(e.Code(), TWireCode::Conflict);
                EXPECT_EQ(e.Por(), c.By) << c.Envelope;
                EXPECT_EQ(e.Em(), c.At) << c.Envelope;
            }
        }
    }
}
