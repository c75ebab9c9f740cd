#pragma once
// Datasets, fields and data sources: the in-memory client dataset with its change
// log, and the links through which data-aware controls follow it.
#include "platform/codec/PacketType.h"
#include "platform/core/Component.h"
#include "platform/core/Exceptions.h"
#include <QHash>
#include <memory>

enum TDataSetState { dsInactive = 0, dsBrowse = 1, dsEdit = 2, dsInsert = 3 };

class TDataSet;
class TDataSource;
class TField;
struct TRecord;
using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;

// A field of a dataset; reads and writes the dataset's current record.
class TField : public TComponent {
public:
    explicit TField(TComponent* AOwner);
    ~TField() override;

    // Design values.
    void SetFieldName(const String& name);
    const String& GetFieldName() const { return FFieldName; }
    void SetSize(int size) { FSize = size; }
    int GetSize() const { return FSize; }
    void SetDisplayLabel(const String& label) { FDisplayLabel = label; }
    String GetDisplayLabel() const { return FDisplayLabel.isEmpty() ? FFieldName : FDisplayLabel; }
    void SetDisplayWidth(int width) { FDisplayWidth = width; }
    int GetDisplayWidth() const { return FDisplayWidth > 0 ? FDisplayWidth : FSize; }
    void SetVisible(bool visible) { FVisible = visible; }
    bool GetVisible() const { return FVisible; }
    void SetEditMask(const String& mask) { FEditMask = mask; }
    const String& GetEditMask() const { return FEditMask; }
    // The kind of the values (text by default), as the packet names it.
    void SetDataType(TPacketType type) { FDataType = type; }
    TPacketType GetDataType() const { return FDataType; }
    // Adds the field to the dataset's field list, at the end (design order).
    void SetDataSet(TDataSet* dataSet);
    TDataSet* GetDataSet() const { return FDataSet; }
    int GetIndex() const; // position in the dataset's fields, 0-based

    // The current record's value. Writing outside edit/insert raises EDatabaseError;
    // an empty text makes the field null; a null field reads as "";
    // a text longer than the size is refused (EDatabaseError), never cut.
    String GetAsString() const;
    void SetAsString(const String& text);
    String GetText() const { return GetAsString(); }
    void SetText(const String& text) { SetAsString(text); }
    Variant GetValue() const;
    void SetValue(const Variant& value);
    bool GetIsNull() const;
    void Clear();

private:
    friend class TDataSet;
    friend class TClientDataSet;
    TDataSet* FDataSet = nullptr;
    int FColumn = -1; // the value's slot in the dataset's records while it is open
    String FFieldName;
    int FSize = 20;
    String FDisplayLabel;
    int FDisplayWidth = 0;
    bool FVisible = true;
    String FEditMask;
    TPacketType FDataType = TPacketType::String;
};

class TStringField : public TField {
public:
    using TField::TField;
};

// What a data-aware control (or a data source) is told about its dataset.
class TDataLink {
public:
    virtual ~TDataLink() = default;
    virtual void ActiveChanged() {}
    virtual void StateChanged() {}
    // A field of the current record changed (Field != nullptr), or the whole
    // current record did (scroll, load, cancel; Field == nullptr).
    virtual void RecordChanged(TField* /*Field*/) {}
    // Before a post: a control holding an unstored edit writes it into its field.
    virtual void UpdateData() {}
    // Row-level changes, for the grid.
    virtual void DataSetReset() {}
    virtual void RowInserted(int /*row*/) {}
    virtual void RowRemoved(int /*row*/) {}
    virtual void RowChanged(int /*row*/) {}
    virtual void CurrentRowChanged(int /*row*/) {}
    // The order the rows are shown in was set or changed (TDataSet::SetShownOrder).
    virtual void ShownOrderChanged() {}
    // The dataset or data source this link is attached to is being destroyed; the
    // link has already been taken off its list and must forget it.
    virtual void LinkDetached() {}
};

// The order in which a control shows a dataset's rows when it is not the
// dataset's own (a grid sorted by a column): a view over the rows, which keep
// their order (the change log and what goes to the server rely on it).
class TShownOrder {
public:
    virtual ~TShownOrder() = default;
    // Whether it orders this dataset's rows as they are now (not another
    // dataset's, nor rows it has not been told of yet).
    virtual bool Orders(const TDataSet* dataSet) const = 0;
    virtual int ToData(int shownRow) const = 0;
    virtual int ToShown(int dataRow) const = 0;
};

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* AOwner);
    ~TDataSet() override;

    TDataSetState GetState() const { return FState; }
    bool GetActive() const { return FState != dsInactive; }
    void SetActive(bool active) { active ? Open() : Close(); }
    virtual void Open();
    virtual void Close();

    int GetFieldCount() const { return static_cast<int>(FFields.size()); }
    TField* GetField(int index) const;             // 0-based
    TField* FindField(const String& name) const;   // nullptr when absent
    TField* FieldByName(const String& name) const; // raises EDatabaseError when absent

    int GetRecordCount() const;
    int GetRecNo() const; // 1-based; 0 when there is no record
    void SetRecNo(int recNo);
    bool IsEmpty() const { return GetRecordCount() == 0; }
    bool GetEof() const;
    bool GetBof() const;
    void First();
    void Last();
    void Next();
    void Prior();
    // The order the rows are shown in, kept while it lives. First, Last, Next,
    // Prior (with Bof and Eof), the record current after a load, and the one made
    // current when the current record leaves (a delete, another user's removal)
    // follow it; links are told (ShownOrderChanged) each time it is set.
    void SetShownOrder(const std::shared_ptr<const TShownOrder>& order);
    // The current record's place in the order shown (1-based; 0 when none).
    int GetShownRecNo() const;

    void Insert(); // before the current record
    void Append(); // at the end
    void Edit();
    void Post();
    void Cancel();
    void Delete();

    // Row access for the grid: the display text of a field of any row (0-based).
    String GetRowText(int row, int fieldIndex) const;
    // Whether a row (0-based) holds a change not yet merged (a client dataset's
    // change log); a plain dataset has none.
    virtual bool GetRowHasChange(int /*row*/) const { return false; }

    TDataSetNotifyEvent BeforeInsert, AfterInsert, OnNewRecord, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, AfterOpen, AfterClose, AfterScroll;

    // Layer-internal: data sources and fields attach here.
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);
    void AddField(TField* field);
    void RemoveField(TField* field);
    Variant GetFieldValue(int fieldIndex) const;
    void SetFieldValue(int fieldIndex, const Variant& value);

protected:
    struct TImpl;
    std::unique_ptr<TImpl> D;
    TDataSetState FState = dsInactive;
    std::vector<TField*> FFields;
    std::vector<TDataLink*> FLinks;

    // Runs f on every link; links may come and go while they are told.
    template <class F>
    void NotifyLinks(F f);
    void SetState(TDataSetState state);
    // Leaves edit or insert without a post: the state is browse before show()
    // tells the controls about the record now current, so no change handler can
    // write into it; the state change is told afterwards.
    template <class F>
    void DropToBrowse(F show);
    void CheckActive() const;
    void CheckEditing() const;
    // Posts an edit under way (before a move or a new insert).
    void CheckBrowseMode();
    void MoveTo(int row);
    // A row's place in the order shown and the row at a place (the dataset's own
    // order when none is shown or it is behind).
    int ShownOf(int dataRow) const;
    int RowShownAt(int shownRow) const;
    // The row that becomes current when row leaves, numbered as the rows will be
    // once it has: the next one shown, else the one shown before it; -1 for none.
    int SuccessorOf(int row) const;
    void InsertRecordAt(int pos);
    // Makes the content live: state browse, first row current, everyone told.
    void OpenContent();
    void NotifyReset();
    void BindColumns();

private:
    friend class TField;
    // Fields by name for FindField, built on first use after the fields or their
    // names changed: by the name as written and by its case-folded form, each to
    // the first field whose name matches without regard to case.
    void FieldNamesChanged() { FNamesValid = false; }
    void IndexFieldNames() const;
    mutable QHash<String, TField*> FByName;
    mutable QHash<String, TField*> FByFoldedName;
    mutable bool FNamesValid = false;
};

// The in-memory dataset with a change log (net effect per record).
class TClientDataSet : public TDataSet {
public:
    explicit TClientDataSet(TComponent* AOwner);
    ~TClientDataSet() override;

    // Replaces the whole content with a packet (see platform/codec/Packet.h). On an
    // active dataset it closes (state inactive) and opens again (state browse); the
    // first row is current. Fields designed on the dataset are matched by name;
    // without designed fields they are made from the packet. A malformed packet
    // raises EDatabaseError and leaves the dataset as it was.
    void SetData(const Variant& packet);
    Variant GetData() const; // the current content as a packet (change log applied)

    int GetChangeCount() const; // records with a net change
    Variant GetDelta() const;   // the change log as a delta, in the order of first change
    void MergeChangeLog();      // the log becomes the new baseline; the rows it held are told
    void CancelUpdates();       // back to the baseline, deleted records restored in place

    // Changes made elsewhere (another user's, as the server tells them), taken into
    // the baseline without entering the change log. Only while browsing with nothing
    // pending (CanTakeChanges); raise EDatabaseError otherwise. values: text per
    // field, by field index ("" makes a field null). The current record stays
    // current; when it is the one removed, the record after it becomes current.
    bool GetRowHasChange(int row) const override;

    bool CanTakeChanges() const;
    void TakeRowValues(int row, const QStringList& values); // row 0-based
    void TakeNewRow(int pos, const QStringList& values);    // placed at pos (0..count)
    void TakeRowRemoval(int row);

private:
    void FillRow(TRecord& rec, const QStringList& values) const;
};

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* AOwner);
    ~TDataSource() override;

    void SetDataSet(TDataSet* dataSet);
    TDataSet* GetDataSet() const { return FDataSet; }
    void SetEnabled(bool enabled);
    bool GetEnabled() const { return FEnabled; }
    // The dataset's state while enabled and bound, dsInactive otherwise.
    TDataSetState GetState() const;

    TNotifyEvent OnStateChange; // every change of state; a change to the same state does not run it
    std::function<void(TObject* Sender, TField* Field)> OnDataChange;

    // Controls attach here.
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);

private:
    class TSourceLink;
    std::unique_ptr<TSourceLink> FSourceLink;
    TDataSet* FDataSet = nullptr;
    bool FEnabled = true;
    std::vector<TDataLink*> FLinks;
    TDataSetState FLastState = dsInactive;
    int FNotifyDepth = 0;
    bool FLinksDirty = false;
    friend class TSourceLink;

    template <class F>
    void NotifyLinks(F f);
    // Brings FLastState up to date; tells the links and runs OnStateChange on a change.
    void UpdateState();
    // Everything about the dataset may have changed (bound, unbound, enabled, disabled).
    void NotifyAll();
};

// A control's link to one data source: attached, moved and let go in one place;
// a data source that goes away first leaves it pointing at nothing.
class TControlDataLink : public TDataLink {
public:
    ~TControlDataLink() override { SetSource(nullptr); }
    void SetSource(TDataSource* source)
    {
        if (Source == source)
            return;
        if (Source)
            Source->RemoveLink(this);
        Source = source;
        if (Source)
            Source->AddLink(this);
    }
    void LinkDetached() override { Source = nullptr; }

    TDataSource* Source = nullptr;
};
