#include "host/controls/ShowAvi.h"
#include "TestHost.h"
#include "host/app/MainWindow.h"
#include <QBackingStore>
#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

class ShowAvi : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeactiveShowAvi();
        ClearShowAviLog();
    }
    void TearDown() override { DeactiveShowAvi(); }

    static QFrame* Panel() { return TesteHost::Principal()->Window()->findChild<QFrame*>(QStringLiteral("ShowAvi")); }
};

// Counts the paint events of the object it filters.
struct TPaints : QObject {
    int Count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        Count += e->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

struct TKindCase {
    int Kind;
    const char* Caption;
};

class ShowAviKind : public ShowAvi, public ::testing::WithParamInterface<TKindCase> {};

TEST_P(ShowAviKind, EmptyTextShowsTheKindsCaption)
{
    ActiveShowAvi(TesteHost::Principal(), GetParam().Kind);
    EXPECT_EQ(ShowAviText(), QString::fromUtf8(GetParam().Caption));
    DeactiveShowAvi();
    ActiveShowAvi(TesteHost::Principal(), GetParam().Kind, QString());
    EXPECT_EQ(ShowAviLog().back().Text, QString::fromUtf8(GetParam().Caption));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShowAviKind,
                         ::testing::Values(TKindCase{0, "Conectando ao servidor..."},
                                           TKindCase{1, "Gravando dados no servidor..."},
                                           TKindCase{6, "Buscando dados no servidor..."}));

TEST_F(ShowAvi, RecordsEachShowAndHideAndIgnoresAHideWithNothingShown)
{
    DeactiveShowAvi(); // nothing shown: harmless, not recorded
    ActiveShowAvi(TesteHost::Principal(), aviBuscando, QStringLiteral("Buscando lotes..."));
    EXPECT_TRUE(IsShowAviVisible());
    DeactiveShowAvi();
    DeactiveShowAvi(); // a second hide, as the save handlers may do
    ActiveShowAvi(nullptr, aviGravando);
    DeactiveShowAvi();
    EXPECT_FALSE(IsShowAviVisible());

    const auto& log = ShowAviLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[0].Shown);
    EXPECT_EQ(log[0].Kind, 6);
    EXPECT_EQ(log[0].Text, QStringLiteral("Buscando lotes..."));
    EXPECT_FALSE(log[1].Shown);
    EXPECT_EQ(log[1].Text, QStringLiteral("Buscando lotes..."));
    EXPECT_TRUE(log[2].Shown);
    EXPECT_EQ(log[2].Kind, 1);
    EXPECT_EQ(log[2].Text, QStringLiteral("Gravando dados no servidor..."));
    EXPECT_FALSE(log[3].Shown);
}

// The caller blocks right after the show, so the indicator must be on the screen
// and painted before any event loop runs.
TEST_F(ShowAvi, IsPaintedBeforeTheCallerBlocks)
{
    ActiveShowAvi(TesteHost::Principal(), aviConectando);
    DeactiveShowAvi();
    QFrame* panel = Panel();
    ASSERT_NE(panel, nullptr);

    TPaints paints;
    panel->installEventFilter(&paints);
    ActiveShowAvi(TesteHost::Principal(), aviBuscando, QStringLiteral("Buscando dados no servidor..."));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_GT(paints.Count, 0);
    EXPECT_EQ(panel->findChild<QLabel*>()->text(), QStringLiteral("Buscando dados no servidor..."));
    panel->removeEventFilter(&paints);
    DeactiveShowAvi();
    EXPECT_FALSE(panel->isVisible());
}

// While the panel is on the screen the mouse shows the hourglass; afterwards the
// cursor is what it was, the hourglass of work that goes on included.
TEST_F(ShowAvi, TheMouseShowsTheHourglassWhileThePanelIsUp)
{
    for (int before : {int(crDefault), int(crHourGlass)}) {
        SCOPED_TRACE(before);
        Screen->SetCursor(before);
        ActiveShowAvi(TesteHost::Principal(), aviBuscando);
        EXPECT_EQ(Screen->GetCursor(), crHourGlass);
        ActiveShowAvi(TesteHost::Principal(), aviGravando); // replaces the text
        DeactiveShowAvi();
        EXPECT_EQ(Screen->GetCursor(), before);
    }
    Screen->SetCursor(crDefault);
}

// What the window's image holds over the panel's place, read from its backing store.
QImage WindowImage(QWidget* window, const QRect& area)
{
    QPaintDevice* device = window->backingStore()->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return QImage();
    const auto* image = static_cast<const QImage*>(device);
    const qreal ratio = image->devicePixelRatio();
    return image->copy(QRect(area.topLeft() * ratio, area.size() * ratio));
}

// Shown, the panel is in the window's image at once; hidden, what lay under it is
// back at once, also after a second show replaced the first one's text.
TEST_F(ShowAvi, ItsPixelsComeAndGoWithoutTheEventLoop)
{
    ActiveShowAvi(TesteHost::Principal(), aviConectando);
    DeactiveShowAvi();
    TesteHost::Processa();
    QFrame* panel = Panel();
    ASSERT_NE(panel, nullptr);
    QWidget* window = panel->window();
    ASSERT_TRUE(window->windowHandle() && window->windowHandle()->isExposed());

    for (int shows : {1, 2}) {
        SCOPED_TRACE(shows);
        TesteHost::Processa();
        ActiveShowAvi(TesteHost::Principal(), aviGravando);
        const QRect area = panel->geometry();
        DeactiveShowAvi();
        TesteHost::Processa();
        const QImage before = WindowImage(window, area);
        ASSERT_FALSE(before.isNull());

        ActiveShowAvi(TesteHost::Principal(), aviGravando);
        if (shows == 2)
            ActiveShowAvi(TesteHost::Principal(), aviBuscando, QStringLiteral("Buscando lotes..."));
        ASSERT_EQ(panel->geometry(), area);
        EXPECT_NE(WindowImage(window, area), before);
        DeactiveShowAvi();
        EXPECT_EQ(WindowImage(window, area), before);
    }
}

// A show that looks like the one before puts the panel's earlier image on the
// window; it must be what a fresh render of the panel gives, also after what the
// look depends on changed between shows.
struct TLookCase {
    const char* Name;
    const char* SecondText; // the second show's text
    bool NewPalette;        // the panel's colours change between the shows
};

class ShowAviLook : public ShowAvi, public ::testing::WithParamInterface<TLookCase> {};

TEST_P(ShowAviLook, ARepeatedShowLooksLikeAFreshRender)
{
    ActiveShowAvi(TesteHost::Principal(), aviGravando);
    DeactiveShowAvi();
    TesteHost::Processa();
    QFrame* panel = Panel();
    ASSERT_NE(panel, nullptr);
    QWidget* window = panel->window();
    const QPalette palette = panel->palette();

    // No event loop runs from here on: the busy bar's animation stands still, so a
    // fresh render is comparable pixel for pixel.
    ActiveShowAvi(TesteHost::Principal(), aviGravando);
    const QRect firstArea(panel->mapTo(window, QPoint()), panel->size());
    const QImage first = WindowImage(window, firstArea).convertToFormat(QImage::Format_RGB32);
    DeactiveShowAvi();
    if (GetParam().NewPalette) {
        QPalette other = palette;
        other.setColor(QPalette::Window, Qt::darkCyan);
        panel->setPalette(other);
    }
    ActiveShowAvi(TesteHost::Principal(), aviGravando, QString::fromUtf8(GetParam().SecondText));
    const QRect area(panel->mapTo(window, QPoint()), panel->size());
    const QImage shown = WindowImage(window, area).convertToFormat(QImage::Format_RGB32);
    const QImage fresh = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    panel->setPalette(palette);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown, fresh);
    const bool looksAsBefore = area == firstArea && QString::fromUtf8(GetParam().SecondText).isEmpty() &&
                               !GetParam().NewPalette;
    EXPECT_EQ(shown == first, looksAsBefore);
}

INSTANTIATE_TEST_SUITE_P(Looks, ShowAviLook,
                         ::testing::Values(TLookCase{"SameText", "", false},
                                           TLookCase{"OtherText", "Excluindo o motivo selecionado...", false},
                                           TLookCase{"OtherColours", "", true}),
                         [](const ::testing::TestParamInfo<TLookCase>& c) { return std::string(c.param.Name); });

} // namespace

namespace {

// A show for a call that mostly answers at once: a quick call paints nothing, a
// slow one gets the indicator while it still waits; the log has both either way.
struct TDeferredCase {
    const char* Name;
    int WaitMs; // how long the call waits
    bool Painted;
};

class ShowAviDeferred : public ShowAvi, public ::testing::WithParamInterface<TDeferredCase> {};

TEST_P(ShowAviDeferred, ComesOnTheScreenOnlyWhenTheCallIsSlow)
{
    ActiveShowAvi(TesteHost::Principal(), aviConectando); // the panel exists
    DeactiveShowAvi();
    TesteHost::Processa();
    QFrame* panel = Panel();
    ASSERT_NE(panel, nullptr);
    ClearShowAviLog();

    TPaints paints;
    panel->installEventFilter(&paints);
    ActiveShowAviSeDemorar(TesteHost::Principal(), aviGravando);
    EXPECT_TRUE(IsShowAviVisible());
    EXPECT_EQ(ShowAviText(), QStringLiteral("Gravando dados no servidor..."));
    TApplication::WaitOutside([&] { QThread::msleep(static_cast<unsigned long>(GetParam().WaitMs)); });
    EXPECT_EQ(panel->isVisible(), GetParam().Painted);
    EXPECT_EQ(paints.Count > 0, GetParam().Painted);
    EXPECT_EQ(Screen->GetCursor(), GetParam().Painted ? crHourGlass : crDefault);
    DeactiveShowAvi();
    panel->removeEventFilter(&paints);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(Screen->GetCursor(), crDefault);
    EXPECT_FALSE(IsShowAviVisible());
    ASSERT_EQ(ShowAviLog().size(), 2u);
    EXPECT_TRUE(ShowAviLog()[0].Shown);
    EXPECT_FALSE(ShowAviLog()[1].Shown);
    EXPECT_EQ(ShowAviLog()[1].Text, QStringLiteral("Gravando dados no servidor..."));
}

INSTANTIATE_TEST_SUITE_P(Calls, ShowAviDeferred,
                         ::testing::Values(TDeferredCase{"Quick", 0, false},
                                           TDeferredCase{"Slow", kShowAviDelayMs + 200, true}),
                         [](const ::testing::TestParamInfo<TDeferredCase>& p) { return std::string(p.param.Name); });

} // namespace
