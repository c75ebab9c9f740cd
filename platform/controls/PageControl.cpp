/*
 * Shows sheets as the tabs of a QTabWidget and keeps FActivePage in step with the tab Qt shows. A
 * sheet joins through SetPageControl, which calls InsertPage, and passes on later changes of
 * caption, enabled state or tab visibility through PageChanged. A tab chosen by the user or by
 * SelectNextPage goes through CurrentChanged, which may refuse it and switch back; changes made
 * under FSwitching are ignored there. Sheets and page control point at each other, so each one's
 * destructor undoes the link.
 */
#include "platform/controls/PageControl.h"
#include "platform/app/Application.h"
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>

namespace {

QTabWidget* TabsOf(const QPointer<QWidget>& w)
{
    return static_cast<QTabWidget*>(w.data());
}

// Clicks on the tab of a disabled sheet choose nothing.
class TTabBarFilter : public QObject {
public:
    explicit TTabBarFilter(TCustomPageControl* pgc, QObject* parent) : QObject(parent), FPgc(pgc) {}
    // Returning true swallows the press before the tab bar acts on it. tabAt gives -1 beside the
    // tabs, and such clicks pass through.
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (ev->type() == QEvent::MouseButtonPress || ev->type() == QEvent::MouseButtonDblClick) {
            auto* bar = static_cast<QTabBar*>(obj);
            const int idx = bar->tabAt(static_cast<QMouseEvent*>(ev)->position().toPoint());
            if (idx >= 0 && !FPgc->TabSelectable(idx))
                return true;
        }
        return false;
    }

private:
    TCustomPageControl* FPgc;
};

// Runs a function when the watched widget is about to be seen: Qt sends the show
// event before it moves the focus onto a page that comes to the front.
class TShowFilter : public QObject {
public:
    TShowFilter(QObject* parent, std::function<void()> onShow) : QObject(parent), FOnShow(std::move(onShow)) {}
    bool eventFilter(QObject*, QEvent* ev) override
    {
        if (ev->type() == QEvent::Show)
            FOnShow();
        return false;
    }

private:
    std::function<void()> FOnShow;
};

} // namespace

// ---- TTabSheet ------------------------------------------------------------

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner, new QWidget)
{
    FWidget->setFocusPolicy(Qt::NoFocus);
    // The filter is a child of the sheet's widget and goes with it. It applies a postponed
    // enabling before the focus arrives, as disabled controls could not take it.
    FWidget->installEventFilter(new TShowFilter(FWidget, [this] { ApplyPendingEnabled(); }));
}

TTabSheet::~TTabSheet()
{
    if (FPageControl)
        FPageControl->RemovePage(this);
}

void TTabSheet::SetPageControl(TCustomPageControl* pageControl)
{
    if (FPageControl == pageControl)
        return;
    if (FPageControl)
        FPageControl->RemovePage(this);
    FPageControl = pageControl;
    TWinControl::SetParent(pageControl);
    if (pageControl)
        pageControl->InsertPage(this);
}

void TTabSheet::SetCaption(const String& caption)
{
    FCaption = caption;
    if (FPageControl)
        FPageControl->PageChanged(this);
}

void TTabSheet::SetEnabled(bool enabled)
{
    // Enabling a sheet walks every control on it (a post enables the list sheet
    // behind the form): a sheet not shown is enabled when it is. Disabled ones
    // stay disabled meanwhile, so nothing on them can take the focus.
    const bool hidden = FPageControl && FPageControl->GetActivePage() != this && FWidget && !FWidget->isVisible();
    // Postponed only when the widget itself was disabled or is already waiting; otherwise there is
    // nothing to delay. FEnabled changes at once, so the tab is selectable while the widget stays
    // disabled until the show event or RemovePage applies it.
    if (enabled && hidden && (FEnablePending || FWidget->testAttribute(Qt::WA_ForceDisabled))) {
        FEnabled = true;
        FEnablePending = true;
    } else if (!enabled && FEnablePending) {
        // The widget was not enabled yet, so taking back the flags is enough.
        FEnabled = false;
        FEnablePending = false;
    } else {
        FEnablePending = false;
        TWinControl::SetEnabled(enabled);
    }
    if (FPageControl)
        FPageControl->PageChanged(this);
}

void TTabSheet::ApplyPendingEnabled()
{
    if (!FEnablePending)
        return;
    FEnablePending = false;
    TWinControl::SetEnabled(FEnabled);
}

void TTabSheet::SetTabVisible(bool visible)
{
    FTabVisible = visible;
    if (FPageControl)
        FPageControl->PageChanged(this);
}

QSize TTabSheet::ClientGrowth() const
{
    // The sheet's size follows its page control, so anchored children on it move by that control's
    // growth.
    return GetParent() ? GetParent()->ClientGrowth() : QSize();
}

int TTabSheet::GetPageIndex() const
{
    if (!FPageControl)
        return -1;
    for (int i = 0; i < FPageControl->GetPageCount(); ++i)
        if (FPageControl->GetPage(i) == this)
            return i;
    return -1;
}

// ---- TCustomPageControl ---------------------------------------------------------

TCustomPageControl::TCustomPageControl(TComponent* AOwner) : TWinControl(AOwner, new QTabWidget)
{
    QTabWidget* tw = TabsOf(FWidget);
    tw->setFocusPolicy(Qt::TabFocus);
    tw->tabBar()->installEventFilter(new TTabBarFilter(this, tw));
    FWidth = 289;
    FHeight = 193;
    ApplyBounds();
    QObject::connect(tw, &QTabWidget::currentChanged, tw, [this](int index) { CurrentChanged(index); });
}

TCustomPageControl::~TCustomPageControl()
{
    // Sheets may outlive the page control: with the link cleared, their destructors do not call
    // RemovePage on a destroyed object.
    for (TTabSheet* p : FPages)
        p->FPageControl = nullptr;
    FPages.clear();
}

void TCustomPageControl::InsertPage(TTabSheet* page)
{
    FPages.push_back(page);
    QTabWidget* tw = TabsOf(FWidget);
    // Qt makes the first added tab current and signals it; the flag keeps CurrentChanged from
    // taking that for a user's choice.
    FSwitching = true;
    tw->addTab(page->Widget(), page->GetCaption());
    FSwitching = false;
    if (!FActivePage) {
        // Set before the switch, so CurrentChanged finds the page already active and runs no
        // handler.
        FActivePage = page;
        tw->setCurrentWidget(page->Widget());
    }
    PageChanged(page);
}

void TCustomPageControl::RemovePage(TTabSheet* page)
{
    page->ApplyPendingEnabled();
    FPages.erase(std::remove(FPages.begin(), FPages.end(), page), FPages.end());
    QTabWidget* tw = TabsOf(FWidget);
    if (tw && page->Widget()) {
        // Removing the current tab makes Qt pick another, here without OnChanging or OnChange. The
        // code below takes that page over as the active one, or leaves null when no tab remains.
        FSwitching = true;
        const int idx = tw->indexOf(page->Widget());
        if (idx >= 0)
            tw->removeTab(idx);
        FSwitching = false;
    }
    if (FActivePage == page) {
        FActivePage = nullptr;
        if (tw && tw->currentWidget())
            for (TTabSheet* p : FPages)
                if (p->Widget() == tw->currentWidget())
                    FActivePage = p;
    }
}

void TCustomPageControl::PageChanged(TTabSheet* page)
{
    QTabWidget* tw = TabsOf(FWidget);
    if (!tw || !page->Widget())
        return;
    const int idx = tw->indexOf(page->Widget());
    if (idx < 0)
        return;
    // Each set relays out and repaints the tab bar even when nothing changes: only
    // what differs is set.
    if (tw->tabText(idx) != page->GetCaption())
        tw->setTabText(idx, page->GetCaption());
    // The tab itself stays selectable for Qt (so disabling the shown sheet
    // switches nothing); the user's choice is refused in CurrentChanged.
    QTabBar* bar = tw->tabBar();
    // An invalid QColor gives the tab its normal text colour back.
    const QColor color = page->GetEnabled() ? QColor() : tw->palette().color(QPalette::Disabled, QPalette::WindowText);
    if (bar->tabTextColor(idx) != color)
        bar->setTabTextColor(idx, color);
    if (tw->isTabVisible(idx) != page->GetTabVisible())
        tw->setTabVisible(idx, page->GetTabVisible());
}

bool TCustomPageControl::TabSelectable(int index) const
{
    QTabWidget* tw = TabsOf(FWidget);
    if (!tw)
        return false;
    QWidget* w = tw->widget(index);
    for (TTabSheet* p : FPages)
        if (p->Widget() == w)
            return p->GetEnabled() && p->GetTabVisible();
    return false;
}

void TCustomPageControl::CurrentChanged(int index)
{
    if (FSwitching)
        return;
    QTabWidget* tw = TabsOf(FWidget);
    TTabSheet* page = nullptr;
    for (TTabSheet* p : FPages)
        if (p->Widget() == tw->widget(index))
            page = p;
    if (page == FActivePage)
        return;
    // Also catches a disabled sheet chosen by keyboard, which the mouse filter does not see.
    bool allow = page && TabSelectable(index);
    // Both must hold: the result of the guarded call and the flag as OnChanging left it.
    if (allow && OnChanging && Application)
        allow = Application->RunGuarded([this, &allow] { OnChanging(this, allow); }) && allow;
    // Qt has already switched when the signal arrives, so refusing means switching back.
    // FSwitching keeps that from asking OnChanging again.
    if (!allow) {
        FSwitching = true;
        if (FActivePage)
            tw->setCurrentWidget(FActivePage->Widget());
        FSwitching = false;
        return;
    }
    // OnChange runs with the new page already active, and not when no page was active before.
    const bool hadPage = FActivePage != nullptr;
    FActivePage = page;
    if (hadPage && OnChange && Application)
        Application->RunGuarded([this] { OnChange(this); });
}

// The program's choice: neither event runs and a disabled sheet is accepted. A page of another
// control is ignored; null clears FActivePage while Qt goes on showing its current tab.
void TCustomPageControl::SetActivePage(TTabSheet* page)
{
    QTabWidget* tw = TabsOf(FWidget);
    if (!tw || (page && page->FPageControl != this))
        return;
    FSwitching = true;
    if (page)
        tw->setCurrentWidget(page->Widget());
    FSwitching = false;
    FActivePage = page;
}

void TCustomPageControl::SetActivePageIndex(int index)
{
    if (index >= 0 && index < GetPageCount())
        SetActivePage(GetPage(index));
}

int TCustomPageControl::GetActivePageIndex() const
{
    return FActivePage ? FActivePage->GetPageIndex() : -1;
}

bool TCustomPageControl::SelectNextPage(bool GoForward)
{
    QTabWidget* tw = TabsOf(FWidget);
    const int count = tw ? tw->count() : 0;
    if (count < 2)
        return false;
    const int from = tw->currentIndex();
    for (int step = 1; step < count; ++step) {
        // Wraps around both ends; adding count repairs the negative remainder. With 4 tabs, going
        // back from 0: -1 % 4 is -1, plus 4 is 3. As step stays below count, the search ends
        // before returning to the current tab.
        const int index = ((from + (GoForward ? step : -step)) % count + count) % count;
        if (!TabSelectable(index))
            continue;
        // As the user's choice of the tab: OnChanging may refuse it, OnChange runs.
        tw->setCurrentIndex(index);
        // CurrentChanged has run by now and may have switched back; a refusal gives false and no
        // further tab is tried.
        return tw->currentIndex() == index;
    }
    return false;
}
