#include "appserver/storage/sqlite/SqliteLogLink.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A name made or changed in a folder reaches the disk with the folder's own sync.
void SyncFolder(const std::string& path)
{
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool Same(const struct stat& st, unsigned long dev, unsigned long ino)
{
    return st.st_dev == dev && st.st_ino == ino;
}

bool Later(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

} // namespace

namespace SqliteLogLink {

std::string PathFor(const std::string& dbPath)
{
    const std::size_t slash = dbPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : dbPath.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? dbPath : dbPath.substr(slash + 1);
    return folder + "." + file + "-wal.link";
}

QString RestoreBeforeOpen(const std::string& dbPath)
{
    const std::string link = PathFor(dbPath);
    const std::string log = dbPath + "-wal";
    struct stat kept {};
    if (::lstat(link.c_str(), &kept) != 0 || !S_ISREG(kept.st_mode))
        return QString();
    const QString linkName = QString::fromStdString(link);
    struct stat db {};
    if (::stat(dbPath.c_str(), &db) != 0)
        return QString(); // the database itself is gone: the start-up tells that
    const bool mayHoldMore = kept.st_size > 0 && Later(kept.st_mtim, db.st_mtim);
    struct stat named {};
    if (::stat(log.c_str(), &named) == 0) {
        // The log is where SQLite looks for it: a second name of the same file
        // has nothing to do, one of an earlier log is no use, unless that log may
        // hold commits the database lacks (another program made a new log in the
        // removed one's place): it is then kept aside for whoever looks after the
        // database, never replayed over what came since.
        if (Same(named, kept.st_dev, kept.st_ino))
            return QString();
        if (!mayHoldMore) {
            ::unlink(link.c_str());
            return QString();
        }
        const std::string aside = dbPath + "-wal.anterior";
        if (::rename(link.c_str(), aside.c_str()) != 0)
            return QString();
        SyncFolder(aside);
        return QStringLiteral("o log do banco de dados %1 foi trocado por outro enquanto o servidor não o via; o "
                              "anterior, que pode ter alterações que não estão no banco, foi guardado em %2")
            .arg(QString::fromStdString(log), QString::fromStdString(aside));
    }
    if (!mayHoldMore) {
        ::unlink(link.c_str());
        SyncFolder(link);
        return QString();
    }
    if (::rename(link.c_str(), log.c_str()) != 0)
        return QStringLiteral("o log do banco de dados %1 tinha sido removido e não pôde ser recolocado a partir de "
                              "%2 (erro %3)")
            .arg(QString::fromStdString(log), linkName)
            .arg(errno);
    SyncFolder(log);
    return QStringLiteral("o log do banco de dados %1 tinha sido removido; recolocado a partir de %2, com tudo o que "
                          "ele guardava")
        .arg(QString::fromStdString(log), linkName);
}

bool Keep(const std::string& logPath, const std::string& linkPath, unsigned long dev, unsigned long ino)
{
    struct stat kept {};
    if (::lstat(linkPath.c_str(), &kept) == 0) {
        if (Same(kept, dev, ino))
            return true;
        // Left over from an earlier log (another server's, a copy): replaced.
        ::unlink(linkPath.c_str());
    }
    struct stat named {};
    if (::stat(logPath.c_str(), &named) != 0 || !Same(named, dev, ino))
        return false;
    if (::link(logPath.c_str(), linkPath.c_str()) != 0 && errno != EEXIST)
        return false;
    SyncFolder(linkPath);
    return true;
}

bool PutBack(const std::string& logPath, const std::string& linkPath, unsigned long dev, unsigned long ino)
{
    struct stat kept {};
    if (::lstat(linkPath.c_str(), &kept) != 0 || !Same(kept, dev, ino))
        return false;
    if (::link(linkPath.c_str(), logPath.c_str()) != 0)
        return false;
    SyncFolder(logPath);
    return true;
}

void Drop(const std::string& linkPath, unsigned long dev, unsigned long ino)
{
    struct stat kept {};
    if (::lstat(linkPath.c_str(), &kept) == 0 && Same(kept, dev, ino)) {
        ::unlink(linkPath.c_str());
        SyncFolder(linkPath);
    }
}

} // namespace SqliteLogLink
