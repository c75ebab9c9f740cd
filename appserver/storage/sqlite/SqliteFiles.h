#pragma once
// The three files of a SQLite database in WAL mode (the database, its log
// "-wal" and the log's shared index "-shm") as they were when the server opened
// them. SQLite keeps writing through the descriptors it opened: a file removed
// or replaced under it takes every later commit with it, and a new connection
// would open a fresh, empty file in its place. A file marked immutable or
// append-only makes the first write to the index, which is mapped in memory,
// kill the process (SIGBUS). Looking costs a few system calls, so it is done
// before every call that touches the database. The log has a second name
// (SqliteLogLink.h): a log removed is given its name back when it is seen gone,
// and its content is never lost with this process.
#include "appserver/storage/StorageFault.h"

#include <QString>
#include <array>
#include <atomic>
#include <mutex>
#include <string>

class TSqliteFiles {
public:
    explicit TSqliteFiles(const std::string& dbPath);
    ~TSqliteFiles();
    TSqliteFiles(const TSqliteFiles&) = delete;
    TSqliteFiles& operator=(const TSqliteFiles&) = delete;

    // Before the first connection opens the database (SqliteLogLink::RestoreBeforeOpen).
    static void RestoreLog(const std::string& dbPath);

    // Empty while each file is the one first seen, still linked at its path and
    // not write-protected; else what changed, for the log. A file not there yet
    // (the log of a new database) is taken as it is the first time it is seen.
    // A log removed whose second name is still there is given its name back, and
    // is no problem.
    QString Problem();
    // True once since the log was last given its name back.
    bool TakePutBack() noexcept { return FPutBack.exchange(false, std::memory_order_acq_rel); }
    // Makes the log's second name again when it went (another server on the same
    // file stopped and dropped it). Not on the save path: a few times a second.
    void KeepLogLink();
    // After a checkpoint that left part of the log behind: the log counts as
    // written after the database file.
    void TouchLog();
    // At a clean stop, once the log is all in the database file.
    void DropLogLink();
    // Takes the database away (health) when a file changed. True while it may
    // still be read through the connections already open, on the files they hold:
    // false once the index was seen write-protected.
    bool Readable(TStorageHealth& health);
    // Throws the unavailable fault unless the database still takes writes.
    void CheckWritable(TStorageHealth& health);
    // True once the index was seen write-protected: a write to its mapped pages
    // faults, so nothing may touch the database any more, not even to close it.
    bool Untouchable() const noexcept { return FUntouchable.load(std::memory_order_acquire); }
    // True when the database and its index are sound and only the log went: what
    // it held can still be copied into the database through a connection that
    // has it open.
    bool OnlyLogLost();

private:
    struct TFile {
        std::string Path;
        int Fd = -1;
        unsigned long Dev = 0;
        unsigned long Ino = 0;
    };
    enum { kDb, kLog, kIndex };
    QString ProblemOf(TFile& file);
    // The log goes back only beside the database and index it belongs to.
    static bool StillNamed(const TFile& file);

    std::mutex FMutex;
    std::array<TFile, 3> FFiles;
    std::string FLogLink;
    std::atomic<bool> FUntouchable{false};
    std::atomic<bool> FPutBack{false};
};
