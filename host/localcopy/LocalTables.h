#pragma once
// The tables the host's local copy keeps: no module's table is known to the host
// itself. Each module registers the cached tables of its contract when it is
// loaded (before any of its screens can read the copy); the copy makes them in
// every file it opens and asks the server's cache service for them, and only for
// them (the allow-list).
#include "platform/codec/TableShape.h"
#include "platform/core/Variant.h"
#include <functional>
#include <vector>

struct TLocalTable {
    String Name;
    QStringList Columns; // in order, the key first
    std::vector<TPacketType> Types;
};

namespace LocalTables {

// A table of a module's contract; registering one already known changes nothing.
void Register(const TTableShape& table);
// Every cached table of a module's contract.
template <typename TTables>
void RegisterCached(const TTables& tables)
{
    for (const TTableShape* t : tables)
        if (t->Cached)
            Register(*t);
}
const std::vector<TLocalTable>& All();
// Their names, in the order registered.
const QStringList& Names();
// Called for each table registered from now on (the copy that is open makes it);
// an empty listener stops the calls.
void SetListener(std::function<void(const TLocalTable&)> listener);

} // namespace LocalTables
