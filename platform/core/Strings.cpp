/*
 * Keeps a list of lines and reports edits through Changed, which calls OnChange if one is set.
 * Delete and Put with an index out of range, and Clear on an empty list, do nothing and notify
 * nobody, while SetText and Assign notify even if the lines stay the same.
 */
#include "platform/core/Strings.h"
#include <algorithm>

TStrings& TStrings::operator=(const TStrings& other)
{
    if (this != &other) {
        // Only the lines are copied; OnChange stays that of this list.
        FItems = other.FItems;
        Changed();
    }
    return *this;
}

int TStrings::Add(const String& s)
{
    FItems.append(s);
    Changed();
    return Count() - 1;
}

void TStrings::Insert(int index, const String& s)
{
    // An index out of range goes to the nearest end: in a list of 3 lines, -1 inserts at the front
    // and 9 appends.
    FItems.insert(std::clamp(index, 0, Count()), s);
    Changed();
}

void TStrings::Delete(int index)
{
    if (index >= 0 && index < Count()) {
        FItems.removeAt(index);
        Changed();
    }
}

void TStrings::Clear()
{
    if (!FItems.isEmpty()) {
        FItems.clear();
        Changed();
    }
}

int TStrings::IndexOf(const String& s) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].compare(s, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TStrings::Put(int index, const String& s)
{
    if (index >= 0 && index < Count()) {
        FItems[index] = s;
        Changed();
    }
}

String TStrings::Text() const
{
    return FItems.join(QLatin1Char('\n'));
}

void TStrings::SetText(const String& text)
{
    FItems.clear();
    if (!text.isEmpty()) {
        // "a\r\nb\n" splits into "a\r", "b" and an empty piece, and ends up as the lines "a" and
        // "b".
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (String line : lines) {
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            FItems.append(line);
        }
        // A final line break ends the last line; it does not start an empty one.
        if (text.endsWith(QLatin1Char('\n')))
            FItems.removeLast();
    }
    Changed();
}

void TStrings::Assign(const QStringList& lines)
{
    FItems = lines;
    Changed();
}

void TStrings::Changed()
{
    if (OnChange)
        OnChange();
}
