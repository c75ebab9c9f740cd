#pragma once
// The application object (event delivery, the exception guard, the exit rule,
// message display, the form factory) and the screen object (cursor, display size,
// active form).
#include "platform/app/Form.h"
#include "platform/core/Exceptions.h"
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class QApplication;
class QEvent;
class QObject;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
// Button sets of MessageBox.
enum : int { mbOK = 0, mbOKCancel = 1, mbYesNo = 4, mbYesNoCancel = 3 };

// A button of a message with buttons of its own: its caption (with its "&"
// mnemonic) and the answer it gives. mrCancel is also the answer of Esc.
struct TMessageButton {
    String Caption;
    int Result = mrOk;
};

// What a message display asked for; the test sink records these.
struct TMessageRequest {
    String Text;
    String Caption;
    TMsgDlgType Type = mtInformation;
    int Buttons = mbOK;
    int Default = mrNone;                // the answer of the default button
    std::vector<TMessageButton> Choices; // a message with buttons of its own (Buttons is then -1)
};

class TApplication : public TComponent {
public:
    // Creates the Qt application; sets the globals Application and Screen.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The form factory: constructs T (owned by the application), stores it in ref,
    // then runs its OnCreate. A failure destroys the form, leaves ref null and
    // travels on. The first non-child form created becomes the main form.
    template <class T>
    void CreateForm(T*& ref)
    {
        ref = nullptr;
        T* form = new T(this);
        ref = form;
        try {
            form->DoCreate();
        } catch (...) {
            ref = nullptr;
            delete form;
            throw;
        }
        if (!FMainForm && form->GetFormStyle() != fsMDIChild)
            FMainForm = form;
    }

    void SetMainForm(TForm* form) { FMainForm = form; }
    TForm* GetMainForm() const { return FMainForm; }
    void SetTitle(const String& title) { FTitle = title; }
    const String& GetTitle() const { return FTitle; }

    // Shows the main form and runs the event loop until it closes or Terminate.
    int Run();
    void Terminate();
    bool GetTerminated() const { return FTerminated; }
    // Delivers pending events, queued releases of closed forms included.
    void ProcessMessages();

    // Runs wait, a blocking wait on something outside the program (an exchange
    // with the server), and returns once it has ended, passing on what it threw.
    // Called on the UI thread of a running application, it waits on another thread
    // and meanwhile lets through only what keeps the windows painted (expose,
    // paint, resize, layout): the user's keys and clicks are discarded, closing a
    // window is refused, and timers and sockets wait until it returns. So the
    // caller stays synchronous and no other code of the program runs under it.
    // Anywhere else it just runs wait.
    static void WaitOutside(const std::function<void()>& wait);
    // The same wait kept on the UI thread, for one whose every blocking step is a
    // PollOutside (an exchange on a socket already open): what WaitOutside lets
    // through passes between the polls, without handing the wait to another
    // thread and back at every call.
    static void WaitHere(const std::function<void()>& wait);
    // poll() on one socket, under the wait of a WaitHere on this thread: in short
    // slices with the windows kept painted between them. Anywhere else a plain poll.
    static int PollOutside(int fd, short events, int timeoutMs);
    // Runs at each pass of those waits (about every 10 ms while one lasts), after
    // the windows were kept painted: what the screen shows only once a call is slow.
    static void SetWaitPass(std::function<void()> pass);
    bool WaitingOutside() const { return FOutsideWaits > 0; }
    // Runs code on the event loop, after the event under way, and never while a
    // WaitOutside waits: it runs once that has returned. Dropped when context (the
    // application when null) is destroyed first. The program queues its own work
    // here, and code that a queued signal runs (a network reply's) hands its work
    // on to it: Qt delivers a queued call (QTimer::singleShot with 0 ms is one)
    // even while a call waits, since it cannot hold one back without losing it.
    static void Later(QObject* context, std::function<void()> code);

    // Exception display: the message once (EAbort shows nothing).
    void ShowException(const std::exception& e);
    void HandleException(); // inside a catch block: shows the current exception
    // Runs screen code under the guard; returns false when it raised.
    bool RunGuarded(const std::function<void()>& code);

    // Changes at every key or mouse button the user presses and after every message
    // the user was shown: what follows is another action of the user's.
    quint64 GetUserActionSerial() const { return FUserActions; }

    // A message window; returns mrOk, mrYes, mrNo or mrCancel. defaultAnswer names
    // the button Enter presses (mrNone: the first). Afterwards the focus is back on
    // the control that had it.
    int MessageBox(const String& text, const String& caption, TMsgDlgType type, int buttons,
                   int defaultAnswer = mrNone);
    // The same with buttons of its own, in the order given; returns the answer of
    // the button pressed, mrCancel when the window was closed otherwise.
    int MessageBox(const String& text, const String& caption, TMsgDlgType type,
                   const std::vector<TMessageButton>& choices, int defaultAnswer);
    // Tests: record messages instead of opening a window; the sink returns the answer.
    void SetMessageSink(std::function<int(const TMessageRequest&)> sink) { FMessageSink = std::move(sink); }
    // Tests: runs once each modal form is shown, inside its modal loop.
    void SetModalHook(std::function<void(TForm*)> hook) { FModalHook = std::move(hook); }
    const std::function<void(TForm*)>& GetModalHook() const { return FModalHook; }

    // Layer internals.
    QApplication* QtApp() const { return FQtApp.get(); }
    bool MessageUp() const { return FMessageDepth > 0; }
    bool InExit() const { return FExitDepth > 0; }
    // Runs the exit of a control whose focus is about to move (stores its edit,
    // then OnExit). On an exception: shows it once, reactivates the window, puts
    // the focus where the handler left it and returns false. With passOn, asked by
    // a focus change that screen code makes inside a guarded event, the exception
    // instead travels on to that code: the focus did not move as it asked, so its
    // operation ends there, and the guard shows the message once.
    bool RunExit(TControl* control, bool passOn = false);
    // A control's focus set by screen code (TControl::SetFocus). A rule that fails
    // after moving the focus to an edit leaves that edit's text selected, so the
    // next keystroke replaces it; the mark lasts until the user's next input.
    void NoteCodeFocus(QWidget* widget);
    // After a command (a shortcut, a click on a button) the focus is on a control
    // of the screen again: the one that had it before, or the form's own choice
    // when that one is gone or disabled.
    void KeepFocus(QWidget* before);
    // Destroys a closed form on the event loop, if it still exists then.
    void ReleaseLater(TForm* form);
    static bool FormAlive(const TForm* form);
    // Delivers an event past the platform's own handling (a replaced key).
    bool DeliverRaw(QObject* receiver, QEvent* event);
    static void RegisterForm(TForm* form);
    static void UnregisterForm(TForm* form);

private:
    class TQtApplication;
    std::unique_ptr<QApplication> FQtApp;
    TForm* FMainForm = nullptr;
    String FTitle;
    bool FTerminated = false;
    int FMessageDepth = 0;
    int FExitDepth = 0;
    int FGuardDepth = 0;       // events and guarded calls under way
    int FOutsideWaits = 0;     // WaitOutside or WaitHere under way
    bool FWaitingHere = false; // that wait is a WaitHere: its polls paint between slices
    class TOutsideWaiter;
    std::unique_ptr<TOutsideWaiter> FOutsideWaiter;
    QPointer<QWidget> FCodeFocus;
    // Shows the exception being handled, then puts the focus back where the
    // failing code left it (its text selected when the code had moved it there).
    void ShowFailure();
    int ShowMessageBox(const TMessageRequest& rq, const std::vector<TMessageButton>& choices);
    quint64 FUserActions = 0;
    std::function<int(const TMessageRequest&)> FMessageSink;
    std::function<void(TForm*)> FModalHook;
    friend class TQtApplication;
};

// Cursor values of TScreen::SetCursor.
enum : int {
    crDefault = 0,
    crArrow = -2,
    crCross = -3,
    crIBeam = -4,
    crHourGlass = -11,
    crNo = -18,
    crHandPoint = -21
};

class TScreen : public TObject {
public:
    TScreen();
    ~TScreen() override;

    // The cursor shown over all windows of the application (0 default, -11 hourglass).
    void SetCursor(int cursor);
    int GetCursor() const { return FCursor; }
    // The primary display's size in pixels; SetTestSize(w, h) overrides it (0, 0 ends that).
    int GetWidth() const;
    int GetHeight() const;
    void SetTestSize(int width, int height);
    // The form holding the focus (an MDI child counts), else the active window's form.
    TForm* GetActiveForm() const;
    // The control holding the focus.
    TWinControl* GetActiveControl() const;
    int GetFormCount() const;
    TForm* GetForm(int index) const;

private:
    int FCursor = crDefault;
    int FTestWidth = 0;
    int FTestHeight = 0;
};

// While a window waits on the user (a message, a modal form) no work runs: the
// busy cursor gives way to the normal one and comes back afterwards, unless the
// cursor was set meanwhile.
class TUserWait {
public:
    TUserWait();
    ~TUserWait();
    TUserWait(const TUserWait&) = delete;
    TUserWait& operator=(const TUserWait&) = delete;

private:
    int FBusy;
};

extern TApplication* Application;
extern TScreen* Screen;

// Convenience: a message window with the application's title.
int ShowMessage(const String& text);
