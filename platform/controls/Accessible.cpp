#include "platform/controls/Accessible.h"
#include "platform/controls/PageControl.h"
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>

namespace {

const char* const NoticeProperty = "qvrAviso";
const char* const FocusWatchProperty = "qvrFocoAcessivel";

QString WithoutAmpersand(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'&')
            text.remove(i, 1); // "&&" keeps one
    return text;
}

// A message window: named by its title, its message as description and value,
// an alert so that the reader speaks the message as the window opens.
class TMessageAccessible : public QAccessibleWidget {
public:
    explicit TMessageAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text t) const override
    {
        auto* box = static_cast<QMessageBox*>(widget());
        QString message = box->text();
        if (!box->informativeText().isEmpty())
            message += u'\n' + box->informativeText();
        switch (t) {
        case QAccessible::Name: {
            const QString title = QAccessibleWidget::text(t);
            return title.isEmpty() ? message : title;
        }
        case QAccessible::Description:
            return box->accessibleDescription().isEmpty() ? message : box->accessibleDescription();
        case QAccessible::Value: return message;
        default: return QAccessibleWidget::text(t);
        }
    }
};

// A notice label: a notification, named by its whole text (the label may show it
// cut short), spoken when it appears.
class TNoticeAccessible : public QAccessibleWidget {
public:
    explicit TNoticeAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
};

// A page control's frame hands the focus to its tab bar: the bar is the control a
// reader meets, the frame only holds it.
class TTabFrameAccessible : public QAccessibleWidget {
public:
    explicit TTabFrameAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Client) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (widget()->focusProxy())
            s.focusable = s.focused = false;
        return s;
    }
};

// ---- the tab bar --------------------------------------------------------------

class TTabAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TTabAccessible(QTabBar* bar, int index) : FBar(bar), FIndex(index) {}

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    bool isValid() const override { return FBar && FIndex < FBar->count(); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(FBar.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        switch (t) {
        case QAccessible::Name: return WithoutAmpersand(FBar->tabText(FIndex));
        case QAccessible::Description: return FBar->tabToolTip(FIndex);
        default: return QString();
        }
    }

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect r = FBar->tabRect(FIndex);
        return QRect(FBar->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // The focus is the bar's, shown on its current tab; no tab has it while
        // the focus is elsewhere.
        const bool current = FIndex == FBar->currentIndex();
        s.focusable = true;
        s.selectable = true;
        s.selected = current;
        s.focused = current && FBar->hasFocus();
        s.invisible = !FBar->isVisible() || !FBar->isTabVisible(FIndex);
        s.disabled = !FBar->isEnabled() || !FBar->isTabEnabled(FIndex) || !Selectable();
        return s;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (isValid() && name == pressAction() && Selectable())
            FBar->setCurrentIndex(FIndex);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // A page control refuses the tab of a disabled sheet although Qt's tab is enabled.
    bool Selectable() const
    {
        auto* pgc = dynamic_cast<TCustomPageControl*>(TControl::ControlOf(FBar->parentWidget()));
        return !pgc || pgc->TabSelectable(FIndex);
    }

    QPointer<QTabBar> FBar;
    int FIndex;
};

// The tabs first (the bar's own focus and selection events name a tab by its
// index), then the bar's scroll buttons.
class TTabBarAccessible : public QAccessibleWidget {
public:
    explicit TTabBarAccessible(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~TTabBarAccessible() override
    {
        for (QAccessible::Id id : std::as_const(FTabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    QTabBar* Bar() const { return static_cast<QTabBar*>(object()); }

    int childCount() const override { return Bar()->count() + static_cast<int>(Buttons().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const int tabs = Bar()->count();
        if (index < 0)
            return nullptr;
        if (index >= tabs) {
            const QList<QToolButton*> buttons = Buttons();
            return index - tabs < buttons.size() ? QAccessible::queryAccessibleInterface(buttons[index - tabs])
                                                 : nullptr;
        }
        while (FTabs.size() > tabs)
            QAccessible::deleteAccessibleInterface(FTabs.takeLast());
        while (FTabs.size() <= index)
            FTabs.append(
                QAccessible::registerAccessibleInterface(new TTabAccessible(Bar(), static_cast<int>(FTabs.size()))));
        return QAccessible::accessibleInterface(FTabs[index]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        if (child->role() == QAccessible::PageTab) {
            const qsizetype i = FTabs.indexOf(QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)));
            return static_cast<int>(i);
        }
        const qsizetype b = Buttons().indexOf(qobject_cast<QToolButton*>(child->object()));
        return b < 0 ? -1 : Bar()->count() + static_cast<int>(b);
    }

    QAccessibleInterface* focusChild() const override
    {
        return Bar()->hasFocus() && Bar()->currentIndex() >= 0 ? child(Bar()->currentIndex()) : nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && Bar()->accessibleName().isEmpty())
            return QStringLiteral("Páginas");
        return QAccessibleWidget::text(t);
    }

private:
    QList<QToolButton*> Buttons() const { return Bar()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly); }

    mutable QList<QAccessible::Id> FTabs;
};

// When the bar takes the focus the reader is told about its current tab, after Qt
// has told about the bar itself: the last focus event is the tab that shows it.
class TTabBarFocus : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            QPointer<QTabBar> bar = static_cast<QTabBar*>(watched);
            QTimer::singleShot(0, bar, [bar] {
                if (!bar || !bar->hasFocus() || bar->currentIndex() < 0 || !QAccessible::isActive())
                    return;
                QAccessibleEvent focus(bar.data(), QAccessible::Focus);
                focus.setChild(bar->currentIndex());
                QAccessible::updateAccessibility(&focus);
            });
        }
        return false;
    }
};

// Likewise a table taking the focus: the reader lands on its current cell, the
// row the arrows move from.
class TTableFocus : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            QPointer<QAbstractItemView> view = static_cast<QAbstractItemView*>(watched);
            QTimer::singleShot(0, view, [view] {
                if (!view || !view->hasFocus() || !view->currentIndex().isValid() || !QAccessible::isActive())
                    return;
                QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view.data());
                QAccessibleTableInterface* cells = table ? table->tableInterface() : nullptr;
                QAccessibleInterface* cell = cells ? cells->cellAt(view->currentIndex().row(),
                                                                   view->currentIndex().column())
                                                   : nullptr;
                const int child = cell ? table->indexOfChild(cell) : -1;
                if (child < 0)
                    return;
                QAccessibleEvent focus(view.data(), QAccessible::Focus);
                focus.setChild(child);
                QAccessible::updateAccessibility(&focus);
            });
        }
        return false;
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* w = static_cast<QWidget*>(object);
    // The focus filters go on once per widget, whenever its interface is made.
    const bool watched = w->property(FocusWatchProperty).toBool();
    if (className == QLatin1String("QTableView")) {
        if (!watched)
            w->installEventFilter(new TTableFocus(w));
        w->setProperty(FocusWatchProperty, true);
        return nullptr; // Qt's own interface
    }
    if (className == QLatin1String("QTabBar") && !watched) {
        w->installEventFilter(new TTabBarFocus(w));
        w->setProperty(FocusWatchProperty, true);
    }
    if (className == QLatin1String("QMessageBox"))
        return new TMessageAccessible(w);
    if (className == QLatin1String("QTabBar"))
        return new TTabBarAccessible(static_cast<QTabBar*>(w));
    if (className == QLatin1String("QTabWidget"))
        return new TTabFrameAccessible(w);
    if (className == QLatin1String("QLabel") && w->property(NoticeProperty).toBool())
        return new TNoticeAccessible(w);
    return nullptr;
}

} // namespace

void InstallAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(Factory);
}

void MarkNotice(QWidget* label, bool notice)
{
    if (label->property(NoticeProperty).toBool() == notice)
        return;
    label->setProperty(NoticeProperty, notice);
    // An interface made before (a caption set first) is made again, as a notice.
    if (QAccessible::isActive())
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void AnnounceNotice(QWidget* label)
{
    if (!label || !label->isVisible() || !QAccessible::isActive())
        return;
    // A notice shown again or changed while shown: the reader hears it again.
    QAccessibleEvent shown(label, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    QAccessibleEvent alert(label, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}
