// What the copy took from an answer, as the screens that follow the table see it.
#include "host/localcopy/PublishedChanges.h"
#include "host/localcopy/JsonRows.h"
#include "host/localcopy/PackedRows.h"

using rapidjson::SizeType;
using rapidjson::Value;

namespace LocalCopy {

TTableChanges Published(const String& table, const TChanges& c)
{
    TTableChanges out;
    out.Table = table;
    out.Reset = c.Reset;
    out.Columns = c.Names;
    if (c.Packed)
        AddPackedTexts(out.Rows, *c.Packed);
    if (c.Rows)
        AddJsonTexts(out.Rows, *c.Rows);
    if (c.Deleted)
        for (const Value& d : c.Deleted->GetArray())
            out.Deleted << TextOf(KeyOf(d));
    return out;
}

} // namespace LocalCopy
