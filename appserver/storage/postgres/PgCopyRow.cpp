// One row of COPY's text output as the storage interface reads it.
#include "appserver/storage/postgres/PgCopyRow.h"
#include <charconv>

// Splits one line at its tabs into FCells and FNull, which the accessors then read without parsing
// it again. A cell without a backslash is a view into the caller's line, an escaped one a view
// into FText. The line must therefore outlive the reading of its cells, and the next Read replaces
// them all.
void TCopyRow::Read(const char* line, std::size_t size)
{
    if (size && line[size - 1] == '\n')
        --size;
    FText.clear();
    FText.reserve(size); // undone escapes only shorten: the views below stay put
    const char* p = line;
    const char* const end = line + size;
    for (std::size_t i = 0; i < FCells.size(); ++i) {
        // A line short of cells (COPY never writes one) leaves the rest NULL.
        if (p > end) {
            FNull[i] = true;
            FCells[i] = {};
            continue;
        }
        const auto* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p)));
        const char* cellEnd = tab ? tab : end;
        const std::string_view cell(p, static_cast<std::size_t>(cellEnd - p));
        // Compared before unescaping: a text that really is \N arrives as \\N and stays a text.
        FNull[i] = cell == "\\N";
        FCells[i] = FNull[i] ? std::string_view() : Unescaped(cell);
        // With "a\t" and three columns, p now equals end, so the second cell is empty text; after
        // that p is end + 1 and the third is NULL.
        p = cellEnd + 1;
    }
}

QString TCopyRow::Text(int column) const
{
    const std::string_view text = Utf8(column);
    return IsNull(column) ? QString() : Utf8Text(text);
}

std::int64_t TCopyRow::Integer(int column) const
{
    // NULL, a text without a leading number and a value beyond 64 bits all leave 0; "12x" gives
    // 12.
    const std::string_view text = Utf8(column);
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string_view TCopyRow::Unescaped(std::string_view cell)
{
    if (cell.find('\\') == std::string_view::npos)
        return cell;
    const std::size_t start = FText.size();
    for (std::size_t i = 0; i < cell.size(); ++i) {
        char c = cell[i];
        if (c == '\\' && i + 1 < cell.size()) {
            switch (c = cell[++i]) {
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'v': c = '\v'; break;
            default: break;
            }
        }
        FText.push_back(c);
    }
    return std::string_view(FText).substr(start);
}
