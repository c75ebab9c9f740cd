#pragma once
// What every decoder of a packet checks, whichever JSON library read it: the
// same packets are refused, with the same words.
#include "platform/codec/Packet.h"

#include <QSet>
#include <QString>
#include <QVector>

namespace PacketChecks {

// Raises the error of a malformed packet: "Pacote de dados inválido: <detail>."
[[noreturn]] void Invalid(const QString& detail);

bool KnownType(QStringView type);

// Appends field (its name read already) once its type and size are right and
// its name is not there yet. typeRead: field.Type holds the "type" text read;
// size: the "size" number, NaN when absent or not a number.
void AppendField(QVector<TPacketField>& fields, QSet<QString>& seen, TPacketField field, bool typeRead, double size);

} // namespace PacketChecks
