#pragma once
// A list of text lines (combo box items and other lists of lines).
#include "platform/core/Variant.h"
#include <functional>

class TStrings {
public:
    TStrings() = default;
    TStrings(const TStrings& other) : FItems(other.FItems) {}
    TStrings& operator=(const TStrings& other);

    int Add(const String& s); // returns the new line's index
    void Insert(int index, const String& s);
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    int GetCount() const { return Count(); }
    int IndexOf(const String& s) const;
    const String& operator[](int index) const { return FItems.at(index); }
    String Get(int index) const { return FItems.value(index); }
    void Put(int index, const String& s);

    // All lines joined by "\n"; SetText splits on "\n" (a "\r" before it is dropped).
    String Text() const;
    void SetText(const String& text);
    void Assign(const QStringList& lines);
    const QStringList& ToStringList() const { return FItems; }

    // Owner notification: runs after every change (layer internal).
    std::function<void()> OnChange;

private:
    void Changed();
    QStringList FItems;
};
