#pragma once
// Text the user can read: every text colour of the application's palette keeps a
// contrast of at least 4.5:1 (WCAG 2.1, level AA) with the backgrounds it is
// drawn on, in every colour group. The style's colours stay where they already
// read well; a disabled text stays grey (lighter than the enabled text), only
// dark enough, and a selection too light for its text is darkened.
#include <QPalette>

constexpr double kMinTextContrast = 4.5;

// WCAG 2.1 contrast ratio of two colours (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

QPalette ReadablePalette(QPalette palette);
