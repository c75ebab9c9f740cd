/*
 * Formats the server's log lines and writes them to stderr. Configure fixes the format and detects
 * the journal; after that, calls, messages and failures are built as text or as JSON and all end
 * in WriteLine, where one mutex keeps lines from different threads apart. Storage messages pass
 * through a switch that can silence them.
 */
#include "appserver/ops/ServerLog.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace {

// The format and the journal flag are plain variables that every writer reads without a lock, so
// Configure must finish before other threads log.
TLogFormat gFormat = TLogFormat::Text;
bool gJournal = false;
std::mutex gMutex;
std::atomic<bool> gHoldStorage{false};

// systemd names the stream it connected to stderr as "device:inode"; the
// variable alone is not enough, since a child may inherit it with stderr
// pointed elsewhere.
bool StderrIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2)
        return false;
    struct stat st {};
    // Both numbers must match descriptor 2 itself; a stderr redirected to a file has another
    // device or inode.
    return fstat(2, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// Local time with its offset, as "2026-12-18T12:08:26.053-03:00". The C library's reentrant conversion
// keeps the time zone it read once; Qt's current time read the zone file again
// for every line.
QString Timestamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // Minutes from UTC: -10800 seconds gives -180, printed as -03:00. The sign is printed apart
    // from the absolute value, because an offset of -30 minutes has zero hours and would lose it.
    const long offset = local.tm_gmtoff / 60;
    const long absOffset = offset < 0 ? -offset : offset;
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000,
                  offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return QString::fromLatin1(text);
}

QString LevelName(TLogLevel level)
{
    switch (level) {
    case TLogLevel::Error: return QStringLiteral("error");
    case TLogLevel::Warning: return QStringLiteral("warning");
    case TLogLevel::Notice: return QStringLiteral("notice");
    case TLogLevel::Info: return QStringLiteral("info");
    case TLogLevel::Debug: return QStringLiteral("debug");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("info");
}

void WriteLine(TLogLevel level, const QByteArray& line)
{
    // Held through the flush, so a line is written out whole before another thread's begins.
    std::lock_guard lock(gMutex);
    // The enum's values are the syslog numbers, so Error gives "<3>". The prefix goes before JSON
    // lines as well.
    if (gJournal)
        std::fprintf(stderr, "<%d>%s\n", static_cast<int>(level), line.constData());
    else
        std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

QByteArray JsonLine(TLogLevel level, QJsonObject fields)
{
    // Inserted last, so these two replace any field of the same name the caller passed. Compact
    // output has no line breaks, which keeps one object to a line.
    fields.insert(QStringLiteral("time"), Timestamp());
    fields.insert(QStringLiteral("level"), LevelName(level));
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

} // namespace

void TServerLog::Configure(TLogFormat format)
{
    gFormat = format;
    gJournal = StderrIsJournal();
}

void TServerLog::Call(const QString& module, const QString& method, int status, long long ms, int wireStatus,
                      std::uint64_t request)
{
    // Only 5xx outcomes rise to error level; a refusal such as 404 stays at info.
    const TLogLevel level = status >= 500 ? TLogLevel::Error : TLogLevel::Info;
    if (gFormat == TLogFormat::Json) {
        QJsonObject fields{{QStringLiteral("module"), module},
                           {QStringLiteral("method"), method},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("duration_ms"), ms}};
        // With status 503 told inside a 200 answer, the line carries status 503 and http_status
        // 200; when the two are equal the second is left out.
        if (wireStatus != 0 && wireStatus != status)
            fields.insert(QStringLiteral("http_status"), wireStatus);
        if (request != 0)
            fields.insert(QStringLiteral("request"), static_cast<qint64>(request));
        WriteLine(level, JsonLine(level, fields));
        return;
    }
    // The journal stamps each entry itself.
    const QString line = QStringLiteral("%1 %2 %3 %4ms").arg(module, method).arg(status).arg(ms);
    WriteLine(level, (gJournal ? line : Timestamp() + QLatin1Char(' ') + line).toUtf8());
}

void TServerLog::Message(TLogLevel level, const QString& text)
{
    if (gFormat == TLogFormat::Json) {
        WriteLine(level, JsonLine(level, {{QStringLiteral("message"), text}}));
        return;
    }
    WriteLine(level, QStringLiteral("qvr-appserver: %1").arg(text).toUtf8());
}

void TServerLog::InternalFailure(const QString& where, std::uint64_t request, const QString& module,
                                 const QString& method, const QString& what)
{
    // One line, of a bounded length, whatever the exception said.
    QString text = what.left(300);
    for (QChar& c : text)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = QLatin1Char(' ');
    if (gFormat == TLogFormat::Json) {
        // Unlike in Call, the request number is written here even when it is 0.
        WriteLine(TLogLevel::Error,
                  JsonLine(TLogLevel::Error, {{QStringLiteral("message"), QStringLiteral("falha interna")},
                                              {QStringLiteral("where"), where},
                                              {QStringLiteral("request"), static_cast<qint64>(request)},
                                              {QStringLiteral("module"), module},
                                              {QStringLiteral("method"), method},
                                              {QStringLiteral("exception"), text}}));
        return;
    }
    Message(
        TLogLevel::Error,
        QStringLiteral("falha interna %1 (pedido %2: %3 %4): %5").arg(where).arg(request).arg(module, method, text));
}

QString TServerLog::What(const std::exception_ptr& caught)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is reached. The pointer must not be
        // null.
        std::rethrow_exception(caught);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("exceção de um tipo que não deriva de std::exception");
    }
}

void TServerLog::StorageMessage(TLogLevel level, const QString& text)
{
    // A held message is dropped, not queued: lifting the hold does not bring it back.
    if (!gHoldStorage.load(std::memory_order_relaxed))
        Message(level, text);
}

void TServerLog::HoldStorageMessages(bool hold)
{
    // Relaxed order is enough, since the flag publishes no other data.
    gHoldStorage.store(hold, std::memory_order_relaxed);
}
