/*
 * Shows a dataset in a Qt table and keeps the view's current row and the dataset's record in step,
 * both ways. TGridLink takes the dataset's callbacks and hands row changes to TGridModel, whose
 * FOrder translates between dataset rows and shown rows; larger changes go through LayoutChanged.
 * FollowDataSet brings the view to the dataset's record, and SelectionMoved brings the dataset to
 * the row the user chose. FSyncing is set while the grid itself moves the view, so those moves are
 * not taken for the user's. Sorting reorders FOrder alone and leaves the dataset's rows where they
 * are.
 */
#include "platform/dbctrls/DBGrid.h"
#include "platform/app/Application.h"
#include "platform/dbctrls/GridOrder.h"
#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>

// The table model: rows are the dataset's rows in the grid's order (its own, or
// sorted by a column), columns the grid's visible columns. It keeps its own row
// count so that row notifications can be told to the view one by one; a count
// that drifts from the dataset's resets it.
class TGridModel : public QAbstractTableModel {
public:
    explicit TGridModel(TDBGrid* grid) : FGrid(grid) {}

    // Qt also asks for the children of a cell; a flat table has to answer 0 there.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : FRows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(FFieldIndex.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        TDataSet* ds = DataSet();
        const int fi = FFieldIndex.at(static_cast<size_t>(index.column()));
        // The field index is -1 for a column whose field was not found, which leaves its cells
        // empty.
        if (!ds || fi < 0 || index.row() >= FRows)
            return QVariant();
        if (role == Qt::DisplayRole)
            return ds->GetRowText(FOrder.ToData(index.row()), fi);
        if (role == Qt::BackgroundRole || role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
            return PendingMark(*ds, index.row(), role);
        return QVariant();
    }

    // A row whose change the server has not accepted yet stands out, and says why.
    QVariant PendingMark(const TDataSet& ds, int row, int role) const
    {
        if (!ds.GetRowHasChange(FOrder.ToData(row)))
            return QVariant();
        if (role == Qt::BackgroundRole)
            return QColor(0xFF, 0xE8, 0xB0); // amber: black text on it reads at 17:1
        return QStringLiteral("Alteração não gravada no servidor.");
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
            return QVariant();
        // The sorted column says so in its title: an arrow up for ascending. A
        // screen reader hears the title alone and the order in words.
        const String title = FGrid->GetVisibleColumnTitle(section);
        if (role == Qt::AccessibleTextRole)
            return title;
        if (role == Qt::AccessibleDescriptionRole)
            return section != FSortColumn ? QVariant()
                   : FSortDescending      ? QStringLiteral("ordem decrescente")
                                          : QStringLiteral("ordem crescente");
        if (role != Qt::DisplayRole)
            return QVariant();
        if (section != FSortColumn)
            return title;
        return title + (FSortDescending ? QStringLiteral(" \u25BC") : QStringLiteral(" \u25B2"));
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    TDataSet* DataSet() const
    {
        TDataSource* src = FGrid->GetDataSource();
        TDataSet* ds = src ? src->GetDataSet() : nullptr;
        // A closed dataset counts as none, so callers see zero rows and no texts in both cases.
        return ds && ds->GetActive() ? ds : nullptr;
    }

    int DataSetRows() const
    {
        TDataSet* ds = DataSet();
        return ds ? ds->GetRecordCount() : 0;
    }

    // Rebuilds everything the model caches. The field indexes are read here and nowhere else, so a
    // change of columns or fields shows only after a Reset.
    void Reset()
    {
        beginResetModel();
        FFieldIndex.clear();
        const int n = FGrid->GetVisibleColumnCount();
        for (int i = 0; i < n; ++i) {
            TField* f = FGrid->GetVisibleColumnField(i);
            FFieldIndex.push_back(f ? f->GetIndex() : -1);
        }
        FRows = DataSetRows();
        // Comes last, as sorting reads the texts through FFieldIndex and covers FRows rows.
        Order();
        endResetModel();
    }

    // Sorts by a shown column (-1: the dataset's order), keeping the rows' identity
    // for the view, so its current row and selection follow their records.
    void SortBy(int column, bool descending)
    {
        // Qt requires this order: announce the change, take the persistent indexes, replace them,
        // then report the change as done.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        std::vector<int> dataRows;
        dataRows.reserve(static_cast<size_t>(before.size()));
        // Each index is noted by its dataset row while FOrder still holds the old order. If shown
        // row 0 was dataset row 4, and row 4 is shown at 2 after the sort, the index moves from 0
        // to 2.
        for (const QModelIndex& i : before)
            dataRows.push_back(FOrder.ToData(i.row()));
        FSortColumn = column;
        FSortDescending = descending;
        Order();
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype k = 0; k < before.size(); ++k)
            after.push_back(index(FOrder.ToView(dataRows[static_cast<size_t>(k)]), before[k].column()));
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    void Inserted(int row)
    {
        // The dataset has already added the row by now, so its count must be one above FRows: with
        // FRows at 5, a count of 6 and a row from 0 to 5 fit, 5 being an append. Anything else
        // means the counts have drifted apart.
        if (row < 0 || row > FRows || DataSetRows() != FRows + 1) {
            Reset();
            return;
        }
        // Asked first, because beginInsertRows must be told the shown place, which under a sort
        // depends on the new row's text.
        const int view = FOrder.Inserted(row, SortText(row));
        beginInsertRows(QModelIndex(), view, view);
        ++FRows;
        endInsertRows();
    }

    void Removed(int row)
    {
        if (row < 0 || row >= FRows || DataSetRows() != FRows - 1) {
            Reset();
            return;
        }
        // Looked up before FOrder drops the row; afterwards the same number would stand for the
        // row that followed it.
        const int view = FOrder.ToView(row);
        beginRemoveRows(QModelIndex(), view, view);
        FOrder.Removed(row);
        --FRows;
        endRemoveRows();
    }

    void Changed(int row)
    {
        if (DataSetRows() != FRows) {
            Reset();
            return;
        }
        // CurrentRow gives -1 without an active dataset, and without columns there is no cell to
        // report.
        if (row < 0 || row >= FRows || columnCount() == 0)
            return;
        // The new text may belong elsewhere under the sort, so FOrder answers with the old and the
        // new shown row. A move from 2 to 5 is announced to Qt with destination 6, one from 5 to 2
        // with destination 2.
        const auto [from, to] = FOrder.Changed(row, SortText(row));
        // The row's new place under the sort: Qt counts the destination before
        // the row leaves its old place.
        if (from != to && beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to))
            endMoveRows();
        // Reported after the move, so that the indexes mean the row's new place.
        emit dataChanged(index(to, 0), index(to, columnCount() - 1));
    }

    // The number of rows the view has been told of. It changes only between a begin and end call
    // of the model.
    int FRows = 0;
    TGridOrder FOrder;
    int FSortColumn = -1; // a shown column, -1 for the dataset's order
    bool FSortDescending = false;

private:
    String SortText(int dataRow) const
    {
        TDataSet* ds = DataSet();
        // Rows are sorted by the text they show. Without a usable sort column the key is empty.
        const int fi = FSortColumn >= 0 && FSortColumn < columnCount() ? FFieldIndex[static_cast<size_t>(FSortColumn)]
                                                                       : -1;
        return ds && fi >= 0 ? ds->GetRowText(dataRow, fi) : String();
    }

    void Order()
    {
        // A sort column beyond the present columns gives the dataset's order for now, but
        // FSortColumn is kept, so a later Reset with enough columns sorts by it again.
        if (FSortColumn < 0 || FSortColumn >= columnCount() || !DataSet()) {
            FOrder.Clear();
            return;
        }
        FOrder.Sort(FSortColumn, FSortDescending, FRows, [this](int r) { return SortText(r); });
    }

    TDBGrid* FGrid;
    // One entry for each shown column, as found at the last Reset.
    std::vector<int> FFieldIndex;
};

// The grid's order, which the dataset's moves follow.
class TGridShownOrder : public TShownOrder {
public:
    explicit TGridShownOrder(const TGridModel* model) : FModel(model) {}
    bool Orders(const TDataSet* dataSet) const override
    {
        // The order is offered only while it covers exactly the dataset's rows. Between a row's
        // insertion or removal and the model's update the counts differ, and a translated row
        // could be wrong or out of range.
        return dataSet && FModel->DataSet() == dataSet && FModel->FRows == dataSet->GetRecordCount();
    }
    int ToData(int shownRow) const override { return FModel->FOrder.ToData(shownRow); }
    int ToShown(int dataRow) const override { return FModel->FOrder.ToView(dataRow); }

private:
    const TGridModel* FModel;
};

class TGridLink : public TControlDataLink {
public:
    explicit TGridLink(TDBGrid* grid) : FGrid(grid) {}

    int CurrentRow() const
    {
        TDataSet* ds = FGrid->Model()->DataSet();
        // GetRecNo counts from 1, rows count from 0.
        return ds ? ds->GetRecNo() - 1 : -1;
    }

    void ActiveChanged() override { FGrid->LayoutChanged(); }
    void DataSetReset() override { FGrid->LayoutChanged(); }
    void StateChanged() override
    {
        Update([this] { FGrid->Model()->Changed(CurrentRow()); });
    }
    void RecordChanged(TField*) override
    {
        // Does not follow: the record is the same, and FollowDataSet would scroll back a view that
        // the user has scrolled away from it.
        Update([this] { FGrid->Model()->Changed(CurrentRow()); }, false);
    }
    void RowInserted(int row) override
    {
        Update([this, row] { FGrid->Model()->Inserted(row); });
    }
    void RowRemoved(int row) override
    {
        Update([this, row] { FGrid->Model()->Removed(row); });
    }
    void RowChanged(int row) override
    {
        Update([this, row] { FGrid->Model()->Changed(row); }, false);
    }
    void CurrentRowChanged(int) override { FGrid->FollowDataSet(); }
    void LinkDetached() override
    {
        TControlDataLink::LinkDetached();
        // The grid holds its own pointer to the source beside the link's. Both must be gone before
        // LayoutChanged, which reads the dataset through the grid's.
        FGrid->FDataSource = nullptr;
        FGrid->LayoutChanged();
    }

private:
    // The view moves its current row when rows come and go; those moves are
    // not the user's and must not move the dataset.
    template <class F>
    void Update(F&& change, bool follow = true)
    {
        // The earlier value is put back instead of false, so a callback arriving while the grid is
        // already moving the view does not end that protection early. FollowDataSet then returns
        // at once, leaving the follow to the outer code.
        const bool was = FGrid->FSyncing;
        FGrid->FSyncing = true;
        change();
        FGrid->FSyncing = was;
        if (follow)
            FGrid->FollowDataSet();
    }

    TDBGrid* FGrid;
};

// ---- columns --------------------------------------------------------------

void TColumnTitle::SetCaption(const String& caption)
{
    FCaption = caption;
    if (FColumn)
        FColumn->Changed();
}

String TColumnTitle::GetCaption() const
{
    // A caption that was set wins. Otherwise the field's label is used or, while no field is
    // found, the bare field name, so the column has a title without an open dataset.
    if (!FCaption.isEmpty() || !FColumn)
        return FCaption;
    TField* f = FColumn->GetField();
    return f ? f->GetDisplayLabel() : FColumn->GetFieldName();
}

TColumn::TColumn(TDBGrid* grid) : FGrid(grid)
{
    FTitle.FColumn = this;
}

void TColumn::SetFieldName(const String& name)
{
    FFieldName = name;
    Changed();
}

void TColumn::SetWidth(int width)
{
    FWidth = width;
    Changed();
}

int TColumn::GetWidth() const
{
    // A width of 0 or less means none was set, and the field decides.
    return FWidth > 0 ? FWidth : FGrid->DefaultColumnWidth(GetField());
}

void TColumn::SetVisible(bool visible)
{
    FVisible = visible;
    Changed();
}

TField* TColumn::GetField() const
{
    TDataSource* src = FGrid->GetDataSource();
    TDataSet* ds = src ? src->GetDataSet() : nullptr;
    return ds && !FFieldName.isEmpty() ? ds->FindField(FFieldName) : nullptr;
}

int TColumn::GetIndex() const
{
    auto& items = FGrid->GetColumns();
    for (int i = 0; i < items.Count(); ++i)
        if (items.Items(i) == this)
            return i;
    return -1;
}

void TColumn::Changed()
{
    // Columns, widths and titles are all read anew by a layout change, so one call serves for any
    // property.
    FGrid->LayoutChanged();
}

TDBGridColumns::~TDBGridColumns()
{
    for (TColumn* c : FItems)
        delete c;
}

TColumn* TDBGridColumns::Add()
{
    auto* c = new TColumn(FGrid);
    FItems.push_back(c);
    FGrid->LayoutChanged();
    return c;
}

void TDBGridColumns::Clear()
{
    for (TColumn* c : FItems)
        delete c;
    // Emptied before LayoutChanged, which walks the columns and would otherwise reach deleted
    // ones.
    FItems.clear();
    FGrid->LayoutChanged();
}

// ---- the view ---------------------------------------------------------------

// The table view with the grid's own type-to-find (accents and case ignored, on
// every shown column) and the context menu on Shift+F10 as on the menu key.
class TGridView : public QTableView {
public:
    explicit TGridView(TDBGrid* grid) : FGrid(grid) {}

    void keyboardSearch(const QString& search) override
    {
        if (!FGrid->GetSearchable()) {
            QTableView::keyboardSearch(search);
            return;
        }
        // Keys typed within a pause of each other add to the text looked for.
        if (!FTyping.isValid() || FTyping.elapsed() > kPauseMs)
            FTyped.clear();
        // Restarted at every key, so the pause counts from the last one: keys at 0, 800 and 1600
        // ms build one text, and a key at 2700 ms begins a new one.
        FTyping.start();
        FTyped += search;
        FGrid->FindText(FTyped);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
            const QRect cell = visualRect(currentIndex());
            // Without a visible current cell the menu opens at the top left corner of the
            // viewport.
            const QPoint at = cell.isValid() ? cell.center() : QPoint(0, 0);
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at));
            QApplication::sendEvent(this, &menu);
            return;
        }
        // A key that types nothing (a move) ends the text being looked for.
        const bool modifier = event->key() == Qt::Key_Shift || event->key() == Qt::Key_AltGr;
        // Shift and AltGr produce no text themselves but are part of typing a character, so they
        // must not end the search. Ctrl and Alt combinations do end it, even when they carry text.
        if (!modifier && (event->text().isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))))
            FTyped.clear();
        QTableView::keyPressEvent(event);
    }

private:
    static constexpr int kPauseMs = 1000;
    TDBGrid* FGrid;
    QString FTyped;
    QElapsedTimer FTyping;
};

// ---- TDBGrid --------------------------------------------------------------

namespace {

QTableView* ViewOf(const QPointer<QWidget>& w)
{
    return static_cast<QTableView*>(w.data());
}

// Codes are kept at their full width with leading zeros; a person types the
// number.
bool StartsWithTyped(const String& cell, const String& folded)
{
    // Folding may change the length of a text, so a generous prefix is folded instead of the whole
    // cell: for 3 typed characters, the first 8.
    if (FoldText(cell.left(folded.size() * 2 + 2)).startsWith(folded))
        return true;
    qsizetype zeros = 0;
    while (zeros < cell.size() && cell[zeros] == u'0')
        ++zeros;
    // For the cell "000123" three zeros are skipped and a typed "12" matches the rest. A cell of
    // zeros alone, or one like "0A1" with no digit after the zeros, has no such second chance.
    return zeros > 0 && zeros < cell.size() && cell[zeros].isDigit() && QStringView(cell).mid(zeros).startsWith(folded);
}

} // namespace

TDBGrid::TDBGrid(TComponent* AOwner)
    : TWinControl(AOwner, new TGridView(this)), FColumns(new TDBGridColumns(this)),
      FModel(std::make_unique<TGridModel>(this)), FShown(std::make_shared<TGridShownOrder>(FModel.get())),
      FLink(std::make_unique<TGridLink>(this))
{
    QTableView* v = ViewOf(FWidget);
    v->setFocusPolicy(Qt::StrongFocus);
    v->setModel(FModel.get());
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab then leaves the grid for the next control instead of walking through the cells.
    v->setTabKeyNavigation(false);
    v->setWordWrap(false);
    v->setAlternatingRowColors(false);
    v->verticalHeader()->hide();
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->verticalHeader()->setDefaultSectionSize(v->fontMetrics().height() + 4);
    v->horizontalHeader()->setStretchLastSection(false);
    v->horizontalHeader()->setHighlightSections(false);
    v->horizontalHeader()->setSectionsClickable(false);
    // A second click soon after the first comes as a double click: it sorts again too.
    const auto titleClicked = [this](int column) {
        if (FSearchable && Application)
            Application->RunGuarded([this, column] { ToggleSort(column); });
    };
    QObject::connect(v->horizontalHeader(), &QHeaderView::sectionClicked, v, titleClicked);
    QObject::connect(v->horizontalHeader(), &QHeaderView::sectionDoubleClicked, v, titleClicked);
    FWidth = 320;
    FHeight = 120;
    ApplyBounds();
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would hang on the old one.
    QObject::connect(v->selectionModel(), &QItemSelectionModel::currentRowChanged, v,
                     [this](const QModelIndex& current, const QModelIndex&) {
                         if (!FSyncing && current.isValid())
                             SelectionMoved(current.row());
                     });
    QObject::connect(v, &QTableView::doubleClicked, v, [this](const QModelIndex&) {
        if (OnDblClick && Application)
            Application->RunGuarded([this] { OnDblClick(this); });
    });
}

TDBGrid::~TDBGrid()
{
    // Goes first, so that no callback reaches a grid that is partly destroyed.
    FLink.reset();
    // The widget may live on after this body, so it must let go of the model, which dies with the
    // grid's members.
    if (QTableView* v = ViewOf(FWidget))
        v->setModel(nullptr);
}

void TDBGrid::ReleaseLinks()
{
    FLink->SetSource(nullptr);
}

void TDBGrid::SetDataSource(TDataSource* source)
{
    // Set before the link's source, because the model finds its dataset through this pointer as
    // soon as a callback arrives.
    FDataSource = source;
    FLink->SetSource(source);
    LayoutChanged();
}

int TDBGrid::GetVisibleColumnCount() const
{
    // Once the grid has columns of its own, the dataset's fields no longer count: three columns,
    // all hidden, give 0 and not the number of fields.
    if (FColumns->Count() > 0) {
        int n = 0;
        for (int i = 0; i < FColumns->Count(); ++i)
            n += FColumns->Items(i)->GetVisible() ? 1 : 0;
        return n;
    }
    TDataSet* ds = FDataSource ? FDataSource->GetDataSet() : nullptr;
    if (!ds)
        return 0;
    int n = 0;
    for (int i = 0; i < ds->GetFieldCount(); ++i)
        n += ds->GetField(i)->GetVisible() ? 1 : 0;
    return n;
}

namespace {

template <class F>
auto NthVisible(const TDBGridColumns& cols, TDataSet* ds, int index, F&& fromColumn, decltype(fromColumn(nullptr)) none)
{
    (void)ds;
    // Counts visible columns only, since n++ is not reached for a hidden one. With A, a hidden B
    // and C, index 1 gives C; an index past the end gives none.
    int n = 0;
    for (int i = 0; i < cols.Count(); ++i) {
        TColumn* c = cols.Items(i);
        if (c->GetVisible() && n++ == index)
            return fromColumn(c);
    }
    return none;
}

} // namespace

TField* TDBGrid::GetVisibleColumnField(int index) const
{
    TDataSet* ds = FDataSource ? FDataSource->GetDataSet() : nullptr;
    if (FColumns->Count() > 0)
        return NthVisible(
            *FColumns, ds, index, [](TColumn* c) { return c->GetField(); }, static_cast<TField*>(nullptr));
    if (!ds)
        return nullptr;
    int n = 0;
    for (int i = 0; i < ds->GetFieldCount(); ++i) {
        TField* f = ds->GetField(i);
        if (f->GetVisible() && n++ == index)
            return f;
    }
    return nullptr;
}

String TDBGrid::GetVisibleColumnTitle(int index) const
{
    if (FColumns->Count() > 0) {
        const String caption = NthVisible(
            *FColumns, nullptr, index, [](TColumn* c) { return c->GetTitle().GetCaption(); }, String());
        if (!caption.isEmpty())
            return caption;
    }
    TField* f = GetVisibleColumnField(index);
    return f ? f->GetDisplayLabel() : String();
}

int TDBGrid::GetVisibleColumnWidth(int index) const
{
    if (FColumns->Count() > 0)
        return NthVisible(
            *FColumns, nullptr, index, [](TColumn* c) { return c->GetWidth(); }, 64);
    return DefaultColumnWidth(GetVisibleColumnField(index));
}

int TDBGrid::DefaultColumnWidth(const TField* field) const
{
    const int chars = field ? field->GetDisplayWidth() : 10;
    const QFontMetrics fm(FWidget ? FWidget->font() : QFont());
    // A field 10 characters wide, in a font averaging 7 pixels, gets 74 pixels.
    return chars * fm.averageCharWidth() + 4;
}

int TDBGrid::GetSelectedRow() const
{
    QTableView* v = ViewOf(FWidget);
    return v && v->currentIndex().isValid() ? v->currentIndex().row() : -1;
}

void TDBGrid::SetSearchable(bool searchable)
{
    FSearchable = searchable;
    QTableView* v = ViewOf(FWidget);
    if (!v)
        return;
    v->horizontalHeader()->setSectionsClickable(searchable);
    // With the titles no longer clickable and the menu entries gone, the user would have no way to
    // change a sort left in place.
    if (!searchable)
        SortByColumn(-1, false);
    // Needed here too, as SortByColumn returns early when the sort stays the same.
    RebuildSortActions();
}

void TDBGrid::SortByColumn(int column, bool descending)
{
    QTableView* v = ViewOf(FWidget);
    if (column >= FModel->columnCount())
        column = -1;
    if (column == FModel->FSortColumn && descending == FModel->FSortDescending)
        return;
    // The view's current index travels with its record during the sort; that must not be taken for
    // a move by the user.
    FSyncing = true;
    FModel->SortBy(column, descending);
    FSyncing = false;
    // The arrow is part of the title text, and SortBy reports a change of rows only, so the header
    // has to be told. Without columns the last section is held at 0 instead of -1.
    if (v)
        v->horizontalHeader()->headerDataChanged(Qt::Horizontal, 0, std::max(0, FModel->columnCount() - 1));
    RebuildSortActions();
    ShowOrderToDataSet();
    FollowDataSet();
}

void TDBGrid::ShowOrderToDataSet()
{
    // The dataset keeps just a weak pointer, so the order ends with the grid and needs no
    // withdrawal.
    if (TDataSet* ds = FModel->DataSet())
        ds->SetShownOrder(FShown);
}

void TDBGrid::ToggleSort(int column)
{
    // Another column starts ascending and the sorted one changes direction: from an unsorted grid,
    // three clicks on one title give ascending, descending, ascending.
    SortByColumn(column, column == FModel->FSortColumn && !FModel->FSortDescending);
}

int TDBGrid::GetSortColumn() const
{
    return FModel->FSortColumn;
}

bool TDBGrid::GetSortDescending() const
{
    return FModel->FSortDescending;
}

int TDBGrid::DataRowOf(int row) const
{
    return row >= 0 && row < FModel->FRows ? FModel->FOrder.ToData(row) : -1;
}

bool TDBGrid::FindText(const String& typed)
{
    TDataSet* ds = FModel->DataSet();
    const String folded = FoldText(typed);
    // A find moves the dataset to another record, so it is not tried while an edit or insert is
    // under way.
    if (!ds || folded.isEmpty() || ds->GetState() != dsBrowse)
        return false;
    const int columns = FModel->columnCount();
    // Starts from the top each time, so the first match in the shown order wins, and a longer text
    // may lead to an earlier or later row than the last one.
    for (int row = 0; row < FModel->FRows; ++row)
        for (int c = 0; c < columns; ++c)
            if (StartsWithTyped(GetCellText(row, c), folded)) {
                // The result tells that a match was found, even if the dataset then refuses the
                // move.
                SelectionMoved(row);
                return true;
            }
    return false;
}

// The sort is also offered in the grid's context menu, so the keyboard reaches it:
// one entry per shown column, the sorted one offering the other direction.
void TDBGrid::RebuildSortActions()
{
    QTableView* v = ViewOf(FWidget);
    if (!v)
        return;
    for (QAction* a : FSortActions) {
        v->removeAction(a);
        delete a;
    }
    FSortActions.clear();
    if (!FSearchable)
        return;
    // Read after the old sort entries were taken out, so the first action left is someone else's
    // and the sort entries go in front of it. With none left, before is null and they are
    // appended.
    const QList<QAction*> others = v->actions();
    QAction* before = others.isEmpty() ? nullptr : others.first();
    for (int c = 0; c < FModel->columnCount(); ++c) {
        // The same condition as in ToggleSort, so the entry's text names the direction that
        // choosing it will give.
        const bool again = c == FModel->FSortColumn && !FModel->FSortDescending;
        const String text = QStringLiteral("Ordenar por %1%2")
                                .arg(GetVisibleColumnTitle(c), again ? QStringLiteral(" (decrescente)") : QString());
        auto* a = new QAction(text, v);
        QObject::connect(a, &QAction::triggered, v, [this, c] {
            if (Application)
                Application->RunGuarded([this, c] { ToggleSort(c); });
        });
        FSortActions.push_back(a);
    }
    auto* separator = new QAction(v);
    separator->setSeparator(true);
    FSortActions.push_back(separator);
    v->insertActions(before, QList<QAction*>(FSortActions.begin(), FSortActions.end()));
    v->setContextMenuPolicy(Qt::ActionsContextMenu);
}

String TDBGrid::GetRowNote(int row) const
{
    // Empty for a row without a pending change, and also when there are no columns, since the
    // index is then invalid.
    return FModel->data(FModel->index(row, 0), Qt::ToolTipRole).toString();
}

String TDBGrid::GetCellText(int row, int column) const
{
    return FModel->data(FModel->index(row, column), Qt::DisplayRole).toString();
}

int TDBGrid::GetRowCount() const
{
    return FModel->FRows;
}

// Brings the whole grid up to date: model, widths, menu entries, shown order and current row. The
// model comes first, because the header sections to resize and the columns named in the menu are
// taken from it.
void TDBGrid::LayoutChanged()
{
    QTableView* v = ViewOf(FWidget);
    if (!v)
        return;
    FSyncing = true;
    FModel->Reset();
    const int n = FModel->columnCount();
    for (int i = 0; i < n; ++i)
        v->horizontalHeader()->resizeSection(i, GetVisibleColumnWidth(i));
    // Must be cleared before FollowDataSet, which does nothing while it is set.
    FSyncing = false;
    if (FSearchable)
        RebuildSortActions();
    ShowOrderToDataSet();
    FollowDataSet();
}

void TDBGrid::FollowDataSet()
{
    QTableView* v = ViewOf(FWidget);
    if (!v || FSyncing)
        return;
    TDataSet* ds = FModel->DataSet();
    const int dataRow = ds ? ds->GetRecNo() - 1 : -1;
    const int row = dataRow >= 0 && dataRow < FModel->FRows ? FModel->FOrder.ToView(dataRow) : -1;
    FSyncing = true;
    if (row >= 0 && row < FModel->FRows && FModel->columnCount() > 0) {
        // Stays in the column the view was in, held within the present columns: from column 5 in a
        // grid that now has 3, it goes to 2.
        const int col = std::max(0, v->currentIndex().column());
        const QModelIndex idx = FModel->index(row, std::min(col, FModel->columnCount() - 1));
        if (v->currentIndex() != idx)
            v->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Done even when the index did not change, so a current row that was scrolled out of sight
        // comes back into view.
        v->scrollTo(idx);
    } else {
        // There is no record to follow, or no column to show it in.
        v->selectionModel()->clearCurrentIndex();
        v->clearSelection();
    }
    FSyncing = false;
}

void TDBGrid::SelectionMoved(int row)
{
    TDataSet* ds = FModel->DataSet();
    // The row given is a shown one. Under a sort, shown row 0 may be dataset row 4, which is
    // record number 5 for SetRecNo.
    const int dataRow = DataRowOf(row);
    if (!ds || dataRow < 0 || !Application)
        return;
    if (ds->GetRecNo() == dataRow + 1) {
        FollowDataSet(); // already there; a find still shows it
        return;
    }
    if (!Application->RunGuarded([ds, dataRow] { ds->SetRecNo(dataRow + 1); }))
        FollowDataSet(); // the move was refused: show where the dataset stayed
}
