#pragma once
// How a module's contract describes a table that crosses the tiers: its name, its
// columns in order (the key first) and whether the host's local copy keeps it.
// The server makes its schema and statements from it, the cache service offers
// it, the host's local copy makes its tables from it.
#include "platform/codec/PacketType.h"

#include <span>
#include <string_view>

struct TColumnShape {
    std::string_view Name;
    int Size = 0; // characters
    TPacketType Type = TPacketType::String;
};

struct TTableShape {
    std::string_view Name;
    std::span<const TColumnShape> Columns; // in order, the key first
    int KeyColumns = 1;                    // the first KeyColumns columns are the primary key
    // Kept in the host's local copy, offered by the server's cache service.
    bool Cached = false;
    // Written only through the module's saves, which record them in the change
    // feed: a local copy gets its changes. A table written outside the server (a
    // small reference table) is always sent whole.
    bool Tracked = false;
};
