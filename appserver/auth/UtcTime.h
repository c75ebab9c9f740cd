#pragma once
// Times as the sign-in and the audit trail keep them: seconds since the epoch for
// what is compared (sessions, lockouts), ISO-8601 UTC text for what people read
// ("2027-01-03T14:32:05Z").
#include <QDateTime>
#include <QString>

namespace UtcTime {

inline qint64 Now()
{
    return QDateTime::currentSecsSinceEpoch();
}

inline QString Iso(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

} // namespace UtcTime
