/*
 * Parses a design mask into slots, one for each position of the displayed text, so slot i
 * describes character i. The constructor fills the list and the other methods only read it:
 * ToQtMask writes it out in Qt's mask letters, ValueOf and DisplayOf translate between displayed
 * text and stored value, and IsComplete and IsBlank test what is filled in. An empty list means no
 * mask: texts pass through unchanged and ToQtMask gives an empty string.
 */
#include "platform/controls/EditMask.h"

namespace {

// Finds the unescaped ';' separators of a design mask.
std::vector<int> Separators(const String& m)
{
    std::vector<int> seps;
    for (int i = 0; i < m.size(); ++i) {
        // An escaped character is skipped with its backslash, so the ';' in "\;" stays in the mask
        // as a literal.
        if (m[i] == QLatin1Char('\\')) {
            ++i;
            continue;
        }
        if (m[i] == QLatin1Char(';'))
            seps.push_back(i);
    }
    return seps;
}

// Characters Qt reads as mask letters or signs. ToQtMask escapes a literal found here; a plain 'N'
// in the design would otherwise become an input position.
bool IsQtMeta(QChar c)
{
    static const QString meta = QStringLiteral("AaNnXx90Dd#HhBb<>!;\\[]{}");
    return meta.contains(c);
}

} // namespace

TEditMask::TEditMask(const String& designMask) : FDesign(designMask)
{
    String body = designMask;
    const std::vector<int> seps = Separators(designMask);
    // The last two sections are the save-literals flag and the blank character.
    if (seps.size() >= 2) {
        // Counted from the end, so earlier separators stay in the body as literals. "99:99;0; "
        // has them at 5 and 7: body "99:99", save "0", blank a space.
        const int a = seps[seps.size() - 2];
        const int b = seps.back();
        body = designMask.left(a);
        const String save = designMask.mid(a + 1, b - a - 1);
        FSaveLiterals = !save.startsWith(QLatin1Char('0'));
        const String blank = designMask.mid(b + 1);
        if (!blank.isEmpty())
            FBlank = blank[0].unicode();
    } else if (seps.size() == 1) {
        // A single separator is followed by the save flag; the blank keeps its default '_'.
        body = designMask.left(seps[0]);
        FSaveLiterals = !designMask.mid(seps[0] + 1).startsWith(QLatin1Char('0'));
    }

    int caseMode = 0;
    for (int i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        // caseMode is captured by reference, so a slot takes the case in force where it stands.
        auto add = [&](Kind k, bool req) { FSlots.push_back({k, req, 0, caseMode}); };
        switch (c.unicode()) {
        case '\\':
            if (i + 1 < body.size()) {
                ++i;
                FSlots.push_back({Kind::Literal, false, body[i].unicode(), 0});
            }
            break;
        case '>':
            if (i + 1 < body.size() && body[i + 1] == QLatin1Char('<')) // "><" is no case change
                ++i, caseMode = 0;
            else
                caseMode = 1;
            break;
        case '<':
            if (i + 1 < body.size() && body[i + 1] == QLatin1Char('>'))
                ++i, caseMode = 0;
            else
                caseMode = 2;
            break;
        case '!': break; // trims blanks on the left in the original design tools; nothing to show
        case '9': add(Kind::Digit, false); break;
        case '0': add(Kind::Digit, true); break;
        case '#': add(Kind::DigitOrSign, false); break;
        case 'l': add(Kind::Letter, false); break;
        case 'L': add(Kind::Letter, true); break;
        case 'a': add(Kind::Alnum, false); break;
        case 'A': add(Kind::Alnum, true); break;
        case 'c': add(Kind::Any, false); break;
        case 'C': add(Kind::Any, true); break;
        case '_': FSlots.push_back({Kind::Literal, false, u' ', 0}); break;
        default: FSlots.push_back({Kind::Literal, false, c.unicode(), 0}); break;
        }
    }
}

String TEditMask::ToQtMask() const
{
    if (FSlots.empty())
        return String();
    String out;
    int mode = 0;
    for (const Slot& s : FSlots) {
        // Literals carry case mode 0 and are passed over; otherwise one between two upper-case
        // letters would emit '!' and then '>' again. ">L-L" gives ">A-A;_".
        if (s.kind != Kind::Literal && s.caseMode != mode) {
            out += s.caseMode == 1 ? QStringLiteral(">") : s.caseMode == 2 ? QStringLiteral("<") : QStringLiteral("!");
            mode = s.caseMode;
        }
        switch (s.kind) {
        case Kind::Literal:
            if (IsQtMeta(QChar(s.literal)))
                out += QLatin1Char('\\');
            out += QChar(s.literal);
            break;
        // Qt's letters: '9' required digit, '0' optional digit, and so on.
        case Kind::Digit: out += s.required ? QLatin1Char('9') : QLatin1Char('0'); break;
        case Kind::DigitOrSign: out += QLatin1Char('#'); break;
        case Kind::Letter: out += s.required ? QLatin1Char('A') : QLatin1Char('a'); break;
        case Kind::Alnum: out += s.required ? QLatin1Char('N') : QLatin1Char('n'); break;
        case Kind::Any: out += s.required ? QLatin1Char('X') : QLatin1Char('x'); break;
        }
    }
    out += QLatin1Char(';');
    out += QChar(FBlank);
    return out;
}

String TEditMask::ValueOf(const String& displayText) const
{
    if (FSlots.empty())
        return displayText;
    String out;
    for (size_t i = 0; i < FSlots.size(); ++i) {
        const Slot& s = FSlots[i];
        const int pos = static_cast<int>(i);
        const QChar ch = pos < displayText.size() ? displayText[pos] : QChar(FBlank);
        if (s.kind == Kind::Literal) {
            if (FSaveLiterals)
                out += QChar(s.literal);
        } else {
            // An unfilled position in the middle becomes a space, so the characters after it keep
            // their places: "0_:30" with blank '_' and literals left out gives "0 30".
            out += (ch == QChar(FBlank)) ? QChar(u' ') : ch;
        }
    }
    // Unfilled positions at the end are left off.
    int end = static_cast<int>(out.size());
    // A saved literal other than a space stops the trimming: "12:__" gives "12:" when literals are
    // saved.
    while (end > 0 && out[end - 1] == QLatin1Char(' '))
        --end;
    out.truncate(end);
    return out;
}

String TEditMask::DisplayOf(const String& value) const
{
    if (FSlots.empty())
        return value;
    String out;
    int j = 0;
    for (const Slot& s : FSlots) {
        if (s.kind == Kind::Literal) {
            // Stepped over without comparing, as the mask's own literal is shown. Without this
            // step "12:30" would put its ':' into the third digit position.
            if (FSaveLiterals && j < value.size())
                ++j; // the stored literal
            out += QChar(s.literal);
        } else {
            // A value that ends early leaves the remaining positions blank: "083" under "99:99;0;
            // " gives "08:3 ". Characters beyond the last slot are dropped.
            if (j < value.size() && value[j] != QLatin1Char(' '))
                out += value[j];
            else
                out += QChar(FBlank);
            ++j;
        }
    }
    return out;
}

bool TEditMask::IsComplete(const String& displayText) const
{
    for (size_t i = 0; i < FSlots.size(); ++i) {
        const Slot& s = FSlots[i];
        if (s.kind == Kind::Literal || !s.required)
            continue;
        const int pos = static_cast<int>(i);
        // A space counts as unfilled even when the blank is another character, matching the spaces
        // ValueOf writes for unfilled positions.
        if (pos >= displayText.size() || displayText[pos] == QChar(FBlank) || displayText[pos] == QLatin1Char(' '))
            return false;
    }
    return true;
}

// Literals are ignored, so "__:__" is blank when the blank is '_'. Positions beyond the end of the
// text count as unfilled.
bool TEditMask::IsBlank(const String& displayText) const
{
    for (size_t i = 0; i < FSlots.size(); ++i) {
        const int pos = static_cast<int>(i);
        if (FSlots[i].kind != Kind::Literal && pos < displayText.size() && displayText[pos] != QChar(FBlank))
            return false;
    }
    return true;
}

bool TEditMask::Accepts(const Slot& slot, Char ch) const
{
    const QChar c(ch);
    switch (slot.kind) {
    case Kind::Literal: return ch == slot.literal;
    case Kind::Digit: return c.isDigit();
    case Kind::DigitOrSign: return c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-');
    case Kind::Letter: return c.isLetter();
    case Kind::Alnum: return c.isLetterOrNumber();
    case Kind::Any: return true;
    }
    return false;
}
