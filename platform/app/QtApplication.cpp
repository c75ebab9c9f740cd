// Qt's application under the application object: where every event reaches
// screen code.
#include "platform/app/QtApplication.h"
#include "platform/app/AppFocus.h"
#include <QApplication>
#include <QKeyEvent>

namespace {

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

} // namespace

bool TApplication::TQtApplication::notify(QObject* receiver, QEvent* event)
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

bool TApplication::TQtApplication::Prelude(QWidget* w, QEvent* event)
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
