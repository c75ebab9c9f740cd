#pragma once
// Layer-internal: the rows of a dataset and its change log.
//
// Rows are records with a stable id, held in display order. The log keeps one entry
// per record with a net change since the baseline (last load or merge); a journal of
// the row insertions and removals since the baseline lets CancelUpdates put every row
// back exactly where it was. Both grow with the number of changes, never with the
// number of rows.
#include "platform/codec/PackedRow.h"
#include "platform/data/DataSet.h"

#include <QHash>
#include <memory>
#include <vector>

struct TRecord {
    quint64 Id = 0;
    TPackedRow Values; // one per column
};

enum class TLogKind { Inserted, Modified, Deleted };

struct TLogEntry {
    TLogKind Kind = TLogKind::Inserted;
    quint64 Seq = 0;        // order of the first change
    TRecord* Rec = nullptr; // the record (kept alive by the journal once deleted)
    TPackedRow Original;    // baseline values (Modified, Deleted)
};

struct TJournalOp {
    bool Inserted = false; // true: a row inserted at Pos; false: removed from Pos
    int Pos = 0;
    TRecord* Rec = nullptr;
    std::unique_ptr<TRecord> Owned; // the removed record, for an undo
};

struct TDataSet::TImpl {
    std::vector<std::unique_ptr<TRecord>> Rows;
    int Cur = -1; // current row, -1 when empty
    bool Bof = true;
    bool Eof = true;
    quint64 NextId = 1;
    quint64 NextSeq = 1;
    int Columns = 0;

    // The edit under way: values before Edit, to restore on Cancel.
    TPackedRow EditBackup;

    QHash<quint64, TLogEntry> Log;
    std::vector<TJournalOp> Journal;

    // The order a control shows the rows in (TDataSet::SetShownOrder).
    std::weak_ptr<const TShownOrder> Shown;

    // Fields made from a packet (owned by the dataset) as opposed to designed ones.
    std::vector<TField*> AutoFields;

    // Link lists may change while they are being notified: removals during a
    // notification leave a hole that is swept afterwards.
    int NotifyDepth = 0;
    bool LinksDirty = false;

    TRecord* Current() const { return Cur >= 0 ? Rows[static_cast<size_t>(Cur)].get() : nullptr; }
    int Count() const { return static_cast<int>(Rows.size()); }

    std::unique_ptr<TRecord> NewRecord()
    {
        auto rec = std::make_unique<TRecord>();
        rec->Id = NextId++;
        rec->Values = TPackedRow(Columns);
        return rec;
    }

    void ClearContent()
    {
        Rows.clear();
        Log.clear();
        Journal.clear();
        EditBackup = TPackedRow();
        Cur = -1;
        Bof = Eof = true;
    }

    // Change log, net effect per record.
    void LogInsert(TRecord* rec, int pos);
    void LogModify(TRecord* rec, const TPackedRow& before);
    // Takes the row at pos out of the list into the journal and logs its removal.
    void LogDelete(int pos);
    void Merge();
    void Undo();
};

template <class F>
void TDataSet::NotifyLinks(F f)
{
    struct TSweep {
        TImpl& D;
        std::vector<TDataLink*>& Links;
        ~TSweep()
        {
            if (--D.NotifyDepth == 0 && D.LinksDirty) {
                std::erase(Links, nullptr);
                D.LinksDirty = false;
            }
        }
    } sweep{*D, FLinks};
    ++D->NotifyDepth;
    for (size_t i = 0; i < FLinks.size(); ++i)
        if (TDataLink* link = FLinks[i])
            f(link);
}
