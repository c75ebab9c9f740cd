#include "platform/app/ReadablePalette.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace {

// Above the threshold: glyphs are drawn lighter than their colour (anti-aliasing,
// the style's own shading of disabled text), and tabs and headers sit on shades a
// little darker than the window's.
constexpr double kTarget = kMinTextContrast + 1.0;

double Luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

QColor Mix(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
}

double WorstContrast(const QColor& text, std::initializer_list<QColor> backgrounds)
{
    double worst = 21;
    for (const QColor& b : backgrounds)
        worst = std::min(worst, ContrastRatio(text, b));
    return worst;
}

// The first text colour on the way from `from` to `to` (in twentieths) that reads
// on every background; `to` itself when none does sooner.
QColor FirstReadable(const QColor& from, const QColor& to, std::initializer_list<QColor> backgrounds)
{
    for (int step = 0; step <= 20; ++step) {
        const QColor c = Mix(from, to, step / 20.0);
        if (WorstContrast(c, backgrounds) >= kTarget)
            return c;
    }
    return to;
}

// A selection colour the selected text reads on. The active child window's title
// bar draws its text over the selection colour and a lighter shade of it
// (lighter(120)), so both must read.
bool SelectionReads(const QColor& text, const QColor& selection)
{
    return WorstContrast(text, {selection, selection.lighter(120)}) >= kTarget;
}

QColor ReadableSelection(const QColor& text, const QColor& selection)
{
    const QColor away = Luminance(text) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step <= 20; ++step) {
        const QColor c = Mix(selection, away, step / 20.0);
        if (SelectionReads(text, c))
            return c;
    }
    return away;
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette ReadablePalette(QPalette p)
{
    using P = QPalette;
    for (const P::ColorGroup g : {P::Active, P::Inactive, P::Disabled}) {
        const QColor window = p.color(g, P::Window), base = p.color(g, P::Base), button = p.color(g, P::Button);
        // Edits and labels are drawn on the window's colour as well as their own
        // (a disabled edit keeps the face colour of the design).
        const struct {
            P::ColorRole Role;
            std::array<QColor, 2> On;
        } texts[] = {
            {P::WindowText, {window, button}},
            {P::Text, {base, window}},
            {P::ButtonText, {button, window}},
        };
        for (const auto& t : texts) {
            const QColor enabled = p.color(P::Active, t.Role);
            const QColor now = p.color(g, t.Role);
            if (WorstContrast(now, {t.On[0], t.On[1]}) < kTarget)
                p.setColor(g, t.Role, FirstReadable(now, enabled, {t.On[0], t.On[1]}));
        }
        // The selection: its text stays as it is, the selection's colour moves
        // away from it (darker under a light text, lighter under a dark one).
        const QColor selected = p.color(g, P::HighlightedText), highlight = p.color(g, P::Highlight);
        if (!SelectionReads(selected, highlight))
            p.setColor(g, P::Highlight, ReadableSelection(selected, highlight));
    }
    return p;
}
