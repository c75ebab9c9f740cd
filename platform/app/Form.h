#pragma once
// Forms: top-level windows, the MDI main window and its child windows, modal
// windows. A form's Left/Top/Width/Height are its outer frame; the client area is
// that minus the frame (8 px wide, 27 px high; a menu bar takes its own height).
#include "platform/controls/Controls.h"

class QMainWindow;
class QMdiArea;
class QMdiSubWindow;
class QEventLoop;
class TMainMenu;
class TButton;

enum TFormStyle { fsNormal, fsMDIForm, fsMDIChild, fsStayOnTop };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TWindowState { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };
enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };

// Modal results (ShowModal's answer, TButton::SetModalResult, MessageBox).
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// Layer internal: moves a window not shown yet so that, framed, it is centred on
// area; framed is a window already shown whose frame stands in for its own.
// Returns where the frame's top-left goes.
QPoint CentreWindow(QWidget* window, const QRect& area, const QWidget* framed);

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    void SetCaption(const String& caption);
    String GetCaption() const;
    void SetFormStyle(TFormStyle style);
    TFormStyle GetFormStyle() const { return FFormStyle; }
    void SetPosition(TPosition position) { FPosition = position; }
    void SetClientWidth(int width);
    void SetClientHeight(int height);
    int GetClientWidth() const;
    int GetClientHeight() const;
    void SetMenu(TMainMenu* menu);
    TMainMenu* GetMenu() const { return FMenu; }
    // Keys reach the form's OnKeyDown/OnKeyPress before the focused control's.
    void SetKeyPreview(bool preview) { FKeyPreview = preview; }
    bool GetKeyPreview() const { return FKeyPreview; }

    // Non-blocking display. An MDI child goes into the main form's MDI area; a form
    // already shown is brought forward and activated.
    void Show();
    // Own event loop until the form closes (application-modal); returns the modal result.
    int ShowModal();
    bool GetModal() const { return FModal; }
    void SetModalResult(int result); // non-zero closes a modal form
    int GetModalResult() const { return FModalResult; }
    // Runs OnCloseQuery and OnClose. caFree destroys the form later, on the event
    // loop (after ShowModal has returned for a modal form); caHide hides it;
    // caMinimize minimises; caNone cancels. Closing the main form ends Run().
    void Close();
    // Whether the form may close now: OnCloseQuery, and for the main window of an
    // MDI application first that of every open child, each brought to the front
    // before it asks; the first refusal ends the round.
    bool CloseQuery();
    // Hides without running OnClose.
    void Hide();
    // Destroys the form now, after running OnDestroy.
    void Release();

    void SetWindowState(int state); // 0 normal, 1 minimised, 2 maximised
    int GetWindowState() const;
    void Refresh(); // repaint now
    void BringToFront();

    // The control focused inside the form (or to be focused when it is shown).
    void SetActiveControl(TWinControl* control);
    TWinControl* GetActiveControl() const;
    // Where the focus goes when the control that had it is gone or disabled: the
    // active control while it can take the focus, else the first control in tab
    // order that can.
    virtual TWinControl* DefaultFocusControl() const;
    // Runs OnCreate (the form factory calls it once the constructor is done).
    void DoCreate();

    // MDI main form.
    int GetMDIChildCount() const;
    TForm* GetMDIChild(int index) const;
    TForm* GetActiveMDIChild() const;
    // Arranges the child windows: overlapping, each whole at its designed size
    // (Cascade), or side by side filling the workspace (Tile). The focus stays.
    void Cascade();
    void Tile();

    TNotifyEvent OnCreate, OnActivate, OnDeactivate, OnShow, OnHide, OnDestroy, OnResize;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    // Layer internals.
    QWidget* ClientWidget() const override;
    QMainWindow* Window() const;
    QMdiSubWindow* SubWindow() const;
    QMdiArea* MDIArea() const;
    // The widget that is the form's frame on the screen (sub-window or main window).
    QWidget* FrameWidget() const;
    static TForm* FormOfWindow(const QWidget* window);
    void Activated();   // became the active window
    void Deactivated(); // lost it
    // The main window deactivated or activated again: so is its active child.
    void ChildDeactivatedWithMe();
    void ChildActivatedAgain();
    void RequestClose(); // a close from the window frame (title bar, Ctrl+F4)
    void SetDefaultButton(TButton* button, bool isDefault);
    void SetCancelButton(TButton* button, bool isCancel);
    TButton* GetDefaultButton() const { return FDefaultButton; }
    TButton* GetCancelButton() const { return FCancelButton; }
    bool CanFocus() const override;
    void SetVisible(bool visible) override;
    QSize ClientGrowth() const override;

protected:
    void ApplyBounds() override;
    void AlignedAreaChanged(const QRect& rect) override;

private:
    void EnsureShown();
    void PlaceWindow();
    void RestoreIfMinimized();
    void ApplyWindowState();
    void FinishModal();
    void ScheduleRelease();
    void MDIChildActivated(QMdiSubWindow* sub);

    TFormStyle FFormStyle = fsNormal;
    TPosition FPosition = poDesigned;
    TMainMenu* FMenu = nullptr;
    QPointer<QMdiSubWindow> FSubWindow;
    QPointer<QMdiArea> FMDIArea;
    QWidget* FClient = nullptr;
    TWinControl* FActiveControl = nullptr;
    QPointer<QWidget> FActiveWidget;   // tells whether FActiveControl still exists
    TForm* FLastActiveChild = nullptr; // MDI main form: the child last activated
    TButton* FDefaultButton = nullptr;
    TButton* FCancelButton = nullptr;
    bool FKeyPreview = false;
    bool FModal = false;
    bool FClosing = false;
    bool FReleasePending = false;
    bool FDestroyRun = false;
    bool FActive = false;
    bool FShownOnce = false;
    int FModalResult = mrNone;
    int FWindowState = wsNormal;
    // The client area's size while the window had its designed size (the real
    // frame of the window manager or of the child window decides it).
    mutable QSize FDesignedClient;
    bool FMaximizedBeforeMinimized = false;
    QEventLoop* FLoop = nullptr; // the running modal loop
};
