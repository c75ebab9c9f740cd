#pragma once
// Other users' changes, live: while a screen listens, the host follows the server's
// change feed (the local copy's versions) and the local copy takes what changed;
// every change set the local copy takes, from whichever answer (this feed, a
// refresh, a save's answer), is told to the listeners of its table. A listener's
// failure is logged, never that save's or refresh's. A change this host made
// itself comes back that way too, equal to what its screen already shows, so a
// listener that applies only differences applies it once.
//
// The feed is asked in the background (no wait indicator, the user never waits for
// it): the server holds each question until something changes or a while has
// passed, and the next goes at once, or a second after the last one when answered
// at once (a change, or a server that holds no question); a failure is retried quietly, later each time, and the main
// window's status bar says that live updates are paused until an answer comes. A
// question is bounded like any call (THttpChannel): the answer cap, and the read
// time-out beyond the wait asked for the whole exchange.
#include "platform/core/Variant.h"
#include <functional>
#include <vector>

struct TTableChanges {
    String Table;
    bool Reset = false;            // the whole table: Rows holds every row there is
    QStringList Columns;           // the columns of Rows, the key first
    std::vector<QStringList> Rows; // rows added or changed, as text
    QStringList Deleted;           // keys of the rows deleted
};

namespace LiveUpdates {

using TListener = std::function<void(const TTableChanges&)>;

// Listens to a table's changes; the feed is followed while anyone listens. After
// every answer of the feed, every interval while a question is held, and on the
// event loop after changes were told, each listener is also called with an empty
// change set of its table: the chance to apply what it was told, outside the work
// (a save, a cancel, a refresh) during which the local copy took it.
int Listen(const String& table, TListener listener);
void StopListening(int id);
bool Listened(const String& table);

// The local copy took these changes.
void Publish(const TTableChanges& changes);

// Whether the user is in the middle of nothing a change could disturb: no modal
// window or message up, no exit rule running.
bool AtRest();

// The least time between two questions to the feed answered at once (1000 ms;
// bench and tests may change it).
void SetIntervalMs(int ms);
// How long the server is asked to hold a question (HostLimits::kFeedWaitMs) and
// the most its answer may bring (HostLimits::kMaxAnswerBytes); tests lower them.
void SetWaitMs(int ms);
void SetMaxAnswerBytes(long long bytes);

} // namespace LiveUpdates
