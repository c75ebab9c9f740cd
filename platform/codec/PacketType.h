#pragma once
// The kinds of value a packet's field holds, and their names on the wire
// ("type" of a field in a packet or a delta).
#include <QString>
#include <array>
#include <optional>
#include <string_view>

enum class TPacketType { String, Integer, Float, Boolean };

namespace PacketTypes {

inline constexpr std::array<std::pair<TPacketType, std::string_view>, 4> kNames{{
    {TPacketType::String, "string"},
    {TPacketType::Integer, "integer"},
    {TPacketType::Float, "float"},
    {TPacketType::Boolean, "boolean"},
}};

constexpr std::string_view Text(TPacketType type)
{
    for (const auto& [t, name] : kNames)
        if (t == type)
            return name;
    return kNames[0].second;
}

// The type a wire name stands for; none for a name not known here.
inline std::optional<TPacketType> FromText(QStringView text)
{
    for (const auto& [t, name] : kNames)
        if (text == QLatin1String(name.data(), static_cast<qsizetype>(name.size())))
            return t;
    return std::nullopt;
}

} // namespace PacketTypes
