#pragma once
// Small helpers shared by the dataset tests: packets from literals, readable
// deltas and contents, and a link that records what it is told.
#include "platform/codec/Packet.h"
#include "platform/data/DataSet.h"

#include <QJsonArray>
#include <QStringList>
#include <cctype>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

// Rows as texts; "~" stands for null.
inline Variant MakePacket(const std::vector<std::pair<QString, int>>& fields, const std::vector<QStringList>& rows)
{
    TDataPacket p;
    for (const auto& [name, size] : fields)
        p.Fields.append(TPacketField{name, TPacketType::String, size});
    for (const QStringList& r : rows) {
        TPacketRow row;
        for (const QString& v : r)
            row.append(v == QLatin1String("~") ? Variant() : Variant(v));
        p.Rows.append(row);
    }
    return QVariant::fromValue(PacketCodec::EncodePacket(p));
}

inline QString RowText(const TPacketRow& row)
{
    QStringList parts;
    for (const Variant& v : row)
        parts << (VarIsNull(v) ? QStringLiteral("~") : v.toString());
    return QLatin1Char('[') + parts.join(QLatin1Char('|')) + QLatin1Char(']');
}

// "insert [..]", "update [..] -> [..]", "delete [..]", in delta order.
inline QStringList DescribeDelta(const Variant& delta)
{
    QStringList out;
    for (const TDeltaChange& c : PacketCodec::DecodeDelta(PacketCodec::ObjectFromVariant(delta)).Changes) {
        switch (c.Op) {
        case TChangeOp::Insert: out << QStringLiteral("insert ") + RowText(c.New); break;
        case TChangeOp::Update:
            out << QStringLiteral("update ") + RowText(c.Old) + QStringLiteral(" -> ") + RowText(c.New);
            break;
        case TChangeOp::Delete: out << QStringLiteral("delete ") + RowText(c.Old); break;
        }
    }
    return out;
}

// The rows as the grid sees them.
inline QStringList Contents(const TDataSet& ds)
{
    QStringList out;
    for (int r = 0; r < ds.GetRecordCount(); ++r) {
        QStringList parts;
        for (int f = 0; f < ds.GetFieldCount(); ++f)
            parts << ds.GetRowText(r, f);
        out << parts.join(QLatin1Char('|'));
    }
    return out;
}

// Names parameterised cases after their Name member.
struct TCaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& p) const
    {
        std::string s = p.param.Name;
        for (char& c : s)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return s;
    }
};

class TRecordingLink : public TDataLink {
public:
    explicit TRecordingLink(QStringList& log) : Log(log) {}
    void StateChanged() override { Log << QStringLiteral("StateChanged"); }
    void RecordChanged(TField* Field) override
    {
        Log << QStringLiteral("Record:") + (Field ? Field->GetFieldName() : QStringLiteral("*"));
    }
    void UpdateData() override
    {
        Log << QStringLiteral("UpdateData");
        if (PendingField) {
            TField* f = std::exchange(PendingField, nullptr);
            f->SetAsString(PendingText);
        }
    }
    void DataSetReset() override { Log << QStringLiteral("Reset"); }
    void RowInserted(int row) override { Log << QStringLiteral("RowInserted:%1").arg(row); }
    void RowRemoved(int row) override { Log << QStringLiteral("RowRemoved:%1").arg(row); }

    // An unstored edit, written into its field when asked to (as a data edit does).
    TField* PendingField = nullptr;
    QString PendingText;

private:
    QStringList& Log;
};
