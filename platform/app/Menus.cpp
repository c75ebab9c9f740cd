/*
 * Builds menus as a tree of items, each wrapping one QAction, and puts the top level on the menu
 * bar of a form's main window. Inserting a child creates the parent's QMenu on demand and refills
 * it from the item list, so that list decides the order shown. A user's choice arrives through the
 * action's triggered signal at Click, which runs OnClick guarded. Each bar gets one event filter,
 * at its first attach, that handles Esc.
 */
#include "platform/app/Menus.h"
#include "platform/app/Application.h"
#include "platform/app/Form.h"
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace {

// Esc in a menu opened from the menu bar (Alt+letter or a click) closes it and
// leaves the bar as well: the focus goes back to the control that had it. Qt
// would keep the bar highlighted, holding the focus, until a second Esc.
class TMenuEscape : public QObject {
public:
    explicit TMenuEscape(QMenuBar* bar) : QObject(bar), FBar(bar)
    {
        // Filters the whole application, since menus can join the bar after this object is made;
        // eventFilter picks out theirs on every event.
        QCoreApplication::instance()->installEventFilter(this);
    }

    // Watches the bar's own menus (those whose title the bar shows).
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Show && e->type() != QEvent::KeyPress)
            return false;
        auto* menu = qobject_cast<QMenu*>(o);
        if (!menu || !FBar || !FBar->actions().contains(menu->menuAction()))
            return false;
        if (e->type() == QEvent::Show) {
            // The bar and popups are passed over, so that moving from one open menu to the next
            // keeps the control remembered first.
            QWidget* fw = QApplication::focusWidget();
            if (fw && fw != FBar && fw->window()->windowType() != Qt::Popup)
                FFocus = fw;
        } else if (e->type() == QEvent::KeyPress) {
            const auto* ke = static_cast<const QKeyEvent*>(e);
            if (ke->key() == Qt::Key_Escape && ke->modifiers() == Qt::NoModifier)
                QTimer::singleShot(0, this, [this] { LeaveBar(); }); // once the menu has closed
        }
        return false;
    }

private:
    void LeaveBar()
    {
        if (!FBar || QApplication::activePopupWidget())
            return;
        if (FBar->hasFocus()) {
            // Stands in for the second Esc. The filter lets it pass, since its receiver is the bar
            // and not a menu.
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(FBar, &esc);
        }
        QWidget* fw = QApplication::focusWidget();
        // Gives the focus back only if no other widget has taken it meanwhile.
        if (FFocus && FFocus->isVisible() && FFocus->isEnabled() && (!fw || fw == FBar))
            FFocus->setFocus(Qt::MenuBarFocusReason);
    }

    QPointer<QMenuBar> FBar;
    QPointer<QWidget> FFocus;
};

const char* const kEscapeWatched = "qvrEscapeWatched";

} // namespace

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FAction(new QAction)
{
    // The action is also the connection's context, so deleting it in the destructor ends the
    // connection that captures this.
    QObject::connect(FAction.data(), &QAction::triggered, FAction.data(), [this] { Click(); });
}

TMenuItem::~TMenuItem()
{
    if (FParentItem)
        FParentItem->Remove(this);
    // Children are unlinked, not deleted; otherwise their destructors would call Remove on an item
    // already gone.
    for (TMenuItem* child : FItems)
        child->FParentItem = nullptr;
    FItems.clear();
    delete FMenu.data();
    delete FAction.data();
}

QAction* TMenuItem::Action() const
{
    return FAction;
}

QMenu* TMenuItem::SubMenu()
{
    if (!FMenu) {
        FMenu = new QMenu;
        FMenu->setTitle(FCaption);
        FAction->setMenu(FMenu);
    }
    return FMenu;
}

void TMenuItem::SetCaption(const String& caption)
{
    FCaption = caption;
    FAction->setSeparator(caption == QLatin1String("-"));
    FAction->setText(caption);
    if (FMenu)
        FMenu->setTitle(caption);
}

void TMenuItem::SetEnabled(bool enabled)
{
    FEnabled = enabled;
    FAction->setEnabled(enabled);
}

void TMenuItem::SetVisible(bool visible)
{
    FVisible = visible;
    FAction->setVisible(visible);
}

void TMenuItem::SetChecked(bool checked)
{
    FChecked = checked;
    // Stays on even when checked is false; it comes first because only a checkable action shows a
    // mark.
    FAction->setCheckable(true);
    FAction->setChecked(checked);
}

void TMenuItem::SetShortCut(const String& shortCut)
{
    FShortCut = shortCut;
    FAction->setShortcut(QKeySequence(shortCut));
}

void TMenuItem::SetHint(const String& hint)
{
    FAction->setStatusTip(hint);
    FAction->setToolTip(hint);
}

void TMenuItem::Add(TMenuItem* item)
{
    Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem* item)
{
    if (!item || item == this)
        return;
    if (item->FParentItem)
        item->FParentItem->Remove(item);
    // Clamped after the removal above, which may have shortened this same list: with A, B, C,
    // Add(A) passes 3, two items remain, 3 becomes 2 and the order is B, C, A.
    index = std::clamp(index, 0, Count());
    FItems.insert(FItems.begin() + index, item);
    item->FParentItem = this;
    Rebuild();
}

void TMenuItem::Remove(TMenuItem* item)
{
    auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it == FItems.end())
        return;
    FItems.erase(it);
    item->FParentItem = nullptr;
    if (FMenu && item->FAction)
        FMenu->removeAction(item->FAction);
}

void TMenuItem::Rebuild()
{
    QMenu* menu = SubMenu();
    // The loop runs over a copy of the list, so removing is fine; the actions live on in their
    // items.
    for (QAction* a : menu->actions())
        menu->removeAction(a);
    for (TMenuItem* child : FItems)
        menu->addAction(child->FAction);
}

void TMenuItem::Click()
{
    if (!FEnabled || !OnClick)
        return;
    if (Application)
        Application->RunGuarded([this] { OnClick(this); });
}

// The root item is not shown itself; its children become the titles on the bar.
TMainMenu::TMainMenu(TComponent* AOwner) : TComponent(AOwner), FItems(new TMenuItem(this)) {}

TMainMenu::~TMainMenu() = default;

void TMainMenu::Add(TMenuItem* item)
{
    FItems->Add(item);
    if (FForm)
        AttachTo(FForm);
}

void TMainMenu::AttachTo(TForm* form)
{
    // Kept even when the form has no window, so that a later Add tries again.
    FForm = form;
    if (!form || !form->Window())
        return;
    QMenuBar* bar = form->Window()->menuBar();
    bar->clear();
    // Each Add on an attached menu comes through here; the property keeps a second filter off the
    // same bar.
    if (!bar->property(kEscapeWatched).toBool()) {
        bar->setProperty(kEscapeWatched, true);
        new TMenuEscape(bar);
    }
    for (int i = 0; i < FItems->Count(); ++i)
        bar->addAction(FItems->Items(i)->Action());
}
