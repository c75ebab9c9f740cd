#pragma once
// Data packets and change deltas as they travel between the client datasets and
// the application server (JSON, see docs/WIRE.md):
//   packet: {"fields":[{"name":..,"type":"string","size":10},..],"rows":[[..],..]}
//   delta:  {"fields":[..],"changes":[{"op":"insert","new":[..]},
//            {"op":"update","old":[..],"new":[..]},{"op":"delete","old":[..]}]}
// Values are null, text, number or boolean. Decoding checks the whole shape and
// raises EDatabaseError with a Portuguese message on anything malformed.
#include "platform/codec/PacketType.h"
#include "platform/core/Exceptions.h"
#include <QJsonObject>
#include <QJsonValue>
#include <QVector>

struct TPacketField {
    String Name;
    TPacketType Type = TPacketType::String;
    int Size = 0;
    bool operator==(const TPacketField&) const = default;
};

using TPacketRow = QVector<Variant>;

struct TDataPacket {
    QVector<TPacketField> Fields;
    QVector<TPacketRow> Rows;
};

enum class TChangeOp { Insert, Update, Delete };

struct TDeltaChange {
    TChangeOp Op = TChangeOp::Insert;
    TPacketRow Old; // update, delete
    TPacketRow New; // insert, update
};

struct TDelta {
    QVector<TPacketField> Fields;
    QVector<TDeltaChange> Changes;
};

namespace PacketCodec {
QJsonObject EncodePacket(const TDataPacket& packet);
TDataPacket DecodePacket(const QJsonObject& json);
QJsonObject EncodeDelta(const TDelta& delta);
TDelta DecodeDelta(const QJsonObject& json);

// A packet or delta held in a Variant: a QJsonObject, a QVariantMap, or JSON text
// (QString / QByteArray). Raises EDatabaseError when it is none of these.
QJsonObject ObjectFromVariant(const Variant& v);
} // namespace PacketCodec

namespace JsonVariant {
// Variants map to JSON as null, string, number, boolean and array; a Variant that
// holds a QJsonObject (a packet, a delta, an envelope) is written as that object.
QJsonValue ToJson(const Variant& v);
// The reverse: objects stay opaque, held as QJsonObject inside the Variant.
Variant FromJson(const QJsonValue& v);
} // namespace JsonVariant
