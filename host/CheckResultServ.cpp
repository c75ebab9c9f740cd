/*
 * Turns a server's answer into its payload or an exception. The answer comes either as a reference
 * into a parsed RapidJSON document, handled by CheckParsed, or as a Qt JSON object or variant map,
 * handled in CheckResultServ itself. Both paths make the same checks in the same order, so a
 * change to the envelope has to be made in both.
 */
#include "host/CheckResultServ.h"
#include "platform/Exceptions.h"
#include "platform/codec/JsonDocument.h"
#include "platform/codec/Packet.h"

#include <QJsonObject>

namespace {

// The envelope as the transport hands it on: read in the parsed answer itself, so
// a large packet in "data" goes on to SetData without being copied.
Variant CheckParsed(const TJsonRef& ref, bool raise, const Exception& invalid)
{
    const rapidjson::Value& envelope = *ref.Value;
    const auto ok = envelope.FindMember("ok");
    if (ok == envelope.MemberEnd() || !ok->value.IsBool())
        throw invalid;
    if (ok->value.GetBool()) {
        const auto data = envelope.FindMember("data");
        return data == envelope.MemberEnd() ? Variant() : JsonDocument::ToVariant(ref.Owner, data->value);
    }
    // Checked before raise is looked at: a refusal without a text message raises the
    // invalid-answer exception even when raise is false.
    const auto message = envelope.FindMember("message");
    if (message == envelope.MemberEnd() || !message->value.IsString())
        throw invalid;
    if (!raise)
        return Variant();
    // The length goes along because a JSON string may hold a NUL character, where a plain C string
    // would end.
    const String text =
        QString::fromUtf8(message->value.GetString(), static_cast<qsizetype>(message->value.GetStringLength()));
    const auto unknown = envelope.FindMember("unknown");
    if (unknown != envelope.MemberEnd() && unknown->value.IsBool() && unknown->value.GetBool())
        throw EOutcomeUnknown(text);
    throw Exception(text);
}

} // namespace

Variant CheckResultServ(const Variant& result, bool raise, int /*mode*/)
{
    const Exception invalid(QStringLiteral("Resposta inválida do servidor de aplicação."));
    if (const TJsonRef* ref = JsonDocument::RefOf(result))
        return CheckParsed(*ref, raise, invalid);
    QJsonObject envelope;
    if (result.userType() == QMetaType::QJsonObject)
        envelope = result.toJsonObject();
    else if (result.userType() == QMetaType::QVariantMap)
        envelope = QJsonObject::fromVariantMap(result.toMap());
    else
        throw invalid;

    const QJsonValue ok = envelope.value(QStringLiteral("ok"));
    if (!ok.isBool())
        throw invalid;
    if (ok.toBool())
        return JsonVariant::FromJson(envelope.value(QStringLiteral("data")));
    const QJsonValue message = envelope.value(QStringLiteral("message"));
    if (!message.isString())
        throw invalid;
    if (!raise)
        return Variant();
    // toBool gives false for a missing or non-boolean value, so only a literal true selects
    // EOutcomeUnknown, as in CheckParsed.
    if (envelope.value(QStringLiteral("unknown")).toBool())
        throw EOutcomeUnknown(message.toString());
    throw Exception(message.toString());
}
