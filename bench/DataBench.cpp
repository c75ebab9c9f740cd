// The data files and the load against the two-tier reads of the same file.
//   fill --db DB --rows N            MOTIVODEV filled with N reasons (schema made by the server)
//   load --db DB --server H:P --reps R [--client-only]
//        load_ratio_2tier and load_ratio_raw: the client's full load (GetMotivoDev
//        through the transport, CheckResultServ, SetData) against Qt SQL and
//        SQLite's C API reading the same rows, interleaved, medians of R rounds.
//        On PostgreSQL only the Qt SQL read (its driver) is beside it.
//        --client-only: the client's load alone, as load_ms.
// DB is a SQLite file or a PostgreSQL URL.
#include "bench/BenchCommon.h"
#include "bench/Benchmarks.h"

#include "host/services/CheckResultServ.h"
#include "platform/data/DataSet.h"
#include "platform/net/SocketConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>

namespace bench {

const char* const kListSql = "SELECT m.CDMOTIVODEV, m.NMMOTIVODEV, m.IDSENHAAUTDEV, m.IDGERAOCORATE, m.IDGERAPEDOL,"
                             " m.CDLOTEENVPEDPRI, m.CDLOTEENVPEDSEG, m.DSHORALIMPRI, m.DSHORALIMSEG,"
                             " lp.NMLOTENVITOL, ls.NMLOTENVITOL"
                             " FROM MOTIVODEV m"
                             " LEFT JOIN LOTENVITOL lp ON lp.CDLOTENVITOL = m.CDLOTEENVPEDPRI"
                             " LEFT JOIN LOTENVITOL ls ON ls.CDLOTENVITOL = m.CDLOTEENVPEDSEG"
                             " ORDER BY m.CDMOTIVODEV";

const TReasonField kReasonFields[11] = {{"CDMOTIVODEV", 10},     {"NMMOTIVODEV", 150},   {"IDSENHAAUTDEV", 1},
                                        {"IDGERAOCORATE", 1},    {"IDGERAPEDOL", 1},     {"CDLOTEENVPEDPRI", 10},
                                        {"CDLOTEENVPEDSEG", 10}, {"DSHORALIMPRI", 4},    {"DSHORALIMSEG", 4},
                                        {"NMLOTENVITOLPRI", 30}, {"NMLOTENVITOLSEG", 30}};

namespace {

void Check(int rc, sqlite3* db, const char* what)
{
    // One check serves open, exec, prepare and step: the first three report SQLITE_OK, while a
    // finished insert reports SQLITE_DONE.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// PostgreSQL through the two-tier driver: a few hundred rows per statement.
void FillPostgres(const QString& url, int rows)
{
    constexpr int kPerStatement = 500;
    {
        QSqlDatabase db = OpenTwoTier(url, QStringLiteral("bench-fill"));
        QSqlQuery q(db);
        auto run = [&](const QString& sql) {
            if (!q.exec(sql))
                throw std::runtime_error("fill: " + q.lastError().text().toStdString());
        };
        db.transaction();
        run(QStringLiteral("DELETE FROM MOTIVODEV"));
        for (int first = 1; first <= rows; first += kPerStatement) {
            const int last = std::min(rows, first + kPerStatement - 1);
            QString sql = QStringLiteral(
                "INSERT INTO MOTIVODEV (CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE,"
                " IDGERAPEDOL, CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG) VALUES ");
            for (int n = first; n <= last; ++n)
                sql += (n == first ? QStringLiteral("(?,?,?,?,?,?,?,?,?)") : QStringLiteral(",(?,?,?,?,?,?,?,?,?)"));
            if (!q.prepare(sql))
                throw std::runtime_error("fill: " + q.lastError().text().toStdString());
            for (long long n = first; n <= last; ++n)
                for (const std::string& c : ReasonColumns(n))
                    q.addBindValue(c.empty() ? QVariant() : QVariant(QString::fromStdString(c)));
            if (!q.exec())
                throw std::runtime_error("fill: " + q.lastError().text().toStdString());
        }
        if (!db.commit())
            throw std::runtime_error("fill: commit");
        run(QStringLiteral("ANALYZE MOTIVODEV"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-fill"));
}

int Fill(const TArgs& args)
{
    // Kept in a variable because sqlite3_open gets a pointer into it; SQLite expects the name in
    // UTF-8.
    const QByteArray path = args.Text("--db").toUtf8();
    const int rows = args.Int("--rows", 100000);
    if (IsPostgres(args.Text("--db"))) {
        FillPostgres(args.Text("--db"), rows);
        Note(QStringLiteral("PostgreSQL: %1 motivos").arg(rows));
        return 0;
    }
    sqlite3* db = nullptr;
    // SQLite hands back a handle even when opening fails, which is why Check can ask it for the
    // message.
    Check(sqlite3_open(path.constData(), &db), db, "open");
    // Without this explicit transaction each insert would be a commit of its own, far slower. The
    // DELETE fails if the table is not there yet, since no schema is made here.
    Check(sqlite3_exec(db, "BEGIN; DELETE FROM MOTIVODEV;", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db,
                             "INSERT INTO MOTIVODEV (CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE,"
                             " IDGERAPEDOL, CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                             -1, &st, nullptr),
          db, "prepare");
    for (long long n = 1; n <= rows; ++n) {
        const std::vector<std::string> cols = ReasonColumns(n);
        for (int i = 0; i < 9; ++i) {
            // Parameters count from 1 and columns from 0, so cols[0] goes to parameter 1.
            // SQLITE_TRANSIENT makes SQLite copy the text, so it does not depend on how long cols
            // lives.
            if (cols[i].empty())
                sqlite3_bind_null(st, i + 1);
            else
                sqlite3_bind_text(st, i + 1, cols[i].data(), static_cast<int>(cols[i].size()), SQLITE_TRANSIENT);
        }
        Check(sqlite3_step(st), db, "insert");
        // A statement must be reset before it can be bound and stepped again. Reset keeps the old
        // bindings, but all nine are set anew for every row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // In WAL mode the checkpoint moves the new rows into the main file and empties the log, so
    // later reads do not have to go through a large log.
    Check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    Note(QStringLiteral("%1: %2 motivos").arg(QString::fromUtf8(path)).arg(rows));
    return 0;
}

// Two-tier with Qt: Qt SQL, forward-only, every row and column into memory (the
// connection is made outside the time, as the program would hold it).
double QtRead(const QString& path, int& rows)
{
    double ms = 0;
    {
        QSqlDatabase db = OpenTwoTier(path, QStringLiteral("bench-2tier"));
        const auto t0 = Clock::now();
        QVector<QVector<QVariant>> data;
        QSqlQuery q(db);
        // Forward-only spares Qt from caching rows for moving back, which this loop never does.
        q.setForwardOnly(true);
        if (!q.exec(QString::fromLatin1(kListSql)))
            throw std::runtime_error("Qt SQL query failed");
        while (q.next()) {
            QVector<QVariant> row(11);
            for (int i = 0; i < 11; ++i)
                row[i] = q.value(i);
            data.append(std::move(row));
        }
        // Taken while data is still alive, so the cost of freeing the rows is not counted.
        ms = MsSince(t0);
        rows = static_cast<int>(data.size());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-2tier"));
    return ms;
}

// SQLite's C API: every cell's text copied into memory.
double RawRead(const QString& path, int& rows)
{
    sqlite3* db = nullptr;
    const QByteArray p = path.toUtf8();
    Check(sqlite3_open_v2(p.constData(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    // The clock starts after the open, as in QtRead, but preparing the statement is part of the
    // time.
    const auto t0 = Clock::now();
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, kListSql, -1, &st, nullptr), db, "prepare");
    std::vector<std::vector<std::string>> data;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row(11);
        // A NULL gives a null pointer and leaves the cell an empty string. The text is asked for
        // before its length, because sqlite3_column_bytes then reports the size of that same UTF-8
        // form.
        for (int i = 0; i < 11; ++i)
            if (const unsigned char* t = sqlite3_column_text(st, i))
                row[static_cast<std::size_t>(i)].assign(reinterpret_cast<const char*>(t),
                                                        static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        data.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    const double ms = MsSince(t0);
    rows = static_cast<int>(data.size());
    sqlite3_close(db);
    return ms;
}

int Load(const TArgs& args)
{
    const QString path = args.Text("--db");
    // At least one measured round, so the medians have a value to work on: --reps 0 runs one.
    const int reps = std::max(1, args.Int("--reps", 5));
    const bool clientOnly = args.Has("--client-only");
    const bool pg = IsPostgres(path);
    QString host;
    int port = 0;
    if (!SplitAddress(args.Text("--server"), host, port))
        throw std::runtime_error("--server HOST:PORT");

    TSocketConnection conn(nullptr);
    conn.SetHost(host);
    conn.SetPort(port);
    conn.SetServerName(QStringLiteral("Qvr73000.rdmMotivoDev"));
    conn.SetReadTimeoutMs(300000);
    conn.SetConnected(true);
    std::vector<double> load, qt, raw, r2, rr, call;
    int rows = 0, qtRows = 0, rawRows = 0;
    // One round unmeasured: the file's pages and the connection warm for everyone.
    for (int i = -1; i < reps; ++i) {
        // A new dataset each time, as the screen's first load has.
        auto cds = std::make_unique<TClientDataSet>(nullptr);
        MakeReasonFields(*cds);
        double callMs = 0;
        // Done before LoadOnce starts its clock, so the commit itself is not timed.
        TouchServerFile(path);
        const double l = LoadOnce(conn, *cds, rows, &callMs);
        // The client's rows are released before the direct reads, which then do not run beside
        // them in memory.
        cds.reset();
        if (i >= 0) {
            load.push_back(l);
            call.push_back(callMs);
        }
        if (clientOnly)
            continue;
        const double q = QtRead(path, qtRows);
        // On PostgreSQL the Qt time stands in here, so raw and rr hold no SQLite figures; neither
        // is printed in that case.
        const double r = pg ? q : RawRead(path, rawRows);
        if (i < 0)
            continue;
        qt.push_back(q);
        raw.push_back(r);
        // Each load is divided by the reads of its own round, so a slow spell of the machine
        // touches both sides. The figure is the median of these ratios, not the ratio of medians:
        // rounds of 120/80, 200/100 and 90/90 ms give 1.5, 2.0 and 1.0, hence 1.5.
        r2.push_back(l / q);
        rr.push_back(l / r);
    }
    // Must come before the row check: no direct read has run, so qtRows is still 0.
    if (clientOnly) {
        Note(QStringLiteral("carga: %1 linhas; cliente %2 ms (chamada %3 ms, medianas de %4)")
                 .arg(rows)
                 .arg(Median(load), 0, 'f', 1)
                 .arg(Median(call), 0, 'f', 1)
                 .arg(reps));
        Figure("load_ms", Median(load));
        return 0;
    }
    if (rows != qtRows || (!pg && rows != rawRows))
        throw std::runtime_error("the load and the direct reads saw different row counts");
    // For the record: the same load once the server has sent this list and nothing
    // was committed since.
    std::vector<double> again;
    for (int i = 0; i < reps; ++i) {
        TClientDataSet cds(nullptr);
        MakeReasonFields(cds);
        again.push_back(LoadOnce(conn, cds, rows));
    }
    // QString::arg fills the lowest number left, not the next one in the text, so the last
    // argument goes to %8 at the front. A new argument must be placed by its number.
    Note(QStringLiteral("carga%8: %1 linhas; cliente %2 ms (chamada %6 ms), Qt SQL %3 ms%4 (medianas de %5);"
                        " de novo sem nada gravado desde: %7 ms")
             .arg(rows)
             .arg(Median(load), 0, 'f', 1)
             .arg(Median(qt), 0, 'f', 1)
             .arg(pg ? QString() : QStringLiteral(", SQLite C %1 ms").arg(Median(raw), 0, 'f', 1))
             .arg(reps)
             .arg(Median(call), 0, 'f', 1)
             .arg(Median(again), 0, 'f', 1)
             .arg(pg ? QStringLiteral(" (PostgreSQL)") : QString()));
    Figure("load_ratio_2tier", Median(r2));
    Figure("load_ms", Median(load));
    if (!pg)
        Figure("load_ratio_raw", Median(rr));
    return 0;
}

} // namespace

void MakeReasonFields(TClientDataSet& cds)
{
    // Every field is a string field, codes and hours included, matching the "string" type that
    // InsertDelta writes. Load calls this on each new dataset before LoadOnce.
    for (const TReasonField& d : kReasonFields) {
        auto* f = new TStringField(&cds);
        f->SetFieldName(QString::fromLatin1(d.Name));
        f->SetSize(d.Size);
        f->SetDataSet(&cds);
    }
}

double LoadOnce(TSocketConnection& conn, TClientDataSet& cds, int& rows, double* callMs)
{
    // One clock is read twice: callMs stops after the call, the returned time after the dataset is
    // filled. Their difference is the cost of the check and SetData. The row count is taken after
    // both.
    const auto t0 = Clock::now();
    const Variant result = conn.GetAppServer().Call(QStringLiteral("GetMotivoDev"));
    if (callMs)
        *callMs = MsSince(t0);
    cds.SetData(CheckResultServ(result, true, 0));
    const double ms = MsSince(t0);
    rows = cds.GetRecordCount();
    return ms;
}

int RunFill(const TArgs& args)
{
    return Fill(args);
}
int RunLoad(const TArgs& args)
{
    return Load(args);
}

} // namespace bench
