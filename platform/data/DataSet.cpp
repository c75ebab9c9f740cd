/*
 * Moves a cursor over the rows held in D and keeps the linked controls and the event handlers
 * informed. Opening binds fields to columns and enters browse state; Edit, Insert or Append starts
 * a change, SetFieldValue writes into the current row, and Post logs the change while Cancel takes
 * it back. Moving or inserting posts an edit under way first. Rows are numbered in data order
 * throughout; a sorted display only translates those numbers, through ShownOf and RowShownAt.
 */
#include "platform/data/DataSetStore.h"

#include <algorithm>

namespace {

const char16_t* const KNotEditing = u"O conjunto de dados não está em modo de edição.";
const char16_t* const KClosed = u"O conjunto de dados está fechado.";

// Sizes count characters, not UTF-16 units.
qsizetype CharCount(const QString& s)
{
    // A surrogate pair is two units but one character, so its low half is taken off: a text of one
    // emoji has size 2 and counts 1.
    qsizetype n = s.size();
    for (QChar c : s)
        if (c.isLowSurrogate())
            --n;
    return n;
}

// Converts a value to the field's type before it is stored. Null and empty text become null, and
// so does text of blanks alone for a field that is not a string; a string field keeps its blanks.
// Text that is too long raises EDatabaseError, a value that does not convert raises EConvertError.
Variant ToFieldValue(const TField& field, const Variant& value)
{
    if (VarIsNull(value))
        return Variant();
    const TPacketType type = field.GetDataType();
    if (type == TPacketType::String) {
        String text = value.userType() == QMetaType::QString ? *static_cast<const QString*>(value.constData())
                                                             : value.toString();
        if (text.isEmpty())
            return Variant();
        // The unit count is never below the character count, so characters are counted only when
        // the units exceed the limit. A size of 0 means no limit.
        if (field.GetSize() > 0 && text.size() > field.GetSize() && CharCount(text) > field.GetSize())
            throw EDatabaseError(QStringLiteral("O campo \"%1\" aceita no máximo %2 caracteres.")
                                     .arg(field.GetDisplayLabel())
                                     .arg(field.GetSize()));
        return text;
    }
    if (value.userType() == QMetaType::QString && value.toString().trimmed().isEmpty())
        return Variant();
    bool ok = false;
    Variant out;
    switch (type) {
    case TPacketType::Integer: out = value.toLongLong(&ok); break;
    case TPacketType::Float: out = value.toDouble(&ok); break;
    case TPacketType::Boolean:
        ok = value.canConvert<bool>();
        out = value.toBool();
        break;
    case TPacketType::String: return value;
    }
    if (!ok)
        throw EConvertError(QStringLiteral("\"%1\" não é um valor válido para o campo \"%2\".")
                                .arg(value.toString(), field.GetDisplayLabel()));
    return out;
}

} // namespace

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), D(std::make_unique<TImpl>()) {}

TDataSet::~TDataSet()
{
    // The list is emptied before the links are told, so a link that calls RemoveLink in reply does
    // not disturb the loop. Entries can be null, as RemoveLink may leave them so.
    std::vector<TDataLink*> links;
    links.swap(FLinks);
    for (TDataLink* link : links)
        if (link)
            link->LinkDetached();
    // Fields owned by the dataset are deleted later, by the TComponent destructor, when this part
    // of the object is gone; they must not point back to it by then.
    for (TField* f : FFields) {
        f->FDataSet = nullptr;
        f->FColumn = -1;
    }
    FFields.clear();
}

// ---- links and fields -------------------------------------------------------

void TDataSet::AddLink(TDataLink* link)
{
    // A link is listed once at most, so that it is not told twice of the same change.
    if (link && std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end())
        FLinks.push_back(link);
}

void TDataSet::RemoveLink(TDataLink* link)
{
    auto it = std::find(FLinks.begin(), FLinks.end(), link);
    if (it == FLinks.end())
        return;
    // While NotifyDepth is above zero the entry is blanked instead of erased, so the list keeps
    // its length and positions; LinksDirty marks that blanks are left behind.
    if (D->NotifyDepth > 0) {
        *it = nullptr;
        D->LinksDirty = true;
    } else {
        FLinks.erase(it);
    }
}

void TDataSet::AddField(TField* field)
{
    if (!field || std::find(FFields.begin(), FFields.end(), field) != FFields.end())
        return;
    // A field belongs to one dataset at a time, so it leaves the old one before it joins this one.
    if (field->FDataSet)
        field->FDataSet->RemoveField(field);
    FFields.push_back(field);
    FieldNamesChanged();
    field->FDataSet = this;
    field->FColumn = -1; // bound when the dataset opens
}

void TDataSet::RemoveField(TField* field)
{
    auto it = std::find(FFields.begin(), FFields.end(), field);
    if (it == FFields.end())
        return;
    // The other fields keep their FColumn, so a field's index and its column can differ from here
    // on: with three fields bound, removing the first leaves index 0 on column 1. Values are
    // therefore reached through FColumn, not through the index.
    FFields.erase(it);
    FieldNamesChanged();
    std::erase(D->AutoFields, field);
    field->FDataSet = nullptr;
    field->FColumn = -1;
}

TField* TDataSet::GetField(int index) const
{
    if (index < 0 || index >= GetFieldCount())
        throw EDatabaseError(QStringLiteral("Índice de campo fora dos limites: %1.").arg(index));
    return FFields[static_cast<size_t>(index)];
}

// Fills one map by exact name and one by case-folded name. Names that differ only in case both
// lead to the field added first: with "Nome" and then "NOME" in the list, looking up either gives
// the first field.
void TDataSet::IndexFieldNames() const
{
    FByName.clear();
    FByFoldedName.clear();
    for (TField* f : FFields) {
        TField*& first = FByFoldedName[f->GetFieldName().toCaseFolded()];
        if (!first)
            first = f;
        FByName.insert(f->GetFieldName(), first);
    }
    FNamesValid = true;
}

TField* TDataSet::FindField(const String& name) const
{
    // The controls look their fields up by name at every notification.
    if (!FNamesValid)
        IndexFieldNames();
    // The exact spelling is tried first, which saves folding the name; a name in neither map gives
    // nullptr.
    if (TField* f = FByName.value(name))
        return f;
    return FByFoldedName.value(name.toCaseFolded());
}

TField* TDataSet::FieldByName(const String& name) const
{
    if (TField* f = FindField(name))
        return f;
    throw EDatabaseError(QStringLiteral("Campo \"%1\" não encontrado.").arg(name));
}

void TDataSet::BindColumns()
{
    // Field i gets column i, in list order. A field added afterwards has column -1 until columns
    // are bound again; it reads as null and refuses writes.
    D->Columns = GetFieldCount();
    for (int i = 0; i < D->Columns; ++i)
        FFields[static_cast<size_t>(i)]->FColumn = i;
}

// ---- values -----------------------------------------------------------------

Variant TDataSet::GetFieldValue(int fieldIndex) const
{
    // A closed dataset, a missing current record and a field without a column all read as null;
    // only a bad field index raises.
    const TRecord* rec = GetActive() ? D->Current() : nullptr;
    const int col = GetField(fieldIndex)->FColumn;
    if (!rec || col < 0)
        return Variant();
    return rec->Values.Get(col);
}

void TDataSet::SetFieldValue(int fieldIndex, const Variant& value)
{
    TField* field = GetField(fieldIndex);
    CheckEditing();
    const int col = field->FColumn;
    if (col < 0)
        throw EDatabaseError(
            QStringLiteral("O campo \"%1\" não faz parte do conjunto de dados aberto.").arg(field->GetDisplayLabel()));
    // Converted before the row is touched, so a refused value leaves the record as it was.
    Variant v = ToFieldValue(*field, value);
    D->Current()->Values.Set(col, v);
    // Taken before the links are told, so that RowChanged names the row written even if the cursor
    // moves meanwhile.
    const int row = D->Cur;
    NotifyLinks([field](TDataLink* l) { l->RecordChanged(field); });
    NotifyLinks([row](TDataLink* l) { l->RowChanged(row); });
}

String TDataSet::GetRowText(int row, int fieldIndex) const
{
    // The row is a data row, not a place in the order shown. Anything out of range gives an empty
    // text instead of an exception.
    if (!GetActive() || row < 0 || row >= D->Count() || fieldIndex < 0 || fieldIndex >= GetFieldCount())
        return String();
    const int col = FFields[static_cast<size_t>(fieldIndex)]->FColumn;
    if (col < 0)
        return String();
    return D->Rows[static_cast<size_t>(row)]->Values.Text(col);
}

// ---- state ------------------------------------------------------------------

void TDataSet::CheckActive() const
{
    if (!GetActive())
        throw EDatabaseError(String::fromUtf16(KClosed));
}

void TDataSet::CheckEditing() const
{
    CheckActive();
    if (FState != dsEdit && FState != dsInsert)
        throw EDatabaseError(String::fromUtf16(KNotEditing));
}

void TDataSet::SetState(TDataSetState state)
{
    if (state == FState)
        return;
    FState = state;
    NotifyLinks([](TDataLink* l) { l->StateChanged(); });
}

// Enters browse state, runs show to tell the links about the rows, and only then announces the
// state. If show throws, StateChanged still goes out before the exception travels on; otherwise
// the links would go on believing that an edit is open.
template <class F>
void TDataSet::DropToBrowse(F show)
{
    const bool changed = FState != dsBrowse;
    FState = dsBrowse;
    try {
        show();
    } catch (...) {
        if (changed)
            NotifyLinks([](TDataLink* l) { l->StateChanged(); });
        throw;
    }
    if (changed)
        NotifyLinks([](TDataLink* l) { l->StateChanged(); });
}

void TDataSet::NotifyReset()
{
    const int row = D->Cur;
    NotifyLinks([](TDataLink* l) { l->DataSetReset(); });
    NotifyLinks([row](TDataLink* l) { l->CurrentRowChanged(row); });
    // A null field means that the whole record may have changed, where SetFieldValue names the one
    // it wrote.
    NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
}

void TDataSet::OpenContent()
{
    // An empty dataset has no current row (-1) and stands at both ends at once, so a loop that
    // runs until Eof makes no pass.
    D->Cur = D->Rows.empty() ? -1 : 0;
    D->Bof = true;
    D->Eof = D->Rows.empty();
    D->EditBackup = TPackedRow();
    // The content first, then the state: state handlers find the controls showing the data.
    FState = dsBrowse;
    NotifyLinks([](TDataLink* l) { l->ActiveChanged(); });
    // Told of the new content, a sorted grid has ordered it: the first row shown is current.
    if (!D->Rows.empty())
        D->Cur = RowShownAt(0);
    NotifyReset();
    NotifyLinks([](TDataLink* l) { l->StateChanged(); });
    if (AfterOpen)
        AfterOpen(this);
    if (AfterScroll)
        AfterScroll(this);
}

void TDataSet::Open()
{
    if (GetActive())
        return;
    D->ClearContent();
    BindColumns();
    OpenContent();
}

void TDataSet::Close()
{
    if (!GetActive())
        return;
    // An edit under way is dropped, not posted, and this has to happen while the rows are still
    // there for Cancel to work on.
    Cancel();
    D->ClearContent();
    FState = dsInactive;
    NotifyLinks([](TDataLink* l) { l->ActiveChanged(); });
    NotifyReset();
    NotifyLinks([](TDataLink* l) { l->StateChanged(); });
    if (AfterClose)
        AfterClose(this);
}

// ---- navigation -------------------------------------------------------------

int TDataSet::GetRecordCount() const
{
    return GetActive() ? D->Count() : 0;
}

int TDataSet::GetRecNo() const
{
    // Counts from 1 in data order; 0 when closed or without a current record, as Cur is then -1.
    // GetShownRecNo gives the place on display.
    return GetActive() ? D->Cur + 1 : 0;
}

bool TDataSet::GetEof() const
{
    return !GetActive() || D->Eof;
}

bool TDataSet::GetBof() const
{
    return !GetActive() || D->Bof;
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    // An exception from Post passes through, so the move or insert that asked for browse mode does
    // not take place.
    if (FState == dsEdit || FState == dsInsert)
        Post();
}

void TDataSet::MoveTo(int row)
{
    CheckBrowseMode();
    // Tested after the post. Staying on the same row or asking for one out of range notifies
    // nobody and skips AfterScroll.
    if (row == D->Cur || row < 0 || row >= D->Count())
        return;
    D->Cur = row;
    NotifyLinks([row](TDataLink* l) { l->CurrentRowChanged(row); });
    NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
    if (AfterScroll)
        AfterScroll(this);
}

void TDataSet::SetRecNo(int recNo)
{
    CheckActive();
    if (D->Rows.empty())
        return;
    // Clamped to the list: with 5 records, 0 goes to the first and 9 to the fifth.
    MoveTo(std::clamp(recNo, 1, D->Count()) - 1);
    // The flags are no test of position: both are off here even on the first or last record.
    D->Bof = D->Eof = false;
}

void TDataSet::SetShownOrder(const std::shared_ptr<const TShownOrder>& order)
{
    // D holds the order weakly: once its owner lets go of it, ShownOf and RowShownAt return row
    // numbers unchanged.
    D->Shown = order;
    NotifyLinks([](TDataLink* l) { l->ShownOrderChanged(); });
}

// Gives the place at which a data row is shown; RowShownAt is the inverse. If data rows 2, 0, 1
// are shown in that order, row 2 gives 0 here and RowShownAt(0) gives 2. An order that does not
// apply to this dataset is ignored.
int TDataSet::ShownOf(int dataRow) const
{
    const std::shared_ptr<const TShownOrder> order = D->Shown.lock();
    return order && order->Orders(this) ? order->ToShown(dataRow) : dataRow;
}

int TDataSet::RowShownAt(int shownRow) const
{
    const std::shared_ptr<const TShownOrder> order = D->Shown.lock();
    return order && order->Orders(this) ? order->ToData(shownRow) : shownRow;
}

// Picks the row to be current once the given one is deleted, numbered as it will be afterwards:
// the one shown next, or the one before if the last shown goes, or -1 if no other is left. Rows
// behind the deleted one move up by one. Unsorted with 4 rows, deleting row 1 picks row 2 and
// returns 1; deleting row 3 returns 2.
int TDataSet::SuccessorOf(int row) const
{
    const int n = D->Count();
    if (n <= 1)
        return -1;
    const int shown = ShownOf(row);
    const int next = RowShownAt(shown + 1 < n ? shown + 1 : shown - 1);
    return next > row ? next - 1 : next;
}

int TDataSet::GetShownRecNo() const
{
    return GetActive() && D->Cur >= 0 ? ShownOf(D->Cur) + 1 : 0;
}

// The moves go by the order shown; an edit under way is posted first, so the
// place is taken from the list as it is once posted.
void TDataSet::First()
{
    CheckActive();
    CheckBrowseMode();
    if (!D->Rows.empty())
        MoveTo(RowShownAt(0));
    D->Bof = true;
    D->Eof = D->Rows.empty();
}

void TDataSet::Last()
{
    CheckActive();
    CheckBrowseMode();
    if (!D->Rows.empty())
        MoveTo(RowShownAt(D->Count() - 1));
    D->Eof = true;
    D->Bof = D->Rows.empty();
}

void TDataSet::Next()
{
    CheckActive();
    CheckBrowseMode();
    // Without a current row this starts at the count, so the test below fails and only Eof is set.
    const int shown = D->Cur >= 0 ? ShownOf(D->Cur) : D->Count();
    // Reaching the last record leaves Eof off, so a loop that runs until Eof still handles it.
    // With 3 rows, Next from place 1 moves to 2, and one more Next stays there and sets Eof.
    if (shown + 1 < D->Count()) {
        MoveTo(RowShownAt(shown + 1));
        D->Bof = D->Eof = false;
    } else {
        D->Eof = true;
    }
}

void TDataSet::Prior()
{
    CheckActive();
    CheckBrowseMode();
    const int shown = D->Cur >= 0 ? ShownOf(D->Cur) : 0;
    // Mirrors Next: arriving at the first record leaves Bof off, and only a further Prior sets it.
    if (shown > 0) {
        MoveTo(RowShownAt(shown - 1));
        D->Bof = D->Eof = false;
    } else {
        D->Bof = true;
    }
}

// ---- editing ----------------------------------------------------------------

void TDataSet::Insert()
{
    CheckBrowseMode();
    // The new record takes the current row's place and pushes that row down; in an empty dataset,
    // where Cur is -1, it goes to 0.
    InsertRecordAt(D->Cur < 0 ? 0 : D->Cur);
}

void TDataSet::Append()
{
    CheckBrowseMode();
    InsertRecordAt(D->Count());
}

void TDataSet::InsertRecordAt(int pos)
{
    // An exception here stops the insert before the rows are touched.
    if (BeforeInsert)
        BeforeInsert(this);
    // The blank record joins the rows at once but enters the log only at Post, so until then it
    // can simply be removed.
    D->Rows.insert(D->Rows.begin() + pos, D->NewRecord());
    D->Cur = pos;
    D->Bof = D->Eof = false;
    NotifyLinks([pos](TDataLink* l) { l->RowInserted(pos); });
    NotifyLinks([pos](TDataLink* l) { l->CurrentRowChanged(pos); });
    NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
    SetState(dsInsert);
    // The state is already dsInsert, so the handler can set initial values through SetFieldValue.
    // If it throws, Cancel removes the new row before the exception goes on.
    if (OnNewRecord) {
        try {
            OnNewRecord(this);
        } catch (...) {
            Cancel();
            throw;
        }
    }
    if (AfterInsert)
        AfterInsert(this);
}

void TDataSet::Edit()
{
    CheckActive();
    // A record being inserted can already be written to, so it stays in dsInsert and Post still
    // logs it as an insert.
    if (FState == dsEdit || FState == dsInsert)
        return;
    if (D->Rows.empty())
        throw EDatabaseError(QStringLiteral("Não há registro para alterar."));
    if (BeforeEdit)
        BeforeEdit(this);
    // The values before the edit: Cancel puts them back, and Post hands them to the log beside the
    // new ones.
    D->EditBackup = D->Current()->Values;
    SetState(dsEdit);
    if (AfterEdit)
        AfterEdit(this);
}

void TDataSet::Post()
{
    CheckEditing();
    // Controls holding unstored edits write them first; a text that does not fit
    // its mask stops the post here.
    NotifyLinks([](TDataLink* l) { l->UpdateData(); });
    // The record is still open, so the handler can set fields; if it throws, nothing is logged and
    // the edit stays open.
    if (BeforePost)
        BeforePost(this);
    if (FState != dsEdit && FState != dsInsert)
        return; // a handler cancelled instead
    // An insert is logged with its position, a change with the values from before the edit, so the
    // backup may be cleared only after this.
    TRecord* rec = D->Current();
    if (FState == dsInsert)
        D->LogInsert(rec, D->Cur);
    else
        D->LogModify(rec, D->EditBackup);
    D->EditBackup = TPackedRow();
    SetState(dsBrowse);
    // The row now holds a change of the log: a grid marks it until it is merged.
    const int cur = D->Cur;
    NotifyLinks([cur](TDataLink* l) { l->RowChanged(cur); });
    if (AfterPost)
        AfterPost(this);
}

void TDataSet::Cancel()
{
    // Without an edit there is nothing to undo, so Close can call this whatever the state.
    if (FState != dsEdit && FState != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(this);
    // The record is given back first, then shown in browse state.
    if (FState == dsInsert) {
        const int pos = D->Cur;
        D->Rows.erase(D->Rows.begin() + pos);
        // The row that moved into the gap becomes current, or the last one if the new record stood
        // at the end. Cancelling an append to 3 rows gives min(3, 2) = 2; in a dataset that was
        // empty, min(0, -1) = -1, no current row.
        D->Cur = std::min(pos, D->Count() - 1);
        D->Bof = D->Eof = D->Rows.empty();
        D->EditBackup = TPackedRow();
        const int cur = D->Cur;
        DropToBrowse([this, pos, cur] {
            NotifyLinks([pos](TDataLink* l) { l->RowRemoved(pos); });
            NotifyLinks([cur](TDataLink* l) { l->CurrentRowChanged(cur); });
            NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
        });
    } else {
        D->Current()->Values = D->EditBackup;
        D->EditBackup = TPackedRow();
        const int cur = D->Cur;
        DropToBrowse([this, cur] {
            NotifyLinks([cur](TDataLink* l) { l->RowChanged(cur); });
            NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
        });
    }
    if (AfterCancel)
        AfterCancel(this);
}

void TDataSet::Delete()
{
    CheckActive();
    // A record never posted is not in the log, so deleting it is just a cancel; the delete events
    // do not run.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (D->Rows.empty())
        throw EDatabaseError(QStringLiteral("Não há registro para excluir."));
    // Runs before an edit is dropped, so a handler that throws leaves both the record and the edit
    // as they were.
    if (BeforeDelete)
        BeforeDelete(this);
    if (FState == dsEdit) {
        // The edit under way is dropped: the log sees the record as it was.
        D->Current()->Values = D->EditBackup;
        D->EditBackup = TPackedRow();
    }
    const int pos = D->Cur;
    // Worked out while the row is still in the list, because its shown place and the count are
    // needed; the result is already a number in the shortened list.
    const int after = SuccessorOf(pos);
    D->LogDelete(pos);
    D->Cur = after;
    D->Eof = D->Rows.empty();
    D->Bof = D->Rows.empty();
    const int cur = D->Cur;
    // Serves deletes from browse and from edit state alike: StateChanged goes out only if an edit
    // was dropped.
    DropToBrowse([this, pos, cur] {
        NotifyLinks([pos](TDataLink* l) { l->RowRemoved(pos); });
        NotifyLinks([cur](TDataLink* l) { l->CurrentRowChanged(cur); });
        NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
    });
    if (AfterDelete)
        AfterDelete(this);
    if (AfterScroll)
        AfterScroll(this);
}
