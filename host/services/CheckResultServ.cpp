#include "host/services/CheckResultServ.h"
#include "platform/codec/JsonDocument.h"
#include "platform/codec/Packet.h"
#include "platform/codec/WireCodes.h"
#include "platform/core/Exceptions.h"

#include <QJsonObject>

namespace {

// A conflict's envelope members beside code and message (docs/WIRE.md): who saved
// the record's newer version, and when (UTC, ISO 8601).
constexpr const char* kBy = "by";
constexpr const char* kAt = "at";

const char* Member(std::string_view name)
{
    return name.data(); // the members are string literals
}

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The failure as the caller meets it. code: the envelope's "code" text (empty
// when absent); unknown: its "unknown" member.
[[noreturn]] void Raise(const String& message, const QString& codeText, bool unknown, const String& by = String(),
                        const String& at = String())
{
    TWireCode code = WireCodes::FromText(codeText.toStdString());
    if (code == TWireCode::None) {
        // An older server: what it meant by its two refusals of a save, read here and only here.
        if (message == Text(WireCodes::kConflictMessage))
            code = TWireCode::Conflict;
        else if (message == Text(WireCodes::kDuplicateMessage))
            code = TWireCode::Duplicate;
    }
    if (unknown || code == TWireCode::Unknown)
        throw EOutcomeUnknown(message);
    if (code == TWireCode::Conflict)
        throw EConflitoGravacao(message, by, QDateTime::fromString(at, Qt::ISODate).toUTC());
    throw ESocketConnectionError(message, code);
}

// The envelope as the transport hands it on: read in the parsed answer itself, so
// a large packet in "data" goes on to SetData without being copied.
Variant CheckParsed(const TJsonRef& ref, bool raise, const Exception& invalid)
{
    const rapidjson::Value& envelope = *ref.Value;
    const auto ok = envelope.FindMember(Member(WireCodes::kOk));
    if (ok == envelope.MemberEnd() || !ok->value.IsBool())
        throw invalid;
    if (ok->value.GetBool()) {
        const auto data = envelope.FindMember(Member(WireCodes::kData));
        return data == envelope.MemberEnd() ? Variant() : JsonDocument::ToVariant(ref.Owner, data->value);
    }
    const auto message = envelope.FindMember(Member(WireCodes::kMessage));
    if (message == envelope.MemberEnd() || !message->value.IsString())
        throw invalid;
    if (!raise)
        return Variant();
    const String text = QString::fromUtf8(message->value.GetString(),
                                          static_cast<qsizetype>(message->value.GetStringLength()));
    const auto code = envelope.FindMember(Member(WireCodes::kCode));
    const QString codeText = code != envelope.MemberEnd() && code->value.IsString()
                                 ? QString::fromUtf8(code->value.GetString(),
                                                     static_cast<qsizetype>(code->value.GetStringLength()))
                                 : QString();
    const auto unknown = envelope.FindMember(Member(WireCodes::kUnknown));
    const auto textOf = [&envelope](const char* name) {
        const auto m = envelope.FindMember(name);
        return m != envelope.MemberEnd() && m->value.IsString()
                   ? QString::fromUtf8(m->value.GetString(), static_cast<qsizetype>(m->value.GetStringLength()))
                   : QString();
    };
    Raise(text, codeText, unknown != envelope.MemberEnd() && unknown->value.IsBool() && unknown->value.GetBool(),
          textOf(kBy), textOf(kAt));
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

    const QJsonValue ok = envelope.value(Text(WireCodes::kOk));
    if (!ok.isBool())
        throw invalid;
    if (ok.toBool())
        return JsonVariant::FromJson(envelope.value(Text(WireCodes::kData)));
    const QJsonValue message = envelope.value(Text(WireCodes::kMessage));
    if (!message.isString())
        throw invalid;
    if (!raise)
        return Variant();
    Raise(message.toString(), envelope.value(Text(WireCodes::kCode)).toString(),
          envelope.value(Text(WireCodes::kUnknown)).toBool(), envelope.value(QLatin1String(kBy)).toString(),
          envelope.value(QLatin1String(kAt)).toString());
}
