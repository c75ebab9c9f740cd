/*
 * Moves whole contents and single-row changes in and out of the in-memory dataset. SetData turns a
 * packet into records and binds them to fields; GetData and GetDelta go the other way, from the
 * rows and from the change log. D->Cur is the 0-based current row, -1 when there is none, so code
 * that adds, removes or restores rows sets it again along with Bof and Eof. Links are told only
 * once rows and position agree. The Take functions write straight to the rows and so need browse
 * state with an empty log and journal.
 */
#include "platform/codec/JsonDocument.h"
#include "platform/data/DataSetStore.h"
#include <QSet>

#include <algorithm>

namespace {

TPacketField FieldDef(const TField* f)
{
    TPacketField def;
    def.Name = f->GetFieldName();
    def.Type = f->GetDataType();
    def.Size = f->GetSize();
    return def;
}

} // namespace

TClientDataSet::TClientDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::SetData(const Variant& packet)
{
    // Everything that can fail happens before the dataset is touched.
    TPackedPacket p = PacketCodec::DecodePackedPacket(packet);

    // Fields not made by an earlier packet count as designed. A single one is enough for the
    // packet to be matched by name instead of creating fields.
    std::vector<TField*> designed;
    for (TField* f : FFields)
        if (std::find(D->AutoFields.begin(), D->AutoFields.end(), f) == D->AutoFields.end())
            designed.push_back(f);

    // Columns per record. With packet fields A, B, C and designed fields C, A, width is 2, source
    // becomes {2, 0} and B is dropped.
    const qsizetype width = designed.empty() ? p.Fields.size() : static_cast<qsizetype>(designed.size());
    std::vector<int> source(static_cast<size_t>(width));
    // A value given to a text field becomes its text.
    std::unique_ptr<bool[]> isString(new bool[static_cast<size_t>(width)]);
    // Stays true only when the columns match in number and order; the packed row can then be moved
    // whole instead of being picked apart by column.
    bool identity = designed.empty() || width == p.Fields.size();
    for (qsizetype i = 0; i < width; ++i) {
        qsizetype from = i;
        if (!designed.empty()) {
            const String& name = designed[static_cast<size_t>(i)]->GetFieldName();
            auto it = std::find_if(p.Fields.cbegin(), p.Fields.cend(), [&](const TPacketField& pf) {
                return pf.Name.compare(name, Qt::CaseInsensitive) == 0;
            });
            if (it == p.Fields.cend())
                throw EDatabaseError(QStringLiteral("Pacote de dados inválido: falta o campo %1.").arg(name));
            from = it - p.Fields.cbegin();
            isString[static_cast<size_t>(i)] = designed[static_cast<size_t>(i)]->GetDataType() == TPacketType::String;
        } else {
            isString[static_cast<size_t>(i)] = p.Fields[i].Type == TPacketType::String;
        }
        source[static_cast<size_t>(i)] = static_cast<int>(from);
        identity = identity && from == i;
    }

    std::vector<std::unique_ptr<TRecord>> rows;
    rows.reserve(static_cast<size_t>(p.Rows.size()));
    for (TPackedRow& row : p.Rows) {
        auto rec = std::make_unique<TRecord>();
        rec->Id = D->NextId++;
        rec->Values = identity ? std::move(row) : row.Select(source.data(), static_cast<int>(width));
        // Runs after the columns are selected, because isString is indexed by the record's
        // columns, not the packet's.
        rec->Values.TextAt(isString.get());
        rows.push_back(std::move(rec));
    }

    Close();

    if (designed.empty()) {
        // Fields come from the packet; those of an earlier packet go.
        std::vector<TField*> old;
        // The loop runs over a list of its own, so it stays valid even if deleting a field alters
        // AutoFields.
        old.swap(D->AutoFields);
        for (TField* f : old)
            delete f;
        for (const TPacketField& pf : p.Fields) {
            TField* f = pf.Type == TPacketType::String ? new TStringField(this) : new TField(this);
            f->SetFieldName(pf.Name);
            f->SetName(GetName() + pf.Name);
            f->SetDataType(pf.Type);
            f->SetSize(pf.Size);
            AddField(f);
            D->AutoFields.push_back(f);
        }
    } else {
        // The new rows are laid out in the order of the designed fields alone, so fields left from
        // an earlier packet must go before BindColumns.
        for (TField* f : std::vector<TField*>(D->AutoFields))
            delete f;
        D->AutoFields.clear();
    }

    D->ClearContent();
    D->Rows = std::move(rows);
    // Columns are bound before OpenContent tells everyone, since a control may read its field as
    // soon as it is told.
    BindColumns();
    OpenContent();
}

// Rows go out in the dataset's own order, not the shown one. A closed dataset gives its field
// definitions and no rows; a field without a column gives null, keeping every row as wide as the
// field list.
Variant TClientDataSet::GetData() const
{
    TDataPacket p;
    for (const TField* f : FFields)
        p.Fields.append(FieldDef(f));
    if (GetActive()) {
        p.Rows.reserve(D->Count());
        for (const auto& rec : D->Rows) {
            TPacketRow row;
            row.reserve(GetFieldCount());
            for (const TField* f : FFields)
                row.append(f->FColumn >= 0 ? rec->Values.Get(f->FColumn) : Variant());
            p.Rows.append(std::move(row));
        }
    }
    return QVariant::fromValue(PacketCodec::EncodePacket(p));
}

int TClientDataSet::GetChangeCount() const
{
    return static_cast<int>(D->Log.size());
}

Variant TClientDataSet::GetDelta() const
{
    TDelta delta;
    for (const TField* f : FFields)
        delta.Fields.append(FieldDef(f));

    std::vector<const TLogEntry*> entries;
    entries.reserve(static_cast<size_t>(D->Log.size()));
    for (const TLogEntry& e : D->Log)
        entries.push_back(&e);
    // The log is looked up by record Id, so its own order says nothing about time: entries with
    // Seq 7, 3, 5 go out as 3, 5, 7.
    std::sort(entries.begin(), entries.end(), [](const TLogEntry* a, const TLogEntry* b) { return a->Seq < b->Seq; });

    auto project = [this](const TPackedRow& values) {
        TPacketRow row;
        row.reserve(GetFieldCount());
        for (const TField* f : FFields)
            row.append(f->FColumn >= 0 ? values.Get(f->FColumn) : Variant());
        return row;
    };
    for (const TLogEntry* e : entries) {
        TDeltaChange c;
        switch (e->Kind) {
        case TLogKind::Inserted:
            c.Op = TChangeOp::Insert;
            c.New = project(e->Rec->Values);
            break;
        case TLogKind::Modified:
            c.Op = TChangeOp::Update;
            c.Old = project(e->Original);
            c.New = project(e->Rec->Values);
            break;
        // Only the original values are read here; a deleted record has no new ones.
        case TLogKind::Deleted:
            c.Op = TChangeOp::Delete;
            c.Old = project(e->Original);
            break;
        }
        delta.Changes.append(std::move(c));
    }
    // As text: a call sends it as it stands, and whoever wants a QJsonObject still gets one.
    return JsonDocument::RawVariant(PacketCodec::EncodeDeltaText(delta));
}

void TClientDataSet::MergeChangeLog()
{
    // The rows that held a change show as merged: their marks go. Usually the one
    // change is the current record's, found without a walk over the list.
    QSet<quint64> ids;
    // Deleted records have no row to be told about.
    for (const TLogEntry& e : std::as_const(D->Log))
        if (e.Kind != TLogKind::Deleted)
            ids.insert(e.Rec->Id);
    std::vector<int> rows;
    if (const TRecord* cur = D->Current(); cur && ids.remove(cur->Id))
        rows.push_back(D->Cur);
    // Stops once every Id is found. With changes in rows 2 and 5 and row 5 current, rows holds 5,
    // then 2, and the walk ends at row 2.
    for (int i = 0; !ids.isEmpty() && i < D->Count(); ++i)
        if (ids.remove(D->Rows[static_cast<size_t>(i)]->Id))
            rows.push_back(i);
    // The rows were gathered first because they come from the log; links are told afterwards, so
    // GetRowHasChange already answers for the merged state.
    D->Merge();
    for (int row : rows)
        NotifyLinks([row](TDataLink* l) { l->RowChanged(row); });
}

bool TClientDataSet::GetRowHasChange(int row) const
{
    if (row < 0 || row >= D->Count() || D->Log.isEmpty())
        return false;
    const auto it = D->Log.constFind(D->Rows[static_cast<size_t>(row)]->Id);
    return it != D->Log.constEnd() && it->Kind != TLogKind::Deleted;
}

void TClientDataSet::CancelUpdates()
{
    if (!GetActive())
        return;
    // Ends an edit or insert under way before the log is undone.
    Cancel();
    if (D->Log.isEmpty() && D->Journal.empty())
        return;
    D->Undo();
    // Keeps the position, not the record: row 4 becomes 2 when three rows remain, and -1 becomes 0
    // when rows come back.
    D->Cur = D->Rows.empty() ? -1 : std::clamp(D->Cur, 0, D->Count() - 1);
    D->Bof = D->Eof = D->Rows.empty();
    NotifyReset();
}

// ---- changes made elsewhere ---------------------------------------------------

void TClientDataSet::FillRow(TRecord& rec, const QStringList& values) const
{
    // Stops at the shorter list, so fields beyond the given values keep what they hold.
    for (size_t i = 0; i < FFields.size() && i < static_cast<size_t>(values.size()); ++i) {
        const String& v = values[static_cast<qsizetype>(i)];
        if (FFields[i]->FColumn >= 0)
            rec.Values.Set(FFields[i]->FColumn, v.isEmpty() ? Variant() : Variant(v));
    }
}

bool TClientDataSet::CanTakeChanges() const
{
    return FState == dsBrowse && D->Log.isEmpty() && D->Journal.empty();
}

void TClientDataSet::TakeRowValues(int row, const QStringList& values)
{
    if (!CanTakeChanges() || row < 0 || row >= D->Count())
        throw EDatabaseError(QStringLiteral("O registro não pode ser atualizado agora."));
    FillRow(*D->Rows[static_cast<size_t>(row)], values);
    NotifyLinks([row](TDataLink* l) { l->RowChanged(row); });
    if (row == D->Cur)
        NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
}

void TClientDataSet::TakeNewRow(int pos, const QStringList& values)
{
    // pos equal to the count is allowed and adds the row at the end.
    if (!CanTakeChanges() || pos < 0 || pos > D->Count())
        throw EDatabaseError(QStringLiteral("O registro não pode ser incluído agora."));
    std::unique_ptr<TRecord> rec = D->NewRecord();
    FillRow(*rec, values);
    D->Rows.insert(D->Rows.begin() + pos, std::move(rec));
    const bool wasEmpty = D->Cur < 0;
    if (wasEmpty)
        D->Cur = 0; // the new record, in a list that had none
    else if (pos <= D->Cur)
        ++D->Cur; // the same record stays current
    D->Bof = D->Eof = false;
    const int cur = D->Cur;
    NotifyLinks([pos](TDataLink* l) { l->RowInserted(pos); });
    NotifyLinks([cur](TDataLink* l) { l->CurrentRowChanged(cur); });
    if (wasEmpty)
        NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
}

void TClientDataSet::TakeRowRemoval(int row)
{
    if (!CanTakeChanges() || row < 0 || row >= D->Count())
        throw EDatabaseError(QStringLiteral("O registro não pode ser retirado agora."));
    const bool current = row == D->Cur;
    // Worked out before the erase, as SuccessorOf needs the row still in place and answers in the
    // numbering after it. With row 4 current, removing row 1 gives 3 and removing row 6 leaves 4.
    const int after = current ? SuccessorOf(row) : row < D->Cur ? D->Cur - 1 : D->Cur;
    D->Rows.erase(D->Rows.begin() + row);
    D->Cur = after;
    D->Bof = D->Eof = D->Rows.empty();
    // A copy, so every link hears the same row even if one of them moves the dataset while being
    // told.
    const int cur = D->Cur;
    NotifyLinks([row](TDataLink* l) { l->RowRemoved(row); });
    NotifyLinks([cur](TDataLink* l) { l->CurrentRowChanged(cur); });
    if (current)
        NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
}
