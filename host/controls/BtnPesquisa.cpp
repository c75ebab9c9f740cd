/*
 * Lets the user pick a record of a dataset from a modal list and moves the dataset to it. The
 * button's Pesquisar runs the whole course: it asks OnBeforePesq, checks the data, finds the
 * record matching the associated edit, shows TfrmPesquisa and applies the choice. The list copies
 * the visible fields into a table when it is built, and the filter then only hides rows, so a
 * table row still tells its record number. Two event filters add the keyboard: one presses the
 * button from the edit, the other serves the table and the filter box.
 */
#include "host/controls/BtnPesquisa.h"
#include "host/services/Consiste.h"
#include "platform/app/Application.h"
#include "platform/dbctrls/DBCtrls.h"
#include "platform/dbctrls/GridOrder.h"
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <memory>

namespace {

const char* const TituloPadrao = "Pesquisa";
const char* const VazioPadrao = "Nenhum registro encontrado.";
// Said after the empty-list text: the user cannot fill the list, and on a new
// installation nobody may have loaded it yet.
const char* const VazioOrientacao = "A lista do servidor de aplicação está vazia: se ela deveria ter registros, "
                                    "avise o responsável pelo servidor, que os cadastra.";

// F4 or Alt+Down in the edit a search button serves presses the button.
class TAssociateKeys : public QObject {
public:
    TAssociateKeys(TBtnPesquisa* button, QObject* parent) : QObject(parent), FButton(button) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is dropped so that Alt with the keypad's Down counts as Alt+Down.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool opens = (key->key() == Qt::Key_F4 && mods == Qt::NoModifier) ||
                           (key->key() == Qt::Key_Down && mods == Qt::AltModifier);
        // While the button is not showing, the keys keep their usual meaning in the edit.
        if (!opens || !FButton->IsShowing())
            return QObject::eventFilter(watched, event);
        FButton->Click(); // an exception goes to the application's guard, as a click's does
        return true;
    }

private:
    TBtnPesquisa* FButton;
};

// Enter picks, Esc closes, the arrows move through the list even while the
// focus is in the filter box; typed in the table, a character goes to the filter
// and the focus stays in the table.
class TListKeys : public QObject {
public:
    explicit TListKeys(TfrmPesquisa* form) : QObject(form->Table()), FForm(form) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends ShortcutOverride before a key press that could be a shortcut. Accepting it for
        // Enter and Esc makes the key arrive here as an ordinary press; the action runs only on
        // that press, so it happens once.
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        const bool press = event->type() == QEvent::KeyPress;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (press)
                FForm->Escolhe();
            event->accept();
            return true;
        case Qt::Key_Escape:
            if (press)
                FForm->SetModalResult(mrCancel);
            event->accept();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (watched != FForm->Table()) {
                // The event sent on passes through this filter again, now with the table as
                // watched, and falls to the table's own handling, which moves the row.
                if (press)
                    QCoreApplication::sendEvent(FForm->Table(), event);
                return true;
            }
            break;
        case Qt::Key_Backspace:
            if (press && watched == FForm->Table()) {
                const String typed = FForm->edtFiltro->GetText();
                // With an empty filter this is left(-1), which returns the text unchanged, so
                // Backspace then does nothing.
                FForm->SetFiltro(typed.left(typed.size() - 1));
                return true;
            }
            break;
        default:
            // Combinations with Ctrl or Alt stay with the table, and so do keys that produce no
            // printable text.
            if (press && watched == FForm->Table() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
                !key->text().isEmpty() && key->text()[0].isPrint()) {
                FForm->SetFiltro(FForm->edtFiltro->GetText() + key->text());
                return true;
            }
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TfrmPesquisa* FForm;
};

} // namespace

// ---------------------------------------------------------------- the button

TBtnPesquisa::TBtnPesquisa(TComponent* AOwner) : TSpeedButton(AOwner)
{
    SetFlat(true);
    OnClick = [this](TObject*) { Pesquisar(); };
}

String TBtnPesquisa::GetTitle() const
{
    return FTitle.isEmpty() ? QString::fromUtf8(TituloPadrao) : FTitle;
}

String TBtnPesquisa::GetEmptyError() const
{
    return FEmptyError.isEmpty() ? QString::fromUtf8(VazioPadrao) : FEmptyError;
}

void TBtnPesquisa::SetAssociate(TWinControl* control)
{
    FAssociate = control;
    // The filter sits on the widget that really takes the focus, since that one receives the keys.
    // It is a child of the button's widget and is deleted with it.
    if (control && control->FocusWidget())
        control->FocusWidget()->installEventFilter(new TAssociateKeys(this, Widget()));
}

bool TBtnPesquisa::Pesquisar()
{
    bool continua = true;
    if (OnBeforePesq)
        OnBeforePesq(this, continua);
    if (!continua)
        return false;

    // No data source, no dataset, a closed dataset and an empty one all lead to the same message.
    TDataSet* dataSet = FDataSource ? FDataSource->GetDataSet() : nullptr;
    if (!dataSet || !dataSet->GetActive() || dataSet->IsEmpty())
        MensErro(GetEmptyError() + QStringLiteral("\n\n") + QString::fromUtf8(VazioOrientacao), true);

    std::unique_ptr<TfrmPesquisa> list(new TfrmPesquisa(nullptr, dataSet, GetTitle(), RecNoDoAssociado()));
    if (!FListName.isEmpty())
        list->SetListName(FListName);
    const int result = list->ShowModal();
    // Read before the list is destroyed, because the choice lives in the form. The form is gone
    // before the dataset moves and OnAfterPesq runs.
    const int recNo = list->GetRecNoEscolhido();
    list.reset();
    if (result != mrOk || recNo <= 0)
        return false;

    // The dataset moves first, so OnAfterPesq already finds the chosen record as the current one.
    dataSet->SetRecNo(recNo);
    if (OnAfterPesq)
        OnAfterPesq(this);
    if (FAssociate && FAssociate->CanFocus() && !FAssociate->Focused())
        FAssociate->SetFocus();
    return true;
}

namespace {

String TextoDe(const TWinControl* control)
{
    // A null control fails both casts and gives an empty text, so a button without an associate
    // needs no check of its own.
    if (auto* db = dynamic_cast<const TDBEdit*>(control))
        return db->GetText();
    if (auto* edit = dynamic_cast<const TEdit*>(control))
        return edit->GetText();
    return String();
}

bool SoDigitos(const String& text)
{
    for (QChar c : text)
        if (!c.isDigit())
            return false;
    // An empty text does not count as digits, so a blank value never equals a code.
    return !text.isEmpty();
}

// A code without its leading zeros ("0000000002" and "2" alike; "0" stays).
String SemZerosAEsquerda(const String& digits)
{
    qsizetype i = 0;
    // Stops before the last character, so "000" becomes "0" and never an empty text.
    while (i + 1 < digits.size() && digits[i] == u'0')
        ++i;
    return digits.mid(i);
}

} // namespace

// Finds the record whose key matches what the edit holds and returns its number from 1, or 0 when
// there is none; the list then starts on the dataset's current record. It reads the rows by index
// and does not move the dataset.
int TBtnPesquisa::RecNoDoAssociado() const
{
    TDataSet* dataSet = FDataSource ? FDataSource->GetDataSet() : nullptr;
    const String text = AllTrim(TextoDe(FAssociate));
    if (!dataSet || !dataSet->GetActive() || text.isEmpty())
        return 0;
    TField* key = FKeyField.isEmpty() ? nullptr : dataSet->FindField(FKeyField);
    // Without a key field, or when the named one does not exist, the first visible field serves as
    // key.
    for (int i = 0; !key && i < dataSet->GetFieldCount(); ++i)
        if (dataSet->GetField(i)->GetVisible())
            key = dataSet->GetField(i);
    if (!key)
        return 0;
    // Digits are compared without leading zeros: "2" finds "0000000002". They are compared as
    // text, so a long code cannot overflow. Anything else must match exactly after trimming, so
    // "A2" does not find "A02".
    const bool digits = SoDigitos(text);
    const String wanted = digits ? SemZerosAEsquerda(text) : text;
    for (int r = 0; r < dataSet->GetRecordCount(); ++r) {
        const String value = AllTrim(dataSet->GetRowText(r, key->GetIndex()));
        if (digits ? SoDigitos(value) && SemZerosAEsquerda(value) == wanted : value == wanted)
            return r + 1;
    }
    return 0;
}

// ---------------------------------------------------------------- the list

TfrmPesquisa::TfrmPesquisa(TComponent* AOwner, TDataSet* dataSet, const String& title, int recNo)
    : TForm(AOwner), FDataSet(dataSet)
{
    SetName(QStringLiteral("frmPesquisa"));
    SetCaption(title);
    SetPosition(poMainFormCenter);
    SetBounds(0, 0, 520, 360);
    // Closing only hides the form, so the caller can still read the choice after ShowModal; the
    // caller owns the form and frees it.
    OnClose = [](TObject*, TCloseAction& Action) { Action = caHide; };

    auto* lblFiltro = new TLabel(this);
    lblFiltro->SetParent(this);
    lblFiltro->SetBounds(8, 12, 40, 13);
    lblFiltro->SetCaption(QStringLiteral("Filtrar"));

    edtFiltro = new TEdit(this);
    edtFiltro->SetName(QStringLiteral("edtFiltro"));
    edtFiltro->SetParent(this);
    edtFiltro->SetBounds(52, 8, 444, 21);
    edtFiltro->SetTabOrder(0);
    lblFiltro->SetFocusControl(edtFiltro);
    edtFiltro->SetAccessibleDescription(QStringLiteral("Também se filtra digitando na lista"));
    // Filters on every change of the text, typed or pasted.
    if (auto* line = qobject_cast<QLineEdit*>(edtFiltro->FocusWidget()))
        QObject::connect(line, &QLineEdit::textChanged, line, [this] { Filtra(); });
    else
        edtFiltro->OnChange = [this](TObject*) { Filtra(); };

    FTable = new QTableWidget(ClientWidget());
    FTable->setObjectName(QStringLiteral("grdPesquisa"));
    FTable->setGeometry(8, 36, 488, 248);
    FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTable->setSelectionMode(QAbstractItemView::SingleSelection);
    FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTable->verticalHeader()->hide();
    FTable->horizontalHeader()->setStretchLastSection(true);
    // Tab leaves the table for the next control instead of walking through its cells.
    FTable->setTabKeyNavigation(false);
    FTable->setAccessibleName(title);
    FTable->setAccessibleDescription(QStringLiteral("Enter escolhe, Esc fecha; digitar filtra a lista"));
    QObject::connect(FTable, &QTableWidget::cellDoubleClicked, FTable, [this](int, int) { Escolhe(); });

    btnOk = new TButton(this);
    btnOk->SetName(QStringLiteral("btnOk"));
    btnOk->SetParent(this);
    btnOk->SetBounds(340, 292, 75, 25);
    btnOk->SetCaption(QStringLiteral("OK"));
    btnOk->SetTabOrder(2);
    btnOk->OnClick = [this](TObject*) { Escolhe(); };

    btnCancelar = new TButton(this);
    btnCancelar->SetName(QStringLiteral("btnCancelar"));
    btnCancelar->SetParent(this);
    btnCancelar->SetBounds(421, 292, 75, 25);
    btnCancelar->SetCaption(QStringLiteral("Cancelar"));
    btnCancelar->SetModalResult(mrCancel);
    btnCancelar->SetCancel(true); // Esc closes the list from any of its controls
    btnCancelar->SetTabOrder(3);

    // Columns: the visible fields, titled by their display labels, as wide as
    // their display widths.
    const QFontMetrics metrics(FTable->font());
    // FFields maps a table column to its field's index. With fields 0 and 2 visible and 1 hidden
    // it holds 0 and 2, so column 1 shows field 2.
    QStringList titles;
    if (FDataSet) {
        for (int i = 0; i < FDataSet->GetFieldCount(); ++i) {
            TField* field = FDataSet->GetField(i);
            if (!field->GetVisible())
                continue;
            FFields.push_back(i);
            titles << field->GetDisplayLabel();
        }
    }
    FTable->setColumnCount(static_cast<int>(FFields.size()));
    FTable->setHorizontalHeaderLabels(titles);
    for (size_t c = 0; c < FFields.size(); ++c) {
        TField* field = FDataSet->GetField(FFields[c]);
        // A display width of 10 with characters averaging 7 pixels gives 82 pixels; a title that
        // needs more room, with its own margin of 16, wins.
        const int width = field->GetDisplayWidth() * metrics.averageCharWidth() + 12;
        FTable->setColumnWidth(static_cast<int>(c),
                               qMax(width, metrics.horizontalAdvance(titles[static_cast<int>(c)]) + 16));
    }
    // Table row r holds record r + 1. Escolhe depends on this, so the table must not be sorted or
    // lose rows.
    const int rows = FDataSet ? FDataSet->GetRecordCount() : 0;
    FTable->setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (size_t c = 0; c < FFields.size(); ++c) {
            auto* item = new QTableWidgetItem(FDataSet->GetRowText(r, FFields[c]));
            item->setData(Qt::UserRole, FoldText(item->text())); // what the filter compares
            FTable->setItem(r, static_cast<int>(c), item);
        }

    // Start on the record asked for, else on the dataset's current one, brought
    // into view once the list has its size.
    const int current = (recNo > 0 ? recNo : FDataSet ? FDataSet->GetRecNo() : 0) - 1;
    // Record 5 selects row 4. With no current record, or a number beyond the rows, the first row
    // is selected.
    if (rows > 0)
        FTable->selectRow(current >= 0 && current < rows ? current : 0);
    // The focus in the table, on that record: the arrows move, typing filters.
    OnShow = [this](TObject*) {
        if (QTableWidgetItem* item = FTable->currentItem())
            FTable->scrollToItem(item, QAbstractItemView::PositionAtCenter);
        FTable->setFocus(Qt::OtherFocusReason);
    };

    // Created after the table, which becomes its parent. One object watches both controls and
    // tells them apart by watched.
    auto* keys = new TListKeys(this);
    FTable->installEventFilter(keys);
    edtFiltro->FocusWidget()->installEventFilter(keys);
}

// Shows the rows where some column contains the typed text, both sides having gone through
// FoldText; an empty text shows them all. The selected row is kept while it is still visible,
// otherwise the first match takes its place.
void TfrmPesquisa::Filtra()
{
    const String text = FoldText(AllTrim(edtFiltro->GetText()));
    int first = -1;
    for (int r = 0; r < FTable->rowCount(); ++r) {
        bool match = text.isEmpty();
        for (int c = 0; !match && c < FTable->columnCount(); ++c)
            match = FTable->item(r, c)->data(Qt::UserRole).toString().contains(text);
        FTable->setRowHidden(r, !match);
        if (match && first < 0)
            first = r;
    }
    const int selected = FTable->currentRow();
    if (selected < 0 || FTable->isRowHidden(selected)) {
        if (first >= 0)
            FTable->selectRow(first);
        else
            FTable->clearSelection();
    }
}

// Shown rows are counted over the table rows the filter left visible.
int TfrmPesquisa::GetRowCount() const
{
    int count = 0;
    for (int r = 0; r < FTable->rowCount(); ++r)
        count += FTable->isRowHidden(r) ? 0 : 1;
    return count;
}

// Turns a position among the visible rows into a table row. With rows 1 and 2 of five hidden,
// position 1 passes row 0, skips the hidden two and gives row 3. A negative position or one past
// the last visible row gives -1.
static int TableRowOfShown(const QTableWidget* table, int shown)
{
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->isRowHidden(r))
            continue;
        if (shown-- == 0)
            return r;
    }
    return -1;
}

int TfrmPesquisa::GetColumnCount() const
{
    return FTable->columnCount();
}

String TfrmPesquisa::GetColumnTitle(int column) const
{
    // A column without a header item, such as one out of range, has an empty title.
    const QTableWidgetItem* item = FTable->horizontalHeaderItem(column);
    return item ? item->text() : String();
}

int TfrmPesquisa::GetColumnWidth(int column) const
{
    return FTable->columnWidth(column);
}

String TfrmPesquisa::GetCellText(int row, int column) const
{
    const int r = TableRowOfShown(FTable, row);
    // A row or column out of range gives an empty text.
    const QTableWidgetItem* item = r >= 0 ? FTable->item(r, column) : nullptr;
    return item ? item->text() : String();
}

void TfrmPesquisa::SetCurrentRow(int row)
{
    const int r = TableRowOfShown(FTable, row);
    // A position that no visible row has leaves the selection as it was.
    if (r >= 0)
        FTable->selectRow(r);
}

int TfrmPesquisa::GetCurrentRow() const
{
    const int current = FTable->currentRow();
    // After a filter without matches the table may still have a current row, hidden and
    // unselected, so currentRow alone does not prove a choice.
    if (current < 0 || FTable->isRowHidden(current) || FTable->selectedItems().isEmpty())
        return -1;
    // The inverse of TableRowOfShown: with rows 1 and 2 hidden, table row 3 has one visible row
    // before it and gives 1.
    int shown = 0;
    for (int r = 0; r < current; ++r)
        shown += FTable->isRowHidden(r) ? 0 : 1;
    return shown;
}

void TfrmPesquisa::SetFiltro(const String& text)
{
    edtFiltro->SetText(text);
    // Called directly too, so the list is filtered on return even when setting the text raised no
    // change.
    Filtra();
}

void TfrmPesquisa::SetListName(const String& name)
{
    // Changes only the name assistive tools read for the table; the window keeps its caption.
    FTable->setAccessibleName(name);
}

void TfrmPesquisa::Escolhe()
{
    const int current = FTable->currentRow();
    // With no visible row selected nothing happens and the list stays open, so Enter on a filter
    // without matches does not close it.
    if (current < 0 || FTable->isRowHidden(current) || FTable->selectedItems().isEmpty())
        return;
    // Table row 0 is stored as record 1, the numbering SetRecNo gets in Pesquisar. It is set
    // before the modal result that ends the list.
    FPicked = current + 1;
    SetModalResult(mrOk);
}
