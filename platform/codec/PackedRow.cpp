/*
 * Keeps a row of values either as one shared block of UTF-8 or, when some value is neither text
 * nor null, as a list of Variants; a set FWide is what tells the two forms apart. Rows are made by
 * feeding values in order to a TBuilder, whose Finish picks the form. Changing a packed row builds
 * a new one and replaces this row's handle, so other copies still see the old block.
 */
#include "platform/codec/PackedRow.h"
#include "platform/codec/Utf8Text.h"

#include <cstring>

namespace {

// Exactly a QString, not something convertible to one: callers cast constData() on the strength of
// this.
bool IsText(const Variant& v)
{
    return v.userType() == QMetaType::QString;
}

bool SameValue(const Variant& a, const Variant& b)
{
    const bool an = VarIsNull(a), bn = VarIsNull(b);
    if (an || bn)
        return an == bn;
    if (IsText(a) && IsText(b))
        return *static_cast<const QString*>(a.constData()) == *static_cast<const QString*>(b.constData());
    return a == b;
}

// A value into a row under construction, in whichever form it takes.
void Add(TPackedRow::TBuilder& b, const Variant& v)
{
    if (VarIsNull(v))
        b.Null();
    else if (IsText(v))
        b.Text(static_cast<const QString*>(v.constData())->toUtf8().toStdString());
    else
        b.Other(v);
}

} // namespace

void TPackedRow::AddValue(TBuilder& b, int i) const
{
    if (FWide) {
        Add(b, FWide->at(i));
    } else if (IsNull(i)) {
        b.Null();
    } else {
        // The view points into this row's block; the builder copies the bytes, so the row may be
        // replaced after Finish.
        const std::uint32_t s = Begin(i);
        b.Text(std::string_view(TextBase() + s, End(i) - s));
    }
}

TPackedRow::TPackedRow(int count)
{
    TBuilder b(count);
    for (int i = 0; i < count; ++i)
        b.Null();
    *this = b.Finish();
}

TPackedRow::TPackedRow(const TPacketRow& values)
{
    TBuilder b(static_cast<int>(values.size()));
    for (const Variant& v : values)
        Add(b, v);
    *this = b.Finish();
}

TPackedRow& TPackedRow::operator=(const TPackedRow& other)
{
    if (this == &other)
        return *this;
    FWide = other.FWide ? std::make_unique<TPacketRow>(*other.FWide) : nullptr;
    FBlock = other.FBlock;
    return *this;
}

std::size_t TPackedRow::BlockSize() const
{
    // The last end offset is the length of the whole text, even for a null, which repeats the
    // offset before it. For "ab", null, "c" the ends are 2, 2 and 3, so the size is 4 * 4 + 3 = 19
    // bytes.
    return sizeof(std::uint32_t) * (Count() + 1) + (Count() ? End(static_cast<int>(Count()) - 1) : 0);
}

int TPackedRow::Size() const
{
    return FWide ? static_cast<int>(FWide->size()) : static_cast<int>(Count());
}

bool TPackedRow::IsNull(int i) const
{
    if (FWide)
        return VarIsNull(FWide->at(i));
    // Entry 0 is the count, so value i has entry i + 1. Nothing checks i here: it must be below
    // Size().
    return (Header()[i + 1] & kNull) != 0;
}

Variant TPackedRow::Get(int i) const
{
    if (FWide)
        return FWide->at(i);
    if (IsNull(i))
        return Variant();
    return Text(i);
}

String TPackedRow::Text(int i) const
{
    if (FWide) {
        const Variant& v = FWide->at(i);
        if (VarIsNull(v))
            return String();
        return IsText(v) ? *static_cast<const QString*>(v.constData()) : v.toString();
    }
    const std::uint32_t b = Begin(i);
    return Utf8Text(TextBase() + b, static_cast<qsizetype>(End(i) - b));
}

bool TPackedRow::TextUtf8(int i, std::string_view& out) const
{
    if (FWide || IsNull(i))
        return false;
    // The view lasts only while some row still holds this block; a Set on this row may release it.
    const std::uint32_t b = Begin(i);
    out = std::string_view(TextBase() + b, End(i) - b);
    return true;
}

TPacketRow TPackedRow::ToRow() const
{
    if (FWide)
        return *FWide;
    TPacketRow row(Size());
    for (int i = 0; i < Size(); ++i)
        row[i] = Get(i);
    return row;
}

void TPackedRow::Widen()
{
    if (FWide)
        return;
    // ToRow must read the block while FWide is still unset, and before the block is let go.
    FWide = std::make_unique<TPacketRow>(ToRow());
    FBlock = TBlock();
}

void TPackedRow::Set(int i, const Variant& value)
{
    if (FWide) {
        (*FWide)[i] = value;
        // Back to the small form once nothing but texts and nulls is left.
        for (const Variant& v : *FWide)
            if (!VarIsNull(v) && !IsText(v))
                return;
        *this = TPackedRow(*FWide);
        return;
    }
    if (!VarIsNull(value) && !IsText(value)) {
        Widen();
        (*FWide)[i] = value;
        return;
    }
    // A small row is written again whole: an edit is rare beside a read.
    TBuilder b(Size());
    for (int k = 0; k < Size(); ++k) {
        if (k == i)
            Add(b, value);
        else
            AddValue(b, k);
    }
    *this = b.Finish();
}

// Places may repeat or leave values out, but each must be within the row. A row of Variants comes
// out packed when the chosen values are all texts and nulls.
TPackedRow TPackedRow::Select(const int* places, int count) const
{
    TBuilder b(count);
    for (int k = 0; k < count; ++k)
        AddValue(b, places[k]);
    return b.Finish();
}

void TPackedRow::TextAt(const bool* asText)
{
    // A packed row has only texts and nulls, so there is nothing to convert.
    if (!FWide)
        return;
    TPacketRow row = *FWide;
    for (qsizetype i = 0; i < row.size(); ++i)
        if (asText[i] && !VarIsNull(row[i]) && !IsText(row[i]))
            row[i] = row[i].toString();
    *this = TPackedRow(row);
}

bool TPackedRow::operator==(const TPackedRow& other) const
{
    if (!FWide && !other.FWide) {
        if (!FBlock || !other.FBlock)
            return !FBlock && !other.FBlock;
        // Equal packed rows have equal bytes, since count, ends and text follow from the values
        // alone; the null bit keeps a null apart from "".
        const std::size_t n = BlockSize();
        return n == other.BlockSize() && std::memcmp(FBlock.get(), other.FBlock.get(), n) == 0;
    }
    if (Size() != other.Size())
        return false;
    for (int i = 0; i < Size(); ++i)
        if (!SameValue(Get(i), other.Get(i)))
            return false;
    return true;
}

TPackedRow::TBlock TPackedRow::TBlock::Make(std::size_t size)
{
    TBlock block;
    // The count of sharers takes the first four bytes, which also keeps the offsets after it
    // aligned.
    block.FStart = new char[kRefsSize + size];
    const std::uint32_t one = 1;
    std::memcpy(block.FStart, &one, sizeof one);
    return block;
}

TPackedRow::TBlock TPackedRow::MakeBlock(const std::vector<std::uint32_t>& ends, const std::string& bytes)
{
    const std::size_t head = sizeof(std::uint32_t) * (ends.size() + 1);
    TBlock block = TBlock::Make(head + bytes.size());
    const auto count = static_cast<std::uint32_t>(ends.size());
    std::memcpy(block.get(), &count, sizeof count);
    // An empty vector may give a null pointer, which memcpy must not get.
    if (!ends.empty())
        std::memcpy(block.get() + sizeof count, ends.data(), sizeof(std::uint32_t) * ends.size());
    if (!bytes.empty())
        std::memcpy(block.get() + head, bytes.data(), bytes.size());
    return block;
}

TPackedRow::TBuilder::TBuilder(int count) : FCount(count)
{
    // The count only reserves room; the row gets as many values as are added.
    FEnds.reserve(static_cast<std::size_t>(count));
}

void TPackedRow::TBuilder::WideText(std::string_view utf8)
{
    FWide.append(Utf8Text(utf8));
}

void TPackedRow::TBuilder::Other(const Variant& value)
{
    if (FWide.isEmpty()) {
        // The values so far, as Variants.
        std::uint32_t begin = 0;
        // After "ab" and null the ends are 2 and 2 with the null bit, giving a text and a null
        // Variant ahead of the new value.
        for (const std::uint32_t e : FEnds) {
            const std::uint32_t end = e & ~kNull;
            if (e & kNull)
                FWide.append(Variant());
            else
                FWide.append(Utf8Text(FBytes.data() + begin, static_cast<qsizetype>(end - begin)));
            begin = end;
        }
        if (FWide.isEmpty())
            FWide.reserve(FCount);
    }
    FWide.append(value);
}

TPackedRow TPackedRow::TBuilder::Finish()
{
    TPackedRow row;
    if (!FWide.isEmpty())
        row.FWide = std::make_unique<TPacketRow>(std::move(FWide));
    else
        row.FBlock = MakeBlock(FEnds, FBytes);
    // An empty FWide sends the next values to the packed form, so the builder can start another
    // row.
    FWide.clear();
    FBytes.clear();
    FEnds.clear();
    return row;
}
