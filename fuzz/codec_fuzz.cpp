// The packet and delta codec on arbitrary bytes: whatever parses as JSON is
// decoded as a packet and as a delta; a decode either raises the codec's error
// or gives something that encodes and decodes again to the same shape.
#include "platform/codec/Packet.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void Packet(const QJsonObject& o)
{
    TDataPacket p;
    try {
        p = PacketCodec::DecodePacket(o);
    } catch (const EDatabaseError&) {
        return;
    }
    const TDataPacket again = PacketCodec::DecodePacket(PacketCodec::EncodePacket(p));
    Require(again.Fields == p.Fields);
    Require(again.Rows.size() == p.Rows.size());
    for (qsizetype i = 0; i < p.Rows.size(); ++i)
        Require(again.Rows[i].size() == p.Rows[i].size());
}

void Delta(const QJsonObject& o)
{
    TDelta d;
    try {
        d = PacketCodec::DecodeDelta(o);
    } catch (const EDatabaseError&) {
        return;
    }
    const TDelta again = PacketCodec::DecodeDelta(PacketCodec::EncodeDelta(d));
    Require(again.Fields == d.Fields);
    Require(again.Changes.size() == d.Changes.size());
    for (qsizetype i = 0; i < d.Changes.size(); ++i) {
        Require(again.Changes[i].Op == d.Changes[i].Op);
        Require(again.Changes[i].Old.size() == d.Changes[i].Old.size());
        Require(again.Changes[i].New.size() == d.Changes[i].New.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        Packet(doc.object());
        Delta(doc.object());
    }
    // The same text reaching the codec held in a Variant, as the client passes it.
    try {
        const QJsonObject o = PacketCodec::ObjectFromVariant(QVariant(QString::fromUtf8(bytes)));
        Packet(o);
    } catch (const EDatabaseError&) {
    }
    // Variants to JSON and back keep their kind.
    if (error.error == QJsonParseError::NoError) {
        const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        const Variant v = JsonVariant::FromJson(value);
        Require(JsonVariant::ToJson(v).type() == value.type());
    }
    return 0;
}
