#pragma once
// The data grid: a read-only table over a data source's dataset. A model over the
// dataset's rows (no widget per cell), so large lists show at once; it follows
// the dataset's current record both ways and reacts to row changes one by one.
#include "platform/controls/Controls.h"
#include "platform/data/DataSet.h"
#include <memory>
#include <vector>

class TDBGrid;
class TGridLink;
class TGridModel;

class TColumnTitle {
public:
    void SetCaption(const String& caption);
    // The caption set, or else the column field's display label.
    String GetCaption() const;

private:
    friend class TColumn;
    String FCaption;
    class TColumn* FColumn = nullptr;
};

// A designed column. Without a title caption the field's display label is shown;
// without a width the field's display width (characters) times the average
// character width.
class TColumn {
public:
    void SetFieldName(const String& name);
    const String& GetFieldName() const { return FFieldName; }
    TColumnTitle& GetTitle() { return FTitle; }
    const TColumnTitle& GetTitle() const { return FTitle; }
    void SetTitleCaption(const String& caption) { FTitle.SetCaption(caption); }
    void SetWidth(int width);
    int GetWidth() const; // the width in use, in pixels
    void SetVisible(bool visible);
    bool GetVisible() const { return FVisible; }
    TField* GetField() const;
    int GetIndex() const;

private:
    friend class TDBGridColumns;
    friend class TColumnTitle;
    explicit TColumn(TDBGrid* grid);
    void Changed();
    TDBGrid* FGrid;
    String FFieldName;
    TColumnTitle FTitle;
    int FWidth = 0; // 0: the default from the field
    bool FVisible = true;
};

class TDBGridColumns {
public:
    ~TDBGridColumns();
    TColumn* Add();
    int Count() const { return static_cast<int>(FItems.size()); }
    TColumn* Items(int index) const { return FItems.at(static_cast<size_t>(index)); }
    TColumn* operator[](int index) const { return Items(index); }
    void Clear();

private:
    friend class TDBGrid;
    explicit TDBGridColumns(TDBGrid* grid) : FGrid(grid) {}
    TDBGrid* FGrid;
    std::vector<TColumn*> FItems;
};

class TDBGrid : public TWinControl {
public:
    explicit TDBGrid(TComponent* AOwner);
    ~TDBGrid() override;

    void SetDataSource(TDataSource* source);
    TDataSource* GetDataSource() const { return FDataSource; }
    TDBGridColumns& GetColumns() { return *FColumns; }
    // The columns shown: the designed visible ones, or the dataset's visible fields.
    int GetVisibleColumnCount() const;
    TField* GetVisibleColumnField(int index) const;
    String GetVisibleColumnTitle(int index) const;
    int GetVisibleColumnWidth(int index) const;
    // The selected row (0-based, in the grid's order), -1 when none.
    int GetSelectedRow() const;
    // The text shown in a cell of the visible columns (row in the grid's order).
    String GetCellText(int row, int column) const;
    int GetRowCount() const;
    // The dataset's row (0-based) shown at a row of the grid, -1 when none.
    int DataRowOf(int row) const;
    // What the grid tells of a row beside its cells (a change the server has not
    // accepted, shown as a mark and a tip); empty when nothing.
    String GetRowNote(int row) const;

    // A list a person can search: a click on a column title sorts by it (again:
    // descending), shown in the title and offered in the context menu; keys typed
    // in the grid find a row (FindText). The sort is the grid's view only: the
    // dataset's order of records stays as it is, its moves follow the order shown
    // (TDataSet::SetShownOrder).
    void SetSearchable(bool searchable);
    bool GetSearchable() const { return FSearchable; }
    void SortByColumn(int column, bool descending); // a shown column; -1: the dataset's order
    void ToggleSort(int column);                    // ascending, or descending when already ascending
    int GetSortColumn() const;
    bool GetSortDescending() const;
    // Makes current the first row, in the grid's order, one of whose shown cells
    // starts with the text (accents and case ignored; a code also without its
    // leading zeros). Only while the dataset is browsed; false when none matches.
    bool FindText(const String& typed);

    // Layer internals.
    void LayoutChanged(); // columns or fields changed
    void ReleaseLinks() override;
    TGridModel* Model() const { return FModel.get(); }
    int DefaultColumnWidth(const TField* field) const;

private:
    friend class TGridLink;
    void FollowDataSet();         // dataset moved: select its row
    void SelectionMoved(int row); // the user moved: move the dataset
    void RebuildSortActions();
    void ShowOrderToDataSet(); // the dataset's moves follow this grid's order
    TDataSource* FDataSource = nullptr;
    bool FSearchable = false;
    std::vector<class QAction*> FSortActions;
    std::unique_ptr<TDBGridColumns> FColumns;
    std::unique_ptr<TGridModel> FModel;
    std::shared_ptr<TShownOrder> FShown; // over FModel; the dataset holds it weakly
    std::unique_ptr<TGridLink> FLink;
    bool FSyncing = false;
};
