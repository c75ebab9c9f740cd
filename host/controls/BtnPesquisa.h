#pragma once
// The search button: a small picture button beside a data edit that lets the user
// pick a record of its data source's dataset from a modal list.
#include "platform/app/Form.h"
#include "platform/controls/StdCtrls.h"
#include "platform/data/DataSet.h"

class QTableWidget;

// Runs before the list opens; the handler fills the dataset there. Setting
// Continua to false ends the search quietly; an exception ends it too.
using TBeforePesqEvent = std::function<void(TObject* Sender, bool& Continua)>;

class TBtnPesquisa : public TSpeedButton {
public:
    explicit TBtnPesquisa(TComponent* AOwner);

    // The edit the button serves. F4 or Alt+Down there runs the search, as a press
    // of the button does: the keyboard's way to the list.
    void SetAssociate(TWinControl* control);
    TWinControl* GetAssociate() const { return FAssociate; }
    // The dataset field whose value the associate's text names (the lot code of
    // a lot edit); empty means the first visible field. The list opens on the
    // record it names, when there is one.
    void SetKeyField(const String& field) { FKeyField = field; }
    const String& GetKeyField() const { return FKeyField; }
    void SetDataSource(TDataSource* source) { FDataSource = source; }
    TDataSource* GetDataSource() const { return FDataSource; }
    // Title of the list; empty means the default "Pesquisa".
    void SetTitle(const String& title) { FTitle = title; }
    String GetTitle() const;
    // What a screen reader calls the list's table ("Lotes de envio"); empty: the title.
    void SetListName(const String& name) { FListName = name; }
    const String& GetListName() const { return FListName; }
    // Reported (as an error) when the dataset holds no record; empty means the
    // default "Nenhum registro encontrado.".
    void SetEmptyError(const String& text) { FEmptyError = text; }
    String GetEmptyError() const;

    // The search, as a press of the button runs it: OnBeforePesq; an empty dataset
    // reports EmptyError and ends with EAbort; otherwise the list opens modally, on
    // the record the associate's text names (else the dataset's current one), and,
    // when the user picks a row, the dataset is positioned on it, OnAfterPesq runs
    // and the focus goes back to Associate. Returns true when a row was picked.
    bool Pesquisar();

    TBeforePesqEvent OnBeforePesq;
    TNotifyEvent OnAfterPesq;

    // The record (1-based) whose key field the associate's text names; 0 when
    // none does. Codes compare as numbers when both are digits only ("2" names
    // "0000000002"), other texts without regard to blanks around them.
    int RecNoDoAssociado() const;

private:
    TWinControl* FAssociate = nullptr;
    String FKeyField;
    TDataSource* FDataSource = nullptr;
    String FTitle;
    String FListName;
    String FEmptyError;
};

class TEdit;
class TButton;

// The list window of the search button: a filter box over a table of the
// dataset's rows, in columns from the visible fields' display labels and widths.
// Typing filters (every column, accents and case ignored: "sab" finds "Lote
// sábado"); Enter or a double click picks the current row; Esc closes without
// picking. It opens on record recNo (1-based; 0: the dataset's current record),
// scrolled into view.
class TfrmPesquisa : public TForm {
public:
    TfrmPesquisa(TComponent* AOwner, TDataSet* dataSet, const String& title, int recNo = 0);

    TEdit* edtFiltro = nullptr;
    TButton* btnOk = nullptr;
    TButton* btnCancelar = nullptr;

    // The rows shown now (after the filter).
    int GetRowCount() const;
    int GetColumnCount() const;
    String GetColumnTitle(int column) const;
    int GetColumnWidth(int column) const;
    String GetCellText(int row, int column) const;
    // Moves the selection to a shown row (0-based).
    void SetCurrentRow(int row);
    int GetCurrentRow() const;
    void SetFiltro(const String& text);
    // What a screen reader calls the table (the title until set).
    void SetListName(const String& name);
    // Picks the current row and closes (mrOk); nothing when no row is shown.
    void Escolhe();
    // The dataset record (1-based) picked; 0 when none.
    int GetRecNoEscolhido() const { return FPicked; }

    // Host internals.
    QTableWidget* Table() const { return FTable; }

private:
    void Filtra();
    TDataSet* FDataSet;
    QTableWidget* FTable = nullptr;
    std::vector<int> FFields; // dataset field index per column
    int FPicked = 0;
};
