#pragma once
// Visual controls: TControl owns its Qt widget; TWinControl can hold child
// controls, keeps their tab order and takes part in focus and exit handling.
// Geometry is in pixels at 96 dpi, relative to the parent's client area.
#include "platform/core/Component.h"
#include "platform/core/Graphics.h"
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <initializer_list>
#include <vector>

class QWidget;
class QKeyEvent;
class TWinControl;
class TForm;

// Modifier keys held with a key or a click.
enum TShiftStateFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };

class TShiftState {
public:
    constexpr TShiftState() = default;
    constexpr TShiftState(TShiftStateFlag flag) : FBits(flag) {}
    constexpr TShiftState(std::initializer_list<TShiftStateFlag> flags)
    {
        for (auto f : flags)
            FBits |= f;
    }
    constexpr bool Contains(TShiftStateFlag flag) const { return (FBits & flag) != 0; }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TShiftState& operator<<(TShiftStateFlag flag)
    {
        FBits |= flag;
        return *this;
    }
    constexpr TShiftState& operator>>(TShiftStateFlag flag)
    {
        FBits &= ~static_cast<unsigned>(flag);
        return *this;
    }
    constexpr bool operator==(const TShiftState& o) const { return FBits == o.FBits; }
    constexpr unsigned Bits() const { return FBits; }

private:
    unsigned FBits = 0;
};

// Virtual-key codes handed to OnKeyDown.
enum : Word {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_SHIFT = 16,
    VK_CONTROL = 17,
    VK_MENU = 18,
    VK_ESCAPE = 27,
    VK_SPACE = 32,
    VK_PRIOR = 33,
    VK_NEXT = 34,
    VK_END = 35,
    VK_HOME = 36,
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_INSERT = 45,
    VK_DELETE = 46,
    VK_F1 = 112,
    VK_F2,
    VK_F3,
    VK_F4,
    VK_F5,
    VK_F6,
    VK_F7,
    VK_F8,
    VK_F9,
    VK_F10,
    VK_F11,
    VK_F12
};

using TKeyEvent = std::function<void(TObject* Sender, Word& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, Char& Key)>;

// How a control follows its parent's client area when the parent resizes.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The edges of an unaligned control that keep their distance to the same edge of
// the parent's client area as the parent grows or shrinks from its designed size.
// Left and right together stretch the control; right alone moves it.
enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;

class TControl : public TComponent {
public:
    ~TControl() override;

    // Layer and host internals: the control's own (outermost) widget.
    QWidget* Widget() const { return FWidget; }
    // The control that owns a widget (walking up its parents); nullptr when none.
    static TControl* ControlOf(const QWidget* widget);

    virtual void SetParent(TWinControl* parent);
    TWinControl* GetParent() const { return FParent; }
    // The form this control lies on (nullptr when it has no parent chain to a form).
    TForm* GetParentForm() const;

    virtual void SetBounds(int left, int top, int width, int height);
    void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
    void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
    void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
    void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
    int GetLeft() const { return FLeft; }
    int GetTop() const { return FTop; }
    virtual int GetWidth() const { return FWidth; }
    virtual int GetHeight() const { return FHeight; }
    void SetAlign(TAlign align);
    TAlign GetAlign() const { return FAlign; }
    void SetAnchors(TAnchors anchors);
    TAnchors GetAnchors() const { return FAnchors; }

    virtual void SetEnabled(bool enabled);
    bool GetEnabled() const { return FEnabled; }
    virtual void SetVisible(bool visible);
    bool GetVisible() const { return FVisible; }
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible and enabled, and so are all its parents.
    bool IsShowing() const;

    // Hints show only when the effective ShowHint is on: the control's own
    // setting, or its parent's while ParentShowHint is on (the default).
    void SetHint(const String& hint);
    const String& GetHint() const { return FHint; }
    void SetShowHint(bool show);
    bool GetShowHint() const;
    void SetParentShowHint(bool parent);
    bool GetParentShowHint() const { return FParentShowHint; }

    // What a screen reader says of the control: its name (empty: what Qt derives,
    // a label tied to it by FocusControl or its caption) and a description (the
    // command's key, that a field is required).
    void SetAccessibleName(const String& name);
    String GetAccessibleName() const;
    void SetAccessibleDescription(const String& description);
    String GetAccessibleDescription() const;

    // A control without a font of its own uses its parent's (ParentFont).
    void SetFont(const TFont& font);
    TFont GetFont() const;
    void SetParentFont(bool parent);
    bool GetParentFont() const { return FParentFont; }
    void SetColor(TColor color);
    TColor GetColor() const { return FColor; }

    // Focus. SetFocus runs the exit of the control that has the focus first (its
    // unstored edit is stored, then its OnExit); when that raises, the message is
    // shown and the focus stays where the exit handler put it. From inside an exit
    // handler SetFocus only moves the focus.
    virtual bool CanFocus() const;
    void SetFocus();
    bool Focused() const;

    // Events. Exceptions escaping them are shown to the user once (EAbort silently).
    TNotifyEvent OnClick, OnDblClick, OnEnter, OnExit, OnChange;
    TKeyEvent OnKeyDown, OnKeyUp;
    TKeyPressEvent OnKeyPress;

    // Layer internals.
    virtual QWidget* FocusWidget() const { return FWidget; }
    virtual void DoEnter();
    // Leaving the control: store what it holds (data edits), then OnExit. Raises.
    virtual void DoExit();
    // Clicks the control as the user would (buttons) or runs OnClick.
    virtual void Click();
    // Detach from data sources before the owner tears down (see TForm).
    virtual void ReleaseLinks() {}
    // Key handling from the application's event filter: returns true when the
    // event is consumed.
    virtual bool HandleKey(QKeyEvent* event);
    void ApplyShowHint();
    void ParentFontChanged();
    // The widget's font changed (its own, its parent's or the application's): a
    // control whose caption sets its size lays itself out again.
    virtual void FontChanged()
    {
        if (CaptionWidth() > 0)
            ApplyBounds();
    }

protected:
    TControl(TComponent* AOwner, QWidget* widget);
    // Applies the stored geometry to the widget (forms translate the outer frame).
    virtual void ApplyBounds();
    // The width the control's caption needs to show whole (0: no caption). The
    // widget is never narrower, whatever the designed width; the design values
    // (GetWidth) stay as set.
    virtual int CaptionWidth() const { return 0; }
    virtual void ApplyColor();
    virtual void ApplyFont();
    // Runs when the control's character is delivered; false drops it. Data edits
    // override to insert accepted pasted characters themselves.
    bool FilterChar(Char& ch);
    // Key handling in two steps: OnKeyDown (false when it vetoed the key), then
    // the character through OnKeyPress (true when the event is consumed).
    bool RunKeyDown(QKeyEvent* event);
    bool FinishKey(QKeyEvent* event, bool vetoed);

    QPointer<QWidget> FWidget;
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TAlign FAlign = alNone;
    TAnchors FAnchors = akLeft | akTop;
    bool FEnabled = true;
    bool FVisible = true;
    String FHint;
    bool FShowHint = false;
    bool FParentShowHint = true;
    TFont FFont;
    bool FParentFont = true;
    TColor FColor = clDefault;

    friend class TWinControl;
};

class TWinControl : public TControl {
public:
    ~TWinControl() override;

    // The widget children are placed in (the control's client area).
    virtual QWidget* ClientWidget() const { return FWidget; }

    int GetControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* GetControl(int index) const { return FControls.at(static_cast<size_t>(index)); }

    // Order among the siblings that can take the focus; the focus chain of the
    // whole form is rebuilt from it.
    void SetTabOrder(int order);
    int GetTabOrder() const;
    void SetTabStop(bool tabStop);
    bool GetTabStop() const { return FTabStop; }

    bool CanFocus() const override;
    void SetParent(TWinControl* parent) override;

    // Layer internals.
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void Realign(); // lays out aligned children in the client area
    void ChildGeometryChanged(TControl*) { Realign(); }
    // Tab-ordered children that are windowed controls.
    const std::vector<TWinControl*>& TabList() const { return FTabList; }
    // Rebuilds the Qt focus chain of the form this control lies on.
    void UpdateTabOrder();
    // The area left for unaligned content after aligned children took theirs.
    QRect AlignedRemainder() const;
    // How much the client area is larger (or smaller) now than at the designed
    // size; anchored children follow it.
    virtual QSize ClientGrowth() const;

protected:
    TWinControl(TComponent* AOwner, QWidget* widget);
    virtual void AlignedAreaChanged(const QRect&) {}
    void ApplyTabStop();
    // Marks a widget as this control's client area (its resizes realign children).
    void WatchClient(QWidget* client);

    std::vector<TControl*> FControls;
    std::vector<TWinControl*> FTabList;
    bool FTabStop = true;
    // What a tab stop means for this control's widget when it is a tab stop.
    int FFocusPolicyOn = 0; // Qt::FocusPolicy; 0 = StrongFocus chosen at construction
    bool FRealigning = false;
    int FWantedTabOrder = -1;
};

// The first control under parent, in tab order and depth first, that take accepts.
TWinControl* FirstInTabOrder(const TWinControl* parent, const std::function<bool(const TWinControl*)>& take);

// Layer internals: key codes and characters of Qt key events.
Word VirtualKeyOf(const QKeyEvent* event);
Char CharOf(const QKeyEvent* event);
TShiftState ShiftOf(const QKeyEvent* event);
