#include "host/services/LiveUpdates.h"
#include "host/Limits.h"
#include "host/data/DBGeral.h"
#include "host/services/ServerInUse.h"
#include "host/services/Sessao.h"
#include "host/services/Settings.h"
#include "platform/app/Application.h"
#include "platform/codec/JsonDocument.h"
#include "platform/net/HttpChannel.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <map>
#include <rapidjson/document.h>

namespace {

struct TListening {
    String Table;
    LiveUpdates::TListener Listener;
};

int gIntervalMs = 1000;
// How long the server may hold a question while nothing changes (a long poll); a
// server that does not hold it answers at once, and the questions keep to the
// interval.
int gWaitMs = HostLimits::kFeedWaitMs;
long long gMaxAnswerBytes = HostLimits::kMaxAnswerBytes;
constexpr int kLongestPauseMs = 30000;

// A listener's failure is the screen's own, in work the user never asked for: it
// goes to the log, never into a message, the feed's state or the work that made
// the local copy take the changes (a save, a refresh).
void RunListener(const LiveUpdates::TListener& listener, const TTableChanges& changes)
{
    try {
        listener(changes);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Atualização automática da lista (%1): %2")
                                    .arg(changes.Table, QString::fromUtf8(e.what()));
    } catch (...) {
        qWarning().noquote()
            << QStringLiteral("Atualização automática da lista (%1): falha desconhecida").arg(changes.Table);
    }
}

// Asks the feed for one table's changes after the version the local copy holds,
// one question at a time, on the event loop (the user never waits for it).
class TFeedFollower : public QObject {
public:
    std::map<int, TListening> Listeners;
    int NextId = 1;

    void Start()
    {
        if (!FTimer) {
            FTimer = new QTimer(this);
            FTimer->setSingleShot(true);
            connect(FTimer, &QTimer::timeout, this, [this] { Ask(); });
        }
        if (!FTimer->isActive() && !FAsking)
            FTimer->start(gIntervalMs);
        // While a question is held, the listeners still get their chance to apply
        // what they held back (an edit saved or cancelled meanwhile) every interval.
        if (!FNudge) {
            FNudge = new QTimer(this);
            connect(FNudge, &QTimer::timeout, this, [this] {
                if (FAsking)
                    Nudge();
            });
        }
        FNudge->start(gIntervalMs);
    }
    // After changes were told, on the event loop (once the work that took them is
    // over): the listeners' chance to apply them.
    void NudgeSoon()
    {
        if (FNudgeDue)
            return;
        FNudgeDue = true;
        TApplication::Later(this, [this] {
            FNudgeDue = false;
            Nudge();
        });
    }

    void Stop()
    {
        if (FTimer)
            FTimer->stop();
        if (FNudge)
            FNudge->stop();
        FChannel.Close(); // a question under way is dropped; no socket is left open
        ++FAskId;
        FAsking = false;
        Paused(false);
    }

private:
    // The next table to ask about: the listened tables take turns, one question
    // at a time (a change to any table ends a held question: the feed is one).
    String NextTable()
    {
        QStringList tables;
        for (const auto& [id, l] : Listeners)
            if (!tables.contains(l.Table))
                tables << l.Table;
        if (tables.isEmpty())
            return String();
        FTurn = (FTurn + 1) % static_cast<int>(tables.size());
        return tables.at(FTurn);
    }

    void Next(int ms)
    {
        if (!Listeners.empty() && FTimer)
            FTimer->start(ms);
    }

    void Ask()
    {
        if (Listeners.empty())
            return;
        const String host = ServerInUse::Host();
        const int port = ServerInUse::Port();
        if (!dtmDBGeral.Exists() || dtmDBGeral->GetDatabaseId().isEmpty() || host.isEmpty() || port <= 0) {
            Next(gIntervalMs); // no copy the server vouched for yet: the screens' own calls make one
            return;
        }
        FTable = NextTable();
        FSince = dtmDBGeral->GetCacheVersion(FTable);
        FDatabase = dtmDBGeral->GetDatabaseId();
        FAddress = host + u':' + QString::number(port);
        // Bounded like every call: the answer cap, and a deadline for the whole
        // exchange (the read time-out beyond the wait asked), after which it is
        // given up and asked again, however slowly the server trickles its answer.
        THttpLimits limits;
        try {
            FChannel.SetEndpoint({host.toStdString(), port, HostSettings::Tls(), HostSettings::CaFile().toStdString()});
            FChannel.SetToken(Sessao::Credencial().toStdString()); // the session when signed in
            limits.ConnectMs = HostSettings::ConnectTimeoutMs();
            limits.ExchangeMs = HostSettings::ReadTimeoutMs() + gWaitMs;
        } catch (const Exception& e) {
            // A setting that cannot be used: the screens' own calls say so.
            qWarning().noquote() << QStringLiteral("Atualização automática da lista: %1").arg(e.Message());
            Next(kLongestPauseMs);
            return;
        }
        limits.MaxAnswerBytes = static_cast<std::size_t>(gMaxAnswerBytes);
        const QJsonObject call{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                               {QStringLiteral("id"), ++FCallId},
                               {QStringLiteral("method"), QStringLiteral("GetChanges")},
                               {QStringLiteral("params"), QJsonArray{FTable, FSince}}};
        THttpRequest request{
            "POST",
            "/Cache",
            QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString(),
            {{"X-Qvr-Feed-Since", std::to_string(FSince)}, {"X-Qvr-Feed-Wait", std::to_string(gWaitMs)}}};
        FAsked.start();
        FAsking = true;
        // The answer changes the local copy and the list: never under a call that
        // waits on the server (Later waits for it to end).
        FChannel.Start(request, limits, [this, asked = ++FAskId](THttpResult result) {
            TApplication::Later(
                this, [this, asked, result = std::move(result)]() mutable { Answered(asked, std::move(result)); });
        });
    }

    void Answered(int asked, THttpResult result)
    {
        if (asked != FAskId)
            return; // a question given up (Stop)
        FAsking = false;
        if (Listeners.empty())
            return;
        bool ok = false;
        TPause why = TPause::ServerAway;
        if (result.Failure == THttpFailure::None && result.Status == 401)
            why = TPause::SignedOut; // the session ended: the next call the user makes signs in again
        try {
            ok = result.Failure == THttpFailure::None && result.Status == 200 && Take(std::move(result.Body));
        } catch (const std::exception& e) {
            why = TPause::NotKept;
            qWarning().noquote()
                << QStringLiteral("Atualização automática da lista: %1").arg(QString::fromUtf8(e.what()));
        }
        if (ok) {
            FFailures = 0;
            Paused(false);
            // Asked again at once after a held question, at the interval after one
            // answered quickly (a change, or a server that does not hold questions).
            Next(static_cast<int>(std::max<qint64>(0, gIntervalMs - FAsked.elapsed())));
        } else {
            // Quietly later, and later each time, up to half a minute.
            const int pause = std::min(kLongestPauseMs, gIntervalMs << std::min(FFailures, 5));
            ++FFailures;
            Paused(true, pause, why);
            Next(pause);
        }
        Nudge();
    }

    // Every listener may now apply what it held back.
    void Nudge()
    {
        std::vector<std::pair<String, LiveUpdates::TListener>> calls;
        for (const auto& [id, l] : Listeners)
            calls.emplace_back(l.Table, l.Listener);
        for (const auto& [table, listener] : calls) {
            TTableChanges none;
            none.Table = table;
            RunListener(listener, none);
        }
    }

    // The answer goes into the local copy, which tells the listeners; an answer to
    // an older version than the copy now holds (a save's answer came first) or
    // from another database is left for the next question.
    bool Take(std::string body)
    {
        QString error;
        const std::shared_ptr<const TJsonText> doc = JsonDocument::Parse(std::move(body), &error);
        if (!doc || !doc->Doc.IsObject())
            return false;
        const auto result = doc->Doc.FindMember("result");
        if (result == doc->Doc.MemberEnd() || !result->value.IsObject())
            return false;
        const auto db = result->value.FindMember("db");
        if (db == result->value.MemberEnd() || !db->value.IsString() ||
            QString::fromUtf8(db->value.GetString()) != FDatabase || !dtmDBGeral.Exists() ||
            dtmDBGeral->GetDatabaseId() != FDatabase)
            return true; // another database now: the next screen call moves the copy
        dtmDBGeral->TakeFeedAnswer(FTable, JsonDocument::ToVariant(doc, result->value), FSince);
        return true;
    }

    enum class TPause {
        ServerAway, // the server did not answer
        NotKept,    // its answer could not be kept in the local copy
        SignedOut,  // it asks for a sign-in first
    };
    void Paused(bool paused, int pauseMs = 0, TPause why = TPause::ServerAway)
    {
        TForm* main = Application ? Application->GetMainForm() : nullptr;
        auto* window = main ? qobject_cast<QMainWindow*>(main->Widget()) : nullptr;
        if (!window)
            return;
        if (paused)
            window->statusBar()->showMessage(PauseText(why).arg(FAddress).arg((pauseMs + 999) / 1000));
        else if (FShownPaused)
            window->statusBar()->clearMessage();
        FShownPaused = paused;
    }

    static QString PauseText(TPause why)
    {
        switch (why) {
        case TPause::NotKept:
            return QStringLiteral("Atualização automática da lista pausada: as alterações recebidas do servidor de "
                                  "aplicação em %1 não puderam ser gravadas na cópia local. Nova tentativa em %2 s.");
        case TPause::SignedOut:
            return QStringLiteral("Atualização automática da lista pausada: a sessão no servidor de aplicação em %1 "
                                  "terminou. Ela volta quando você entrar novamente (nova tentativa em %2 s).");
        case TPause::ServerAway: break;
        }
        return QStringLiteral("Atualização automática da lista pausada: o servidor de aplicação em %1 não respondeu. "
                              "Nova tentativa em %2 s.");
    }

    bool FNudgeDue = false;
    QTimer* FTimer = nullptr;
    QTimer* FNudge = nullptr;
    THttpChannel FChannel; // the feed's own connection, held by its long poll
    int FAskId = 0;        // the question under way; an answer to another is dropped
    bool FAsking = false;  // asked, its answer not taken yet
    QElapsedTimer FAsked;
    String FTable; // the table the question under way asks about
    int FTurn = -1;
    qint64 FSince = 0;
    String FDatabase;
    String FAddress;
    int FCallId = 0;
    int FFailures = 0;
    bool FShownPaused = false;
};

TFeedFollower& Follower()
{
    static TFeedFollower* follower = [] {
        auto* f = new TFeedFollower;
        if (QCoreApplication* app = QCoreApplication::instance()) // gone with the application
            f->setParent(app);
        return f;
    }();
    return *follower;
}

} // namespace

namespace LiveUpdates {

int Listen(const String& table, TListener listener)
{
    TFeedFollower& f = Follower();
    const int id = f.NextId++;
    f.Listeners[id] = {table, std::move(listener)};
    f.Start();
    return id;
}

void StopListening(int id)
{
    TFeedFollower& f = Follower();
    f.Listeners.erase(id);
    if (f.Listeners.empty())
        f.Stop();
}

bool Listened(const String& table)
{
    for (const auto& [id, l] : Follower().Listeners)
        if (l.Table == table)
            return true;
    return false;
}

void Publish(const TTableChanges& changes)
{
    std::vector<TListener> calls;
    for (const auto& [id, l] : Follower().Listeners)
        if (l.Table == changes.Table)
            calls.push_back(l.Listener);
    for (const TListener& listener : calls)
        RunListener(listener, changes);
    if (!calls.empty())
        Follower().NudgeSoon();
}

bool AtRest()
{
    return !QApplication::activeModalWidget() && !QApplication::activePopupWidget() &&
           !(Application && (Application->MessageUp() || Application->InExit()));
}

void SetIntervalMs(int ms)
{
    gIntervalMs = std::max(10, ms);
}

void SetWaitMs(int ms)
{
    gWaitMs = std::clamp(ms, 0, HostLimits::kFeedWaitMs);
}

void SetMaxAnswerBytes(long long bytes)
{
    gMaxAnswerBytes = std::clamp<long long>(bytes, 1, HostLimits::kMaxAnswerBytes);
}

} // namespace LiveUpdates
