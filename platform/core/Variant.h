#pragma once
// Basic value types of the component layer. Screen code speaks in these names;
// only the layer itself knows they are Qt types.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <initializer_list>

using String = QString;
using Variant = QVariant;   // null, text, number, boolean, array, or an opaque packet/delta
using Char = char16_t;      // a character as key-press handlers see it; 0 drops it
using Word = std::uint16_t; // a virtual-key code as key-down handlers see it; 0 cancels it

// An array variant, as the cache refresh and late-bound calls take them.
inline Variant VarArrayOf(std::initializer_list<Variant> items)
{
    return Variant(QVariantList(items));
}

inline bool VarIsNull(const Variant& v)
{
    return v.isNull() || !v.isValid();
}
