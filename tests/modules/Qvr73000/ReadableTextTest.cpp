// Every text of the screens reads on its background with a contrast of at least
// 4.5:1 (WCAG 2.1 AA), measured on what is drawn: the text's own colour (the
// pixel farthest from the background) against the background (the commonest
// colour), control by control, enabled and disabled, the selected grid row and
// the active window's title bar included. A disabled edit still looks disabled.
#include "ScreenFixture.h"

#include "platform/app/ReadablePalette.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <map>

namespace screentest {
namespace {

struct TDrawn {
    QColor Background, Text;
    double Contrast = 21;
};

// The background and text colours of a part of a widget as it is drawn now.
TDrawn Measure(QWidget* w, const QRect& part)
{
    const QImage image = w->grab(part).toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    TDrawn d;
    if (counts.empty())
        return d;
    d.Background = QColor(
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
    double best = 1;
    for (const auto& [rgb, n] : counts)
        if (const double c = ContrastRatio(QColor(rgb), d.Background); c > best) {
            best = c;
            d.Text = QColor(rgb);
        }
    d.Contrast = best;
    return d;
}

// Where a control draws its text: inside the frame of an edit or a button, right
// of a check box's indicator.
QRect TextPart(QWidget* w)
{
    if (qobject_cast<QCheckBox*>(w)) {
        const int indicator = w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                              w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
        return w->rect().adjusted(indicator, 1, -1, -1);
    }
    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w))
        return w->rect().adjusted(3, 3, -3, -3);
    return w->rect();
}

String TextOf(QWidget* w)
{
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->displayText().trimmed() == QStringLiteral(":") ? String() : e->displayText().trimmed();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return String();
}

// Every text of a window that reads badly, described for failure output.
QStringList Unreadable(TForm* form)
{
    QStringList faults;
    const auto check = [&faults](const QString& what, QWidget* w, const QRect& part) {
        const TDrawn d = Measure(w, part);
        if (d.Contrast < kMinTextContrast)
            faults << QStringLiteral("%1: %2 sobre %3 = %4:1")
                          .arg(what, d.Text.name(), d.Background.name())
                          .arg(d.Contrast, 0, 'f', 2);
    };
    for (int i = 0; i < form->GetComponentCount(); ++i) {
        auto* c = dynamic_cast<TControl*>(form->GetComponent(i));
        QWidget* w = c ? c->Widget() : nullptr;
        if (!w || !w->isVisible())
            continue;
        const String name = c->GetName() + (w->isEnabled() ? QString() : QStringLiteral(" (desabilitado)"));
        if (!TextOf(w).isEmpty())
            check(name, w, TextPart(w));
        if (auto* grid = qobject_cast<QTableView*>(w)) {
            for (int row = 0; row < std::min(2, grid->model()->rowCount()); ++row)
                check(QStringLiteral("%1 linha %2").arg(name).arg(row), grid->viewport(),
                      grid->visualRect(grid->model()->index(row, 0)).adjusted(1, 1, -1, -1));
            check(name + QStringLiteral(" título"), grid->horizontalHeader(),
                  QRect(0, 0, grid->horizontalHeader()->sectionSize(0), grid->horizontalHeader()->height())
                      .adjusted(2, 2, -2, -2));
        }
        if (auto* bar = w->findChild<QTabBar*>(); bar && bar->isVisible())
            for (int t = 0; t < bar->count(); ++t)
                check(QStringLiteral("%1 aba %2").arg(name, bar->tabText(t)), bar,
                      bar->tabRect(t).adjusted(4, 4, -4, -4));
    }
    // The title bar of a child window draws the caption over the selection colour.
    if (QMdiSubWindow* sub = form->SubWindow()) {
        const int title = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
        check(form->GetName() + QStringLiteral(" título"), sub, QRect(sub->width() / 2 - 120, 3, 240, title - 6));
    }
    return faults;
}

class ReadableTextTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        H.InsertMotivo(
            Motivo(QStringLiteral("0000000010"), QStringLiteral("Avaria na entrega"), kLote1, QStringLiteral("0830")));
        H.InsertMotivo(Motivo(QStringLiteral("0000000011"), QStringLiteral("Cliente ausente")));
        H.RefreshLocalCache();
    }
    void ExpectReadable(TForm* form, const char* when)
    {
        Pump();
        const QStringList faults = Unreadable(form);
        EXPECT_TRUE(faults.isEmpty()) << when << ": " << faults.join(QStringLiteral("; ")).toStdString();
    }
};

TEST_F(ReadableTextTest, EveryTextReadsEnabledAndDisabled)
{
    TfrmMotivoDev* f = Open();
    ASSERT_NE(f, nullptr);
    ExpectReadable(f, "a lista");

    // Browsing, the form tab shows the record with every control disabled.
    f->pgcPadrao->SetActivePage(f->tshFormulario);
    ExpectReadable(f, "o formulário sem edição");

    // Editing: the code and the lot name are disabled edits, and still look it.
    Alterar();
    ASSERT_EQ(State(), dsEdit);
    ExpectReadable(f, "o formulário em edição");
    auto* name = f->dbeDescLotePedPri->Widget();
    auto* description = f->dbeDescricao->Widget();
    const TDrawn disabled = Measure(name, TextPart(name));
    const TDrawn enabled = Measure(description, TextPart(description));
    EXPECT_NE(disabled.Background, enabled.Background) << "the lot name keeps the face colour";
    EXPECT_GT(disabled.Text.lightness(), enabled.Text.lightness() + 40) << "a disabled text is grey";

    int reports = 0;
    ModalHook = [&](TForm* form) {
        ++reports;
        ExpectReadable(form, "o relatório");
        form->Close();
    };
    Press(f->sbtImprimir);
    EXPECT_EQ(reports, 1);
    Cancelar();
}

} // namespace
} // namespace screentest
