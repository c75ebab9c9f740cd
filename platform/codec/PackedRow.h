#pragma once
// One row of values held the way a large list keeps it in memory. Nearly every value
// a packet brings is a text or a null: such a row is one block of UTF-8 with the end
// of each value, a few bytes over the text itself, where a row of Variants costs a
// QString and a Variant per value. A row that holds any other value (a number, a
// boolean) keeps the Variants. A block is never changed once made (an edit makes a
// new one): the copies of a row share it.
#include "platform/codec/Packet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TPackedRow {
public:
    TPackedRow() = default;
    // count nulls.
    explicit TPackedRow(int count);
    explicit TPackedRow(const TPacketRow& values);
    // A copy shares the block (a count, not the text).
    TPackedRow(const TPackedRow& other) : FBlock(other.FBlock)
    {
        if (other.FWide)
            FWide = std::make_unique<TPacketRow>(*other.FWide);
    }
    TPackedRow& operator=(const TPackedRow& other);
    TPackedRow(TPackedRow&&) noexcept = default;
    TPackedRow& operator=(TPackedRow&&) noexcept = default;

    int Size() const;
    bool IsNull(int i) const;
    Variant Get(int i) const;
    // The value's text: "" for a null.
    String Text(int i) const;
    // The value's UTF-8, in place, when it is a text held packed: false for a null
    // and for a row that keeps Variants (Get has those).
    bool TextUtf8(int i, std::string_view& out) const;
    void Set(int i, const Variant& value);
    TPacketRow ToRow() const;
    // The values at the given places of this row, in that order.
    TPackedRow Select(const int* places, int count) const;
    // Every value that is neither a text nor a null at a place where asText says
    // true becomes its text.
    void TextAt(const bool* asText);

    // Same values: texts equal character by character, nulls only to nulls.
    bool operator==(const TPackedRow& other) const;

    // Builds a packed row value by value, from UTF-8 texts as a parser holds them.
    class TBuilder {
    public:
        explicit TBuilder(int count);
        // Inline: a parser calls these for every value of a large list.
        void Text(std::string_view utf8)
        {
            if (!FWide.isEmpty())
                return WideText(utf8);
            FBytes.append(utf8);
            FEnds.push_back(static_cast<std::uint32_t>(FBytes.size()));
        }
        void Null()
        {
            if (!FWide.isEmpty())
                return FWide.append(Variant());
            FEnds.push_back(static_cast<std::uint32_t>(FBytes.size()) | kNull);
        }
        // Any other value: the row keeps Variants.
        void Other(const Variant& value);
        TPackedRow Finish();

    private:
        void WideText(std::string_view utf8);
        int FCount;
        std::string FBytes;
        std::vector<std::uint32_t> FEnds;
        TPacketRow FWide; // filled once a value is neither text nor null
    };

private:
    // A block and the count of the rows that share it, kept in front of it.
    class TBlock {
    public:
        TBlock() = default;
        // A block of size bytes, not yet written, held by this handle alone.
        static TBlock Make(std::size_t size);
        TBlock(const TBlock& other) noexcept : FStart(other.FStart)
        {
            if (FStart)
                Refs().fetch_add(1, std::memory_order_relaxed);
        }
        TBlock(TBlock&& other) noexcept : FStart(other.FStart) { other.FStart = nullptr; }
        TBlock& operator=(TBlock other) noexcept
        {
            std::swap(FStart, other.FStart);
            return *this;
        }
        ~TBlock()
        {
            if (FStart && Refs().fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete[] FStart;
        }
        char* get() const { return FStart ? FStart + kRefsSize : nullptr; }
        explicit operator bool() const { return FStart != nullptr; }

    private:
        static constexpr std::size_t kRefsSize = sizeof(std::uint32_t);
        std::atomic_ref<std::uint32_t> Refs() const
        {
            return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(FStart));
        }
        char* FStart = nullptr;
    };

    // The block: the number of values, then each value's end offset in the text
    // (its top bit set for a null), then the text.
    static constexpr std::uint32_t kNull = 0x80000000u;
    std::uint32_t Count() const { return FBlock ? Header()[0] : 0; }
    const std::uint32_t* Header() const { return reinterpret_cast<const std::uint32_t*>(FBlock.get()); }
    std::uint32_t Begin(int i) const { return i == 0 ? 0 : Header()[i] & ~kNull; }
    std::uint32_t End(int i) const { return Header()[i + 1] & ~kNull; }
    const char* TextBase() const { return FBlock.get() + sizeof(std::uint32_t) * (Count() + 1); }
    std::size_t BlockSize() const;
    static TBlock MakeBlock(const std::vector<std::uint32_t>& ends, const std::string& bytes);
    void Widen();
    // The value at i, as it stands, into a row under construction.
    void AddValue(TBuilder& b, int i) const;

    TBlock FBlock;                     // packed form
    std::unique_ptr<TPacketRow> FWide; // or the Variants
};
