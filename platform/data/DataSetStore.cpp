#include "platform/data/DataSetStore.h"

void TDataSet::TImpl::LogInsert(TRecord* rec, int pos)
{
    TLogEntry e;
    e.Kind = TLogKind::Inserted;
    e.Seq = NextSeq++;
    e.Rec = rec;
    Log.insert(rec->Id, std::move(e));
    TJournalOp op;
    op.Inserted = true;
    op.Pos = pos;
    op.Rec = rec;
    Journal.push_back(std::move(op));
}

void TDataSet::TImpl::LogModify(TRecord* rec, const TPackedRow& before)
{
    auto it = Log.find(rec->Id);
    if (it != Log.end()) {
        // A new record stays one insert; an update that came back to the
        // baseline is no change at all.
        if (it->Kind == TLogKind::Modified && rec->Values == it->Original)
            Log.erase(it);
        return;
    }
    if (rec->Values == before)
        return;
    TLogEntry e;
    e.Kind = TLogKind::Modified;
    e.Seq = NextSeq++;
    e.Rec = rec;
    e.Original = before;
    Log.insert(rec->Id, std::move(e));
}

void TDataSet::TImpl::LogDelete(int pos)
{
    auto slot = Rows.begin() + pos;
    TRecord* rec = slot->get();
    auto it = Log.find(rec->Id);
    if (it == Log.end()) {
        TLogEntry e;
        e.Kind = TLogKind::Deleted;
        e.Seq = NextSeq++;
        e.Rec = rec;
        e.Original = rec->Values;
        Log.insert(rec->Id, std::move(e));
    } else if (it->Kind == TLogKind::Inserted) {
        Log.erase(it); // inserted and deleted since the baseline: nothing left
    } else {
        it->Kind = TLogKind::Deleted; // keeps its baseline values and its place in the order
    }
    TJournalOp op;
    op.Inserted = false;
    op.Pos = pos;
    op.Rec = rec;
    op.Owned = std::move(*slot);
    Rows.erase(slot);
    Journal.push_back(std::move(op));
}

void TDataSet::TImpl::Merge()
{
    Log.clear();
    Journal.clear();
}

void TDataSet::TImpl::Undo()
{
    // Undo the row moves newest first: each one finds the list exactly as it left it.
    for (auto op = Journal.rbegin(); op != Journal.rend(); ++op) {
        if (op->Inserted) {
            Q_ASSERT(Rows[static_cast<size_t>(op->Pos)].get() == op->Rec);
            Rows.erase(Rows.begin() + op->Pos);
        } else {
            Rows.insert(Rows.begin() + op->Pos, std::move(op->Owned));
        }
    }
    for (TLogEntry& e : Log)
        if (e.Kind != TLogKind::Inserted)
            e.Rec->Values = e.Original;
    Log.clear();
    Journal.clear();
}
