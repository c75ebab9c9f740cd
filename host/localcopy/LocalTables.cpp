/*
 * Keeps one process-wide registry of cached tables, which Register fills and All and Names expose
 * by reference. A listener hears only of later registrations, so whoever sets one must also go
 * through All for the earlier tables.
 */
#include "host/localcopy/LocalTables.h"

namespace {

struct TRegistry {
    std::vector<TLocalTable> Tables;
    QStringList Names;
    std::function<void(const TLocalTable&)> Listener;
};

TRegistry& Registry()
{
    static TRegistry registry;
    return registry;
}

String Text(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

namespace LocalTables {

void Register(const TTableShape& table)
{
    TRegistry& r = Registry();
    const String name = Text(table.Name);
    if (r.Names.contains(name))
        return;
    // Columns and Types grow together: the same index in both describes one column.
    TLocalTable local{name, {}, {}};
    for (const TColumnShape& c : table.Columns) {
        local.Columns << Text(c.Name);
        local.Types.push_back(c.Type);
    }
    r.Tables.push_back(local);
    r.Names << name;
    // Told last, so a listener already finds the table in both lists.
    if (r.Listener)
        r.Listener(local);
}

const std::vector<TLocalTable>& All()
{
    return Registry().Tables;
}

const QStringList& Names()
{
    return Registry().Names;
}

void SetListener(std::function<void(const TLocalTable&)> listener)
{
    Registry().Listener = std::move(listener);
}

} // namespace LocalTables
