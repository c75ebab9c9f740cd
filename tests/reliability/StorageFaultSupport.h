#pragma once
// Shared by the storage fault tests: one save through the real client transport
// told apart by its outcome, the readiness probe, and the check that what the
// user reads of a storage fault is a plain Portuguese sentence.
#include "ReliabilitySupport.h"
#include "host/Limits.h"

#include <QRegularExpression>
#include <httplib.h>

namespace rel {

struct TSaveOutcome {
    bool Ok = false;
    bool Unknown = false; // the envelope says the outcome cannot be told
    bool Raised = false;  // the transport raised (no answer in time, a cut connection)
    QString Message;
    QString Code; // the envelope's machine code
};

inline TSaveOutcome SaveInsert(TSocketConnection& c, const QString& code)
{
    TSaveOutcome out;
    try {
        const Variant v = c.GetAppServer().Call(QStringLiteral("SetMotivoDev"),
                                                {Delta({Insert(Motivo(code, QStringLiteral("motivo ") + code))})});
        const QJsonObject e = PacketCodec::ObjectFromVariant(v);
        out.Ok = e.value(QStringLiteral("ok")).toBool();
        out.Unknown = e.value(QStringLiteral("unknown")).toBool();
        out.Message = e.value(QStringLiteral("message")).toString();
        out.Code = e.value(QStringLiteral("code")).toString();
    } catch (const Exception& e) {
        out.Raised = true;
        out.Message = e.Message();
    }
    return out;
}

// HTTP status of GET path, 0 when nothing answered.
inline int HttpStatus(const ServerProcess& server, const char* path)
{
    httplib::Client c(server.Host().toStdString(), server.Port());
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(10, 0);
    const auto res = c.Get(path);
    return res ? res->status : 0;
}

// Polls /ready until it answers want (the server looks at its files a few times a second).
inline bool ReadyBecomes(const ServerProcess& server, int want)
{
    for (int i = 0; i < 100; ++i) {
        if (HttpStatus(server, "/ready") == want)
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// One sentence for the user: no line breaks or tabs, no host or port, none of the
// database library's English.
inline void ExpectPlainMessage(const QString& message)
{
    EXPECT_FALSE(message.isEmpty());
    EXPECT_FALSE(message.contains(QLatin1Char('\n')) || message.contains(QLatin1Char('\t'))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("127.0.0.1")) ||
                 message.contains(QRegularExpression(QStringLiteral(":[0-9]{2,5}"))))
        << message.toStdString();
    for (const char* english :
         {"error", "failed", "unable", "connection", "server", "database", "disk", "no such", "timeout"})
        EXPECT_FALSE(message.contains(QLatin1String(english), Qt::CaseInsensitive))
            << english << " in: " << message.toStdString();
}

} // namespace rel
