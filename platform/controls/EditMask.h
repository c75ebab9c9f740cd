#pragma once
// Edit masks as the designs write them: "mask;save-literals;blank", e.g. "99:99;0; ".
//   9 optional digit   0 required digit   # optional digit or sign
//   L required letter  l optional letter  A required letter/digit  a optional letter/digit
//   C required any     c optional any     \ next character is a literal
//   > upper case from here   < lower case   <> no case change
// Any other character is a literal shown in the edit. ";0" keeps literals out of
// the value, ";1" keeps them in. The third section is the character shown for an
// unfilled position.
#include "platform/core/Variant.h"
#include <vector>

class TEditMask {
public:
    TEditMask() = default;
    explicit TEditMask(const String& designMask);

    bool IsEmpty() const { return FSlots.empty(); }
    const String& DesignMask() const { return FDesign; }
    bool SaveLiterals() const { return FSaveLiterals; }
    Char BlankChar() const { return FBlank; }
    int Length() const { return static_cast<int>(FSlots.size()); }

    // The same mask in Qt's input-mask letters (with the blank character).
    String ToQtMask() const;
    // The value under the mask of a displayed text (one character per position,
    // unfilled positions holding the blank): without the literals unless they are
    // saved, unfilled positions at the end left off. "08:3 " gives "083".
    String ValueOf(const String& displayText) const;
    // The displayed text for a stored value (the inverse of ValueOf).
    String DisplayOf(const String& value) const;
    // True when every required position of the displayed text is filled.
    bool IsComplete(const String& displayText) const;
    // True when nothing is filled in.
    bool IsBlank(const String& displayText) const;

private:
    enum class Kind { Literal, Digit, DigitOrSign, Letter, Alnum, Any };
    struct Slot {
        Kind kind;
        bool required;
        Char literal; // for Literal
        int caseMode; // 0 none, 1 upper, 2 lower
    };
    bool Accepts(const Slot& slot, Char ch) const;
    String FDesign;
    std::vector<Slot> FSlots;
    bool FSaveLiterals = true;
    Char FBlank = u'_';
};
