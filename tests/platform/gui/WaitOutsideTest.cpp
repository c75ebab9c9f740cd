// A call waiting on a server that never answers: the window is painted again when
// it is uncovered, and nothing else runs until the call returns (the user's keys,
// a close from the window manager, a timer, work queued for later), as the
// screens' rules assume.
#include "GuiTestSupport.h"
#include "platform/net/SocketConnection.h"
#include "tests/support/SilentListener.h"

#include <QExposeEvent>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

qint64 MsSince(TClock::time_point start, TClock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
}

// Notes when the window is painted.
class TPaintRecorder : public QObject {
public:
    explicit TPaintRecorder(QWidget* w) { w->installEventFilter(this); }
    std::vector<TClock::time_point> Paints;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            Paints.push_back(TClock::now());
        return false;
    }
};

// A server that answers the first requests it is sent (none, or the connection's
// probe) and then never answers again: the call that follows waits on it. It
// tells when that call's request has come, so the test acts while the call waits.
class TSilentServer {
public:
    explicit TSilentServer(int answered)
    {
        FServe = std::thread([this, answered] {
            const int fd = ::accept(FListen.Fd(), nullptr, nullptr);
            if (fd < 0)
                return;
            std::string got;
            char chunk[4096];
            for (int request = 0;; ++request) {
                std::size_t end;
                while ((end = got.find("\r\n\r\n")) == std::string::npos) {
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) {
                        ::close(fd);
                        return;
                    }
                    got.append(chunk, static_cast<std::size_t>(n));
                }
                got.erase(0, end + 4);
                if (request >= answered)
                    break;
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            FWaiting = true;
            while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
            ::close(fd);
        });
    }
    ~TSilentServer()
    {
        ::shutdown(FListen.Fd(), SHUT_RDWR);
        FServe.join();
    }
    int Port() const { return FListen.Port(); }
    // The request it will not answer has come.
    bool Waiting() const { return FWaiting; }

private:
    SilentListener FListen;
    std::atomic<bool> FWaiting{false};
    std::thread FServe;
};

// The connect (its wait runs on a helper thread) and a call on the socket kept
// open (its wait stays on the UI thread) wait alike.
struct TWaitCase {
    const char* Name;
    bool OnOpenSocket;
};

class WaitOutsideTest : public TGuiFixture, public ::testing::WithParamInterface<TWaitCase> {};

INSTANTIATE_TEST_SUITE_P(Waits, WaitOutsideTest,
                         ::testing::Values(TWaitCase{"Connect", false}, TWaitCase{"CallOnOpenSocket", true}),
                         [](const auto& param) { return std::string(param.param.Name); });

TEST_P(WaitOutsideTest, TheWindowRepaintsWhileACallWaitsAndNothingElseRuns)
{
    constexpr int kReadTimeoutMs = 1500;
    TDBEdit* edit = AddEdit(Codigo, 10);
    ShowForm();
    Focus(edit);
    const QString typedBefore = LineEdit(edit)->text();
    int closes = 0;
    Form->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
    // A timer that comes due while the call waits, and work queued for later, run
    // once it has returned.
    bool callReturned = false;
    int ranLater = 0;
    int ranDuringCall = 0;
    const auto due = [&] {
        ++ranLater;
        ranDuringCall += callReturned ? 0 : 1;
    };
    QTimer::singleShot(1, due);
    Application->Later(nullptr, due);
    TPaintRecorder painted(Form->Window());

    // The call on the open socket follows the connection's probe, which is answered.
    TSilentServer server(GetParam().OnOpenSocket ? 1 : 0);
    const int port = server.Port();
    TSocketConnection connection(nullptr);
    connection.SetServerName(QStringLiteral("Qvr73000.rdmMotivoDev"));
    connection.SetHost(QStringLiteral("127.0.0.1"));
    connection.SetPort(port);
    connection.SetReadTimeoutMs(kReadTimeoutMs);
    if (GetParam().OnOpenSocket)
        connection.SetConnected(true);

    // While the call waits, the window is uncovered (as the window system tells it),
    // the user types into the edit and closes the window.
    const TClock::time_point start = TClock::now();
    std::atomic<qint64> uncoveredAtMs{-1};
    QWidget* window = Form->Window();
    QWindow* handle = window->windowHandle();
    QWidget* typedInto = LineEdit(edit);
    // Covered meanwhile: what it shows is no longer on the screen, so the uncovering
    // must paint it again (nothing else asks for that paint).
    window->update();
    QCoreApplication::removePostedEvents(window, QEvent::UpdateRequest);
    // (Made here: a key event's first construction sets up the keyboard device.)
    auto* uncover = new QExposeEvent(QRegion(0, 0, window->width(), window->height()));
    auto* press = new QKeyEvent(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    auto* release = new QKeyEvent(QEvent::KeyRelease, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    auto* close = new QCloseEvent;
    std::thread user([&] {
        while (!server.Waiting() && MsSince(start, TClock::now()) < kReadTimeoutMs)
            std::this_thread::yield();
        uncoveredAtMs = MsSince(start, TClock::now());
        QCoreApplication::postEvent(handle, uncover);
        QCoreApplication::postEvent(typedInto, press);
        QCoreApplication::postEvent(typedInto, release);
        QCoreApplication::postEvent(handle, close);
    });
    String failure;
    try {
        if (GetParam().OnOpenSocket)
            connection.GetAppServer().Call(QStringLiteral("GetMotivoDev"));
        else
            connection.SetConnected(true);
    } catch (const Exception& e) {
        failure = e.Message();
    }
    const qint64 callMs = MsSince(start, TClock::now());
    callReturned = true;
    user.join();
    Application->ProcessMessages();

    // The call itself: synchronous, one attempt, one time-out.
    EXPECT_EQ(failure,
              QStringLiteral("O servidor de aplicação em 127.0.0.1:%1 não respondeu no tempo limite.").arg(port));
    EXPECT_GE(callMs, kReadTimeoutMs - 50);
    EXPECT_LT(callMs, 2 * kReadTimeoutMs) << "waited more than once";
    if (GetParam().OnOpenSocket) {
        EXPECT_EQ(connection.GetSocketOpenCount(), 1) << "the call did not wait on the socket kept open";
    }

    // Painted again during the call: a frozen window is painted only once the call
    // has returned. (The goal is within 100 ms of the uncovering; the figure is
    // printed, and no bound in milliseconds is asserted, which a loaded machine
    // could break.)
    ASSERT_LT(uncoveredAtMs, callMs) << "the server never had the call's request";
    qint64 repaintAtMs = -1;
    for (const TClock::time_point& t : painted.Paints)
        if (MsSince(start, t) >= uncoveredAtMs) {
            repaintAtMs = MsSince(start, t);
            break;
        }
    std::cout << "wait_outside: repaint_after_uncover_ms=" << (repaintAtMs < 0 ? -1 : repaintAtMs - uncoveredAtMs)
              << " call_ms=" << callMs << std::endl;
    ASSERT_GE(repaintAtMs, 0) << "never painted again";
    EXPECT_LT(repaintAtMs, callMs) << "painted again only once the call had returned";

    // Nothing else ran: not during the call and not afterwards either.
    EXPECT_EQ(LineEdit(edit)->text(), typedBefore);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ranLater, 2);
    EXPECT_EQ(ranDuringCall, 0);
}

} // namespace
