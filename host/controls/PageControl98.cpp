/*
 * Sets up the tab bar at construction, through the QTabWidget that Widget() must return, so
 * derived page controls start from these settings.
 */
#include "host/controls/PageControl98.h"

#include <QTabBar>
#include <QTabWidget>

TCustomPageControl98::TCustomPageControl98(TComponent* AOwner) : TCustomPageControl(AOwner)
{
    auto* tabs = static_cast<QTabWidget*>(Widget());
    tabs->setDocumentMode(false);
    tabs->setElideMode(Qt::ElideNone);
    tabs->setUsesScrollButtons(false);
    QTabBar* bar = tabs->tabBar();
    bar->setExpanding(false);
    bar->setDrawBase(true);
}
