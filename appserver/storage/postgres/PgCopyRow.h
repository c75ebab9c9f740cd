#pragma once
// One row of COPY's text output as the storage interface reads it.
#include "appserver/storage/Storage.h"

#include <cstdint>
#include <string>
#include <vector>

// A row of COPY's text output: cells split at tabs, "\\N" for NULL, backslash
// escapes undone (COPY writes only \\b \\f \\n \\r \\t \\v and a backslash before
// itself or the tab).
class TCopyRow final : public TSqlRow {
public:
    explicit TCopyRow(int columns) : FCells(static_cast<std::size_t>(columns)), FNull(FCells.size()) {}

    void Read(const char* line, std::size_t size);

    int ColumnCount() const override { return static_cast<int>(FCells.size()); }
    bool IsNull(int column) const override { return FNull[static_cast<std::size_t>(column)]; }
    QString Text(int column) const override;
    std::string_view Utf8(int column) const override { return FCells[static_cast<std::size_t>(column)]; }
    std::int64_t Integer(int column) const override;

private:
    std::string_view Unescaped(std::string_view cell);

    std::vector<std::string_view> FCells;
    std::vector<bool> FNull;
    std::string FText;
};
