/*
 * Reduces a name to visible ASCII for the log.
 */
#include "appserver/ops/CallRecord.h"

QString TCallRecord::Printable(const QString& name, int max)
{
    QString out;
    // Space (32) becomes '?' too, so a name stays one word in the line.
    for (const QChar c : name.left(max))
        out += (c.unicode() > 32 && c.unicode() < 127) ? c : QChar('?');
    return out.isEmpty() ? QStringLiteral("-") : out;
}

QString TCallRecord::Printable(std::string_view utf8, int max)
{
    return Printable(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), max);
}
