// Where the keyboard focus is and goes: a press's target, window shortcuts, and
// giving the focus back after a message or a failure.
#include "platform/app/AppFocus.h"
#include "platform/app/Application.h"
#include <QApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShortcut>

namespace {

// The child window a widget lies in, or nullptr outside one: a child window's
// shortcuts act only while it holds the focus.
const QWidget* SubWindowOf(const QWidget* w)
{
    for (; w && !w->isWindow(); w = w->parentWidget())
        if (qobject_cast<const QMdiSubWindow*>(w))
            return w;
    return nullptr;
}

} // namespace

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
