#pragma once
// Whether the host's local copy may be read without asking the server, and every
// rule that moves it, in one place (docs/LOCALCOPY.md):
// - the copy is in doubt at start, when a call to the server failed and when the
//   screens move to another server; the server vouches for it again by a whole
//   refresh, or by a save's answer that carried every table's changes;
// - a save's answer that carried everything spares the refresh that follows it at
//   once (before the next call or a return to the event loop), never a later one;
// - one refresh at a time: a refresh under way is not started again from inside it.
#include <QtGlobal>
#include <memory>

class TCopyFreshness {
public:
    TCopyFreshness() = default;
    ~TCopyFreshness() { *FAlive = false; }
    TCopyFreshness(const TCopyFreshness&) = delete;
    TCopyFreshness& operator=(const TCopyFreshness&) = delete;

    bool IsCurrent() const { return FCurrent; }
    void Vouched() { FCurrent = true; }
    void InDoubt() { FCurrent = false; }

    // A call's answer brought every table up to date.
    void Carried();
    // Another call goes out: what the last answer carried no longer spares a refresh.
    void ForgetCarried() { FCarried = false; }
    // Whether the refresh asked now has nothing to fetch; forgets the carried answer.
    bool TakeCarried();

    // A refresh under way, for as long as the returned mark lives, however the
    // refresh ends.
    class TRefreshing {
    public:
        explicit TRefreshing(TCopyFreshness& f) : FFreshness(f) { FFreshness.FRefreshing = true; }
        ~TRefreshing() { FFreshness.FRefreshing = false; }
        TRefreshing(const TRefreshing&) = delete;
        TRefreshing& operator=(const TRefreshing&) = delete;

    private:
        TCopyFreshness& FFreshness;
    };
    [[nodiscard]] TRefreshing Refreshing() { return TRefreshing(*this); }
    bool RefreshUnderWay() const { return FRefreshing; }

private:
    bool FCurrent = false;
    bool FCarried = false;      // the last answer brought the whole copy up to date
    quint64 FCarriedSerial = 0; // which answer did, so that a later one is not forgotten for it
    bool FRefreshing = false;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true); // for the carried answer's timer
};
