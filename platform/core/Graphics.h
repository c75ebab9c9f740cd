#pragma once
// Colours, fonts and pictures of the component layer. A colour is a plain int:
// an RGB value (red in the low byte) or one of the system colours, which follow
// the desktop's palette.
#include "platform/core/Variant.h"
#include <QImage>
#include <cstdint>

class QColor;
class QFont;
class QPixmap;
class QWidget;

using TColor = std::int32_t;

constexpr TColor RGB(int r, int g, int b)
{
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// System colours: high bit set, low byte the palette slot.
constexpr TColor clScrollBar = static_cast<TColor>(0x80000000u | 0);
constexpr TColor clBtnFace = static_cast<TColor>(0x80000000u | 15);
constexpr TColor clWindow = static_cast<TColor>(0x80000000u | 5);
constexpr TColor clWindowText = static_cast<TColor>(0x80000000u | 8);
constexpr TColor clBtnText = static_cast<TColor>(0x80000000u | 18);
constexpr TColor clGrayText = static_cast<TColor>(0x80000000u | 17);
constexpr TColor clHighlight = static_cast<TColor>(0x80000000u | 13);
constexpr TColor clHighlightText = static_cast<TColor>(0x80000000u | 14);
constexpr TColor clInfoBk = static_cast<TColor>(0x80000000u | 24);
constexpr TColor clInfoText = static_cast<TColor>(0x80000000u | 23);
constexpr TColor clNone = 0x1FFFFFFF;    // no colour (transparent)
constexpr TColor clDefault = 0x20000000; // the control's own default

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clMaroon = RGB(128, 0, 0);
constexpr TColor clGreen = RGB(0, 128, 0);
constexpr TColor clOlive = RGB(128, 128, 0);
constexpr TColor clNavy = RGB(0, 0, 128);
constexpr TColor clPurple = RGB(128, 0, 128);
constexpr TColor clTeal = RGB(0, 128, 128);
constexpr TColor clGray = RGB(128, 128, 128);
constexpr TColor clSilver = RGB(192, 192, 192);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clLime = RGB(0, 255, 0);
constexpr TColor clYellow = RGB(255, 255, 0);
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clFuchsia = RGB(255, 0, 255);
constexpr TColor clAqua = RGB(0, 255, 255);

// Layer internals: conversion to and from Qt colours (system colours read the
// application palette).
QColor ColorToQColor(TColor color);
TColor QColorToColor(const QColor& color);

constexpr int DEFAULT_CHARSET = 1;

// A font as the designs give it. Size is in points; at 96 dpi 8 pt is 11 px.
// A face that is not installed falls back to the system sans font.
struct TFont {
    String Name;  // empty: the application's default face
    int Size = 8; // points
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    TColor Color = clWindowText;
    int Charset = DEFAULT_CHARSET;

    QFont ToQFont() const; // layer internal
    bool operator==(const TFont& other) const;
    bool operator!=(const TFont& other) const { return !(*this == other); }
};

// A picture, possibly holding several images side by side (a button glyph).
class TBitmap {
public:
    TBitmap() = default;

    bool LoadFromFile(const String& fileName);              // a file path or a Qt resource (":/...")
    bool LoadFromData(const unsigned char* data, int size); // BMP/PNG/... bytes
    void Assign(const QImage& image);                       // layer/host internals
    void SetSize(int width, int height);                    // blank picture, filled with black
    void SetPixel(int x, int y, TColor color);
    TColor GetPixel(int x, int y) const;
    int GetWidth() const { return FImage.width(); }
    int GetHeight() const { return FImage.height(); }
    bool Empty() const { return FImage.isNull(); }
    void Clear() { FImage = QImage(); }

    // The colour drawn as transparent. clNone (the default) means: the colour of
    // the bottom-left pixel, as button glyphs are drawn.
    void SetTransparentColor(TColor color) { FTransparentColor = color; }
    TColor GetTransparentColor() const { return FTransparentColor; }

    // Layer internals.
    const QImage& Image() const { return FImage; }
    // Image number index (0-based) of count equal slices side by side, with the
    // transparent colour made transparent.
    QPixmap Slice(int index, int count) const;

private:
    QImage FImage;
    TColor FTransparentColor = clNone;
};
