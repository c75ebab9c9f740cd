#include "platform/app/Form.h"
#include "platform/app/Application.h"
#include "platform/app/Menus.h"
#include "platform/controls/StdCtrls.h"
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>

namespace {

// Raising a window is a no-op on the headless platform, which says so on every call.
void Raise(QWidget* w)
{
    static const bool headless = QGuiApplication::platformName() == QLatin1String("offscreen");
    if (!headless)
        w->raise();
}

constexpr int kFrameWidth = 8;   // left and right borders together
constexpr int kFrameHeight = 27; // caption and borders

class TFormWindow : public QMainWindow {
public:
    explicit TFormWindow(TForm* form) : FForm(form) {}

protected:
    bool event(QEvent* e) override
    {
        if (isWindow()) {
            if (e->type() == QEvent::WindowActivate) {
                FForm->Activated();
                FForm->ChildActivatedAgain();
            } else if (e->type() == QEvent::WindowDeactivate) {
                FForm->ChildDeactivatedWithMe();
                FForm->Deactivated();
            }
        }
        return QMainWindow::event(e);
    }

    // The title bar's close (and Ctrl+F4 on a child window) goes through Close().
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        if (Application)
            Application->RunGuarded([this] { FForm->RequestClose(); });
    }

    // Enter and Esc that no control took: the default and the cancel button.
    void keyPressEvent(QKeyEvent* e) override
    {
        const auto mods = e->modifiers() & ~Qt::KeypadModifier;
        TButton* b = nullptr;
        if (mods == Qt::NoModifier && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter))
            b = FForm->GetDefaultButton();
        else if (mods == Qt::NoModifier && e->key() == Qt::Key_Escape)
            b = FForm->GetCancelButton();
        if (b && b->Widget() && b->Widget()->isVisible() && b->Widget()->isEnabled()) {
            Application->RunGuarded([b] { b->Click(); });
            e->accept();
            return;
        }
        QMainWindow::keyPressEvent(e);
    }

    void resizeEvent(QResizeEvent* e) override
    {
        QMainWindow::resizeEvent(e);
        if (FForm->OnResize && Application)
            Application->RunGuarded([this] { FForm->OnResize(FForm); });
    }

private:
    TForm* FForm;
};

// Remembers whether a window was maximised when it was minimised, so that it can
// come back maximised (a child window forgets it).
class TMinimizeWatcher : public QObject {
public:
    TMinimizeWatcher(QWidget* frame, bool& wasMaximized) : QObject(frame), FWasMaximized(wasMaximized)
    {
        frame->installEventFilter(this);
    }
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (e->type() == QEvent::WindowStateChange) {
            const Qt::WindowStates now = static_cast<QWidget*>(obj)->windowState();
            if ((now & Qt::WindowMinimized) &&
                !(static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized)) {
                FWasMaximized = (static_cast<QWindowStateChangeEvent*>(e)->oldState() | now) & Qt::WindowMaximized;
                // A minimised child is left: brought back, it is activated again.
                if (TForm* main = Application ? Application->GetMainForm() : nullptr;
                    main && qobject_cast<QMdiSubWindow*>(obj))
                    main->ChildDeactivatedWithMe();
            }
        }
        return false;
    }

private:
    bool& FWasMaximized;
};

void ReleaseLinksOf(TComponent* owner)
{
    for (int i = 0; i < owner->GetComponentCount(); ++i) {
        TComponent* c = owner->GetComponent(i);
        if (auto* ctl = dynamic_cast<TControl*>(c))
            ctl->ReleaseLinks();
        ReleaseLinksOf(c);
    }
}

// Arranging windows leaves the focus where it was: a child restored from
// maximised would hand it to the first control of its focus chain.
class TKeepFocus {
public:
    TKeepFocus() : FFocus(QApplication::focusWidget()) {}
    ~TKeepFocus()
    {
        if (FFocus && FFocus->isVisible() && FFocus->isEnabled() && QApplication::focusWidget() != FFocus)
            FFocus->setFocus(Qt::OtherFocusReason);
    }

private:
    QPointer<QWidget> FFocus;
};

// Where a child window opens: at its designed place, moved left and up as far as
// it takes to be whole inside the shown workspace (the top-left corner when it is
// larger: the workspace scrolls to the rest).
QRect InsideWorkspace(const QMdiArea* area, QRect place)
{
    if (!area->isVisible())
        return place;
    const QSize room = area->viewport()->size();
    place.moveLeft(std::max(0, std::min(place.left(), room.width() - place.width())));
    place.moveTop(std::max(0, std::min(place.top(), room.height() - place.height())));
    return place;
}

} // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner, new TFormWindow(this))
{
    new TMinimizeWatcher(Window(), FMaximizedBeforeMinimized);
    FClient = new QWidget;
    Window()->setCentralWidget(FClient);
    WatchClient(FClient);
    FVisible = false;
    FShowHint = true;
    FParentShowHint = false;
    FColor = clBtnFace;
    FLeft = 0;
    FTop = 0;
    FWidth = 640;
    FHeight = 480;
    ApplyBounds();
    TApplication::RegisterForm(this);
}

TForm::~TForm()
{
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    if (main && main != this && main->FLastActiveChild == this)
        main->FLastActiveChild = nullptr;
    TApplication::UnregisterForm(this);
    if (FLoop)
        FLoop->exit(mrCancel);
    // Data sources owned by the form still exist here; the controls leave them now.
    ReleaseLinksOf(this);
    if (FMDIArea) {
        // Child windows go first: their widgets live in this window.
        std::vector<TForm*> children;
        for (QMdiSubWindow* sub : FMDIArea->subWindowList())
            if (TForm* f = FormOfWindow(sub))
                children.push_back(f);
        for (TForm* f : children)
            if (TApplication::FormAlive(f))
                delete f;
    }
    if (FSubWindow)
        delete FSubWindow.data();
}

QMainWindow* TForm::Window() const
{
    return static_cast<QMainWindow*>(FWidget.data());
}

QWidget* TForm::ClientWidget() const
{
    return FClient;
}

QMdiSubWindow* TForm::SubWindow() const
{
    return FSubWindow;
}

QMdiArea* TForm::MDIArea() const
{
    return FMDIArea;
}

QWidget* TForm::FrameWidget() const
{
    if (FSubWindow)
        return FSubWindow;
    return FWidget;
}

TForm* TForm::FormOfWindow(const QWidget* window)
{
    if (!window)
        return nullptr;
    if (auto* sub = qobject_cast<const QMdiSubWindow*>(window))
        window = sub->widget();
    return dynamic_cast<TForm*>(ControlOf(window));
}

void TForm::SetCaption(const String& caption)
{
    if (Window())
        Window()->setWindowTitle(caption);
}

String TForm::GetCaption() const
{
    return Window() ? Window()->windowTitle() : String();
}

void TForm::SetFormStyle(TFormStyle style)
{
    FFormStyle = style;
    if (style == fsMDIForm && !FMDIArea) {
        FMDIArea = new QMdiArea(FClient);
        FMDIArea->setGeometry(AlignedRemainder());
        // A child larger than the workspace, or partly outside it, can be scrolled to.
        FMDIArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        FMDIArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        FMDIArea->show();
        QObject::connect(FMDIArea.data(), &QMdiArea::subWindowActivated, FMDIArea.data(),
                         [this](QMdiSubWindow* sub) { MDIChildActivated(sub); });
    }
    if (style == fsStayOnTop && Window())
        Window()->setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void TForm::MDIChildActivated(QMdiSubWindow* sub)
{
    // Only a change of the active child counts: the main window losing and
    // regaining the focus (a message window) does not activate its child again.
    TForm* f = sub ? FormOfWindow(sub) : nullptr;
    if (!f || f == FLastActiveChild)
        return;
    TForm* prev = FLastActiveChild;
    FLastActiveChild = f;
    if (prev && TApplication::FormAlive(prev))
        prev->Deactivated();
    f->Activated();
}

// The user going to another window (another program, a modal screen of this one)
// leaves the active child too, and coming back activates it again, as switching
// between children does. A message of the program's own does not: the screen that
// raised it is still at work, and its activation would run again behind it.
void TForm::ChildDeactivatedWithMe()
{
    if (!FMDIArea || !FLastActiveChild || (Application && Application->MessageUp()))
        return;
    TForm* child = FLastActiveChild;
    FLastActiveChild = nullptr;
    if (TApplication::FormAlive(child))
        child->Deactivated();
}

void TForm::ChildActivatedAgain()
{
    if (!FMDIArea || FLastActiveChild)
        return;
    QMdiSubWindow* sub = FMDIArea->activeSubWindow();
    if (sub && sub->isVisible() && !sub->isMinimized())
        MDIChildActivated(sub);
}

void TForm::AlignedAreaChanged(const QRect& rect)
{
    if (FMDIArea)
        FMDIArea->setGeometry(rect);
}

void TForm::ApplyBounds()
{
    if (!Window())
        return;
    if (FSubWindow) {
        FSubWindow->setGeometry(FLeft, FTop, FWidth, FHeight);
        return;
    }
    const int menu = FMenu ? Window()->menuBar()->sizeHint().height() : 0;
    Window()->resize(std::max(1, FWidth - kFrameWidth), std::max(1, FHeight - kFrameHeight + menu));
    if (!FSubWindow && Window()->isWindow())
        Window()->move(FLeft, FTop);
}

QSize TForm::ClientGrowth() const
{
    QWidget* frame = FrameWidget();
    if (!FClient || !frame || !frame->isVisible())
        return QSize();
    const int menu = FMenu ? Window()->menuBar()->sizeHint().height() : 0;
    const QSize designed = FSubWindow ? QSize(FWidth, FHeight)
                                      : QSize(FWidth - kFrameWidth, FHeight - kFrameHeight + menu);
    if (!(frame->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) &&
        frame->size() == designed)
        FDesignedClient = FClient->size();
    if (!FDesignedClient.isValid())
        FDesignedClient = QSize(FWidth - kFrameWidth, FHeight - kFrameHeight); // the frame the layer assumes
    return FClient->size() - FDesignedClient;
}

void TForm::SetClientWidth(int width)
{
    SetWidth(width + kFrameWidth);
}

void TForm::SetClientHeight(int height)
{
    SetHeight(height + kFrameHeight);
}

int TForm::GetClientWidth() const
{
    return FClient && Window()->isVisible() ? FClient->width() : FWidth - kFrameWidth;
}

int TForm::GetClientHeight() const
{
    const int menu = FMenu ? Window()->menuBar()->sizeHint().height() : 0;
    return FClient && Window()->isVisible() ? FClient->height() : FHeight - kFrameHeight - menu;
}

void TForm::SetMenu(TMainMenu* menu)
{
    FMenu = menu;
    if (menu)
        menu->AttachTo(this);
    else if (Window())
        Window()->menuBar()->clear();
    ApplyBounds();
}

void TForm::SetVisible(bool visible)
{
    if (visible)
        Show();
    else
        Hide();
}

bool TForm::CanFocus() const
{
    return Window() && Window()->isVisible() && Window()->isEnabled();
}

void TForm::Show()
{
    if (!Window())
        return;
    const bool wasHidden = !FrameWidget()->isVisible();
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    QMdiArea* area = (FFormStyle == fsMDIChild && !FModal && main && main != this) ? main->FMDIArea.data() : nullptr;
    if (area) {
        if (!FSubWindow) {
            FSubWindow = area->addSubWindow(Window());
            FSubWindow->setAttribute(Qt::WA_DeleteOnClose, false);
            // Tab goes round the screen's own controls: a frame in the chain took the
            // focus for a moment on every lap, and a screen reader heard the frame.
            FSubWindow->setFocusPolicy(Qt::ClickFocus);
            new TMinimizeWatcher(FSubWindow, FMaximizedBeforeMinimized);
            FSubWindow->setGeometry(InsideWorkspace(area, QRect(FLeft, FTop, FWidth, FHeight)));
        }
        Window()->show();
        FSubWindow->show();
        RestoreIfMinimized();
        if (!FShownOnce || FWindowState != wsNormal)
            ApplyWindowState();
        if (area->activeSubWindow() != FSubWindow)
            area->setActiveSubWindow(FSubWindow);
        FSubWindow->raise();
    } else {
        if (!FShownOnce)
            PlaceWindow();
        Window()->show();
        RestoreIfMinimized();
        if (!FShownOnce || FWindowState != wsNormal)
            ApplyWindowState();
        Raise(Window());
        Window()->activateWindow();
    }
    FShownOnce = true;
    FVisible = true;
    UpdateTabOrder();
    if (wasHidden) {
        if (FActiveControl && FActiveWidget && FActiveControl->CanFocus())
            FActiveControl->FocusWidget()->setFocus(Qt::OtherFocusReason);
        if (OnShow)
            OnShow(this);
    }
}

// Showing a window the user minimised brings it back as it was before (maximised
// or normal); one that the code asked to be minimised stays so.
void TForm::RestoreIfMinimized()
{
    QWidget* frame = FrameWidget();
    if (FWindowState == wsMinimized || !(frame->windowState() & Qt::WindowMinimized))
        return;
    const bool maximized = (frame->windowState() & Qt::WindowMaximized) || FMaximizedBeforeMinimized;
    frame->showNormal();
    if (maximized)
        frame->showMaximized();
}

QPoint CentreWindow(QWidget* window, const QRect& area, const QWidget* framed)
{
    // The window manager's frame is not known before the first show: the frame of
    // a window already shown stands in for it (the same manager draws both).
    QMargins frame;
    if (framed && framed->isVisible()) {
        const QRect outer = framed->frameGeometry(), inner = framed->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    // Made a native window first, so that the position below is taken as the
    // client area's on every window manager; the frame margins are added for it.
    window->winId();
    const QSize outer = window->size().grownBy(frame);
    const QPoint at(area.left() + (area.width() - outer.width()) / 2,
                    area.top() + (area.height() - outer.height()) / 2);
    window->move(at + QPoint(frame.left(), frame.top()));
    return at;
}

// A window of its own opens where its position says: at its designed place, or
// centred on the main window or on the display, and is told to the window manager
// as belonging to the main window, so that it stays above it.
void TForm::PlaceWindow()
{
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    QWidget* owner = main && main != this ? main->FrameWidget()->window() : nullptr;
    if (owner && !owner->isVisible())
        owner = nullptr;
    if (owner) {
        Window()->winId(); // the native window the transient hint goes on
        if (QWindow* handle = Window()->windowHandle())
            handle->setTransientParent(owner->windowHandle());
    }
    QRect area;
    if (FPosition == poMainFormCenter && owner)
        area = owner->frameGeometry();
    else if (FPosition == poScreenCenter || FPosition == poMainFormCenter)
        if (QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
    if (area.isEmpty())
        return;
    const QPoint at = CentreWindow(Window(), area, owner);
    FLeft = at.x();
    FTop = at.y();
}

int TForm::ShowModal()
{
    if (FModal)
        throw Exception(QStringLiteral("O formulário já está aberto."));
    FModal = true;
    FModalResult = mrNone;
    Window()->setWindowModality(Qt::ApplicationModal);
    try {
        Show();
    } catch (...) {
        FModal = false;
        Window()->setWindowModality(Qt::NonModal);
        throw;
    }
    QEventLoop loop;
    FLoop = &loop;
    if (Application && Application->GetModalHook()) {
        auto hook = Application->GetModalHook();
        QTimer::singleShot(0, Window(), [this, hook] { Application->RunGuarded([&] { hook(this); }); });
    }
    if (Window()->isVisible()) {
        const TUserWait wait;
        loop.exec(QEventLoop::DialogExec);
    }
    if (!TApplication::FormAlive(this))
        return mrCancel;
    FLoop = nullptr;
    FModal = false;
    if (Window()) {
        const bool vis = Window()->isVisible();
        if (vis)
            Window()->hide();
        Window()->setWindowModality(Qt::NonModal);
    }
    const int result = FModalResult;
    if (FReleasePending) {
        FReleasePending = false;
        ScheduleRelease();
    }
    return result;
}

void TForm::SetModalResult(int result)
{
    FModalResult = result;
    if (FModal && result != mrNone)
        Close();
}

void TForm::Close()
{
    if (FClosing)
        return;
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{FClosing = true};
    const bool canClose = CloseQuery();
    if (!canClose) {
        if (FModal)
            FModalResult = mrNone;
        return;
    }
    TCloseAction action = caHide;
    if (OnClose)
        OnClose(this, action);
    if (action == caNone) {
        if (FModal)
            FModalResult = mrNone;
        return;
    }
    if (FModal && FModalResult == mrNone)
        FModalResult = mrCancel;
    const bool isMain = Application && Application->GetMainForm() == this;
    switch (action) {
    case caMinimize: SetWindowState(wsMinimized); break;
    case caFree:
        Hide();
        if (FModal)
            FReleasePending = true; // after ShowModal has returned
        else
            ScheduleRelease();
        break;
    default: Hide(); break;
    }
    if (FLoop)
        FLoop->exit(0);
    if (isMain && action != caMinimize)
        Application->Terminate();
}

bool TForm::CloseQuery()
{
    if (FMDIArea) {
        // Closing the application closes every screen in it: none may lose its work.
        for (QMdiSubWindow* sub : FMDIArea->subWindowList()) {
            TForm* child = FormOfWindow(sub);
            if (!child || !child->FVisible || !child->OnCloseQuery)
                continue;
            FMDIArea->setActiveSubWindow(sub);
            bool childCanClose = true;
            child->OnCloseQuery(child, childCanClose);
            if (!childCanClose)
                return false;
        }
    }
    bool canClose = true;
    if (OnCloseQuery)
        OnCloseQuery(this, canClose);
    return canClose;
}

void TForm::RequestClose()
{
    Close();
}

void TForm::Hide()
{
    if (!Window())
        return;
    const bool was = FrameWidget()->isVisible();
    if (FSubWindow)
        FSubWindow->hide();
    else
        Window()->hide();
    FVisible = false;
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    if (main && main != this && main->FLastActiveChild == this)
        main->FLastActiveChild = nullptr;
    if (FLoop)
        FLoop->exit(0);
    if (FActive)
        Deactivated();
    if (was && OnHide && Application)
        Application->RunGuarded([this] { OnHide(this); });
}

void TForm::ScheduleRelease()
{
    if (Application)
        Application->ReleaseLater(this);
}

void TForm::Release()
{
    if (!FDestroyRun) {
        FDestroyRun = true;
        if (OnDestroy && Application)
            Application->RunGuarded([this] { OnDestroy(this); });
    }
    delete this;
}

void TForm::SetWindowState(int state)
{
    FWindowState = state;
    if (FShownOnce)
        ApplyWindowState();
}

void TForm::ApplyWindowState()
{
    QWidget* fr = FrameWidget();
    if (!fr->isVisible()) {
        // A hidden window keeps the state for when it is shown again.
        Qt::WindowStates st = fr->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
        if (FWindowState == wsMaximized)
            st |= Qt::WindowMaximized;
        else if (FWindowState == wsMinimized)
            st |= Qt::WindowMinimized;
        fr->setWindowState(st);
        return;
    }
    switch (FWindowState) {
    case wsMaximized: fr->showMaximized(); break;
    case wsMinimized: fr->showMinimized(); break;
    default:
        if (fr->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized))
            fr->showNormal();
        break;
    }
}

int TForm::GetWindowState() const
{
    if (!FShownOnce || !FrameWidget())
        return FWindowState;
    const auto st = FrameWidget()->windowState();
    if (st & Qt::WindowMinimized)
        return wsMinimized;
    if (st & Qt::WindowMaximized)
        return wsMaximized;
    return wsNormal;
}

void TForm::Refresh()
{
    if (FrameWidget() && FrameWidget()->isVisible())
        FrameWidget()->repaint();
}

void TForm::BringToFront()
{
    if (FSubWindow && FSubWindow->mdiArea()) {
        FSubWindow->mdiArea()->setActiveSubWindow(FSubWindow);
        FSubWindow->raise();
    } else if (Window()) {
        Raise(Window());
        Window()->activateWindow();
    }
}

void TForm::SetActiveControl(TWinControl* control)
{
    FActiveControl = control;
    FActiveWidget = control ? control->Widget() : nullptr;
    if (control && Window() && Window()->isVisible() && control->CanFocus())
        control->SetFocus();
}

TWinControl* TForm::DefaultFocusControl() const
{
    if (TWinControl* active = GetActiveControl(); active && active->CanFocus())
        return active;
    return FirstInTabOrder(this, [](const TWinControl* c) { return c->CanFocus(); });
}

TWinControl* TForm::GetActiveControl() const
{
    QWidget* fw = QApplication::focusWidget();
    if (!fw || !Window() || !Window()->isAncestorOf(fw))
        fw = Window() ? Window()->focusWidget() : nullptr;
    if (TControl* c = ControlOf(fw); c && c != this && c->GetParentForm() == this)
        return dynamic_cast<TWinControl*>(c);
    return FActiveWidget ? FActiveControl : nullptr;
}

void TForm::DoCreate()
{
    if (OnCreate)
        OnCreate(this);
}

void TForm::Cascade()
{
    if (!FMDIArea)
        return;
    // Each window whole at its designed size, one title bar below and right of
    // the one under it; Qt's own cascade shrinks a child to its size hint, a
    // bare title bar.
    const TKeepFocus keep;
    const QSize room = FMDIArea->viewport()->size();
    int n = 0;
    for (QMdiSubWindow* sub : FMDIArea->subWindowList(QMdiArea::StackingOrder)) {
        const TForm* f = FormOfWindow(sub);
        if (!f || !sub->isVisible() || sub->isMinimized())
            continue;
        if (sub->isMaximized() || sub->isShaded())
            sub->showNormal();
        const QSize size(f->FWidth, f->FHeight);
        const int step = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub) +
                         sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub);
        QPoint at(step * n, step * n);
        // One that fits in the workspace but not at its step starts again at the corner.
        const bool wrapsX = size.width() <= room.width() && at.x() + size.width() > room.width();
        const bool wrapsY = size.height() <= room.height() && at.y() + size.height() > room.height();
        if (n > 0 && (wrapsX || wrapsY)) {
            at = QPoint(0, 0);
            n = 0;
        }
        sub->setGeometry(QRect(at, size));
        ++n;
    }
}

void TForm::Tile()
{
    const TKeepFocus keep;
    if (FMDIArea)
        FMDIArea->tileSubWindows();
}

int TForm::GetMDIChildCount() const
{
    return FMDIArea ? static_cast<int>(FMDIArea->subWindowList().size()) : 0;
}

TForm* TForm::GetMDIChild(int index) const
{
    if (!FMDIArea)
        return nullptr;
    const auto list = FMDIArea->subWindowList();
    return index >= 0 && index < list.size() ? FormOfWindow(list[index]) : nullptr;
}

TForm* TForm::GetActiveMDIChild() const
{
    if (!FMDIArea)
        return nullptr;
    QMdiSubWindow* sub = FMDIArea->activeSubWindow();
    if (!sub)
        sub = FMDIArea->currentSubWindow();
    return sub && sub->isVisible() ? FormOfWindow(sub) : nullptr;
}

void TForm::Activated()
{
    if (FActive)
        return;
    FActive = true;
    if (OnActivate && Application)
        Application->RunGuarded([this] { OnActivate(this); });
}

void TForm::Deactivated()
{
    if (!FActive)
        return;
    FActive = false;
    if (OnDeactivate && Application)
        Application->RunGuarded([this] { OnDeactivate(this); });
}

void TForm::SetDefaultButton(TButton* button, bool isDefault)
{
    if (isDefault)
        FDefaultButton = button;
    else if (FDefaultButton == button)
        FDefaultButton = nullptr;
}

void TForm::SetCancelButton(TButton* button, bool isCancel)
{
    if (isCancel)
        FCancelButton = button;
    else if (FCancelButton == button)
        FCancelButton = nullptr;
}
