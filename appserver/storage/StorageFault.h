#pragma once
// What can go wrong in the database, told apart by what it means for the caller:
// the user reads one Portuguese sentence per kind, never the database library's
// own text (English, with file names, hosts and ports); that text goes to the
// server's log.
#include "platform/codec/WireCodes.h"

#include <QString>
#include <atomic>
#include <mutex>
#include <stdexcept>

enum class TStorageFault {
    Constraint,     // a key or check refused the change; nothing was kept
    Busy,           // another writer held the database past the waiting time; nothing was kept
    NoAnswer,       // the database did not answer in time; nothing was kept
    NoConnection,   // the database refused or dropped the connection; nothing was kept
    Unavailable,    // the files are gone, replaced or unwritable, or a fault stopped the writes
    OutcomeUnknown, // a commit failed after it may have reached the disk: it may or may not be kept
    Failure,        // anything else; nothing of the operation was kept
};

// The envelope's code for a fault told to the user (platform/codec/WireCodes.h).
TWireCode StorageFaultCode(TStorageFault fault) noexcept;

class TStorageError : public std::runtime_error {
public:
    // code and driverText: the engine's own code (SQLite's extended result code;
    // 0 when there is none) and text, for a start-up failure to be explained.
    TStorageError(TStorageFault fault, const QString& detail, int code = 0, const QString& driverText = {});
    TStorageFault Fault() const noexcept { return FFault; }
    bool Constraint() const noexcept { return FFault == TStorageFault::Constraint; }
    // The sentence for the user.
    const QString& Message() const noexcept { return FMessage; }
    // The database's own account, for the log only.
    const QString& Detail() const noexcept { return FDetail; }
    int Code() const noexcept { return FCode; }
    // The driver's text alone (else the detail).
    const QString& DriverText() const noexcept { return FDriverText.isEmpty() ? FDetail : FDriverText; }

private:
    TStorageFault FFault;
    QString FMessage;
    QString FDetail;
    int FCode = 0;
    QString FDriverText;
};

// The one way the engines report a fault: logged (a refused key is the user's
// business and is not), then thrown. what names the step ("execução", "confirmação").
[[noreturn]] void ThrowStorageFault(TStorageFault fault, const char* what, const QString& detail, int code = 0,
                                    const QString& driverText = {});

// Whether the database still takes calls. Once a fault took it away (its files
// removed, replaced or made unwritable, a commit of unknown outcome) it stays
// away until an operator restarts the server: what this process holds of it may
// no longer be what is on disk. The readiness probe follows it.
class TStorageHealth {
public:
    bool Available() const noexcept { return !FLost.load(std::memory_order_acquire); }
    // The first call logs why at error level; later ones change nothing.
    void MarkUnavailable(const QString& why) noexcept;
    // Throws the unavailable fault once the database is away.
    void Check() const;

private:
    std::atomic<bool> FLost{false};
    std::once_flag FLogged;
};
