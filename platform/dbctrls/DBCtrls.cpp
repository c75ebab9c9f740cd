/*
 * Keeps an edit, a check box and a label in step with one field of a dataset. Each control owns a
 * TFieldLink whose callbacks lead to DataChanged, which reads FieldText and puts it into the Qt
 * widget. The check box writes its field at the click; the edit marks itself modified and stores
 * later in UpdateRecord, on exit or when the link's UpdateData arrives. Handlers started by Qt
 * signals run through Guard, so that what they raise is dealt with by the application object.
 */
#include "platform/dbctrls/DBCtrls.h"
#include "platform/app/Application.h"
#include "platform/app/Form.h"
#include "platform/controls/FilteredLineEdit.h"
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

// A data link that follows one field of a data source's dataset. The field is
// looked up by name on every use: fields made from a packet are replaced when
// new data arrives.
class TFieldLink : public TControlDataLink {
public:
    TDataSet* DataSet() const { return Source ? Source->GetDataSet() : nullptr; }

    TField* Field() const
    {
        TDataSet* ds = DataSet();
        return ds && !FieldName.isEmpty() ? ds->FindField(FieldName) : nullptr;
    }

    bool Editing() const
    {
        if (!Source)
            return false;
        const TDataSetState s = Source->GetState();
        return s == dsEdit || s == dsInsert;
    }

    // The current record's text of the field; "" without one.
    String FieldText() const
    {
        TField* f = Field();
        TDataSet* ds = DataSet();
        // A count of 0 stops the read in dsBrowse alone, so a record being inserted into an empty
        // dataset still shows its field.
        if (!f || !ds || !ds->GetActive() || (ds->GetRecordCount() == 0 && ds->GetState() == dsBrowse))
            return String();
        return f->GetAsString();
    }

    void ActiveChanged() override { Notify(OnActive); }
    void StateChanged() override { Notify(OnState); }
    void RecordChanged(TField* field) override
    {
        // A null field stands for the whole record, as TDataSource::NotifyAll sends it.
        if (!field || field == Field())
            Notify(OnData);
    }
    void UpdateData() override
    {
        // Unset for the check box, which writes at once, and for the label, which does not write.
        if (OnUpdate)
            OnUpdate();
    }
    void DataSetReset() override { Notify(OnData); }
    void CurrentRowChanged(int) override { Notify(OnData); }
    // The data source is going away: forget it, show nothing.
    void LinkDetached() override
    {
        TControlDataLink::LinkDetached();
        Notify(OnActive);
    }

    String FieldName;
    std::function<void()> OnActive, OnState, OnData, OnUpdate;

private:
    static void Notify(const std::function<void()>& f)
    {
        if (f)
            f();
    }
};

namespace {

const String kMaskError = QStringLiteral("Valor de entrada inválido. Use a tecla Esc para abandonar as alterações.");

void Guard(const std::function<void()>& f)
{
    // Without an application object f does not run at all.
    if (Application)
        Application->RunGuarded(f);
}

TFilteredLineEdit* EditOf(const QPointer<QWidget>& w)
{
    // The cast holds because the TDBEdit constructor creates FWidget as this type. The result is
    // null once Qt has destroyed the widget.
    return static_cast<TFilteredLineEdit*>(w.data());
}

bool MatchesValue(const String& values, const String& text)
{
    // Whole items are compared: in "S;Sim" the text "sim" matches the second item, while "Si"
    // matches none.
    const QStringList list = values.split(QLatin1Char(';'));
    for (const String& v : list)
        if (v.compare(text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// ---- TDBEdit --------------------------------------------------------------

TDBEdit::TDBEdit(TComponent* AOwner)
    : TWinControl(AOwner, new TFilteredLineEdit([this](Char& c) { return FilterChar(c); })),
      FLink(std::make_unique<TFieldLink>())
{
    auto* e = EditOf(FWidget);
    e->setFocusPolicy(Qt::StrongFocus);
    FWidth = 121;
    FHeight = 21;
    ApplyBounds();
    FLink->OnActive = [this] { ActiveChanged(); };
    FLink->OnState = [this] { EditingChanged(); };
    FLink->OnData = [this] { DataChanged(); };
    FLink->OnUpdate = [this] { UpdateRecord(); };
    // Qt emits textEdited for the user's changes and not for setText, so loading a value does not
    // count as typing.
    QObject::connect(e, &QLineEdit::textEdited, e, [this](const QString&) { UserEdited(); });
    ApplyReadOnly();
}

TDBEdit::~TDBEdit()
{
    // Members are destroyed in reverse order of declaration, so without this the link would
    // outlive the masks and strings its callbacks use.
    FLink.reset();
}

void TDBEdit::ReleaseLinks()
{
    FLink->SetSource(nullptr);
}

void TDBEdit::SetDataSource(TDataSource* source)
{
    FLink->SetSource(source);
    ActiveChanged();
}

TDataSource* TDBEdit::GetDataSource() const
{
    return FLink->Source;
}

void TDBEdit::SetDataField(const String& fieldName)
{
    FDataField = fieldName;
    FLink->FieldName = fieldName;
    ActiveChanged();
}

TField* TDBEdit::GetField() const
{
    return FLink->Field();
}

bool TDBEdit::CanModify() const
{
    if (FReadOnly)
        return false;
    if (!FLink->Source && FDataField.isEmpty())
        return true; // an edit without binding
    // An edit bound halfway, with a source but no field name or the reverse, finds no field here
    // and can't be modified.
    return GetField() && FLink->Editing();
}

String TDBEdit::GetText() const
{
    auto* e = EditOf(FWidget);
    if (!e)
        return String();
    return FMask.IsEmpty() ? e->text() : FMask.ValueOf(e->displayText());
}

String TDBEdit::GetDisplayText() const
{
    auto* e = EditOf(FWidget);
    return e ? e->displayText() : String();
}

void TDBEdit::SetText(const String& text)
{
    auto* e = EditOf(FWidget);
    const String before = e->text();
    SetShownText(text, false);
    // Where the record can't be changed the text is shown but not marked for storing, and the next
    // DataChanged replaces it.
    if (CanModify())
        FModified = true;
    // Raised here and not by SetShownText, so that OnChange already sees GetModified as it will
    // stay.
    if (e->text() != before)
        RaiseChange();
}

void TDBEdit::SetReadOnly(bool readOnly)
{
    FReadOnly = readOnly;
    ApplyReadOnly();
}

void TDBEdit::SelectAll()
{
    EditOf(FWidget)->selectAll();
}

void TDBEdit::SetMaxLength(int length)
{
    FMaxLength = length;
    ApplyMask();
}

void TDBEdit::SetEditMask(const String& designMask)
{
    FOwnMask = TEditMask(designMask);
    ApplyMask();
}

// Brings mask and length in line with the field, whose mask takes precedence over the edit's own.
// Both are touched only when they differ, because setting them disturbs the text, cursor and undo
// history of the line edit.
void TDBEdit::ApplyMask()
{
    auto* e = EditOf(FWidget);
    if (!e)
        return;
    TField* f = GetField();
    const String design = f ? f->GetEditMask() : FOwnMask.DesignMask();
    if (design != FMask.DesignMask()) {
        FMask = TEditMask(design);
        FLoading = true;
        e->setInputMask(FMask.ToQtMask());
        FLoading = false;
        // The new mask reshapes the text in the line edit, so the snapshot ShowsAsSet compares
        // with no longer holds and the next SetShownText must set the text again.
        FShownValid = false;
    }
    if (FMask.IsEmpty()) {
        // The field's size comes first, then FMaxLength, then Qt's own default: a field of size 0
        // with FMaxLength 20 gives 20. Under a mask this is skipped, as the mask itself fixes the
        // length.
        const int size = f && f->GetSize() > 0 ? f->GetSize() : FMaxLength;
        const int length = size > 0 ? size : 32767;
        // Qt sets the text again for every call (cursor, selection and undo go);
        // SetShownText does that itself unless the edit is still as it left it.
        if (e->maxLength() != length) {
            e->setMaxLength(length);
            FShownValid = false;
        }
    }
}

void TDBEdit::ApplyReadOnly()
{
    if (auto* e = EditOf(FWidget))
        e->setReadOnly(!CanModify());
}

// FShownSet and FShownText are compared separately because the line edit may cut what it is given:
// with a length of 3, "ABCD" is set and "ABC" is held. The remaining tests catch an edit that has
// the same text again but was touched, for example typed in and undone.
bool TDBEdit::ShowsAsSet(const String& shown) const
{
    auto* e = EditOf(FWidget);
    return FShownValid && shown == FShownSet && e->text() == FShownText && e->cursorPosition() == FShownCursor &&
           !e->hasSelectedText() && !e->isModified() && !e->isUndoAvailable() && !e->isRedoAvailable();
}

void TDBEdit::SetShownText(const String& value, bool raiseChange)
{
    auto* e = EditOf(FWidget);
    const String shown = FMask.IsEmpty() ? value : FMask.DisplayOf(value);
    // Setting the same text again would only lay it out again: an edit still
    // showing what was last set, untouched since, is left as it is.
    if (ShowsAsSet(shown))
        return;
    const String before = e->text();
    FLoading = true;
    e->setText(shown);
    FLoading = false;
    FShownSet = shown;
    // Read back after setText, since mask and maximum length may have changed the text.
    FShownText = e->text();
    FShownCursor = e->cursorPosition();
    FShownValid = true;
    if (raiseChange && e->text() != before)
        RaiseChange();
}

void TDBEdit::RaiseChange()
{
    if (OnChange)
        OnChange(this);
}

void TDBEdit::UserEdited()
{
    if (FLoading)
        return;
    // Set before OnChange runs, so a handler that asks GetModified sees the edit as unstored.
    FModified = true;
    Guard([this] { RaiseChange(); });
}

void TDBEdit::DataChanged()
{
    // Mask and length come before the text, as they decide what the line edit accepts. FModified
    // is cleared before SetShownText raises OnChange, so a SetText made by the handler can mark
    // the edit again.
    ApplyMask();
    ApplyReadOnly();
    FModified = false;
    SetShownText(FLink->FieldText(), true);
}

void TDBEdit::EditingChanged()
{
    // Entering or leaving edit shows the record as it now is; an edit that was
    // not stored is dropped with a cancel.
    DataChanged();
}

void TDBEdit::ActiveChanged()
{
    DataChanged();
}

void TDBEdit::UpdateRecord()
{
    if (!FModified)
        return;
    TField* f = GetField();
    // With no field there is nowhere to store. The mark is dropped before the mask check, so an
    // unbound edit can be left with its mask half filled.
    if (!f) {
        FModified = false;
        return;
    }
    // The throw leaves FModified set, so the text stays in place and the next exit or post checks
    // it again.
    if (!FMask.IsEmpty() && !FMask.IsComplete(GetDisplayText()))
        throw EDBEditError(kMaskError);
    // Taken before the write, because the dataset's answer may come back through the link and
    // reload the edit. If SetAsString raises, the edit stays marked as unstored.
    const String value = GetText();
    f->SetAsString(value);
    FModified = false;
}

void TDBEdit::DoExit()
{
    // If this raises, the base DoExit is not reached.
    UpdateRecord();
    TWinControl::DoExit();
}

void TDBEdit::InsertFiltered(const String& text)
{
    if (auto* e = EditOf(FWidget))
        e->InsertFiltered(text);
}

bool TDBEdit::HandleKey(QKeyEvent* event)
{
    const bool passed = RunKeyDown(event);
    // Pasting produces characters: they are judged by OnKeyPress alone.
    if (EditOf(FWidget)->PasteKey(event))
        return true;
    if (FinishKey(event, !passed))
        return true;
    // Esc abandons the edit that was not stored.
    if (event->key() == Qt::Key_Escape && FModified) {
        // Reloads the field's text and clears FModified, so a second Esc is not taken here and
        // stays free for whoever handles it next.
        DataChanged();
        return true;
    }
    return false;
}

// ---- TDBCheckBox ----------------------------------------------------------

namespace {

class TDBCheckWidget : public QCheckBox {
public:
    explicit TDBCheckWidget(TDBCheckBox* owner) : FOwner(owner) {}

protected:
    // A click writes the field; the box then shows what the field holds.
    void nextCheckState() override
    {
        // The base class is not called, so the box does not flip by itself and keeps its tick when
        // the write is refused or fails.
        Guard([this] { FOwner->Toggle(); });
    }

private:
    TDBCheckBox* FOwner;
};

} // namespace

TDBCheckBox::TDBCheckBox(TComponent* AOwner)
    : TWinControl(AOwner, new TDBCheckWidget(this)), FLink(std::make_unique<TFieldLink>())
{
    auto* b = static_cast<QCheckBox*>(FWidget.data());
    b->setFocusPolicy(Qt::StrongFocus);
    FWidth = 97;
    FHeight = 17;
    ApplyBounds();
    FLink->OnActive = [this] { DataChanged(); };
    FLink->OnState = [this] { DataChanged(); };
    FLink->OnData = [this] { DataChanged(); };
    // Qt emits clicked after nextCheckState, so OnClick already sees the new state. It also runs
    // when Toggle changed nothing.
    QObject::connect(b, &QCheckBox::clicked, b, [this] {
        if (OnClick)
            Guard([this] { OnClick(this); });
    });
}

TDBCheckBox::~TDBCheckBox()
{
    FLink.reset();
}

void TDBCheckBox::ReleaseLinks()
{
    FLink->SetSource(nullptr);
}

void TDBCheckBox::SetDataSource(TDataSource* source)
{
    FLink->SetSource(source);
    DataChanged();
}

TDataSource* TDBCheckBox::GetDataSource() const
{
    return FLink->Source;
}

void TDBCheckBox::SetDataField(const String& fieldName)
{
    FDataField = fieldName;
    FLink->FieldName = fieldName;
    DataChanged();
}

TField* TDBCheckBox::GetField() const
{
    return FLink->Field();
}

void TDBCheckBox::SetCaption(const String& caption)
{
    static_cast<QCheckBox*>(FWidget.data())->setText(caption);
    ApplyBounds();
}

int TDBCheckBox::CaptionWidth() const
{
    return ButtonCaptionWidth(FWidget);
}

String TDBCheckBox::GetCaption() const
{
    return static_cast<QCheckBox*>(FWidget.data())->text();
}

void TDBCheckBox::SetValueChecked(const String& value)
{
    FValueChecked = value;
    DataChanged();
}

void TDBCheckBox::SetValueUnchecked(const String& value)
{
    FValueUnchecked = value;
    DataChanged();
}

bool TDBCheckBox::GetChecked() const
{
    return static_cast<QCheckBox*>(FWidget.data())->checkState() == Qt::Checked;
}

bool TDBCheckBox::CanModify() const
{
    return !FReadOnly && GetField() && FLink->Editing();
}

void TDBCheckBox::DataChanged()
{
    auto* b = static_cast<QCheckBox*>(FWidget.data());
    if (!b)
        return;
    const String text = FLink->FieldText();
    // The test for empty text matters for a list such as "S;", whose second item is empty: a null
    // field would otherwise tick the box.
    const bool checked = !text.isEmpty() && MatchesValue(FValueChecked, text);
    // Loading a value must not look like a change to whoever is connected to the widget's signals.
    const QSignalBlocker block(b);
    b->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void TDBCheckBox::Toggle()
{
    if (!CanModify())
        return; // no auto-edit: a click outside edit/insert changes nothing
    // A list is matched as a whole but written by its first item: a clear box with the checked
    // values "S;Sim" writes "S".
    const String first = (GetChecked() ? FValueUnchecked : FValueChecked).section(QLatin1Char(';'), 0, 0);
    GetField()->SetAsString(first);
    DataChanged();
}

// ---- TDBText --------------------------------------------------------------

TDBText::TDBText(TComponent* AOwner) : TControl(AOwner, new QLabel), FLink(std::make_unique<TFieldLink>())
{
    auto* l = static_cast<QLabel*>(FWidget.data());
    // QLabel would otherwise guess the format and render field data that looks like HTML.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setFocusPolicy(Qt::NoFocus);
    FWidth = 65;
    FHeight = 17;
    ApplyBounds();
    FLink->OnActive = [this] { DataChanged(); };
    FLink->OnState = [this] { DataChanged(); };
    FLink->OnData = [this] { DataChanged(); };
}

TDBText::~TDBText()
{
    FLink.reset();
}

void TDBText::ReleaseLinks()
{
    FLink->SetSource(nullptr);
}

void TDBText::SetDataSource(TDataSource* source)
{
    FLink->SetSource(source);
    DataChanged();
}

TDataSource* TDBText::GetDataSource() const
{
    return FLink->Source;
}

void TDBText::SetDataField(const String& fieldName)
{
    FDataField = fieldName;
    FLink->FieldName = fieldName;
    DataChanged();
}

TField* TDBText::GetField() const
{
    return FLink->Field();
}

String TDBText::GetCaption() const
{
    return static_cast<QLabel*>(FWidget.data())->text();
}

void TDBText::DataChanged()
{
    auto* l = static_cast<QLabel*>(FWidget.data());
    if (!l)
        return;
    l->setText(FLink->FieldText());
    // Only the width follows the text; position and height stay as they were.
    if (FAutoSize)
        SetBounds(FLeft, FTop, l->sizeHint().width(), FHeight);
}
