// The screen in the host: paint, save and memory.
//   screen --server H:P --db FILE --dir DIR [--reps R] [--saves K] [--memory]
//     paint_ratio        from IniProc to the list painted with all the reasons of
//                        the server's FILE (read here only to count them), over the
//                        load alone (median of R loads in this process)
//     save_ms/direct_ms  one post of a new reason on the screen end to end (rules,
//                        delta, SetMotivoDev, MergeChangeLog, AtualizaLocalCache)
//                        and a direct durable SQLite insert transaction in DIR with
//                        the server's synchronous setting; medians of K. With the
//                        server on PostgreSQL (FILE a URL), the direct insert is the
//                        two-tier program's: Qt SQL's driver, one committed
//                        transaction each, on the same database.
//     --memory           only the host with the screen: rss_mb_100k
#include "bench/BenchCommon.h"
#include "bench/Benchmarks.h"

#include "host/app/MainWindow.h"
#include "host/data/DBGeral.h"
#include "host/services/Settings.h"
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"
#include "platform/app/Application.h"
#include "platform/data/DataSet.h"
#include "platform/net/SocketConnection.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QThread>
#include <algorithm>
#include <ctime>
#include <sqlite3.h>
#include <stdexcept>

namespace bench {

namespace {

void Pump()
{
    Application->ProcessMessages();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

template <class F>
bool PumpUntil(F&& cond, int timeoutMs)
{
    const auto t0 = Clock::now();
    while (!cond()) {
        if (MsSince(t0) > timeoutMs)
            return false;
        Pump();
    }
    return true;
}

// Sees the grid's viewport paint once it shows the whole list.
class TPaintProbe : public QObject {
public:
    int Rows = 0;
    QTableView* View = nullptr;
    bool Painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && View && watched == View->viewport() && View->model() &&
            View->model()->rowCount() == Rows)
            Painted = true;
        return false;
    }
};

QTableView* FindListView(int rows)
{
    for (QWidget* w : QApplication::allWidgets())
        if (auto* v = qobject_cast<QTableView*>(w))
            if (v->model() && v->model()->rowCount() == rows && v->isVisible())
                return v;
    return nullptr;
}

double DirectInsert(sqlite3* db, sqlite3_stmt* st, int index)
{
    const auto t0 = Clock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    std::vector<std::string> cols = ReasonColumns(index);
    cols[0] = FreshCode(index).toStdString();
    for (int i = 0; i < 9; ++i)
        sqlite3_bind_text(st, i + 1, cols[i].data(), static_cast<int>(cols[i].size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE)
        throw std::runtime_error(std::string("direct insert: ") + sqlite3_errmsg(db));
    sqlite3_reset(st);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("direct commit: ") + sqlite3_errmsg(db));
    return MsSince(t0);
}

// pauseMs: idle time before each insert. The saves on the screen are apart by
// the user's work on the record; on a virtual machine a thread, a disk or a peer
// that has been idle answers markedly later than one kept busy, so the inserts are
// also timed with the same pause, for the record.
std::vector<double> DirectInserts(const QString& dir, int count, double pauseMs = 0)
{
    const QByteArray path = QDir(dir).filePath(QStringLiteral("direct.sqlite")).toUtf8();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.constData(), &db) != SQLITE_OK)
        throw std::runtime_error("direct: open");
    // The server's own settings: WAL journal, full synchronous commits.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE IF NOT EXISTS MOTIVODEV (CDMOTIVODEV TEXT NOT NULL PRIMARY KEY, NMMOTIVODEV TEXT,"
                 " IDSENHAAUTDEV TEXT, IDGERAOCORATE TEXT, IDGERAPEDOL TEXT, CDLOTEENVPEDPRI TEXT,"
                 " CDLOTEENVPEDSEG TEXT, DSHORALIMPRI TEXT, DSHORALIMSEG TEXT);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO MOTIVODEV (CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE,"
                       " IDGERAPEDOL, CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    std::vector<double> out;
    static int next = 500000;
    for (int i = -1; i < count; ++i) {
        if (pauseMs > 0)
            QThread::usleep(static_cast<unsigned long>(pauseMs * 1000));
        const double ms = DirectInsert(db, st, next++);
        if (i >= 0)
            out.push_back(ms);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The two-tier program's insert on PostgreSQL: Qt SQL, a prepared statement, one
// transaction committed per insert.
std::vector<double> TwoTierInserts(const QString& url, int count, double pauseMs = 0)
{
    std::vector<double> out;
    {
        QSqlDatabase db = OpenTwoTier(url, QStringLiteral("bench-insert"));
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO MOTIVODEV (CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE,"
                                 " IDGERAPEDOL, CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        static int next = 700000;
        std::vector<QString> codes;
        for (int i = -1; i < count; ++i) {
            if (pauseMs > 0)
                QThread::usleep(static_cast<unsigned long>(pauseMs * 1000));
            const int index = next++;
            std::vector<std::string> cols = ReasonColumns(index);
            cols[0] = FreshCode(index).toStdString();
            const auto t0 = Clock::now();
            db.transaction();
            for (const std::string& c : cols)
                q.addBindValue(c.empty() ? QVariant() : QVariant(QString::fromStdString(c)));
            if (!q.exec() || !db.commit())
                throw std::runtime_error("two-tier insert: " + q.lastError().text().toStdString());
            if (i >= 0)
                out.push_back(MsSince(t0));
            codes.push_back(QString::fromStdString(cols[0]));
        }
        // The table keeps its size for the next measurement.
        QSqlQuery del(db);
        del.prepare(QStringLiteral("DELETE FROM MOTIVODEV WHERE CDMOTIVODEV = ?"));
        for (const QString& c : codes) {
            del.addBindValue(c);
            del.exec();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-insert"));
    return out;
}

// The processor time of the whole host process (every thread of it) so far, in ms.
double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One new reason posted on the screen, as the user's post does it: the post itself
// is timed (rules, delta, SetMotivoDev, MergeChangeLog, AtualizaLocalCache), and
// cpuMs gets the host's processor time during it (the wait for the server aside).
double SaveOnScreen(cli_Qvr73000::TfrmMotivoDev* form, int index, int& messages, double& cpuMs)
{
    TClientDataSet* cds = form->cdsMotivoDev;
    const int before = messages;
    // The record as the user leaves it before the post, on the screen and painted.
    cds->Append();
    cds->FieldByName(QStringLiteral("CDMOTIVODEV"))->SetAsString(FreshCode(index));
    cds->FieldByName(QStringLiteral("NMMOTIVODEV"))
        ->SetAsString(QStringLiteral("Motivo gravado pela medição %1").arg(index));
    cds->FieldByName(QStringLiteral("IDSENHAAUTDEV"))->SetAsString(QStringLiteral("N"));
    Pump();
    const double cpu0 = ProcessCpuMs();
    const auto t0 = Clock::now();
    if (!Application->RunGuarded([cds] { cds->Post(); }) || messages != before || cds->GetChangeCount() != 0)
        throw std::runtime_error("a save on the screen failed (see the messages above)");
    const double ms = MsSince(t0);
    cpuMs = ProcessCpuMs() - cpu0;
    return ms;
}

} // namespace

int RunScreen(const TArgs& args)
{
    const QString dir = args.Text("--dir");
    const QString dbPath = args.Text("--db");
    const int rows = CountReasons(dbPath);
    const int reps = std::max(1, args.Int("--reps", 3));
    const int saves = std::max(1, args.Int("--saves", 20));
    const bool memoryOnly = args.Has("--memory");
    QString host;
    int port = 0;
    if (dir.isEmpty() || !SplitAddress(args.Text("--server"), host, port))
        throw std::runtime_error("--server HOST:PORT --dir DIR");

    int messages = 0;
    Application->SetMessageSink([&messages](const TMessageRequest& rq) {
        ++messages;
        Note(QStringLiteral("mensagem: %1").arg(rq.Text));
        return static_cast<int>(mrOk);
    });

    // The host's settings: this server, a new local cache in DIR.
    const QString ini = QDir(dir).filePath(QStringLiteral("qvr-host-%1.ini").arg(QCoreApplication::applicationPid()));
    const QString cache = QDir(dir).filePath(QStringLiteral("cache-%1.sqlite").arg(QCoreApplication::applicationPid()));
    QFile::remove(cache);
    HostSettings::SetConfigFile(ini);
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("Servidor/WebURL"), host);
        s.setValue(QStringLiteral("Servidor/WebPort"), port);
        s.setValue(QStringLiteral("Servidor/ReadTimeoutMs"), 120000);
        s.setValue(QStringLiteral("Cache/Path"), cache);
    }

    double loadAlone = 0;
    if (!memoryOnly) {
        TSocketConnection conn(nullptr);
        conn.SetHost(host);
        conn.SetPort(port);
        conn.SetServerName(QStringLiteral("Qvr73000.rdmMotivoDev"));
        conn.SetReadTimeoutMs(120000);
        std::vector<double> loads;
        for (int i = -1; i < reps; ++i) {
            TClientDataSet cds(nullptr);
            MakeReasonFields(cds);
            int n = 0;
            TouchServerFile(dbPath);
            const double ms = LoadOnce(conn, cds, n);
            if (n != rows)
                throw std::runtime_error("the load saw an unexpected row count");
            if (i >= 0)
                loads.push_back(ms);
        }
        loadAlone = Median(loads);
    }

    // The host as it starts: main window, local cache brought up to date.
    TfrmPrincipal* main = nullptr;
    Application->CreateForm(main);
    main->SetModuleDir(QCoreApplication::applicationDirPath());
    main->Show();
    Pump();
    if (!AtualizaCacheInicial().isEmpty())
        throw std::runtime_error("the local cache could not be brought up to date");
    Pump();

    TPaintProbe probe;
    probe.Rows = rows;
    TouchServerFile(dbPath);
    const auto t0 = Clock::now();
    if (!main->AbreModulo(QStringLiteral("pkg_Qvr73000")))
        throw std::runtime_error("the module did not open");
    const bool shown = PumpUntil(
        [&] {
            if (!probe.View) {
                probe.View = FindListView(rows);
                if (probe.View) {
                    probe.View->viewport()->installEventFilter(&probe);
                    probe.View->viewport()->update();
                }
            }
            return probe.Painted;
        },
        300000);
    const double paint = MsSince(t0);
    if (!shown)
        throw std::runtime_error("the list was never painted");

    if (memoryOnly) {
        Note(QStringLiteral("tela com %1 motivos: %2 ms").arg(rows).arg(paint, 0, 'f', 1));
        Figure("rss_mb_100k", PeakRssMb());
        return 0;
    }
    Note(QStringLiteral("IniProc até a lista pintada: %1 ms; carga sozinha %2 ms")
             .arg(paint, 0, 'f', 1)
             .arg(loadAlone, 0, 'f', 1));
    Figure("paint_ratio", paint / loadAlone);

    std::vector<double> saveMs;
    std::vector<double> saveCpuMs;
    std::vector<double> cycleMs; // from one save's start to the next one's
    auto last = Clock::now();
    for (int i = -1; i < saves; ++i) {
        const auto start = Clock::now();
        double cpuMs = 0;
        const double ms = SaveOnScreen(cli_Qvr73000::frmMotivoDev, i + 1, messages, cpuMs);
        Pump();
        if (i >= 0) {
            saveMs.push_back(ms);
            saveCpuMs.push_back(cpuMs);
            cycleMs.push_back(std::chrono::duration<double, std::milli>(start - last).count());
        }
        last = start;
    }
    const bool pg = IsPostgres(dbPath);
    const std::vector<double> direct = pg ? TwoTierInserts(dbPath, saves) : DirectInserts(dir, saves);
    const double pause = std::max(0.0, Median(cycleMs) - Median(saveMs));
    const std::vector<double> directPaused = pg ? TwoTierInserts(dbPath, saves, pause)
                                                : DirectInserts(dir, saves, pause);
    Note(QStringLiteral("gravação na tela (%1 motivos%6): %2 ms; inserção %7 %3 ms, ou %4 ms após %5 ms parada"
                        " (o intervalo entre as gravações na tela)")
             .arg(rows)
             .arg(Median(saveMs), 0, 'f', 2)
             .arg(Median(direct), 0, 'f', 2)
             .arg(Median(directPaused), 0, 'f', 2)
             .arg(pause, 0, 'f', 1)
             .arg(pg ? QStringLiteral(", PostgreSQL") : QString(),
                  pg ? QStringLiteral("em duas camadas") : QStringLiteral("direta")));
    Note(QStringLiteral("processador do host durante a gravação (todas as suas threads): %1 ms")
             .arg(Median(saveCpuMs), 0, 'f', 3));
    Figure("save_ms", Median(saveMs));
    Figure("direct_ms", Median(direct));
    return 0;
}

} // namespace bench
