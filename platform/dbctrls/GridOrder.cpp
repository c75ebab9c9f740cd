/*
 * Folds texts into comparison keys and keeps a grid's rows in sorted order without touching the
 * dataset. Sort builds the keys, the view order and its inverse together; Inserted, Removed and
 * Changed then patch them for one row, finding its place by binary search instead of sorting
 * again. While no column is sorted, those three just hand the dataset row back.
 */
#include "platform/dbctrls/GridOrder.h"
#include <algorithm>
#include <numeric>

String FoldText(const String& text)
{
    // Lower-case ASCII, digits and punctuation fold to themselves, so such text skips the
    // normalization.
    bool plain = true;
    for (QChar c : text)
        if (c.unicode() >= 0x80 || c.isUpper()) {
            plain = false;
            break;
        }
    if (plain)
        return text;
    // Decomposition splits "á" into "a" and a combining accent; dropping the nonspacing marks then
    // leaves the base letter.
    const String decomposed = text.normalized(QString::NormalizationForm_KD);
    String folded;
    folded.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing)
            folded.append(c);
    return folded.toCaseFolded();
}

void TGridOrder::Clear()
{
    FColumn = -1;
    FDescending = false;
    FOrder.clear();
    FPos.clear();
    FKeys.clear();
}

bool TGridOrder::Less(int a, int b) const
{
    const String& ka = FKeys[static_cast<size_t>(a)];
    const String& kb = FKeys[static_cast<size_t>(b)];
    const int c = FDescending ? kb.compare(ka) : ka.compare(kb);
    // Ties fall back to the dataset row, in descending order too. No two rows compare equal, so
    // the unstable std::sort still gives one fixed order and PlaceOf one place.
    return c != 0 ? c < 0 : a < b;
}

void TGridOrder::Sort(int column, bool descending, int rows, const TKeyOf& key)
{
    FColumn = column;
    FDescending = descending;
    FKeys.resize(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r)
        FKeys[static_cast<size_t>(r)] = FoldText(key(r));
    FOrder.resize(static_cast<size_t>(rows));
    std::iota(FOrder.begin(), FOrder.end(), 0);
    std::sort(FOrder.begin(), FOrder.end(), [this](int a, int b) { return Less(a, b); });
    FPos.resize(static_cast<size_t>(rows));
    Reindex(0, rows - 1);
}

void TGridOrder::Reindex(int from, int to)
{
    for (int v = std::max(from, 0); v <= to && v < static_cast<int>(FOrder.size()); ++v)
        FPos[static_cast<size_t>(FOrder[static_cast<size_t>(v)])] = v;
}

int TGridOrder::PlaceOf(int dataRow) const
{
    const auto at = std::lower_bound(FOrder.begin(), FOrder.end(), dataRow,
                                     [this](int a, int b) { return Less(a, b); });
    return static_cast<int>(at - FOrder.begin());
}

int TGridOrder::Inserted(int dataRow, const String& text)
{
    if (!Sorted())
        return dataRow;
    // Renumbered before the key goes in, so that FOrder matches the shifted FKeys when PlaceOf
    // compares. Inserting dataset row 1 turns {2, 0, 1} into {3, 0, 2}.
    for (int& d : FOrder)
        if (d >= dataRow)
            ++d;
    FKeys.insert(FKeys.begin() + dataRow, FoldText(text));
    const int view = PlaceOf(dataRow);
    FOrder.insert(FOrder.begin() + view, dataRow);
    FPos.resize(FOrder.size());
    Reindex(0, static_cast<int>(FOrder.size()) - 1);
    return view;
}

int TGridOrder::Removed(int dataRow)
{
    if (!Sorted())
        return dataRow;
    const int view = FPos.at(static_cast<size_t>(dataRow));
    FOrder.erase(FOrder.begin() + view);
    FKeys.erase(FKeys.begin() + dataRow);
    for (int& d : FOrder)
        if (d > dataRow)
            --d;
    FPos.resize(FOrder.size());
    Reindex(0, static_cast<int>(FOrder.size()) - 1);
    return view;
}

std::pair<int, int> TGridOrder::Changed(int dataRow, const String& text)
{
    if (!Sorted())
        return {dataRow, dataRow};
    const int from = FPos.at(static_cast<size_t>(dataRow));
    String key = FoldText(text);
    if (key == FKeys[static_cast<size_t>(dataRow)])
        return {from, from};
    FKeys[static_cast<size_t>(dataRow)] = std::move(key);
    // The row leaves FOrder before the search, since under its new key it could break the sorting
    // that lower_bound relies on.
    FOrder.erase(FOrder.begin() + from);
    const int to = PlaceOf(dataRow);
    FOrder.insert(FOrder.begin() + to, dataRow);
    // Rows outside the two places keep their position: a move from 5 to 2 renumbers only view rows
    // 2 to 5.
    Reindex(std::min(from, to), std::max(from, to));
    return {from, to};
}
