/*
 * Refuses malformed packets: AppendField validates a list one field at a time, and Invalid throws
 * the error for it and for the decoders.
 */
#include "platform/codec/PacketChecks.h"
#include "platform/core/Exceptions.h"

#include <cmath>
#include <limits>

namespace PacketChecks {

void Invalid(const QString& detail)
{
    throw EDatabaseError(QStringLiteral("Pacote de dados inválido: %1.").arg(detail));
}

void AppendField(QVector<TPacketField>& fields, QSet<QString>& seen, TPacketField field,
                 std::optional<QStringView> type, double size)
{
    const std::optional<TPacketType> known = type ? PacketTypes::FromText(*type) : std::nullopt;
    if (!known)
        Invalid(QStringLiteral("o campo %1 tem tipo desconhecido").arg(field.Name));
    field.Type = *known;
    // 10.5 fails the floor test, -1 and 2147483648 the range; the cast to int below relies on
    // this.
    if (std::isnan(size) || size < 0 || size > std::numeric_limits<int>::max() || std::floor(size) != size)
        Invalid(QStringLiteral("o campo %1 tem tamanho inválido").arg(field.Name));
    field.Size = static_cast<int>(size);
    // Uppercased, so "Nome" and "NOME" collide, while the stored name keeps its case.
    const QString key = field.Name.toUpper();
    if (seen.contains(key))
        Invalid(QStringLiteral("o campo %1 aparece mais de uma vez").arg(field.Name));
    seen.insert(key);
    fields.append(std::move(field));
}

} // namespace PacketChecks
