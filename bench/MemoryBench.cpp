// The two-tier program's memory, for the host's to be set beside it.
//   twotier-memory --db DB
//     rss_2tier_mb: peak resident memory of a Qt program that reads every reason of
//     DB (a SQLite file or a PostgreSQL URL) into a QSqlQueryModel and shows it in
//     a QTableView, painted once, as the host's screen shows its list.
#include "bench/BenchCommon.h"
#include "bench/Benchmarks.h"

#include <QApplication>
#include <QEvent>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <stdexcept>

namespace bench {

namespace {

class TPainted : public QObject {
public:
    bool Seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            Seen = true;
        return false;
    }
};

} // namespace

int RunTwoTierMemory(const TArgs& args)
{
    const QString db = args.Text("--db");
    if (db.isEmpty())
        throw std::runtime_error("--db DB");
    QSqlDatabase conn = OpenTwoTier(db, QStringLiteral("bench-2tier-view"));
    const auto t0 = Clock::now();
    QSqlQueryModel model;
    model.setQuery(QSqlQuery(QString::fromLatin1(kListSql), conn));
    while (model.canFetchMore())
        model.fetchMore();
    QTableView view;
    view.resize(1024, 640);
    view.setModel(&model);
    TPainted painted;
    view.viewport()->installEventFilter(&painted);
    view.show();
    while (!painted.Seen)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    Note(QStringLiteral("duas camadas (QSqlQueryModel + QTableView): %1 linhas em %2 ms")
             .arg(model.rowCount())
             .arg(MsSince(t0), 0, 'f', 1));
    Figure("rss_2tier_mb", PeakRssMb());
    return 0;
}

} // namespace bench
