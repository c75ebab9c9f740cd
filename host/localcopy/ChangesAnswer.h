#pragma once
// The answer of GetChanges as the local copy reads it, and the checks on it.
#include "platform/codec/JsonDocument.h"
#include "platform/codec/PackedRow.h"
#include "platform/codec/PacketType.h"
#include "platform/core/Exceptions.h"

#include <memory>
#include <vector>

namespace LocalCopy {

// [A-Za-z_][A-Za-z0-9_]*, checked at every refresh for every field.
bool IsIdentifier(const String& name);

// A database identity becomes part of a file name: letters, digits, '-' and '_'.
bool IsDatabaseId(const String& id);

String Utf8(const rapidjson::Value& v);

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name);

bool IsScalar(const rapidjson::Value& v);

// The answer of GetChanges, read in place from the parsed document that holds it:
// the rows are bound from there into the local file, never copied on the way.
struct TChanges {
    Variant Holder; // keeps the document alive
    std::shared_ptr<const TJsonText> Text;
    String Db;
    qint64 Version = 0;
    bool Reset = false;
    QStringList Names;
    std::vector<TPacketType> Types;
    // The rows, each as long as Names: packed as the answer was parsed, or an array.
    const std::vector<TPackedRow>* Packed = nullptr;
    const rapidjson::Value* Rows = nullptr;
    std::size_t RowCount() const { return Packed ? Packed->size() : Rows ? Rows->Size() : 0; }
    const rapidjson::Value* Deleted = nullptr; // an array of keys (each a key or a list starting with it)
};

const rapidjson::Value& KeyOf(const rapidjson::Value& d);

TChanges Decode(const String& table, const Variant& result);

} // namespace LocalCopy
