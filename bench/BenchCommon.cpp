/*
 * Support code for benchmark programs: it condenses samples into figures, reads command-line
 * options, builds test rows, opens sockets and reaches the database directly. Figures go to stdout
 * and notes to stderr, so the results can be captured separately. The database helpers take one
 * string that is either a PostgreSQL URL or an SQLite file path, and IsPostgres decides which
 * route they follow. Database failures are thrown as std::runtime_error, while socket and parsing
 * failures come back as return values.
 */
#include "bench/BenchCommon.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <netinet/in.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// Takes its vector by value because sorting would otherwise reorder the caller's samples. With an
// even count it averages the middle pair: four values use indexes 1 and 2.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest-rank method, so the result is a real sample and not an interpolation. Ten values at
    // p = 95 give ceil(9.5) = 10, hence index 9; the clamp keeps p = 0 at index 0.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const std::size_t i = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return values[i];
}

void Figure(const char* name, double value)
{
    std::printf("%s: %.3f\n", name, value);
    // Flushed at once so that a reader on a pipe sees each figure as it is produced.
    std::fflush(stdout);
}

void Note(const QString& text)
{
    std::fprintf(stderr, "# %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

TArgs::TArgs(const QStringList& args, int first) : FArgs(args.mid(first)) {}

QString TArgs::Text(const char* name, const QString& fallback) const
{
    const qsizetype i = FArgs.indexOf(QString::fromLatin1(name));
    // The value is the argument right after the name; a name in last place has none and yields the
    // fallback.
    return i >= 0 && i + 1 < FArgs.size() ? FArgs.at(i + 1) : fallback;
}

int TArgs::Int(const char* name, int fallback) const
{
    bool ok = false;
    const int v = Text(name).toInt(&ok);
    return ok ? v : fallback;
}

bool TArgs::Has(const char* name) const
{
    return FArgs.contains(QString::fromLatin1(name));
}

bool SplitAddress(const QString& address, QString& host, int& port)
{
    // Splitting at the last colon leaves earlier colons in the host. A colon at position 0 means
    // an empty host and is refused.
    const qsizetype colon = address.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    bool ok = false;
    host = address.left(colon);
    port = address.mid(colon + 1).toInt(&ok);
    return ok && port > 0;
}

// Builds a row from n alone, so the same n gives the same columns. n must not be negative, since n
// % 8 indexes the name table. For n = 3 the lots are 0000000004 and 0000000001, and the closing
// time is 1745.
std::vector<std::string> ReasonColumns(long long n)
{
    static const char* const names[] = {"Avaria no transporte",       "Produto vencido",        "Pedido em duplicidade",
                                        "Cliente ausente na entrega", "Divergência de preço",   "Embalagem violada",
                                        "Mercadoria não solicitada",  "Endereço não localizado"};
    char code[16];
    std::snprintf(code, sizeof code, "%010lld", n);
    const std::string name = std::string(names[n % 8]) + " - ocorrência nº " + std::to_string(n) + " (região " +
                             std::to_string(n % 27) + ")";
    char lotPri[16];
    std::snprintf(lotPri, sizeof lotPri, "%010lld", n % 5 + 1);
    const bool second = n % 3 == 0;
    char lotSeg[16];
    // The offset of 2 modulo 5 keeps the second lot different from the first.
    std::snprintf(lotSeg, sizeof lotSeg, "%010lld", (n + 2) % 5 + 1);
    return {code,
            name,
            n % 2 ? "S" : "N",
            n % 5 ? "N" : "S",
            n % 7 ? "N" : "S",
            lotPri,
            second ? std::string(lotSeg) : std::string(),
            "0830",
            second ? "1745" : ""};
}

QString FreshCode(int index)
{
    // Milliseconds since the epoch, last eight digits, plus the index: every run
    // starts well after the previous one's codes.
    static const qint64 base = QDateTime::currentMSecsSinceEpoch() % 100000000LL * 10;
    // The leading 9 and nine padded digits make ten characters: base 123456780 with index 5 gives
    // 9123456785.
    return QStringLiteral("9%1").arg(base + index, 9, 10, QLatin1Char('0')).right(10);
}

// Connects from a chosen local IPv4 address, given in host byte order. The host must be a numeric
// address, as inet_pton resolves no names. The caller owns the returned descriptor; -1 means
// failure.
int ConnectFrom(const std::string& host, int port, uint32_t from)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    // The local port stays 0, so the system picks a free one; bind must precede connect to fix the
    // source address.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

double PeakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux reports ru_maxrss in kilobytes. It is a lifetime peak, so it does not fall when memory
    // is released.
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

bool IsPostgres(const QString& db)
{
    return db.startsWith(QLatin1String("postgresql://")) || db.startsWith(QLatin1String("postgres://"));
}

QSqlDatabase OpenTwoTier(const QString& db, const QString& name)
{
    QSqlDatabase c;
    if (IsPostgres(db)) {
        const QUrl url(db);
        c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        c.setHostName(url.host());
        c.setPort(url.port(5432));
        c.setUserName(url.userName());
        c.setPassword(url.password());
        // The URL path starts with a slash that is not part of the database name.
        c.setDatabaseName(url.path().mid(1));
    } else {
        c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        c.setDatabaseName(db);
    }
    if (!c.open())
        throw std::runtime_error("Qt SQL open: " + c.lastError().text().toStdString());
    return c;
}

int CountReasons(const QString& db)
{
    // Stays at -1 unless the query succeeds, which keeps an empty table (0) distinct from a
    // failure.
    int n = -1;
    {
        // The inner block destroys the query and the connection handle before removeDatabase,
        // which requires that none remain in use.
        QSqlDatabase c = OpenTwoTier(db, QStringLiteral("bench-count"));
        QSqlQuery q(c);
        if (q.exec(QStringLiteral("SELECT COUNT(*) FROM MOTIVODEV")) && q.next())
            n = q.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-count"));
    if (n < 0)
        throw std::runtime_error("--db: the server's database could not be read");
    return n;
}

void TouchServerFile(const QString& path)
{
    // The server keeps no list from one call to the next on PostgreSQL.
    if (IsPostgres(path))
        return;
    sqlite3* db = nullptr;
    const QByteArray p = path.toUtf8();
    // Without the create flag, a wrong path fails here instead of producing a new empty database.
    bool ok = sqlite3_open_v2(p.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        // Waits up to 15 seconds for a lock held by another connection.
        sqlite3_busy_timeout(db, 15000);
        sqlite3_stmt* st = nullptr;
        int version = 0;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        // Raising user_version, say from 7 to 8, changes the file without altering any table row.
        const std::string sql = "PRAGMA user_version = " + std::to_string(version + 1);
        ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Also runs after a failed open, because SQLite may still have allocated a handle; closing
    // null does nothing.
    sqlite3_close(db);
    if (!ok)
        throw std::runtime_error("the server's file could not be written");
}

} // namespace bench
