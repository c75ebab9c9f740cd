#pragma once
// Small helpers shared by the measurements: clocks, medians and percentiles, the
// figures printed as "name: value" (details go to stderr as "# ..." lines), and the
// row values every data file and every save use.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values);
// The p-th percentile (0..100), nearest rank.
double Percentile(std::vector<double> values, double p);

// A figure on stdout, one per line.
void Figure(const char* name, double value);
// A detail for the reader, on stderr.
void Note(const QString& text);

// Command line: "--name value" pairs after the sub-command.
class TArgs {
public:
    TArgs(const QStringList& args, int first);
    QString Text(const char* name, const QString& fallback = QString()) const;
    int Int(const char* name, int fallback) const;
    bool Has(const char* name) const;

private:
    QStringList FArgs;
};

// "HOST:PORT" split; false when it is not one.
bool SplitAddress(const QString& address, QString& host, int& port);

// The nine own columns of a reason, as the data files and the saves write them.
std::vector<std::string> ReasonColumns(long long n);
// A code no earlier run of the benchmark has used: ten digits, starting at 9.
QString FreshCode(int index);

// Commits a change to the server's SQLite file that no table sees (its user
// version): the server answers an unchanged list again from the text it last
// sent, so each timed load is made a first load after a change. (Writing a value
// over itself changes nothing and is not seen as a change.)
void TouchServerFile(const QString& path);

// A TCP connection to host:port made from the loopback address from (host
// order), as from another client; -1 when it cannot be made.
int ConnectFrom(const std::string& host, int port, uint32_t from);

// Peak resident memory of this process, in MiB.
double PeakRssMb();

// A --db value: a SQLite file, or a PostgreSQL database ("postgresql://...").
bool IsPostgres(const QString& db);
// The two-tier program's Qt SQL connection to db (QSQLITE or QPSQL), under name.
QSqlDatabase OpenTwoTier(const QString& db, const QString& name);
// The number of reasons in the server's database.
int CountReasons(const QString& db);

} // namespace bench
