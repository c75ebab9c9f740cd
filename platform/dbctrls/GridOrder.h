#pragma once
// The order in which a grid shows its dataset's rows: the dataset's own order, or
// sorted by one column. A view only: the dataset's order of records, which its
// rules and its change log rely on, never changes.
#include "platform/core/Variant.h"
#include <functional>
#include <utility>
#include <vector>

// A text as type-to-find and sorting compare it: accents and case ignored
// ("Avária" and "avaria" fold alike).
String FoldText(const String& text);

class TGridOrder {
public:
    using TKeyOf = std::function<String(int dataRow)>; // the sort column's text of a row

    bool Sorted() const { return FColumn >= 0; }
    int Column() const { return FColumn; }
    bool Descending() const { return FDescending; }

    void Clear();
    // Sorts rows 0..rows-1 by key; equal keys keep the dataset's order.
    void Sort(int column, bool descending, int rows, const TKeyOf& key);

    int ToData(int viewRow) const { return Sorted() ? FOrder.at(static_cast<size_t>(viewRow)) : viewRow; }
    int ToView(int dataRow) const { return Sorted() ? FPos.at(static_cast<size_t>(dataRow)) : dataRow; }

    // The dataset gained, lost or changed a row; each returns the view rows concerned.
    int Inserted(int dataRow, const String& text);
    int Removed(int dataRow);
    std::pair<int, int> Changed(int dataRow, const String& text); // {from, to}

private:
    bool Less(int a, int b) const;
    int PlaceOf(int dataRow) const; // where dataRow belongs in FOrder (not counting itself)
    void Reindex(int from, int to); // FPos for FOrder[from..to]

    int FColumn = -1;
    bool FDescending = false;
    std::vector<int> FOrder;   // view row -> dataset row
    std::vector<int> FPos;     // dataset row -> view row
    std::vector<String> FKeys; // folded sort text per dataset row
};
