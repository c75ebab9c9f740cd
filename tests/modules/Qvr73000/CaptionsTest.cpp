// Every caption of the screens shows whole at its designed place: labels size
// themselves to their captions, check boxes and toolbar buttons widen for theirs,
// and no other control covers what a caption needs. The designed face is not
// installed, so a substitute of other metrics stands in; the same must hold with
// every font one step larger.
#include "ScreenFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QStyle>

namespace screentest {
namespace {

// The caption a control shows, if it has one.
String CaptionOf(TControl* c)
{
    if (auto* l = dynamic_cast<TLabel*>(c))
        return l->GetCaption();
    if (auto* b = qobject_cast<QAbstractButton*>(c->Widget()))
        return b->text();
    return String();
}

// The width the caption's text takes in the widget, indicator and margins included.
int NeededWidth(TControl* c, const String& caption)
{
    QWidget* w = c->Widget();
    // A button shows its mnemonic's "&" as an underline, taking no room.
    const String shown = qobject_cast<QAbstractButton*>(w) ? String(caption).remove(u'&') : caption;
    const int text = w->fontMetrics().horizontalAdvance(shown);
    if (qobject_cast<QCheckBox*>(w))
        return text + w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
               w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
    if (qobject_cast<QAbstractButton*>(w))
        return text + 2 * w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
    return text;
}

// What is wrong with the captions of a window: each cut caption, each label away
// from its designed place, each caption under another control.
QStringList CaptionFaults(TForm* form)
{
    QStringList faults;
    for (int i = 0; i < form->GetComponentCount(); ++i) {
        auto* c = dynamic_cast<TControl*>(form->GetComponent(i));
        if (!c || !c->Widget() || !c->GetVisible())
            continue;
        const String caption = CaptionOf(c);
        if (caption.isEmpty())
            continue;
        QWidget* w = c->Widget();
        const String name = c->GetName().isEmpty() ? caption : c->GetName();
        const int needed = NeededWidth(c, caption);
        if (needed > w->width())
            faults << QStringLiteral("%1 \"%2\" cortado: %3 px de %4").arg(name, caption).arg(w->width()).arg(needed);
        auto* label = dynamic_cast<TLabel*>(c);
        if (label && w->pos() != QPoint(c->GetLeft(), c->GetTop()) &&
            w->geometry().right() != c->GetLeft() + c->GetWidth() - 1)
            faults << QStringLiteral("%1 fora do lugar: %2,%3").arg(name).arg(w->x()).arg(w->y());
        // The part of the widget the text needs, against every other control on the same parent.
        const QRect textRect(w->pos(), QSize(std::min(needed, w->width()), w->fontMetrics().height()));
        for (QObject* o : w->parentWidget()->children()) {
            auto* other = qobject_cast<QWidget*>(o);
            if (!other || other == w || other->isHidden() || !TControl::ControlOf(other))
                continue;
            if (other->geometry().intersects(textRect))
                faults << QStringLiteral("%1 \"%2\" coberto por %3")
                              .arg(name, caption, TControl::ControlOf(other)->GetName());
        }
    }
    return faults;
}

// Each control with a font of its own gets it one point larger.
void FontsOneStepLarger(TForm* form)
{
    for (int i = 0; i < form->GetComponentCount(); ++i)
        if (auto* c = dynamic_cast<TControl*>(form->GetComponent(i)); c && !c->GetParentFont()) {
            TFont font = c->GetFont();
            ++font.Size;
            c->SetFont(font);
        }
}

class CaptionsTest : public ScreenTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        FAppFont = QApplication::font();
        if (Larger()) { // the screen's own font, before the screens are made
            QFont f = FAppFont;
            f.setPixelSize(f.pixelSize() + 1);
            QApplication::setFont(f);
        }
        ScreenTest::SetUp();
        H.InsertMotivo(
            Motivo(QStringLiteral("0000000010"), QStringLiteral("Avaria na entrega"), kLote1, QStringLiteral("0830")));
        H.RefreshLocalCache();
    }
    void TearDown() override
    {
        ScreenTest::TearDown();
        QApplication::setFont(FAppFont);
    }
    bool Larger() const { return GetParam(); }
    void Check(TForm* form)
    {
        if (Larger())
            FontsOneStepLarger(form);
        Pump();
        const QStringList faults = CaptionFaults(form);
        EXPECT_TRUE(faults.isEmpty()) << form->GetName().toStdString() << ": "
                                      << faults.join(QStringLiteral("; ")).toStdString();
    }

private:
    QFont FAppFont;
};

TEST_P(CaptionsTest, EveryCaptionOfTheScreensShowsWhole)
{
    TfrmMotivoDev* f = Open();
    ASSERT_NE(f, nullptr);
    Check(f);

    int windows = 0;
    ModalHook = [&](TForm* form) {
        ++windows;
        Check(form);
        form->Close();
    };
    Press(f->sbtImprimir);                         // the report screen
    f->pgcPadrao->SetActivePage(f->tshFormulario); // where the user finds the lot search
    Press(f->btpLotePedPri);                       // the lot search list
    EXPECT_EQ(windows, 2) << Said();
}

INSTANTIATE_TEST_SUITE_P(Fonts, CaptionsTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "OneStepLarger" : "AsDesigned"; });

} // namespace
} // namespace screentest
