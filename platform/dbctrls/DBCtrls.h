#pragma once
// Data-aware controls: they follow a field of a data source's dataset through a
// TDataLink. While the dataset is not in edit or insert they do not change the
// record (no auto-edit), but keys still reach OnKeyDown/OnKeyPress and exits run.
#include "platform/controls/Controls.h"
#include "platform/controls/EditMask.h"
#include "platform/controls/StdCtrls.h"
#include "platform/data/DataSet.h"
#include <memory>

class TFieldLink; // layer internal: a data link that follows one field

// A data edit. Shows its field's text; max length and edit mask come from the
// field (TField::GetEditMask). Typing marks an unstored edit; it is stored (mask
// checked, EDBEditError when a required position is unfilled) when the focus
// leaves the edit, before its OnExit, and before a post. A change of the field's
// value shows at once, raises OnChange and clears the unstored-edit mark.
class TDBEdit : public TWinControl {
public:
    explicit TDBEdit(TComponent* AOwner);
    ~TDBEdit() override;

    void SetDataSource(TDataSource* source);
    TDataSource* GetDataSource() const;
    void SetDataField(const String& fieldName);
    const String& GetDataField() const { return FDataField; }
    TField* GetField() const;

    // The value under the edit mask (without a mask: the text as shown).
    String GetText() const;
    // Sets the text as if typed (an unstored edit when the dataset is in edit/insert).
    void SetText(const String& text);
    void Clear() { SetText(String()); }
    // What the edit shows, mask literals and blanks included.
    String GetDisplayText() const;
    void SetReadOnly(bool readOnly);
    bool GetReadOnly() const { return FReadOnly; }
    bool GetModified() const { return FModified; }
    void SelectAll();
    void SetMaxLength(int length); // used when the field gives none
    // The edit mask in use (the field's; SetEditMask only for an edit without a field).
    const TEditMask& GetEditMask() const { return FMask; }
    void SetEditMask(const String& designMask);
    // True when the dataset lets the edit change the record now.
    bool CanModify() const;

    // Layer internals.
    void DoExit() override;
    // Writes an unstored edit into the field (mask checked). Raises.
    void UpdateRecord();
    // Reloads from the field; raises OnChange when the shown text changes.
    void DataChanged();
    void EditingChanged();
    void ActiveChanged();
    // Inserts text as typed, each character through OnKeyPress (paste, drop).
    void InsertFiltered(const String& text);
    void UserEdited(); // the user changed the text
    bool HandleKey(QKeyEvent* event) override;
    void ReleaseLinks() override;

private:
    void SetShownText(const String& value, bool raiseChange);
    // The line edit still shows shown as SetShownText left it (text, cursor, no
    // selection, nothing typed since).
    bool ShowsAsSet(const String& shown) const;
    void ApplyMask();
    void ApplyReadOnly();
    void RaiseChange();

    std::unique_ptr<TFieldLink> FLink;
    String FDataField;
    TEditMask FMask;
    TEditMask FOwnMask;
    int FMaxLength = 0;
    bool FReadOnly = false;
    bool FModified = false;
    bool FLoading = false;
    // What SetShownText last gave the line edit and how the edit was right after.
    String FShownSet;
    String FShownText;
    int FShownCursor = 0;
    bool FShownValid = false;
};

// A data check box: ticked for the checked value, clear for the unchecked value
// and for anything else. A click writes the value into the field at once; while
// the dataset is not in edit/insert a click changes nothing.
class TDBCheckBox : public TWinControl {
public:
    explicit TDBCheckBox(TComponent* AOwner);
    ~TDBCheckBox() override;

    void SetDataSource(TDataSource* source);
    TDataSource* GetDataSource() const;
    void SetDataField(const String& fieldName);
    const String& GetDataField() const { return FDataField; }
    TField* GetField() const;
    void SetCaption(const String& caption);
    String GetCaption() const;
    void SetValueChecked(const String& value);
    const String& GetValueChecked() const { return FValueChecked; }
    void SetValueUnchecked(const String& value);
    const String& GetValueUnchecked() const { return FValueUnchecked; }
    bool GetChecked() const;
    void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
    bool GetReadOnly() const { return FReadOnly; }
    bool CanModify() const;

    // Layer internals.
    void DataChanged();
    void Toggle(); // a user click
    void ReleaseLinks() override;

protected:
    int CaptionWidth() const override;

private:
    std::unique_ptr<TFieldLink> FLink;
    String FDataField;
    String FValueChecked = QStringLiteral("True");
    String FValueUnchecked = QStringLiteral("False");
    bool FReadOnly = false;
};

// Shows the current record's text of a field.
class TDBText : public TControl {
public:
    explicit TDBText(TComponent* AOwner);
    ~TDBText() override;

    void SetDataSource(TDataSource* source);
    TDataSource* GetDataSource() const;
    void SetDataField(const String& fieldName);
    const String& GetDataField() const { return FDataField; }
    TField* GetField() const;
    String GetCaption() const; // the text shown
    void SetAutoSize(bool autoSize) { FAutoSize = autoSize; }

    // Layer internals.
    void DataChanged();
    void ReleaseLinks() override;

private:
    std::unique_ptr<TFieldLink> FLink;
    String FDataField;
    bool FAutoSize = false;
};
