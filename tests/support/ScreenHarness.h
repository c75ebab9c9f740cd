#pragma once
// Drives the module's screens end to end, as a user of the host would: the real
// qvr-appserver on loopback with a new SQLite file, the host's main window with the
// module opened through IniProc, real key and mouse events, and direct reads of the
// server's database and of the local cache. Messages are recorded instead of shown.
#include "ServerProcess.h"

#include "platform/app/Application.h"
#include "platform/codec/Packet.h"
#include "platform/controls/Controls.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

class TForm;
class TfrmPrincipal;

namespace screentest {

// Delivers pending events, queued releases of closed forms included.
void Pump();
// Delivers events until cond holds or timeoutMs pass; returns cond() at the end.
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 5000);

// Keys and clicks go to the control's focus widget as real Qt events.
void TypeText(TControl* control, const QString& text);
void PressKey(TControl* control, int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Activates the widget's window, as a click on it does.
void EnsureActive(QWidget* widget);
// Tab (or Shift+Tab) pressed in the widget holding the focus.
void PressTab(bool backwards = false);
// A left click in the middle of the control's widget.
void ClickOn(TControl* control);
// Puts text on the clipboard and presses Ctrl+V in the control.
void PasteInto(TControl* control, const QString& text);
// Drops text on the control, as dragged from another program.
void DropInto(TControl* control, const QString& text);
// The control holding the focus (nullptr when none of the platform's does).
TControl* FocusedControl();

// One row of a table, column values as text; a null column is a null QString.
using TRow = QStringList;

class ScreenHarness {
public:
    ScreenHarness();
    ~ScreenHarness();
    ScreenHarness(const ScreenHarness&) = delete;
    ScreenHarness& operator=(const ScreenHarness&) = delete;

    // The host's main window (an MDI main form), created once per process.
    static TfrmPrincipal* MainWindow();
    // Makes the main window the active window (a modal window closed leaves none).
    static void ActivateMainWindow();

    // Starts qvr-appserver on 127.0.0.1:0 with a new SQLite file and --demo-data,
    // and points the host's settings (a temp INI) at it and at a new local cache
    // file. The local cache is then brought up to date as the host does at start.
    bool Start();
    // Stops the server; the screens' next calls fail.
    void StopServer();
    // Starts it again on the same port and the same database file, with env added
    // to its environment.
    bool RestartServer(const QMap<QString, QString>& env = {});
    ServerProcess& Server() { return FServer; }
    QString LastError() const { return FError; }

    // Host settings: WebURL and WebPort written to the INI file.
    void SetHostAddress(const QString& host, int port);
    QString DbPath() const;
    // The configured local cache path; the copy in use lies beside it (dtmDBGeral->GetPath()).
    QString CachePath() const;

    // Server database, written directly (setting up data, or a change made by
    // someone else). Rows of MOTIVODEV take its nine own columns in order.
    void ExecServerSql(const QString& sql, const QVariantList& params = {});
    // The local copy in use, written directly (a local database that refuses writes).
    void ExecCacheSql(const QString& sql);
    void InsertMotivo(const TRow& nineColumns);
    // Another user's insert, saved through the server (the change feed sees it);
    // false when the server refused it.
    bool SaveThroughServer(const TRow& nineColumns);
    // Another user's change of any kind through the server: old is the row as that
    // user read it (update, delete), now what it becomes (insert, update).
    // token: the credential it carries (another user's session), none when empty.
    bool ChangeThroughServer(TChangeOp op, const TRow& old, const TRow& now, const QString& token = QString());
    // Read-only views of MOTIVODEV (nine columns, ordered by code).
    QList<TRow> ServerMotivos() const;
    QList<TRow> CacheMotivos() const;
    // The host's local-cache refresh, as it runs at start.
    void RefreshLocalCache();

    // Calls of an operation of "Qvr73000.rdmMotivoDev" found in the access log
    // (method as sent; the log keeps the spelling of the request).
    int Calls(const QString& method) const;
    int CallsIgnoringCase(const QString& method) const;
    // Calls of the cache service.
    int CacheCalls() const;
    // Connection checks (GET of a server name) the server answered.
    int ConnectChecks() const;

    // Messages shown since the last ClearMessages.
    const std::vector<TMessageRequest>& Messages() const { return FMessages; }
    QStringList MessageTexts() const;
    void ClearMessages() { FMessages.clear(); }
    // Forgets the questions (confirmations) asked after the first count messages.
    void ForgetQuestionsAfter(size_t count)
    {
        const auto from = FMessages.begin() + static_cast<std::ptrdiff_t>(std::min(count, FMessages.size()));
        FMessages.erase(
            std::remove_if(from, FMessages.end(), [](const TMessageRequest& m) { return m.Type == mtConfirmation; }),
            FMessages.end());
    }
    // The answer given to questions (confirmations); mrYes unless set.
    void SetAnswer(int answer) { FAnswer = answer; }
    int Answer() const { return FAnswer; }
    // The answer to questions with buttons of their own (send, discard or go back
    // for changes the server has not accepted); mrYes, the first, unless set.
    void SetChoiceAnswer(int answer) { FChoiceAnswer = answer; }

    // The wait indicator's record since the last ClearShowAviLog: kinds shown, in
    // order, and whether every show was followed by a hide.
    std::vector<int> AviKindsShown() const;
    QStringList AviTextsShown() const;
    bool AviBalanced() const;

private:
    static QList<TRow> ReadMotivos(const QString& path);
    void WriteSettings();

    ServerProcess FServer;
    std::unique_ptr<QTemporaryDir> FDir;
    QString FError;
    QString FHost;
    int FPort = 0;
    std::vector<TMessageRequest> FMessages;
    int FAnswer = mrYes;
    int FChoiceAnswer = mrYes;
};

} // namespace screentest
