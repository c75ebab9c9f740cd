// The host's reading of an answer from the server, on arbitrary bytes: the parse
// (in place, without recursion, nesting capped), the JSON-RPC members, the result
// as a Variant and, when it is an object, as a packet (the envelope's "data" too)
// and as Qt JSON. A refusal is the codec's error, never a crash, a hang or a leak.
#include "platform/codec/JsonDocument.h"
#include "platform/codec/Packet.h"

#include <cstdint>
#include <string>

namespace {

void AsPacket(const Variant& v)
{
    try {
        (void)PacketCodec::DecodePacket(v);
    } catch (const EDatabaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto answer = JsonDocument::Parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!answer || !answer->Doc.IsObject())
        return 0;
    for (const char* member : {"error", "id"}) {
        const auto it = answer->Doc.FindMember(member);
        if (it != answer->Doc.MemberEnd())
            (void)JsonDocument::ToVariant(answer, it->value);
    }
    const auto result = answer->Doc.FindMember("result");
    if (result == answer->Doc.MemberEnd())
        return 0;
    const Variant v = JsonDocument::ToVariant(answer, result->value);
    AsPacket(v);
    if (const TJsonRef* ref = JsonDocument::RefOf(v)) {
        (void)JsonDocument::ToQt(*ref->Owner, *ref->Value);
        const auto inner = ref->Value->FindMember("data");
        if (inner != ref->Value->MemberEnd())
            AsPacket(JsonDocument::ToVariant(answer, inner->value));
    }
    return 0;
}
