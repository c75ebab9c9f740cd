/*
 * Drives the host application's window from a test and checks what reached the server. Start lays
 * out a temporary directory for settings, server database and local cache, starts a server process
 * on it, shows the main window and fills the cache; the path, SQL and restart helpers rely on that
 * having been done. Input helpers send synthetic Qt events to a control's widget. Results are read
 * from three sides: the SQLite files directly, the server's access log, and the message and
 * indicator records kept in this process. The main window is shared by all harnesses of the
 * process, while server and directory belong to one.
 */
#include "ScreenHarness.h"

#include "host/app/MainWindow.h"
#include "host/controls/ShowAvi.h"
#include "host/data/DBGeral.h"
#include "host/services/LiveUpdates.h"
#include "host/services/Settings.h"
#include "platform/codec/Packet.h"
#include "platform/net/SocketConnection.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDropEvent>
#include <QJsonDocument>
#include <QMimeData>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <sqlite3.h>
#include <stdexcept>

namespace screentest {

namespace {

const QString kServerName = QStringLiteral("Qvr73000.rdmMotivoDev");
// The order of these nine names is the order of the cells in a TRow, for reading and for
// inserting.
const char* const kMotivoColumns = "CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE, IDGERAPEDOL, "
                                   "CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG";

// Events go to the widget that takes the focus inside the control, or to the control's own widget
// when there is none. A null control throws instead of crashing the test program.
QWidget* TargetOf(TControl* control)
{
    if (!control)
        throw std::logic_error("no control");
    QWidget* w = control->FocusWidget();
    return w ? w : control->Widget();
}

// A small RAII handle over a SQLite file.
class TSqlite {
public:
    TSqlite(const QString& path, bool write)
    {
        // Neither mode creates a file, so a wrong path fails instead of yielding an empty
        // database.
        const int flags = write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
        if (sqlite3_open_v2(path.toUtf8().constData(), &FDb, flags, nullptr) != SQLITE_OK)
            Fail("open");
        // Another connection may hold a lock on the file; SQLite then retries for up to 5 seconds
        // before reporting busy.
        sqlite3_busy_timeout(FDb, 5000);
    }
    ~TSqlite() { sqlite3_close(FDb); }
    TSqlite(const TSqlite&) = delete;
    TSqlite& operator=(const TSqlite&) = delete;

    QList<TRow> Query(const QString& sql, const QVariantList& params = {})
    {
        sqlite3_stmt* st = Prepare(sql, params);
        QList<TRow> rows;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            TRow row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // NULL becomes a null QString, an empty text an empty one that is not null, so
                // callers can tell them apart with isNull.
                if (sqlite3_column_type(st, i) == SQLITE_NULL)
                    row << QString();
                else
                    row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
            }
            rows << row;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            Fail("step");
        return rows;
    }

    void Exec(const QString& sql, const QVariantList& params)
    {
        sqlite3_stmt* st = Prepare(sql, params);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            Fail("exec");
    }

private:
    sqlite3_stmt* Prepare(const QString& sql, const QVariantList& params)
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(FDb, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            Fail("prepare");
        for (int i = 0; i < params.size(); ++i) {
            const QVariant& v = params[i];
            // In Qt 6 a QVariant holding a null QString is not null itself, hence the second test.
            // An empty string that is not null is bound as text, not as NULL.
            if (v.isNull() || (v.userType() == QMetaType::QString && v.toString().isNull())) {
                sqlite3_bind_null(st, i + 1);
            } else {
                const QByteArray text = v.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, because text is gone at the end of
                // this block, before the statement runs.
                sqlite3_bind_text(st, i + 1, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
        }
        return st;
    }
    [[noreturn]] void Fail(const char* what)
    {
        throw std::runtime_error(std::string("sqlite ") + what + ": " + (FDb ? sqlite3_errmsg(FDb) : "?"));
    }

    sqlite3* FDb = nullptr;
};

// Lines of the access log: "<time> <module> <method> <status> <ms>ms".
QList<QStringList> LogLines(const ServerProcess& server)
{
    QList<QStringList> out;
    const QStringList lines = server.AccessLog().split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() >= 5 && !line.startsWith(QLatin1String("qvr-appserver: ")))
            out << parts;
    }
    return out;
}

// Created by the first MainWindow call and kept for later harnesses, which change settings and
// server underneath it.
TfrmPrincipal* GMainWindow = nullptr;

} // namespace

void Pump()
{
    if (Application)
        Application->ProcessMessages();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        // A last look after the deadline: the final Pump or sleep may have made the condition
        // true. A condition true from the start returns without pumping.
        if (deadline.hasExpired())
            return cond();
        Pump();
        QThread::msleep(2);
    }
    return true;
}

void TypeText(TControl* control, const QString& text)
{
    QWidget* w = TargetOf(control);
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(w, c.toLatin1());
        } else {
            // A character without a key of its own (accented letters): the text alone.
            QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

void PressKey(TControl* control, int qtKey, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(TargetOf(control), static_cast<Qt::Key>(qtKey), modifiers);
}

void PressTab(bool backwards)
{
    QWidget* w = QApplication::focusWidget();
    if (!w)
        throw std::logic_error("nothing holds the focus");
    if (backwards)
        QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::keyClick(w, Qt::Key_Tab);
}

// A click on a window that is not the active one activates it first, as the
// window system does for the user.
void EnsureActive(QWidget* w)
{
    QWidget* window = w->window();
    if (QApplication::activeWindow() == window)
        return;
    window->activateWindow();
    // Activation can arrive as an event, so it has to be pumped for; after a second the caller
    // goes on in any case.
    WaitUntil([window] { return QApplication::activeWindow() == window; }, 1000);
}

void ClickOn(TControl* control)
{
    QWidget* w = TargetOf(control);
    EnsureActive(w);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

// Replaces the clipboard's content and does not put the old one back.
void PasteInto(TControl* control, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(TargetOf(control), Qt::Key_V, Qt::ControlModifier);
}

void DropInto(TControl* control, const QString& text)
{
    QWidget* w = TargetOf(control);
    // The events hold only a pointer to it, so it must outlive both.
    QMimeData mime;
    mime.setText(text);
    // Two pixels inside the right edge at half height: in a widget 100 wide, right() is 99 and the
    // drop lands at x = 97.
    const QPointF at(w->rect().right() - 2, w->rect().center().y());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
}

TControl* FocusedControl()
{
    QWidget* w = QApplication::focusWidget();
    return w ? TControl::ControlOf(w) : nullptr;
}

ScreenHarness::ScreenHarness()
{
    // Answers message boxes in place of a user and records each request: a box with only OK gets
    // mrOk, one with choices FChoiceAnswer, others FAnswer. The lambda holds this, so the
    // destructor has to take the sink out again.
    if (Application)
        Application->SetMessageSink([this](const TMessageRequest& rq) {
            FMessages.push_back(rq);
            if (rq.Buttons == mbOK)
                return static_cast<int>(mrOk);
            if (!rq.Choices.empty())
                return FChoiceAnswer;
            return FAnswer;
        });
    ClearShowAviLog();
}

ScreenHarness::~ScreenHarness()
{
    // The cache connection first: the server then has no kept-alive client to wait for.
    FreeDtmDBGeral();
    FServer.Stop(5000);
    HostSettings::ClearServerOverride();
    if (Application)
        Application->SetMessageSink(nullptr);
}

void ScreenHarness::ActivateMainWindow()
{
    if (QWidget* w = MainWindow()->FrameWidget())
        EnsureActive(w);
}

TfrmPrincipal* ScreenHarness::MainWindow()
{
    if (!GMainWindow) {
        Application->CreateForm(GMainWindow);
        GMainWindow->SetModuleDir(ServerProcess::BinDir());
        GMainWindow->Show();
        Pump();
    }
    return GMainWindow;
}

// The order matters: the settings need the port, which is read once the server runs, and the cache
// refresh needs both server and settings. On false FError holds the reason.
bool ScreenHarness::Start()
{
    FDir = std::make_unique<QTemporaryDir>();
    if (!FDir->isValid()) {
        FError = QStringLiteral("no temp dir");
        return false;
    }
    // A new local cache for every harness: the data module opens the file named
    // by the settings when it is first used.
    FreeDtmDBGeral();
    // The screen's background questions to the change feed would be counted among
    // the calls the tests expect; the tests of live updates ask for them.
    LiveUpdates::SetIntervalMs(3600 * 1000);
    HostSettings::ClearServerOverride();
    HostSettings::SetConfigFile(FDir->filePath(QStringLiteral("qvr-host.ini")));
    if (!FServer.Start({QStringLiteral("--db"), DbPath(), QStringLiteral("--demo-data")})) {
        FError = FServer.LastError();
        return false;
    }
    FHost = FServer.Host();
    FPort = FServer.Port();
    WriteSettings();
    MainWindow();
    RefreshLocalCache();
    return true;
}

void ScreenHarness::WriteSettings()
{
    QSettings ini(HostSettings::ConfigFile(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Servidor/WebURL"), FHost);
    ini.setValue(QStringLiteral("Servidor/WebPort"), FPort);
    ini.setValue(QStringLiteral("Servidor/ConnectTimeoutMs"), 2000);
    ini.setValue(QStringLiteral("Servidor/ReadTimeoutMs"), 10000);
    ini.setValue(QStringLiteral("Cache/Path"), CachePath());
    ini.sync();
}

// Changes the address in the settings and the one ChangeThroughServer uses; the server itself
// stays where it is.
void ScreenHarness::SetHostAddress(const QString& host, int port)
{
    FHost = host;
    FPort = port;
    WriteSettings();
}

void ScreenHarness::StopServer()
{
    FServer.Stop(5000);
}

bool ScreenHarness::SaveThroughServer(const TRow& nineColumns)
{
    return ChangeThroughServer(TChangeOp::Insert, {}, nineColumns);
}

// Sends one change over a connection of its own, as another client would, not through the host's
// screen. The delta carries the row before the change except for an insert, and the row after it
// except for a delete. A reply without a true "ok" counts as failed and is kept as JSON in FError.
bool ScreenHarness::ChangeThroughServer(TChangeOp op, const TRow& old, const TRow& now, const QString& token)
{
    // Eleven fields, the nine columns the harness reads and two more; a change row must have one
    // value for each, in this order.
    static const std::pair<const char*, int> fields[] = {
        {"CDMOTIVODEV", 10}, {"NMMOTIVODEV", 150},    {"IDSENHAAUTDEV", 1},    {"IDGERAOCORATE", 1},
        {"IDGERAPEDOL", 1},  {"CDLOTEENVPEDPRI", 10}, {"CDLOTEENVPEDSEG", 10}, {"DSHORALIMPRI", 4},
        {"DSHORALIMSEG", 4}, {"NMLOTENVITOLPRI", 30}, {"NMLOTENVITOLSEG", 30}};
    TDelta delta;
    for (const auto& [name, size] : fields)
        delta.Fields.append(TPacketField{QString::fromLatin1(name), TPacketType::String, size});
    const auto row = [](const TRow& nine) {
        TPacketRow values;
        // With nine cells given, indexes 9 and 10 are filled with empty Variants; a shorter row is
        // padded from its end in the same way.
        for (int i = 0; i < 11; ++i)
            values.append(i < nine.size() ? Variant(nine.at(i)) : Variant());
        return values;
    };
    TDeltaChange change;
    change.Op = op;
    if (op != TChangeOp::Insert)
        change.Old = row(old);
    if (op != TChangeOp::Delete)
        change.New = row(now);
    delta.Changes.append(change);
    TSocketConnection other(nullptr);
    other.SetHost(FHost);
    other.SetPort(FPort);
    other.SetServerName(kServerName);
    other.SetToken(token);
    const Variant result = other.GetAppServer().Call(QStringLiteral("SetMotivoDev"),
                                                     {QVariant::fromValue(PacketCodec::EncodeDelta(delta))});
    const QJsonObject envelope = PacketCodec::ObjectFromVariant(result);
    if (!envelope.value(QStringLiteral("ok")).toBool())
        FError = QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    return envelope.value(QStringLiteral("ok")).toBool();
}

bool ScreenHarness::RestartServer(const QMap<QString, QString>& env)
{
    // Read before the stop and passed to --listen, so the restarted server is found at the port
    // already in the settings.
    const int port = FServer.Port();
    FServer.Stop(5000);
    if (!FServer.Start({QStringLiteral("--db"), DbPath(), QStringLiteral("--demo-data"), QStringLiteral("--listen"),
                        QStringLiteral("127.0.0.1:%1").arg(port)},
                       env)) {
        FError = FServer.LastError();
        return false;
    }
    return true;
}

QString ScreenHarness::DbPath() const
{
    return FDir->filePath(QStringLiteral("server.sqlite"));
}

QString ScreenHarness::CachePath() const
{
    return FDir->filePath(QStringLiteral("cache.sqlite"));
}

// Writes to the file without asking the server, so the change leaves no call in the access log.
void ScreenHarness::ExecServerSql(const QString& sql, const QVariantList& params)
{
    TSqlite(DbPath(), true).Exec(sql, params);
}

void ScreenHarness::ExecCacheSql(const QString& sql)
{
    TSqlite(dtmDBGeral->GetPath(), true).Exec(sql, {});
}

void ScreenHarness::InsertMotivo(const TRow& nineColumns)
{
    if (nineColumns.size() != 9)
        throw std::logic_error("MOTIVODEV has nine columns");
    // A null string is stored as NULL, an empty one as an empty text.
    QVariantList params;
    for (const QString& v : nineColumns)
        params << (v.isNull() ? QVariant() : QVariant(v));
    ExecServerSql(QStringLiteral("INSERT INTO MOTIVODEV (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                      .arg(QString::fromLatin1(kMotivoColumns)),
                  params);
}

// Sorted by code, so the rows of server and cache can be compared one by one.
QList<TRow> ScreenHarness::ReadMotivos(const QString& path)
{
    return TSqlite(path, false)
        .Query(
            QStringLiteral("SELECT %1 FROM MOTIVODEV ORDER BY CDMOTIVODEV").arg(QString::fromLatin1(kMotivoColumns)));
}

QList<TRow> ScreenHarness::ServerMotivos() const
{
    return ReadMotivos(DbPath());
}

QList<TRow> ScreenHarness::CacheMotivos() const
{
    return ReadMotivos(dtmDBGeral->GetPath());
}

void ScreenHarness::RefreshLocalCache()
{
    AtualizaLocalCache(QVariantList{QStringLiteral("MOTIVODEV")});
}

// Counts over the whole log, so a test interested in one step compares the numbers before and
// after it.
int ScreenHarness::Calls(const QString& method) const
{
    int n = 0;
    for (const QStringList& p : LogLines(FServer))
        if (p[1] == kServerName && p[2] == method)
            ++n;
    return n;
}

int ScreenHarness::CallsIgnoringCase(const QString& method) const
{
    int n = 0;
    for (const QStringList& p : LogLines(FServer))
        if (p[1] == kServerName && p[2].compare(method, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

// Cache is a module of its own in the log; its GET lines are not counted.
int ScreenHarness::CacheCalls() const
{
    int n = 0;
    for (const QStringList& p : LogLines(FServer))
        if (p[1] == QStringLiteral("Cache") && p[2] != QStringLiteral("GET"))
            ++n;
    return n;
}

int ScreenHarness::ConnectChecks() const
{
    int n = 0;
    for (const QStringList& p : LogLines(FServer))
        if (p[1] == kServerName && p[2] == QStringLiteral("GET"))
            ++n;
    return n;
}

QStringList ScreenHarness::MessageTexts() const
{
    QStringList out;
    for (const TMessageRequest& m : FMessages)
        out << m.Text;
    return out;
}

std::vector<int> ScreenHarness::AviKindsShown() const
{
    std::vector<int> kinds;
    for (const TShowAviRecord& r : ShowAviLog())
        if (r.Shown)
            kinds.push_back(r.Kind);
    return kinds;
}

QStringList ScreenHarness::AviTextsShown() const
{
    QStringList texts;
    for (const TShowAviRecord& r : ShowAviLog())
        if (r.Shown)
            texts << r.Text;
    return texts;
}

bool ScreenHarness::AviBalanced() const
{
    // Every show is hidden before the next show and at the end: the indicator
    // never stays up, whatever the call did.
    bool up = false;
    // Show, hide, show, hide ends with up false and passes; show, show stops at the second record,
    // and a lone show fails at the end. A hide without a show before it is allowed.
    for (const TShowAviRecord& r : ShowAviLog()) {
        if (r.Shown && up)
            return false;
        up = r.Shown;
    }
    return !up && !IsShowAviVisible();
}

} // namespace screentest
