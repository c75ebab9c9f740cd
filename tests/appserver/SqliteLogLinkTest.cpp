// What a server starting on a SQLite database does with the log's second name
// that an earlier one left: put the log back, keep it aside, or drop it, by the
// files as they lie (no SQLite involved: the decision is made before it opens).
#include "appserver/storage/sqlite/SqliteLogLink.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Write(const std::string& path, const char* text)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// The file's modification time, seconds after a fixed moment.
void Age(const std::string& path, int seconds)
{
    const timespec times[2] = {{1700000000 + seconds, 0}, {1700000000 + seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

ino_t Inode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(SqliteLogLink, LeftOverSecondNameIsPutBackKeptAsideOrDropped)
{
    struct Case {
        const char* Name;
        bool LogThere;    // a log at its name
        bool SameAsLink;  // ... and it is the second name's file
        const char* Kept; // the second name's content
        int KeptAge;      // its time against the database's (0)
        bool PutBack;     // the log at its name is then the second name's file
        bool Aside;       // "-wal.anterior" made
    };
    const Case cases[] = {
        {"log removed, link newer than the database", false, false, "frames", 1, true, false},
        {"log removed, link as new as the database", false, false, "frames", 0, true, false},
        {"log removed, link older: all of it copied", false, false, "frames", -1, false, false},
        {"log removed, link empty", false, false, "", 1, false, false},
        {"log and link the same file: a crash", true, true, "frames", 1, true, false},
        {"another log, link older", true, false, "frames", -1, false, false},
        {"another log, link newer", true, false, "frames", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        const std::string db = dir.filePath("dados.sqlite").toStdString();
        const std::string log = db + "-wal";
        const std::string link = SqliteLogLink::PathFor(db);
        EXPECT_EQ(link, dir.filePath(".dados.sqlite-wal.link").toStdString());
        Write(db, "database");
        Write(link, c.Kept);
        if (c.SameAsLink)
            ASSERT_EQ(::link(link.c_str(), log.c_str()), 0);
        else if (c.LogThere)
            Write(log, "another");
        Age(db, 0);
        Age(link, c.KeptAge);
        const ino_t kept = Inode(link);

        const QString said = SqliteLogLink::RestoreBeforeOpen(db);

        EXPECT_EQ(Inode(log) == kept, c.PutBack) << said.toStdString();
        EXPECT_EQ(Exists(db + "-wal.anterior"), c.Aside) << said.toStdString();
        if (c.PutBack && !c.SameAsLink) {
            EXPECT_TRUE(said.contains(QStringLiteral("recolocado"))) << said.toStdString();
        }
        if (!c.SameAsLink) {
            EXPECT_FALSE(Exists(link)) << "the second name is left for the running server to make again";
        }
        if (c.LogThere && !c.SameAsLink) {
            EXPECT_NE(Inode(log), kept) << "a log at its name is never replaced";
        }
    }
}
