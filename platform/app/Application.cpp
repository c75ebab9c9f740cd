#include "platform/app/Application.h"
#include "platform/app/MissingQtTexts.h"
#include "platform/app/ReadablePalette.h"
#include "platform/controls/Accessible.h"
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <thread>

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

std::vector<TForm*>& Forms()
{
    static std::vector<TForm*> forms;
    return forms;
}

// The widget a mouse press would give the focus to, or nullptr. The frame of a
// child window takes the focus only to hand it back to the control of the child
// that had it: a press that gets that far (a toolbar button, the form's own
// background) moves the focus to no other control.
QWidget* ClickFocusTarget(QWidget* w)
{
    for (; w; w = w->parentWidget()) {
        if (!w->isEnabled() || qobject_cast<QMdiSubWindow*>(w))
            return nullptr;
        if (w->focusPolicy() & Qt::ClickFocus)
            return w->focusProxy() ? w->focusProxy() : w;
        if (w->isWindow())
            return nullptr;
    }
    return nullptr;
}

// The child window a widget lies in, or nullptr outside one: a child window's
// shortcuts act only while it holds the focus.
const QWidget* SubWindowOf(const QWidget* w)
{
    for (; w && !w->isWindow(); w = w->parentWidget())
        if (qobject_cast<const QMdiSubWindow*>(w))
            return w;
    return nullptr;
}

// True when a window-level shortcut of the focused widget's window takes this key
// (a menu's or a toolbar's action, a toolbar button's shortcut). Then no control's
// own binding may take it first (the line edit's Ctrl+E, Ctrl+Del and so on).
bool WindowShortcutTakes(QWidget* focus, const QKeyEvent* ke)
{
    if (!focus)
        return false;
    const int key = ke->key();
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta || key == 0)
        return false;
    const QKeySequence seq(QKeyCombination(ke->modifiers() & ~Qt::KeypadModifier, Qt::Key(key)));
    QWidget* window = focus->window();
    const QWidget* focusSub = SubWindowOf(focus);
    const auto inScope = [focusSub](const QWidget* owner) {
        const QWidget* sub = SubWindowOf(owner);
        return !sub || sub == focusSub;
    };
    const QList<QShortcut*> shortcuts = window->findChildren<QShortcut*>();
    for (QShortcut* sc : shortcuts) {
        const auto* owner = qobject_cast<const QWidget*>(sc->parent());
        if (sc->isEnabled() && sc->keys().contains(seq) && owner && owner->isVisible() && owner->isEnabled() &&
            (sc->context() == Qt::ApplicationShortcut || inScope(owner)))
            return true;
    }
    const QList<QAction*> actions = window->findChildren<QAction*>();
    for (QAction* a : actions) {
        if (!a->isEnabled() || !a->shortcuts().contains(seq))
            continue;
        switch (a->shortcutContext()) {
        case Qt::WindowShortcut:
        case Qt::ApplicationShortcut: return true;
        case Qt::WidgetWithChildrenShortcut:
            for (QObject* o : a->associatedObjects())
                if (auto* w = qobject_cast<QWidget*>(o); w && (w == focus || w->isAncestorOf(focus)) && w->isVisible())
                    return true;
            break;
        default: break;
        }
    }
    return false;
}

// Qt's own texts (the standard dialogs, the edits' context menus) in the users'
// language, from Qt's translations as the system installed them.
void LoadQtTranslations(QCoreApplication* app)
{
    const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
    QLocale::setDefault(ptBR);
    auto* translator = new QTranslator(app);
    if (translator->load(ptBR, QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
    QCoreApplication::installTranslator(new TMissingQtTexts(app)); // asked first: what Qt's lack
}

// The widget that holds, or gets back once its window is active again, the
// keyboard focus: while a message closes, the window manager may not yet have
// given the main window back its activation.
QWidget* CurrentFocus()
{
    if (QWidget* w = QApplication::focusWidget())
        return w;
    if (QWidget* active = QApplication::activeWindow())
        return active->focusWidget();
    if (Application && Application->GetMainForm())
        if (QWidget* frame = Application->GetMainForm()->FrameWidget())
            return frame->window()->focusWidget();
    return nullptr;
}

// A control the user can type into or move in: visible, enabled, focusable.
bool Usable(const QWidget* w)
{
    return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus && TControl::ControlOf(w);
}

void ActivateAndFocus(QWidget* where)
{
    if (!where)
        return;
    for (QWidget* w = where->parentWidget(); w; w = w->parentWidget())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w); sub && sub->mdiArea())
            sub->mdiArea()->setActiveSubWindow(sub);
    where->window()->activateWindow();
    where->setFocus(Qt::OtherFocusReason);
}

// What reaches its receiver while the UI thread waits outside the program
// (WaitOutside): what paints the windows and follows their size and place, and
// which window is active and where the focus is (the window manager hands the
// activation back after a message, and Qt would otherwise keep no focus). The
// user's input, closing, timers and sockets do not. A queued signal and a
// deferred deletion pass: Qt would lose them otherwise, and Qt itself holds a
// deletion back until control is back in the loop that asked.
bool PassesWhileWaiting(QEvent::Type type)
{
    switch (type) {
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
    case QEvent::Expose:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::WindowStateChange:
    case QEvent::PlatformSurface:
    case QEvent::WinIdChange:
    case QEvent::ScreenChangeInternal:
    case QEvent::Polish:
    case QEvent::PolishRequest:
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
    case QEvent::ChildRemoved:
    case QEvent::ZOrderChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ApplicationFontChange:
    case QEvent::ThemeChange:
    case QEvent::ContentsRectChange:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::FocusAboutToChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
    case QEvent::ApplicationStateChange:
    case QEvent::WindowBlocked:
    case QEvent::WindowUnblocked:
    case QEvent::MetaCall:
    case QEvent::DeferredDelete: return true;
    default: return false;
    }
}

// A message window centred on the window it is over once it has its final size:
// Qt widens a long message's window only as it shows it.
class TMessageWindow : public QMessageBox {
public:
    TMessageWindow(Icon icon, const QString& caption, const QString& text, QWidget* over)
        : QMessageBox(icon, caption, text, NoButton, over), FOver(over)
    {
    }

protected:
    void showEvent(QShowEvent* e) override
    {
        QMessageBox::showEvent(e); // lays the message out
        if (FOver)
            CentreWindow(this, FOver->window()->frameGeometry(), FOver->window());
    }

private:
    QPointer<QWidget> FOver;
};

} // namespace

class TApplication::TQtApplication : public QApplication {
public:
    TQtApplication(int& argc, char** argv, TApplication* app) : QApplication(argc, argv), FApp(app) {}

    bool BaseNotify(QObject* receiver, QEvent* event) { return QApplication::notify(receiver, event); }

    // The one place where events reach screen code: key filters, the exit rule
    // and the exception guard.
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (FApp->FOutsideWaits > 0 && !PassesWhileWaiting(event->type())) {
            event->ignore(); // discarded; a close refused: the window stays
            return true;
        }
        struct TDepth {
            int& d;
            explicit TDepth(int& v) : d(v) { ++d; }
            ~TDepth() { --d; }
        } depth(FApp->FGuardDepth);
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: ++FApp->FUserActions; break;
        default: break;
        }
        // The user's own input, from outside any other event. A focus that screen
        // code set before it no longer marks an edit whose text a failure selects.
        const QEvent::Type type = event->type();
        if (FApp->FGuardDepth == 1 &&
            (type == QEvent::KeyPress || type == QEvent::ShortcutOverride || type == QEvent::Shortcut ||
             type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease))
            FApp->FCodeFocus = nullptr;
        // A command: a shortcut, or a click released on a button. Where it leaves
        // the focus is checked after it.
        const bool command = FApp->FGuardDepth == 1 && (type == QEvent::Shortcut || type == QEvent::MouseButtonRelease);
        QPointer<QWidget> before = command ? CurrentFocus() : nullptr;
        try {
            if (receiver->isWidgetType() && Prelude(static_cast<QWidget*>(receiver), event))
                return true;
            const bool done = QApplication::notify(receiver, event);
            if (command)
                FApp->KeepFocus(before);
            return done;
        } catch (...) {
            FApp->ShowFailure();
            if (command)
                FApp->KeepFocus(before);
            return true;
        }
    }

private:
    // Returns true when the event is consumed.
    bool Prelude(QWidget* w, QEvent* event)
    {
        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // Window-level shortcuts act before the control sees the key.
            if (WindowShortcutTakes(QApplication::focusWidget(), static_cast<QKeyEvent*>(event))) {
                event->ignore();
                return true;
            }
            return false;
        }
        case QEvent::KeyPress: {
            auto* ke = static_cast<QKeyEvent*>(event);
            TControl* c = TControl::ControlOf(w);
            if (!c)
                return false;
            if (c->HandleKey(ke))
                return true;
            const bool tab = (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab) &&
                             !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
            if (tab) {
                if (TForm* f = c->GetParentForm())
                    f->UpdateTabOrder();
                if (!dynamic_cast<TForm*>(c) && !FApp->RunExit(c))
                    return true;
            }
            return false;
        }
        case QEvent::KeyRelease: {
            auto* ke = static_cast<QKeyEvent*>(event);
            TControl* c = TControl::ControlOf(w);
            if (c && c->OnKeyUp) {
                Word key = VirtualKeyOf(ke);
                if (key) {
                    c->OnKeyUp(c, key, ShiftOf(ke));
                    if (key == 0)
                        return true;
                }
            }
            return false;
        }
        case QEvent::MouseButtonPress: {
            if (FApp->InExit() || FApp->MessageUp())
                return false;
            QWidget* fw = QApplication::focusWidget();
            if (!fw || fw->window() != w->window())
                return false;
            QWidget* target = ClickFocusTarget(w);
            if (!target || target == fw)
                return false;
            TControl* old = TControl::ControlOf(fw);
            TControl* next = TControl::ControlOf(target);
            if (!old || !next || old == next || dynamic_cast<TForm*>(old) || dynamic_cast<TForm*>(next))
                return false;
            return !FApp->RunExit(old);
        }
        case QEvent::ToolTip: {
            TControl* c = TControl::ControlOf(w);
            if (c && !c->GetShowHint()) {
                event->ignore();
                return true;
            }
            return false;
        }
        default: return false;
        }
    }

    TApplication* FApp;
};

// The thread that waits outside the program for the UI thread, one for the
// application's life: starting a thread for every exchange cost a good part of
// what a call to a server on the same machine takes.
class TApplication::TOutsideWaiter {
public:
    ~TOutsideWaiter()
    {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FWork.notify_one();
        if (FThread.joinable())
            FThread.join();
    }

    // Hands job over; returns at once.
    void Start(const std::function<void()>& job)
    {
        const std::lock_guard<std::mutex> lock(FLock);
        if (!FThread.joinable())
            FThread = std::thread([this] { Run(); });
        FJob = &job;
        FDone = false;
        FFailure = nullptr;
        FWork.notify_one();
    }

    // True once the job has ended, within slice.
    bool Ended(std::chrono::milliseconds slice)
    {
        std::unique_lock<std::mutex> lock(FLock);
        return FEnded.wait_for(lock, slice, [this] { return FDone; });
    }

    // What the job threw; read once it has ended.
    std::exception_ptr Failure() const { return FFailure; }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWork.wait(lock, [this] { return FStop || FJob; });
            if (FStop)
                return;
            const std::function<void()>* job = FJob;
            FJob = nullptr;
            lock.unlock();
            std::exception_ptr failure;
            try {
                (*job)();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            FFailure = failure;
            FDone = true;
            FEnded.notify_one();
        }
    }

    std::mutex FLock;
    std::condition_variable FWork, FEnded;
    const std::function<void()>* FJob = nullptr;
    bool FDone = false;
    bool FStop = false;
    std::exception_ptr FFailure;
    std::thread FThread;
};

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr)
{
    FQtApp = std::make_unique<TQtApplication>(argc, argv, this);
    Application = this;
    Screen = new TScreen;
    QApplication::setFont(TFont().ToQFont());
    QApplication::setPalette(ReadablePalette(QApplication::palette()));
    LoadQtTranslations(FQtApp.get());
    InstallAccessibility();
    FTitle = QCoreApplication::applicationName();
}

TApplication::~TApplication()
{
    // Forms first, while Qt still runs: their widgets need it.
    while (GetComponentCount() > 0) {
        TComponent* c = GetComponent(GetComponentCount() - 1);
        delete c;
    }
    FMainForm = nullptr;
    delete Screen;
    Screen = nullptr;
    FQtApp.reset();
    Application = nullptr;
}

int TApplication::Run()
{
    if (FMainForm)
        FMainForm->Show();
    if (FTerminated)
        return 0;
    return QApplication::exec();
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::quit();
}

namespace {

// Short enough that a window uncovered or resized meanwhile is painted again
// before the user sees it stale; a quick answer costs no event processing.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

std::function<void()>& WaitPass()
{
    static std::function<void()> pass;
    return pass;
}

void PassWhatWaits()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers);
    if (WaitPass())
        WaitPass()();
}

} // namespace

void TApplication::WaitOutside(const std::function<void()>& wait)
{
    TApplication* app = Application;
    if (!app || !app->FQtApp || QThread::currentThread() != app->FQtApp->thread() || app->FOutsideWaits > 0) {
        wait();
        return;
    }
    if (!app->FOutsideWaiter)
        app->FOutsideWaiter = std::make_unique<TOutsideWaiter>();
    TOutsideWaiter& waiter = *app->FOutsideWaiter;
    waiter.Start(wait);
    struct TWaiting {
        TApplication* App;
        TOutsideWaiter& Waiter;
        ~TWaiting()
        {
            while (!Waiter.Ended(std::chrono::seconds(1))) {
            }
            --App->FOutsideWaits;
        }
    } waiting{app, waiter};
    ++app->FOutsideWaits;
    while (!waiter.Ended(kWaitSlice))
        PassWhatWaits();
    if (std::exception_ptr failure = waiter.Failure())
        std::rethrow_exception(failure);
}

void TApplication::WaitHere(const std::function<void()>& wait)
{
    TApplication* app = Application;
    if (!app || !app->FQtApp || QThread::currentThread() != app->FQtApp->thread() || app->FOutsideWaits > 0) {
        wait();
        return;
    }
    struct TWaiting {
        TApplication* App;
        explicit TWaiting(TApplication* a) : App(a)
        {
            ++App->FOutsideWaits;
            App->FWaitingHere = true;
        }
        ~TWaiting()
        {
            App->FWaitingHere = false;
            --App->FOutsideWaits;
        }
    } waiting(app);
    wait();
}

void TApplication::SetWaitPass(std::function<void()> pass)
{
    WaitPass() = std::move(pass);
}

int TApplication::PollOutside(int fd, short events, int timeoutMs)
{
    TApplication* app = Application;
    const bool here = app && app->FWaitingHere && app->FQtApp && QThread::currentThread() == app->FQtApp->thread();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        const int slice = here ? static_cast<int>(std::clamp<long long>(left, 0, kWaitSlice.count()))
                               : static_cast<int>(std::max<long long>(left, 0));
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, slice);
        if (rc != 0 || !here || left <= slice)
            return rc;
        PassWhatWaits();
    }
}

void TApplication::ProcessMessages()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

namespace {

String UnexpectedError()
{
    return QStringLiteral("Erro inesperado no programa: a operação não foi concluída. Tente de novo; se o erro "
                          "continuar, feche e abra o programa e informe o suporte.");
}

} // namespace

void TApplication::ShowException(const std::exception& e)
{
    if (dynamic_cast<const EAbort*>(&e))
        return;
    const auto* ex = dynamic_cast<const Exception*>(&e);
    // Only the program's own exceptions carry a text for the user; any other
    // (the standard library's, in English) is logged and told in plain words.
    if (!ex)
        LogDetail(QStringLiteral("Erro inesperado"), QString::fromUtf8(e.what()));
    MessageBox(ex ? ex->Message() : UnexpectedError(), FTitle, mtError, mbOK);
}

void TApplication::HandleException()
{
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        LogDetail(QStringLiteral("Erro inesperado"), QStringLiteral("exceção sem tipo conhecido"));
        ShowException(Exception(UnexpectedError()));
    }
    // The operation that failed is over, and so is any busy cursor it had set.
    if (Screen)
        Screen->SetCursor(crDefault);
}

bool TApplication::RunGuarded(const std::function<void()>& code)
{
    try {
        ++FGuardDepth;
        code();
        --FGuardDepth;
        return true;
    } catch (...) {
        --FGuardDepth;
        ShowFailure();
        return false;
    }
}

void TApplication::ShowFailure()
{
    QPointer<QWidget> where = CurrentFocus();
    HandleException();
    if (!where)
        return;
    ActivateAndFocus(where);
    if (where == FCodeFocus)
        if (auto* edit = qobject_cast<QLineEdit*>(where.data()))
            edit->selectAll();
}

void TApplication::NoteCodeFocus(QWidget* widget)
{
    FCodeFocus = widget;
}

void TApplication::KeepFocus(QWidget* before)
{
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    QWidget* now = CurrentFocus();
    TControl* had = TControl::ControlOf(before);
    TForm* form = had ? had->GetParentForm() : nullptr;
    // The focus was on no screen's control (a child window's frame, the
    // workspace): the command still leaves it on a control of the active screen.
    if (form && form == FMainForm && form->GetMDIChildCount() > 0)
        if (TForm* child = form->GetActiveMDIChild(); child && !child->SubWindow()->isMinimized())
            form = child;
    if (Usable(now) && (!form || TControl::ControlOf(now)->GetParentForm() == form)) {
        if (now != QApplication::focusWidget())
            ActivateAndFocus(now);
        return;
    }
    if (Usable(before)) {
        ActivateAndFocus(before);
        return;
    }
    // A screen the command closed is left alone.
    if (form && FormAlive(form) && form->FrameWidget() && form->FrameWidget()->isVisible())
        if (TWinControl* c = form->DefaultFocusControl(); c && c->FocusWidget())
            ActivateAndFocus(c->FocusWidget());
}

int TApplication::MessageBox(const String& text, const String& caption, TMsgDlgType type, int buttons,
                             int defaultAnswer)
{
    std::vector<TMessageButton> choices;
    switch (buttons) {
    case mbYesNo: // Alt+S and Alt+N answer, as the letters underlined say
        choices = {{QStringLiteral("&Sim"), mrYes}, {QStringLiteral("&Não"), mrNo}};
        break;
    case mbYesNoCancel:
        choices = {
            {QStringLiteral("&Sim"), mrYes}, {QStringLiteral("&Não"), mrNo}, {QStringLiteral("Cancelar"), mrCancel}};
        break;
    case mbOKCancel: choices = {{QStringLiteral("OK"), mrOk}, {QStringLiteral("Cancelar"), mrCancel}}; break;
    default: choices = {{QStringLiteral("OK"), mrOk}}; break;
    }
    TMessageRequest rq{text, caption.isEmpty() ? FTitle : caption, type, buttons, defaultAnswer, {}};
    const int answer = ShowMessageBox(rq, choices);
    return answer == mrNone ? (buttons == mbOK ? mrOk : mrCancel) : answer;
}

int TApplication::MessageBox(const String& text, const String& caption, TMsgDlgType type,
                             const std::vector<TMessageButton>& choices, int defaultAnswer)
{
    TMessageRequest rq{text, caption.isEmpty() ? FTitle : caption, type, -1, defaultAnswer, choices};
    const int answer = ShowMessageBox(rq, choices);
    return answer == mrNone ? mrCancel : answer;
}

int TApplication::ShowMessageBox(const TMessageRequest& rq, const std::vector<TMessageButton>& choices)
{
    struct TDepth {
        int& d;
        explicit TDepth(int& v) : d(v) { ++d; }
        ~TDepth() { --d; }
    } depth(FMessageDepth);
    // Whatever the user does once the message is gone is another action.
    struct TAfterMessage {
        quint64& n;
        ~TAfterMessage() { ++n; }
    } after{FUserActions};
    if (FMessageSink)
        return FMessageSink(rq);
    QPointer<QWidget> before = CurrentFocus();

    QMessageBox::Icon icon = QMessageBox::Information;
    switch (rq.Type) {
    case mtWarning: icon = QMessageBox::Warning; break;
    case mtError: icon = QMessageBox::Critical; break;
    case mtConfirmation: icon = QMessageBox::Question; break;
    case mtInformation: icon = QMessageBox::Information; break;
    case mtCustom: icon = QMessageBox::NoIcon; break;
    }
    // Over the window the user works in (Qt centres a message on its parent).
    QWidget* over = QApplication::activeModalWidget();
    if (!over)
        over = QApplication::activeWindow();
    if (!over && FMainForm)
        over = FMainForm->Window();
    TMessageWindow box(icon, rq.Caption, rq.Text, over);
    std::vector<std::pair<QPushButton*, int>> map;
    for (const TMessageButton& choice : choices) {
        // Buttons of its own stand in the order given (Qt orders its roles itself);
        // Esc gives the cancel answer.
        const QMessageBox::ButtonRole role = rq.Buttons < 0              ? QMessageBox::ActionRole
                                             : choice.Result == mrCancel ? QMessageBox::RejectRole
                                             : choice.Result == mrNo     ? QMessageBox::NoRole
                                             : choice.Result == mrYes    ? QMessageBox::YesRole
                                                                         : QMessageBox::AcceptRole;
        map.emplace_back(box.addButton(choice.Caption, role), choice.Result);
        if (rq.Buttons < 0 && choice.Result == mrCancel)
            box.setEscapeButton(map.back().first);
    }
    QPushButton* preferred = map.front().first;
    for (auto& [button, result] : map)
        if (result == rq.Default)
            preferred = button;
    box.setDefaultButton(preferred);
    {
        const TUserWait wait;
        box.exec();
    }
    // Qt hands the focus back once the window manager activates the window again;
    // until then no key would reach the screen.
    if (Usable(before))
        ActivateAndFocus(before);
    for (auto& [button, result] : map)
        if (box.clickedButton() == button)
            return result;
    return mrNone;
}

bool TApplication::RunExit(TControl* control, bool passOn)
{
    if (!control || FExitDepth > 0 || FMessageDepth > 0)
        return true;
    ++FExitDepth;
    try {
        control->DoExit();
        --FExitDepth;
        return true;
    } catch (...) {
        --FExitDepth;
        if (passOn && FGuardDepth > 0)
            throw;
        ShowFailure();
        return false;
    }
}

void TApplication::ReleaseLater(TForm* form)
{
    Later(nullptr, [form] {
        if (FormAlive(form))
            form->Release();
    });
}

void TApplication::Later(QObject* context, std::function<void()> code)
{
    // A timer, not a queued call: timers wait while a call waits on the server.
    auto* timer = new QTimer(context ? context : QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, code = std::move(code)] {
        const std::function<void()> run = code;
        timer->deleteLater();
        run();
    });
    timer->start(0);
}

bool TApplication::FormAlive(const TForm* form)
{
    const auto& f = Forms();
    return std::find(f.begin(), f.end(), form) != f.end();
}

void TApplication::RegisterForm(TForm* form)
{
    Forms().push_back(form);
}

void TApplication::UnregisterForm(TForm* form)
{
    auto& f = Forms();
    f.erase(std::remove(f.begin(), f.end(), form), f.end());
    if (Application && Application->FMainForm == form)
        Application->FMainForm = nullptr;
}

bool TApplication::DeliverRaw(QObject* receiver, QEvent* event)
{
    return static_cast<TQtApplication*>(FQtApp.get())->BaseNotify(receiver, event);
}

int ShowMessage(const String& text)
{
    return Application ? Application->MessageBox(text, Application->GetTitle(), mtInformation, mbOK) : mrOk;
}

TUserWait::TUserWait() : FBusy(Screen ? Screen->GetCursor() : crDefault)
{
    if (FBusy != crDefault)
        Screen->SetCursor(crDefault);
}

TUserWait::~TUserWait()
{
    if (FBusy != crDefault && Screen && Screen->GetCursor() == crDefault)
        Screen->SetCursor(FBusy);
}

// ---- TScreen ------------------------------------------------------------

TScreen::TScreen() = default;

TScreen::~TScreen()
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void TScreen::SetCursor(int cursor)
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    FCursor = cursor;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (cursor) {
    case crDefault: return;
    case crHourGlass:
    case -12: shape = Qt::WaitCursor; break;
    case -19: shape = Qt::BusyCursor; break;
    case crCross: shape = Qt::CrossCursor; break;
    case crIBeam: shape = Qt::IBeamCursor; break;
    case crNo: shape = Qt::ForbiddenCursor; break;
    case crHandPoint: shape = Qt::PointingHandCursor; break;
    default: shape = Qt::ArrowCursor; break;
    }
    QApplication::setOverrideCursor(QCursor(shape));
}

int TScreen::GetWidth() const
{
    if (FTestWidth > 0)
        return FTestWidth;
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 0;
}

int TScreen::GetHeight() const
{
    if (FTestHeight > 0)
        return FTestHeight;
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

void TScreen::SetTestSize(int width, int height)
{
    FTestWidth = width;
    FTestHeight = height;
}

TForm* TScreen::GetActiveForm() const
{
    if (QWidget* fw = QApplication::focusWidget())
        if (TControl* c = TControl::ControlOf(fw))
            if (TForm* f = c->GetParentForm())
                return f;
    return TForm::FormOfWindow(QApplication::activeWindow());
}

TWinControl* TScreen::GetActiveControl() const
{
    return dynamic_cast<TWinControl*>(TControl::ControlOf(QApplication::focusWidget()));
}

int TScreen::GetFormCount() const
{
    return static_cast<int>(Forms().size());
}

TForm* TScreen::GetForm(int index) const
{
    return Forms().at(static_cast<size_t>(index));
}
