#include "appserver/storage/sqlite/SqliteFiles.h"
#include "appserver/ops/ServerLog.h"
#include "appserver/storage/sqlite/SqliteLogLink.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

TSqliteFiles::TSqliteFiles(const std::string& dbPath)
{
    FFiles[kDb].Path = dbPath;
    FFiles[kLog].Path = dbPath + "-wal";
    FFiles[kIndex].Path = dbPath + "-shm";
    FLogLink = SqliteLogLink::PathFor(dbPath);
    Problem();
    KeepLogLink();
}

void TSqliteFiles::RestoreLog(const std::string& dbPath)
{
    const QString done = SqliteLogLink::RestoreBeforeOpen(dbPath);
    if (!done.isEmpty())
        TServerLog::Message(TLogLevel::Warning, QStringLiteral("banco de dados: %1.").arg(done));
}

void TSqliteFiles::KeepLogLink()
{
    std::lock_guard lock(FMutex);
    const TFile& log = FFiles[kLog];
    if (log.Fd >= 0)
        SqliteLogLink::Keep(log.Path, FLogLink, log.Dev, log.Ino);
}

void TSqliteFiles::TouchLog()
{
    std::lock_guard lock(FMutex);
    if (FFiles[kLog].Fd >= 0)
        ::futimens(FFiles[kLog].Fd, nullptr);
}

void TSqliteFiles::DropLogLink()
{
    std::lock_guard lock(FMutex);
    const TFile& log = FFiles[kLog];
    if (log.Fd >= 0)
        SqliteLogLink::Drop(FLogLink, log.Dev, log.Ino);
}

TSqliteFiles::~TSqliteFiles()
{
    for (const TFile& f : FFiles)
        if (f.Fd >= 0)
            ::close(f.Fd);
}

bool TSqliteFiles::StillNamed(const TFile& file)
{
    struct stat st {};
    return file.Fd >= 0 && ::stat(file.Path.c_str(), &st) == 0 && st.st_dev == file.Dev && st.st_ino == file.Ino;
}

QString TSqliteFiles::ProblemOf(TFile& file)
{
    if (file.Fd < 0) {
        // Read-only: only looked at, never written.
        file.Fd = ::open(file.Path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file.Fd < 0)
            return QString();
        struct stat st {};
        if (::fstat(file.Fd, &st) != 0) {
            ::close(file.Fd);
            file.Fd = -1;
            return QString();
        }
        file.Dev = st.st_dev;
        file.Ino = st.st_ino;
    }
    // The path still naming the file held open is the usual answer, and says the
    // file is still linked: the descriptor is looked at only when it does not
    // (the file held keeps its inode number from being given to another). Where
    // the file system tells the protection flags with the rest, one call of the
    // path tells everything.
    const auto name = [&] { return QString::fromStdString(file.Path); };
    struct statx now {};
    bool named = ::statx(AT_FDCWD, file.Path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_INO, &now) == 0;
    if (!named && &file == &FFiles[kLog] && StillNamed(FFiles[kDb]) && StillNamed(FFiles[kIndex]) &&
        SqliteLogLink::PutBack(file.Path, FLogLink, file.Dev, file.Ino)) {
        // Every commit is still in the log, which has its name again: the removal
        // cost nothing.
        FPutBack.store(true, std::memory_order_release);
        TServerLog::StorageMessage(TLogLevel::Warning,
                                   QStringLiteral("banco de dados: o arquivo %1 foi removido; recolocado a partir de "
                                                  "%2, sem perda.")
                                       .arg(name(), QString::fromStdString(FLogLink)));
        named = ::statx(AT_FDCWD, file.Path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_INO, &now) == 0;
    }
    if (!named || makedev(now.stx_dev_major, now.stx_dev_minor) != file.Dev || now.stx_ino != file.Ino) {
        struct stat held {};
        if (!named || ::fstat(file.Fd, &held) != 0 || held.st_nlink == 0)
            return QStringLiteral("o arquivo %1 foi removido").arg(name());
        return QStringLiteral("o arquivo %1 foi substituído por outro").arg(name());
    }
    constexpr auto kProtections = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    bool protectedFile = false;
    if ((now.stx_attributes_mask & kProtections) == kProtections) {
        protectedFile = (now.stx_attributes & kProtections) != 0;
    } else {
        int flags = 0;
        // File systems without inode flags answer ENOTTY: nothing to see there.
        protectedFile = ::ioctl(file.Fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
    }
    if (protectedFile) {
        if (&file == &FFiles[kIndex])
            FUntouchable.store(true, std::memory_order_release);
        return QStringLiteral("o arquivo %1 foi protegido contra escrita").arg(name());
    }
    return QString();
}

QString TSqliteFiles::Problem()
{
    std::lock_guard lock(FMutex);
    // Every file is looked at: a protected index must be seen whatever else changed.
    QString first;
    for (TFile& f : FFiles) {
        const QString why = ProblemOf(f);
        if (first.isEmpty())
            first = why;
    }
    return first;
}

bool TSqliteFiles::OnlyLogLost()
{
    std::lock_guard lock(FMutex);
    return ProblemOf(FFiles[kDb]).isEmpty() && ProblemOf(FFiles[kIndex]).isEmpty() &&
           !ProblemOf(FFiles[kLog]).isEmpty();
}

bool TSqliteFiles::Readable(TStorageHealth& health)
{
    // Looked at even once the database is away: the index may be protected later.
    const QString why = Problem();
    if (!why.isEmpty())
        health.MarkUnavailable(why);
    return !Untouchable();
}

void TSqliteFiles::CheckWritable(TStorageHealth& health)
{
    Readable(health);
    health.Check();
}
