/*
 * Turns the layer's colours, fonts and pictures into their Qt counterparts. System colours other
 * than the tooltip background are read from the application palette at each call, so they follow a
 * palette change, but they come back from QColorToColor as plain RGB values. Pictures are held as
 * 32-bit ARGB whichever way they were set, and Slice relies on that when it reads a scan line as
 * QRgb values.
 */
#include "platform/core/Graphics.h"
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPalette>
#include <QPixmap>
#include <cmath>

namespace {

bool IsSystemColor(TColor c)
{
    // The top byte must be exactly 0x80, so clNone (0x1FFFFFFF) and clDefault (0x20000000) do not
    // pass as system colours.
    return (static_cast<std::uint32_t>(c) & 0xFF000000u) == 0x80000000u;
}

QPalette::ColorRole SystemRole(int slot)
{
    // A slot without a case of its own, such as 0 (clScrollBar), takes the button colour.
    switch (slot) {
    case 5: return QPalette::Base;
    case 8: return QPalette::Text;
    case 13: return QPalette::Highlight;
    case 14: return QPalette::HighlightedText;
    case 17: return QPalette::PlaceholderText;
    case 18: return QPalette::ButtonText;
    case 23: return QPalette::ToolTipText;
    case 24: return QPalette::ToolTipBase;
    case 15:
    default: return QPalette::Button;
    }
}

} // namespace

QColor ColorToQColor(TColor color)
{
    if (color == clNone || color == clDefault)
        return QColor(Qt::transparent);
    if (IsSystemColor(color)) {
        const int slot = static_cast<int>(static_cast<std::uint32_t>(color) & 0xFFu);
        if (slot == 24) // the tooltip colour is a pale yellow on every style
            return QColor(255, 255, 225);
        return QApplication::palette().color(QPalette::Active, SystemRole(slot));
    }
    const auto v = static_cast<std::uint32_t>(color);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

TColor QColorToColor(const QColor& color)
{
    // Only full transparency survives the way back; a half-transparent colour becomes opaque.
    if (color.alpha() == 0)
        return clNone;
    return RGB(color.red(), color.green(), color.blue());
}

QFont TFont::ToQFont() const
{
    QFont f = QApplication::font();
    if (!Name.isEmpty()) {
        // Read once, at the first font that has a name; a face installed later is not noticed.
        static const QStringList families = QFontDatabase::families();
        if (families.contains(Name, Qt::CaseInsensitive)) {
            f.setFamilies({Name});
        } else {
            f.setFamilies({QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
            f.setStyleHint(QFont::SansSerif);
        }
    }
    // Points at 96 dpi, independent of the display's own resolution.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(Size * 96.0 / 72.0))));
    f.setBold(Bold);
    f.setItalic(Italic);
    f.setUnderline(Underline);
    return f;
}

bool TFont::operator==(const TFont& o) const
{
    return Name == o.Name && Size == o.Size && Bold == o.Bold && Italic == o.Italic && Underline == o.Underline &&
           Color == o.Color && Charset == o.Charset;
}

bool TBitmap::LoadFromFile(const String& fileName)
{
    // Loaded into a local image, so a failure leaves the current picture as it was.
    QImage img;
    if (!img.load(fileName))
        return false;
    FImage = img.convertToFormat(QImage::Format_ARGB32);
    return true;
}

bool TBitmap::LoadFromData(const unsigned char* data, int size)
{
    QImage img;
    if (!img.loadFromData(data, size))
        return false;
    FImage = img.convertToFormat(QImage::Format_ARGB32);
    return true;
}

void TBitmap::Assign(const QImage& image)
{
    FImage = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32);
}

void TBitmap::SetSize(int width, int height)
{
    FImage = QImage(width, height, QImage::Format_ARGB32);
    FImage.fill(QColor(0, 0, 0));
}

void TBitmap::SetPixel(int x, int y, TColor color)
{
    if (FImage.valid(x, y))
        FImage.setPixelColor(x, y, ColorToQColor(color));
}

TColor TBitmap::GetPixel(int x, int y) const
{
    // Outside the picture the answer is clNone, the same as for a fully transparent pixel.
    return FImage.valid(x, y) ? QColorToColor(FImage.pixelColor(x, y)) : clNone;
}

QPixmap TBitmap::Slice(int index, int count) const
{
    if (FImage.isNull() || count < 1 || index < 0 || index >= count)
        return QPixmap();
    // Whole pixels only: a strip 50 wide with 3 images gives slices of 16, and the last 2 columns
    // belong to none.
    const int w = FImage.width() / count;
    QImage part = FImage.copy(index * w, 0, w, FImage.height());
    // The corner is that of the whole strip, not of the slice, so all slices share one transparent
    // colour.
    QColor transparent = FTransparentColor == clNone ? FImage.pixelColor(0, FImage.height() - 1)
                                                     : ColorToQColor(FTransparentColor);
    // Alpha is masked off on both sides, so pixels match by red, green and blue alone.
    const QRgb key = transparent.rgb() & 0xFFFFFF;
    for (int y = 0; y < part.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(part.scanLine(y));
        for (int x = 0; x < part.width(); ++x)
            if ((line[x] & 0xFFFFFF) == key)
                line[x] = 0;
    }
    return QPixmap::fromImage(part);
}
