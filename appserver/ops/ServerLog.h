#pragma once
// Where the server's access log and messages go: stderr, one line each. Under
// systemd, when stderr is the journal's stream, each line starts with its
// syslog level ("<3>" .. "<7>"), which the journal keeps as the entry's
// priority. With the JSON format each line is one JSON object, for log
// collectors. Times are local with their offset from UTC. Nothing here is ever given a token, a password or a payload.
#include <QString>

#include <cstdint>
#include <exception>

enum class TLogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };
enum class TLogFormat { Text, Json };

class TServerLog {
public:
    // Once at start-up, before any thread writes.
    static void Configure(TLogFormat format);

    // One line per call: module, method, the call's outcome as an HTTP status,
    // duration. wireStatus: the status the answer went out with, when a fault told
    // inside a 200 answer made the two differ (the JSON line carries both);
    // request: the server's number for the request, which the JSON line carries
    // (0: none).
    static void Call(const QString& module, const QString& method, int status, long long ms, int wireStatus = 0,
                     std::uint64_t request = 0);
    static void Message(TLogLevel level, const QString& text);
    // What a catch-all caught, at error level: where it was caught, the call it
    // belonged to (the server's number for the request, 0 when there is none;
    // module and method as the access log names them) and the exception's own
    // text, on one line.
    static void InternalFailure(const QString& where, std::uint64_t request, const QString& module,
                                const QString& method, const QString& what);
    // What a caught exception says of itself, for that line: its what(), or that
    // it is of a type that says nothing.
    static QString What(const std::exception_ptr& caught);
    // What the storage says of its own faults. Held back while the server starts:
    // a start-up failure is then told once, whole, by the start-up itself.
    static void StorageMessage(TLogLevel level, const QString& text);
    static void HoldStorageMessages(bool hold);
};
