#include "platform/DBGrid.h"
#include "platform/Application.h"
#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>

// The table model: rows are the dataset's rows, columns the grid's visible
// columns. It keeps its own row count so that row notifications can be told
// to the view one by one; a count that drifts from the dataset's resets it.
class TGridModel : public QAbstractTableModel {
public:
    explicit TGridModel(TDBGrid* grid) : FGrid(grid) {}

    // A table has no child rows, hence 0 under a valid parent. FRows is what the view has been
    // told, which may lag behind the dataset until the notification arrives.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : FRows; }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(FFieldIndex.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return QVariant();
        TDataSet* ds = DataSet();
        const int fi = FFieldIndex.at(static_cast<size_t>(index.column()));
        if (!ds || fi < 0 || index.row() >= FRows)
            return QVariant();
        return ds->GetRowText(index.row(), fi);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < columnCount())
            return FGrid->GetVisibleColumnTitle(section);
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    TDataSet* DataSet() const
    {
        TDataSource* src = FGrid->GetDataSource();
        TDataSet* ds = src ? src->GetDataSet() : nullptr;
        // A closed dataset is treated like none, so the grid then has no rows.
        return ds && ds->GetActive() ? ds : nullptr;
    }

    int DataSetRows() const
    {
        TDataSet* ds = DataSet();
        return ds ? ds->GetRecordCount() : 0;
    }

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
        endResetModel();
    }

    void Inserted(int row)
    {
        if (row < 0 || row > FRows || DataSetRows() != FRows + 1) {
            Reset();
            return;
        }
        beginInsertRows(QModelIndex(), row, row);
        ++FRows;
        endInsertRows();
    }

    void Removed(int row)
    {
        if (row < 0 || row >= FRows || DataSetRows() != FRows - 1) {
            Reset();
            return;
        }
        beginRemoveRows(QModelIndex(), row, row);
        --FRows;
        endRemoveRows();
    }

    void Changed(int row)
    {
        if (DataSetRows() != FRows) {
            Reset();
            return;
        }
        if (row >= 0 && row < FRows && columnCount() > 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }

    int FRows = 0;

private:
    TDBGrid* FGrid;
    std::vector<int> FFieldIndex;
};

// Translates dataset events into model changes. Events that can bring other fields or a whole new
// set of rows rebuild the layout; those about one row go through Update.
class TGridLink : public TControlDataLink {
public:
    explicit TGridLink(TDBGrid* grid) : FGrid(grid) {}

    int CurrentRow() const
    {
        TDataSet* ds = FGrid->Model()->DataSet();
        // Record numbers start at 1, so record 1 is row 0 and a record number of 0 gives -1.
        return ds ? ds->GetRecNo() - 1 : -1;
    }

    void ActiveChanged() override { FGrid->LayoutChanged(); }
    void DataSetReset() override { FGrid->LayoutChanged(); }
    // Leaving edit or insert can also change the number of rows; Changed notices that and resets.
    void StateChanged() override { Update([this] { FGrid->Model()->Changed(CurrentRow()); }); }
    // No follow here: the current record is the same one, and the view's scroll position is left
    // alone while values change.
    void RecordChanged(TField*) override { Update([this] { FGrid->Model()->Changed(CurrentRow()); }, false); }
    void RowInserted(int row) override { Update([this, row] { FGrid->Model()->Inserted(row); }); }
    void RowRemoved(int row) override { Update([this, row] { FGrid->Model()->Removed(row); }); }
    void RowChanged(int row) override { Update([this, row] { FGrid->Model()->Changed(row); }, false); }
    void CurrentRowChanged(int) override { FGrid->FollowDataSet(); }
    void LinkDetached() override
    {
        TControlDataLink::LinkDetached();
        // Must be cleared before LayoutChanged, which reads columns and rows through it.
        FGrid->FDataSource = nullptr;
        FGrid->LayoutChanged();
    }


private:
    // The view moves its current row when rows come and go; those moves are
    // not the user's and must not move the dataset.
    template <class F>
    void Update(F&& change, bool follow = true)
    {
        // The old value is put back rather than false, so an update inside a section that is
        // already syncing does not end it early; FollowDataSet then returns at once.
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
    // An empty caption falls back to the field's display label, then to the bare field name. A
    // title outside a column has nothing to fall back on.
    if (!FCaption.isEmpty() || !FColumn)
        return FCaption;
    TField* f = FColumn->GetField();
    return f ? f->GetDisplayLabel() : FColumn->GetFieldName();
}

TColumn::TColumn(TDBGrid* grid) : FGrid(grid)
{
    // The title needs its column to find the field's label and to refresh the grid when the
    // caption changes.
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
    // A width of 0 or less means none was set, and the default then depends on the field found at
    // the moment.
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
    // Counts hidden columns too, so this is not the index that GetVisibleColumnField and its
    // siblings take.
    auto& items = FGrid->GetColumns();
    for (int i = 0; i < items.Count(); ++i)
        if (items.Items(i) == this)
            return i;
    return -1;
}

void TColumn::Changed()
{
    FGrid->LayoutChanged();
}

TDBGridColumns::~TDBGridColumns()
{
    // The list owns its columns.
    for (TColumn* c : FItems)
        delete c;
}

TColumn* TDBGridColumns::Add()
{
    auto* c = new TColumn(FGrid);
    // From the first column on, the grid shows the columns of this list and no longer the
    // dataset's fields by themselves. A fresh column has no field name yet and stays blank until
    // it gets one.
    FItems.push_back(c);
    FGrid->LayoutChanged();
    return c;
}

void TDBGridColumns::Clear()
{
    for (TColumn* c : FItems)
        delete c;
    // Emptied before LayoutChanged, which walks the list and would meet deleted columns. The grid
    // then goes back to the dataset's visible fields.
    FItems.clear();
    FGrid->LayoutChanged();
}

// ---- TDBGrid --------------------------------------------------------------

namespace {

QTableView* ViewOf(const QPointer<QWidget>& w)
{
    return static_cast<QTableView*>(w.data());
}

} // namespace

TDBGrid::TDBGrid(TComponent* AOwner)
    : TWinControl(AOwner, new QTableView), FColumns(new TDBGridColumns(this)), FModel(std::make_unique<TGridModel>(this)),
      FLink(std::make_unique<TGridLink>(this))
{
    QTableView* v = ViewOf(FWidget);
    v->setFocusPolicy(Qt::StrongFocus);
    v->setModel(FModel.get());
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setTabKeyNavigation(false);
    v->setWordWrap(false);
    v->setAlternatingRowColors(false);
    v->verticalHeader()->hide();
    v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    v->verticalHeader()->setDefaultSectionSize(v->fontMetrics().height() + 4);
    v->horizontalHeader()->setStretchLastSection(false);
    v->horizontalHeader()->setHighlightSections(false);
    v->horizontalHeader()->setSectionsClickable(false);
    FWidth = 320;
    FHeight = 120;
    ApplyBounds();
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
    // The link goes first so that no dataset event reaches a grid being taken down. The view then
    // lets go of the model, which is destroyed with this class's members while the widget may
    // still exist.
    FLink.reset();
    if (QTableView* v = ViewOf(FWidget))
        v->setModel(nullptr);
}

void TDBGrid::ReleaseLinks()
{
    FLink->SetSource(nullptr);
}

void TDBGrid::SetDataSource(TDataSource* source)
{
    // Set before LayoutChanged, as columns and rows are read through it.
    FDataSource = source;
    FLink->SetSource(source);
    LayoutChanged();
}

int TDBGrid::GetVisibleColumnCount() const
{
    // Columns, once there are some, decide alone, even if all are hidden. Otherwise the dataset's
    // visible fields count, and it need not be open for that.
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

// Finds the shown column with the given index and returns what fromColumn makes of it, or none
// when the index is past the end. The type of none is taken from the callback.
template <class F>
auto NthVisible(const TDBGridColumns& cols, TDataSet* ds, int index, F&& fromColumn, decltype(fromColumn(nullptr)) none)
{
    (void)ds;
    int n = 0;
    for (int i = 0; i < cols.Count(); ++i) {
        TColumn* c = cols.Items(i);
        // n moves on only for visible columns: with column 0 hidden, index 0 finds column 1.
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
        return NthVisible(*FColumns, ds, index, [](TColumn* c) { return c->GetField(); }, static_cast<TField*>(nullptr));
    if (!ds)
        return nullptr;
    int n = 0;
    for (int i = 0; i < ds->GetFieldCount(); ++i) {
        TField* f = ds->GetField(i);
        // Counts as NthVisible does, skipping hidden fields.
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
        // Still empty when the column has neither a caption, a label nor a field name; the field
        // is then asked directly.
        if (!caption.isEmpty())
            return caption;
    }
    TField* f = GetVisibleColumnField(index);
    return f ? f->GetDisplayLabel() : String();
}

int TDBGrid::GetVisibleColumnWidth(int index) const
{
    // 64 applies only to an index without a visible column.
    if (FColumns->Count() > 0)
        return NthVisible(*FColumns, nullptr, index, [](TColumn* c) { return c->GetWidth(); }, 64);
    return DefaultColumnWidth(GetVisibleColumnField(index));
}

int TDBGrid::DefaultColumnWidth(const TField* field) const
{
    // Ten characters are assumed without a field. A display width of 8 at an average of 7 pixels
    // gives 8 * 7 + 4 = 60.
    const int chars = field ? field->GetDisplayWidth() : 10;
    const QFontMetrics fm(FWidget ? FWidget->font() : QFont());
    return chars * fm.averageCharWidth() + 4;
}

int TDBGrid::GetSelectedRow() const
{
    QTableView* v = ViewOf(FWidget);
    // This is a row of the view; under a sort DataRowOf gives the dataset's row.
    return v && v->currentIndex().isValid() ? v->currentIndex().row() : -1;
}

String TDBGrid::GetCellText(int row, int column) const
{
    // Takes a view row and a shown column. Outside the table index() is invalid and the result is
    // "".
    return FModel->data(FModel->index(row, column), Qt::DisplayRole).toString();
}

int TDBGrid::GetRowCount() const
{
    return FModel->FRows;
}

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
    FSyncing = false;
    FollowDataSet();
}

void TDBGrid::FollowDataSet()
{
    QTableView* v = ViewOf(FWidget);
    if (!v || FSyncing)
        return;
    TDataSet* ds = FModel->DataSet();
    const int row = ds ? ds->GetRecNo() - 1 : -1;
    FSyncing = true;
    if (row >= 0 && row < FModel->FRows && FModel->columnCount() > 0) {
        const int col = std::max(0, v->currentIndex().column());
        const QModelIndex idx = FModel->index(row, std::min(col, FModel->columnCount() - 1));
        if (v->currentIndex() != idx)
            v->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        v->scrollTo(idx);
    } else {
        v->selectionModel()->clearCurrentIndex();
        v->clearSelection();
    }
    FSyncing = false;
}

void TDBGrid::SelectionMoved(int row)
{
    TDataSet* ds = FModel->DataSet();
    if (!ds || ds->GetRecNo() == row + 1 || !Application)
        return;
    if (!Application->RunGuarded([ds, row] { ds->SetRecNo(row + 1); }))
        FollowDataSet(); // the move was refused: show where the dataset stayed
}
