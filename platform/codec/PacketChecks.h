#pragma once
// What every decoder of a packet checks, whichever JSON library read it: the
// same packets are refused, with the same words.
#include "platform/codec/Packet.h"

#include <QSet>
#include <QString>
#include <QVector>
#include <optional>

namespace PacketChecks {

// Raises the error of a malformed packet: "Pacote de dados inválido: <detail>."
[[noreturn]] void Invalid(const QString& detail);

// Appends field (its name read already) once its type and size are right and
// its name is not there yet. type: the "type" text read, none when absent or not
// a text; size: the "size" number, NaN when absent or not a number.
void AppendField(QVector<TPacketField>& fields, QSet<QString>& seen, TPacketField field,
                 std::optional<QStringView> type, double size);

} // namespace PacketChecks
