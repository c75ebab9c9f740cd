/*
 * Wraps Qt widgets in controls with bounds, alignment, anchors, inherited fonts and event
 * handlers. A control's address is kept as a property on its widget, so one shared event filter
 * can turn Qt focus, mouse, resize and font events into calls on the control. SetParent joins the
 * control tree to the widget tree; after that, size changes lead to ApplyBounds for anchored
 * controls or to the parent's Realign for aligned ones. Keys are translated to virtual key codes
 * and characters, shown to the form and then the control, and either passed on, replaced or
 * swallowed.
 */
#include "platform/controls/Controls.h"
#include "platform/app/Application.h"
#include "platform/app/Form.h"
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>

namespace {

const char* const kControlProp = "qvrControl";
const char* const kClientProp = "qvrClientOf";

// Both properties hold the address of a TControl as an integer. Writers must store exactly a
// TControl pointer, because the cast back here checks nothing. A widget without the property gives
// an invalid QVariant and so nullptr.
TControl* PropControl(const QObject* o, const char* prop)
{
    const QVariant v = o->property(prop);
    return v.isValid() ? reinterpret_cast<TControl*>(v.value<quintptr>()) : nullptr;
}

// Watches the widgets of every control: focus arriving (OnEnter), clicks and
// double clicks, hints, and resizes of client areas (aligned children).
class TControlFilter : public QObject {
public:
    // Returns false in every case, so the widget still handles the event itself after the
    // control's handlers have run.
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        switch (ev->type()) {
        case QEvent::FocusIn: {
            const auto reason = static_cast<QFocusEvent*>(ev)->reason();
            // When the window is activated again or a popup closes, focus comes back to a widget
            // that had it before. That does not count as entering the control, so OnEnter stays
            // quiet.
            if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
                break;
            if (TControl* c = PropControl(obj, kControlProp); c && Application)
                Application->RunGuarded([c] { c->DoEnter(); });
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(ev);
            auto* w = static_cast<QWidget*>(obj);
            // A click needs the left button and a release inside the widget, so dragging off
            // before letting go cancels it. Widgets derived from QAbstractButton are passed over
            // here.
            if (me->button() != Qt::LeftButton || qobject_cast<QAbstractButton*>(w) ||
                !w->rect().contains(me->position().toPoint()))
                break;
            if (TControl* c = PropControl(obj, kControlProp); c && c->OnClick && Application)
                Application->RunGuarded([c] { c->OnClick(c); });
            break;
        }
        case QEvent::MouseButtonDblClick:
            if (TControl* c = PropControl(obj, kControlProp); c && c->OnDblClick && Application)
                Application->RunGuarded([c] { c->OnDblClick(c); });
            break;
        case QEvent::Resize:
            // The property sits on the client widget, whose control is the parent of the aligned
            // children. The dynamic_cast also copes with a missing property, since casting nullptr
            // yields nullptr.
            if (auto* wc = dynamic_cast<TWinControl*>(PropControl(obj, kClientProp)))
                wc->Realign();
            break;
        case QEvent::FontChange:
            if (TControl* c = PropControl(obj, kControlProp); c && c->Widget() == obj)
                c->FontChanged();
            break;
        default: break;
        }
        return false;
    }
};

TControlFilter* Filter()
{
    // Created on first use and never deleted, so a control destroyed late in the program can still
    // hand it to removeEventFilter.
    static TControlFilter* filter = new TControlFilter;
    return filter;
}

} // namespace

// ---- keys ---------------------------------------------------------------

Word VirtualKeyOf(const QKeyEvent* e)
{
    // The results are Windows virtual key codes, which name a key rather than a character. The
    // keypad flag separates keys that share a Qt code: 5 in the main row gives 48 + 5 = 53, on the
    // keypad 96 + 5 = 101.
    const int k = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return static_cast<Word>((keypad ? 96 : 48) + (k - Qt::Key_0));
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return static_cast<Word>(65 + (k - Qt::Key_A));
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return static_cast<Word>(112 + (k - Qt::Key_F1));
    switch (k) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Print: return 44;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    // Off the keypad the asterisk is taken as shifted 8, hence the code of the digit 8. This is
    // why 56 does not appear among the shifted digits below.
    case Qt::Key_Asterisk: return keypad ? 106 : 56;
    case Qt::Key_Plus: return keypad ? 107 : 187;
    case Qt::Key_Minus: return keypad ? 109 : 189;
    case Qt::Key_Period: return keypad ? 110 : 190;
    case Qt::Key_Slash: return keypad ? 111 : 191;
    // Qt reports the character a key yields with Shift, so both characters of one key are mapped
    // to the same code. A handler then sees the same key whether or not Shift is down.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
    case Qt::Key_Ccedilla: return 186;
    case Qt::Key_Equal: return 187;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 188;
    case Qt::Key_Underscore: return 189;
    case Qt::Key_Greater: return 190;
    case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    // Shifted digits of the usual layouts: the digit key.
    case Qt::Key_ParenRight: return 48;
    case Qt::Key_Exclam: return 49;
    case Qt::Key_At: return 50;
    case Qt::Key_NumberSign: return 51;
    case Qt::Key_Dollar: return 52;
    case Qt::Key_Percent: return 53;
    case Qt::Key_AsciiCircum: return 54;
    case Qt::Key_Ampersand: return 55;
    case Qt::Key_ParenLeft: return 57;
    // Zero means no known code; RunKeyDown then skips the OnKeyDown handlers and lets the key
    // through.
    default: return 0;
    }
}

// Gives the character OnKeyPress is to judge, or 0 when the key has none. Ctrl together with Alt
// is let through, because AltGr can arrive as that pair and types ordinary characters on many
// layouts.
Char CharOf(const QKeyEvent* e)
{
    const auto mods = e->modifiers();
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier))
        return 0; // Ctrl+key is a key, not a character
    const int k = e->key();
    // Qt may supply text for these keys, so they are ruled out before the text is read. With 0 as
    // the result, FinishKey leaves them to the OnKeyDown verdict.
    if (k == Qt::Key_Tab || k == Qt::Key_Backtab || k == Qt::Key_Delete)
        return 0;
    if (k == Qt::Key_Backspace)
        return 8;
    if (k == Qt::Key_Return || k == Qt::Key_Enter)
        return 13;
    if (k == Qt::Key_Escape)
        return 27;
    const QString t = e->text();
    if (t.isEmpty())
        return 0;
    const char16_t c = t[0].unicode();
    if (c < 32 || c == 0x7f)
        return 0;
    return c;
}

TShiftState ShiftOf(const QKeyEvent* e)
{
    TShiftState s;
    if (e->modifiers() & Qt::ShiftModifier)
        s << ssShift;
    if (e->modifiers() & Qt::AltModifier)
        s << ssAlt;
    if (e->modifiers() & Qt::ControlModifier)
        s << ssCtrl;
    return s;
}

// ---- TControl -----------------------------------------------------------

TControl::TControl(TComponent* AOwner, QWidget* widget) : TComponent(AOwner), FWidget(widget)
{
    widget->setProperty(kControlProp, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(this)));
    widget->installEventFilter(Filter());
    // Hidden until SetParent gives it a place: a widget shown without a parent would be a window
    // of its own.
    widget->hide();
}

// The control leaves its parent's lists first, so no later Realign or tab order pass meets it. The
// property and the filter go before the widget is deleted, because events sent during that
// deletion would otherwise reach a control already half destroyed. FWidget may be null by now.
TControl::~TControl()
{
    if (FParent)
        FParent->RemoveControl(this);
    FParent = nullptr;
    if (FWidget) {
        FWidget->setProperty(kControlProp, QVariant());
        FWidget->removeEventFilter(Filter());
        delete FWidget.data();
    }
}

TControl* TControl::ControlOf(const QWidget* widget)
{
    // Climbs from an inner widget to the nearest one that carries a control. The property is read
    // before the window test, so a window that is itself a control is still found.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (TControl* c = PropControl(w, kControlProp))
            return c;
        if (w->isWindow())
            break; // a dialog of its own (a message window) belongs to no control
    }
    return nullptr;
}

void TControl::SetParent(TWinControl* parent)
{
    // Besides saving work, this keeps the control from being entered twice in the parent's lists.
    if (FParent == parent)
        return;
    if (FParent)
        FParent->RemoveControl(this);
    // FParent has to be set before InsertControl, which may call SetTabOrder, and that needs the
    // parent's tab list.
    FParent = parent;
    if (!FWidget)
        return;
    if (parent) {
        parent->InsertControl(this);
        FWidget->setParent(parent->ClientWidget());
        ApplyBounds();
        // QWidget::setParent hides the widget, so visibility must be restored after it.
        FWidget->setVisible(FVisible);
        if (FAlign != alNone)
            parent->Realign();
        parent->ChildGeometryChanged(this);
        parent->UpdateTabOrder();
    } else {
        FWidget->hide();
        FWidget->setParent(nullptr);
    }
}

TForm* TControl::GetParentForm() const
{
    // The search starts with the control itself, so a form returns itself. Callers test for form
    // != this to avoid treating a form as its own parent form.
    const TControl* c = this;
    while (c) {
        if (auto* f = dynamic_cast<const TForm*>(c))
            return const_cast<TForm*>(f);
        c = c->FParent;
    }
    return nullptr;
}

void TControl::SetAccessibleName(const String& name)
{
    if (QWidget* w = FocusWidget())
        w->setAccessibleName(name);
}

String TControl::GetAccessibleName() const
{
    QWidget* w = FocusWidget();
    return w ? w->accessibleName() : String();
}

void TControl::SetAccessibleDescription(const String& description)
{
    if (QWidget* w = FocusWidget())
        w->setAccessibleDescription(description);
}

String TControl::GetAccessibleDescription() const
{
    QWidget* w = FocusWidget();
    return w ? w->accessibleDescription() : String();
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    // The requested bounds are stored as given, apart from negative sizes, which become 0. For an
    // aligned control with a parent ApplyBounds does nothing, and the Realign below works out the
    // real place from the stored width or height.
    FLeft = left;
    FTop = top;
    FWidth = std::max(0, width);
    FHeight = std::max(0, height);
    ApplyBounds();
    if (FParent) {
        if (FAlign != alNone)
            FParent->Realign();
        FParent->ChildGeometryChanged(this);
    }
}

void TControl::ApplyBounds()
{
    if (!FWidget || (FAlign != alNone && FParent))
        return;
    // The widget may be wider than FWidth when the caption needs it; the stored width is left
    // alone.
    QRect r(FLeft, FTop, std::max(FWidth, CaptionWidth()), FHeight);
    // Anchors shift the result by how much the parent has grown beyond its stored size. With a
    // parent grown by 60, a control at left 10 and width 80 gets width 140 if anchored left and
    // right, or left 70 if anchored right alone. The stored bounds stay unchanged, so repeated
    // calls do not add the growth up.
    if (FParent && (FAnchors & (akRight | akBottom))) {
        const QSize grown = FParent->ClientGrowth();
        if (FAnchors & akRight) {
            if (FAnchors & akLeft)
                r.setWidth(std::max(0, r.width() + grown.width()));
            else
                r.moveLeft(r.left() + grown.width());
        }
        if (FAnchors & akBottom) {
            if (FAnchors & akTop)
                r.setHeight(std::max(0, r.height() + grown.height()));
            else
                r.moveTop(r.top() + grown.height());
        }
    }
    FWidget->setGeometry(r);
}

void TControl::SetAnchors(TAnchors anchors)
{
    FAnchors = anchors;
    ApplyBounds();
}

void TControl::SetAlign(TAlign align)
{
    if (FAlign == align)
        return;
    FAlign = align;
    // Takes effect when the new alignment is alNone: the control is placed from the bounds Realign
    // last wrote into its fields. The parent's Realign then shares out the space again.
    ApplyBounds();
    if (FParent)
        FParent->Realign();
}

void TControl::SetEnabled(bool enabled)
{
    FEnabled = enabled;
    // Qt walks the children even when nothing changes; the widget already set so
    // gains nothing from a second set.
    if (FWidget && FWidget->testAttribute(Qt::WA_ForceDisabled) == enabled)
        FWidget->setEnabled(enabled);
}

void TControl::SetVisible(bool visible)
{
    FVisible = visible;
    // Without a parent the wish is only remembered, and SetParent applies it later.
    if (FWidget && FParent)
        FWidget->setVisible(visible);
    if (FParent) {
        if (FAlign != alNone)
            FParent->Realign();
        FParent->ChildGeometryChanged(this);
    }
}

bool TControl::IsShowing() const
{
    // Asks Qt for the real state, which also depends on the ancestors; FVisible and FEnabled hold
    // just what was asked of this control.
    return FWidget && FWidget->isVisible() && FWidget->isEnabled();
}

void TControl::SetHint(const String& hint)
{
    FHint = hint;
    if (FWidget)
        FWidget->setToolTip(hint);
}

void TControl::SetShowHint(bool show)
{
    FShowHint = show;
    // Setting a value of its own ends the inheritance; GetShowHint otherwise asks up the parent
    // chain. SetFont and GetFont follow the same pattern.
    FParentShowHint = false;
}

bool TControl::GetShowHint() const
{
    if (FParentShowHint && FParent)
        return FParent->GetShowHint();
    return FShowHint;
}

void TControl::SetParentShowHint(bool parent)
{
    FParentShowHint = parent;
}

void TControl::ApplyShowHint()
{
    // Hints are decided when Qt asks for one (see the application's notify).
}

void TControl::SetFont(const TFont& font)
{
    FFont = font;
    FParentFont = false;
    ApplyFont();
}

TFont TControl::GetFont() const
{
    if (FParentFont && FParent)
        return FParent->GetFont();
    return FFont;
}

void TControl::SetParentFont(bool parent)
{
    FParentFont = parent;
    ApplyFont();
}

void TControl::ParentFontChanged()
{
    // Qt propagates fonts and palettes to children that have none of their own.
}

void TControl::SetColor(TColor color)
{
    FColor = color;
    ApplyColor();
}

void TControl::ApplyFont()
{
    if (!FWidget)
        return;
    // A default QFont has no attributes marked as set, so Qt fills them in from the parent widget
    // again.
    FWidget->setFont(FParentFont ? QFont() : FFont.ToQFont());
    ApplyColor(); // the palette carries the font colour too
}

void TControl::ApplyColor()
{
    if (!FWidget)
        return;
    QPalette pal;
    // With an empty resolve mask, just the colours set below count as the widget's own and the
    // rest are inherited. Since the palette is built afresh, a colour given up earlier does not
    // linger.
    pal.setResolveMask(0);
    if (!FParentFont) {
        // The font's colour while enabled; disabled, the control keeps the
        // application's readable grey, so that it still looks disabled.
        const QColor fc = ColorToQColor(FFont.Color);
        for (auto group : {QPalette::Active, QPalette::Inactive})
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                pal.setColor(group, role, fc);
    }
    const bool own = FColor != clDefault && FColor != clNone;
    if (own) {
        const QColor bg = ColorToQColor(FColor);
        // Only the role the widget paints its background with: children keep theirs.
        pal.setColor(QPalette::Active, FWidget->backgroundRole(), bg);
        pal.setColor(QPalette::Inactive, FWidget->backgroundRole(), bg);
        pal.setColor(QPalette::Disabled, FWidget->backgroundRole(), bg);
    }
    FWidget->setPalette(pal);
    // Qt fills the background by itself only on request. Assigning own also switches the filling
    // off again when the colour returns to clDefault or clNone.
    if (FWidget->backgroundRole() == QPalette::Window)
        FWidget->setAutoFillBackground(own);
}

bool TControl::CanFocus() const
{
    return false;
}

void TControl::SetFocus()
{
    QWidget* target = FocusWidget();
    if (!target)
        return;
    TForm* form = GetParentForm();
    // A control that cannot take focus changes nothing, except that a window control on a form not
    // yet visible is noted as the form's active control.
    if (!CanFocus()) {
        // Not showing yet: the form focuses it when it is shown.
        if (form && form != this && !form->Window()->isVisible())
            if (auto* wc = dynamic_cast<TWinControl*>(this))
                form->SetActiveControl(wc);
        return;
    }
    // The control losing focus runs its exit first, and a false result leaves the focus where it
    // is. This applies within one window and not when the old control is a form. ControlOf returns
    // nullptr for a null widget, so fw is valid once old is.
    if (Application && !Application->InExit() && !Application->MessageUp()) {
        QWidget* fw = QApplication::focusWidget();
        TControl* old = ControlOf(fw);
        if (old && old != this && fw->window() == target->window() && !dynamic_cast<TForm*>(old))
            if (!Application->RunExit(old, true))
                return;
    }
    if (form) {
        // The MDI child and then the top-level window are activated before the focus is set,
        // because a widget gets keyboard focus only in an active window.
        if (QMdiSubWindow* sub = form->SubWindow(); sub && sub->mdiArea() && sub->mdiArea()->activeSubWindow() != sub)
            sub->mdiArea()->setActiveSubWindow(sub);
        if (!target->window()->isActiveWindow())
            target->window()->activateWindow();
    }
    // Must come before setFocus, which can deliver the focus events before it returns.
    if (Application)
        Application->NoteCodeFocus(target);
    target->setFocus(Qt::OtherFocusReason);
}

bool TControl::Focused() const
{
    QWidget* fw = QApplication::focusWidget();
    // Goes through ControlOf, so focus on an inner widget of a composite control counts as well.
    return fw && ControlOf(fw) == this;
}

void TControl::DoEnter()
{
    if (OnEnter)
        OnEnter(this);
}

void TControl::DoExit()
{
    if (OnExit)
        OnExit(this);
}

void TControl::Click()
{
    if (OnClick)
        OnClick(this);
}

// The form looks first if it has key preview, then the control. Handlers get the character by
// reference: setting it to 0 swallows it and the control's own handler is skipped, while another
// value replaces it. Returns false when swallowed.
bool TControl::FilterChar(Char& ch)
{
    TForm* form = GetParentForm();
    if (form && form != this && form->GetKeyPreview() && form->OnKeyPress)
        form->OnKeyPress(form, ch);
    if (ch != 0 && OnKeyPress)
        OnKeyPress(this, ch);
    return ch != 0;
}

// Returns true when the key may go on. A handler vetoes it by setting key to 0; a veto by the form
// also keeps the control's handler from running.
bool TControl::RunKeyDown(QKeyEvent* e)
{
    const Word vk = VirtualKeyOf(e);
    if (vk == 0)
        return true;
    Word key = vk;
    const TShiftState shift = ShiftOf(e);
    TForm* form = GetParentForm();
    if (form && form != this && form->GetKeyPreview() && form->OnKeyDown)
        form->OnKeyDown(form, key, shift);
    if (key != 0 && OnKeyDown)
        OnKeyDown(this, key, shift);
    return key != 0;
}

// Returns true when the widget must not process the original event. For keys without a character,
// such as arrows, the OnKeyDown veto decides.
bool TControl::FinishKey(QKeyEvent* e, bool vetoed)
{
    const Char ch = CharOf(e);
    if (ch == 0)
        return vetoed;
    // A key that produces a character is judged by OnKeyPress alone.
    Char c = ch;
    if (!FilterChar(c))
        return true;
    if (c != ch) {
        // A changed character is sent as a new event: if a handler turns "a" into "A", the widget
        // receives key 0 with the text "A". Codes 8, 13 and 27 need their real key, since widgets
        // act on the key for those and not on the text.
        QKeyEvent replaced(e->type(),
                           c == 8    ? Qt::Key_Backspace
                           : c == 13 ? Qt::Key_Return
                           : c == 27 ? Qt::Key_Escape
                                     : 0,
                           e->modifiers(), QString(QChar(c)), e->isAutoRepeat());
        // An inner widget of this control that has the focus gets the replacement; otherwise it
        // goes to the control's focus widget.
        QWidget* to = QApplication::focusWidget();
        if (!to || ControlOf(to) != this)
            to = FocusWidget();
        if (to && Application)
            Application->DeliverRaw(to, &replaced);
        // The original is used up even though the character was accepted, or both would be typed.
        return true;
    }
    return false;
}

bool TControl::HandleKey(QKeyEvent* e)
{
    // The order matters: OnKeyDown runs before OnKeyPress. A veto in OnKeyDown does not stop a key
    // that yields a character.
    const bool passed = RunKeyDown(e);
    return FinishKey(e, !passed);
}

// ---- TWinControl --------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner, QWidget* widget) : TControl(AOwner, widget)
{
    WatchClient(widget);
}

TWinControl::~TWinControl()
{
    // The children are cut loose, not deleted. With FParent null, their own destructors will not
    // call RemoveControl on a parent that is gone.
    for (TControl* c : FControls)
        c->FParent = nullptr;
    FControls.clear();
    FTabList.clear();
}

void TWinControl::WatchClient(QWidget* client)
{
    // The cast to TControl comes before the address is taken, because PropControl reads it back as
    // that type and a base class may lie at a different address.
    client->setProperty(kClientProp,
                        QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(static_cast<TControl*>(this))));
    client->installEventFilter(Filter());
}

void TWinControl::InsertControl(TControl* control)
{
    FControls.push_back(control);
    if (auto* w = dynamic_cast<TWinControl*>(control)) {
        FTabList.push_back(w);
        // A tab order asked for before there was a parent is applied now; a negative value means
        // none was asked for.
        if (w->FWantedTabOrder >= 0) {
            const int wanted = w->FWantedTabOrder;
            w->SetTabOrder(wanted);
        }
    }
}

void TWinControl::RemoveControl(TControl* control)
{
    // Compares addresses without casting to TWinControl: the TControl destructor calls this when
    // the derived part of the control no longer exists.
    FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
    FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), control), FTabList.end());
}

void TWinControl::SetParent(TWinControl* parent)
{
    TControl::SetParent(parent);
    ApplyTabStop();
}

void TWinControl::SetTabOrder(int order)
{
    FWantedTabOrder = order;
    if (!FParent)
        return;
    auto& list = FParent->FTabList;
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end())
        return;
    // Removed before the position is clamped, so the order counts the other controls. In A, B, C,
    // moving A to 2 leaves B, C and inserts at the end, giving B, C, A; an order of 9 ends up
    // there too, and a negative one at the front.
    list.erase(it);
    const int pos = std::clamp(order, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + pos, this);
    UpdateTabOrder();
}

int TWinControl::GetTabOrder() const
{
    if (!FParent)
        return FWantedTabOrder;
    const auto& list = FParent->FTabList;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TWinControl::SetTabStop(bool tabStop)
{
    FTabStop = tabStop;
    ApplyTabStop();
    UpdateTabOrder();
}

void TWinControl::ApplyTabStop()
{
    QWidget* fw = FocusWidget();
    if (!fw)
        return;
    // Remembers the widget's original policy so that a tab stop can be switched off and on again.
    // NoFocus is 0 in Qt, so for a container the policy is read anew on each call.
    if (FFocusPolicyOn == 0)
        FFocusPolicyOn = fw->focusPolicy();
    if (FFocusPolicyOn == Qt::NoFocus)
        return; // a container: never focused itself
    // Without a tab stop the control drops out of the Tab chain but can still be focused with the
    // mouse.
    fw->setFocusPolicy(FTabStop ? static_cast<Qt::FocusPolicy>(FFocusPolicyOn) : Qt::ClickFocus);
}

bool TWinControl::CanFocus() const
{
    QWidget* fw = FocusWidget();
    return fw && fw->isVisible() && fw->isEnabled() && fw->focusPolicy() != Qt::NoFocus;
}

namespace {

void CollectFocusChain(const TWinControl* parent, std::vector<QWidget*>& out)
{
    // Depth first: a child comes before its own children, and these before its next sibling. A
    // child that is no tab stop is left out, yet its children are still collected.
    for (TWinControl* child : parent->TabList()) {
        QWidget* fw = child->FocusWidget();
        if (fw && (fw->focusPolicy() & Qt::TabFocus))
            out.push_back(fw);
        CollectFocusChain(child, out);
    }
    // Then the other controls that are tab stops (buttons made so), as they were placed.
    for (int i = 0; i < parent->GetControlCount(); ++i) {
        TControl* child = parent->GetControl(i);
        QWidget* fw = child->FocusWidget();
        if (!dynamic_cast<TWinControl*>(child) && fw && (fw->focusPolicy() & Qt::TabFocus))
            out.push_back(fw);
    }
}

} // namespace

// Walks in the same depth-first order, testing a child before its descendants, and returns nullptr
// if take accepts none.
TWinControl* FirstInTabOrder(const TWinControl* parent, const std::function<bool(const TWinControl*)>& take)
{
    for (TWinControl* child : parent->TabList()) {
        if (take(child))
            return child;
        if (TWinControl* inner = FirstInTabOrder(child, take))
            return inner;
    }
    return nullptr;
}

void TWinControl::UpdateTabOrder()
{
    TForm* form = GetParentForm();
    if (!form)
        return;
    std::vector<QWidget*> chain;
    // Rebuilt for the whole form, because Qt links widgets in pairs: a chain of a, b, c is set as
    // a-b and then b-c. Starting at 1 also makes an empty chain harmless.
    CollectFocusChain(form, chain);
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Computes the area left for alClient without moving anything. Its passes must match those in
// Realign, or the two would disagree.
QRect TWinControl::AlignedRemainder() const
{
    QWidget* cw = ClientWidget();
    if (!cw)
        return QRect();
    QRect r = cw->rect();
    for (TAlign pass : {alTop, alBottom, alLeft, alRight}) {
        for (TControl* c : FControls) {
            if (c->FAlign != pass || !c->FVisible)
                continue;
            switch (pass) {
            case alTop: r.setTop(r.top() + c->FHeight); break;
            case alBottom: r.setBottom(r.bottom() - c->FHeight); break;
            case alLeft: r.setLeft(r.left() + c->FWidth); break;
            case alRight: r.setRight(r.right() - c->FWidth); break;
            default: break;
            }
        }
    }
    return r;
}

QSize TWinControl::ClientGrowth() const
{
    // The stored size is the reference for anchors: a widget now 260 wide with FWidth 200 has
    // grown by 60.
    return FWidget ? QSize(FWidget->width() - FWidth, FWidget->height() - FHeight) : QSize();
}

void TWinControl::Realign()
{
    QWidget* cw = ClientWidget();
    // Geometry changes made below may lead back here; the flag turns such nested calls into
    // no-ops.
    if (!cw || FRealigning)
        return;
    FRealigning = true;
    for (TControl* c : FControls)
        if (c->FAlign == alNone && (c->FAnchors & (akRight | akBottom)))
            c->ApplyBounds();
    QRect r = cw->rect();
    // Top and bottom are served first and take the full width; left and right share the height
    // that remains. In a 200 by 100 client, an alTop control 20 high gets 200 by 20, an alLeft one
    // 50 wide gets 50 by 80 below it, and alClient keeps 150 by 80. Within one pass the order of
    // FControls decides.
    for (TAlign pass : {alTop, alBottom, alLeft, alRight}) {
        for (TControl* c : FControls) {
            if (c->FAlign != pass || !c->FVisible || !c->FWidget)
                continue;
            QRect g;
            switch (pass) {
            case alTop:
                g = QRect(r.left(), r.top(), r.width(), c->FHeight);
                r.setTop(r.top() + c->FHeight);
                break;
            case alBottom:
                // QRect::bottom() is top + height - 1, hence the + 1: with height 100 it is 99,
                // and a control 20 high starts at 80. The same holds for right() below.
                g = QRect(r.left(), r.bottom() + 1 - c->FHeight, r.width(), c->FHeight);
                r.setBottom(r.bottom() - c->FHeight);
                break;
            case alLeft:
                g = QRect(r.left(), r.top(), c->FWidth, r.height());
                r.setLeft(r.left() + c->FWidth);
                break;
            case alRight:
                g = QRect(r.right() + 1 - c->FWidth, r.top(), c->FWidth, r.height());
                r.setRight(r.right() - c->FWidth);
                break;
            default: break;
            }
            // Written straight to the fields, as SetBounds would ask this parent to realign again.
            c->FLeft = g.left();
            c->FTop = g.top();
            c->FWidth = g.width();
            c->FHeight = g.height();
            c->FWidget->setGeometry(g);
        }
    }
    // Runs last because it needs the final remainder. Several alClient controls each get the whole
    // of it and so overlap.
    for (TControl* c : FControls) {
        if (c->FAlign != alClient || !c->FVisible || !c->FWidget)
            continue;
        c->FLeft = r.left();
        c->FTop = r.top();
        c->FWidth = r.width();
        c->FHeight = r.height();
        c->FWidget->setGeometry(r);
    }
    // Called while the flag is still set, so a Realign of this control from within it returns at
    // once.
    AlignedAreaChanged(r);
    FRealigning = false;
}
