/*
 * Builds a row of ten tool buttons that move through and edit the dataset behind a data source. A
 * click goes through BtnClick, which runs BeforeAction, then the dataset call, then OnClick. In
 * the other direction, a data link turns dataset events into UpdateButtons, which works out afresh
 * which buttons are enabled. The button value doubles as the index into the texts, the buttons and
 * the enabled flags, so their order must agree.
 */
#include "platform/dbctrls/DBNavigator.h"
#include "platform/app/Application.h"
#include <QHBoxLayout>
#include <QToolButton>

// Every event leads to the same full recalculation, so no event has to know which buttons it
// affects.
class TNavLink : public TControlDataLink {
public:
    explicit TNavLink(TDBNavigator* nav) : FNav(nav) {}
    void ActiveChanged() override { FNav->UpdateButtons(); }
    void StateChanged() override { FNav->UpdateButtons(); }
    void RecordChanged(TField*) override { FNav->UpdateButtons(); }
    void DataSetReset() override { FNav->UpdateButtons(); }
    void RowInserted(int) override { FNav->UpdateButtons(); }
    void RowRemoved(int) override { FNav->UpdateButtons(); }
    void CurrentRowChanged(int) override { FNav->UpdateButtons(); }
    void ShownOrderChanged() override { FNav->UpdateButtons(); }
    void LinkDetached() override
    {
        TControlDataLink::LinkDetached();
        // Cleared before UpdateButtons, which would otherwise still read through the old source;
        // with null it sees dsInactive and disables every button.
        FNav->FDataSource = nullptr;
        FNav->UpdateButtons();
    }

private:
    TDBNavigator* FNav;
};

namespace {

// Tooltips, in TNavigateBtn order; SetButtonHint can replace them later.
const char* const kDefaultHints[NavigateButtonCount] = {"Primeiro", "Anterior", "Próximo", "Último",   "Incluir",
                                                        "Excluir",  "Alterar",  "Gravar",  "Cancelar", "Atualizar"};
const char* const kNames[NavigateButtonCount] = {"Primeiro registro", "Anterior", "Próximo", "Último registro",
                                                 "Incluir",           "Excluir",  "Alterar", "Gravar",
                                                 "Cancelar",          "Atualizar"};
const char* const kGlyphs[NavigateButtonCount] = {"|◀", "◀", "▶", "▶|", "+", "−", "▲", "✔", "✖", "↻"};

} // namespace

TDBNavigator::TDBNavigator(TComponent* AOwner)
    : TWinControl(AOwner, new QWidget), FLink(std::make_unique<TNavLink>(this))
{
    // Neither the panel nor its buttons take focus, so a click leaves it in the control being
    // edited.
    FWidget->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(FWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < NavigateButtonCount; ++i) {
        auto* b = new QToolButton(FWidget);
        b->setFocusPolicy(Qt::NoFocus);
        b->setText(QString::fromUtf8(kGlyphs[i]));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        FHints[static_cast<size_t>(i)] = QString::fromUtf8(kDefaultHints[i]);
        b->setToolTip(FHints[static_cast<size_t>(i)]);
        // The glyphs say nothing to a screen reader.
        b->setAccessibleName(QString::fromUtf8(kNames[i]));
        layout->addWidget(b);
        FButtons[static_cast<size_t>(i)] = b;
        const auto btn = static_cast<TNavigateBtn>(i);
        // The button is also the connection's context object, so the connection ends with it. Each
        // lambda keeps its own copy of btn.
        QObject::connect(b, &QToolButton::clicked, b, [this, btn] {
            if (Application)
                Application->RunGuarded([this, btn] { BtnClick(btn); });
        });
    }
    FWidth = 240;
    FHeight = 25;
    ApplyBounds();
    UpdateButtons();
}

TDBNavigator::~TDBNavigator()
{
    // The link calls back through a plain pointer to this navigator, so it goes first, while the
    // buttons and fields still exist.
    FLink.reset();
}

void TDBNavigator::ReleaseLinks()
{
    FLink->SetSource(nullptr);
}

void TDBNavigator::SetDataSource(TDataSource* source)
{
    FDataSource = source;
    FLink->SetSource(source);
    UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(const TNavButtonSet& buttons)
{
    FVisible = buttons;
    for (int i = 0; i < NavigateButtonCount; ++i)
        FButtons[static_cast<size_t>(i)]->setVisible(buttons.Contains(static_cast<TNavigateBtn>(i)));
}

void TDBNavigator::SetButtonHint(TNavigateBtn button, const String& hint)
{
    FHints[button] = hint;
    FButtons[button]->setToolTip(hint);
}

String TDBNavigator::GetButtonHint(TNavigateBtn button) const
{
    return FHints[button];
}

String TDBNavigator::GetButtonName(TNavigateBtn button) const
{
    return FButtons[button]->accessibleName();
}

void TDBNavigator::SetButtonDescription(TNavigateBtn button, const String& description)
{
    FButtons[button]->setAccessibleDescription(description);
}

void TDBNavigator::SetLockedButtons(const TNavButtonSet& buttons)
{
    // Kept as a field because each dataset event recomputes the enabled flags; a lock applied only
    // to the widgets would be lost at the next one.
    FLocked = buttons;
    UpdateButtons();
}

bool TDBNavigator::GetButtonEnabled(TNavigateBtn button) const
{
    return FButtons[button]->isEnabled();
}

bool TDBNavigator::GetButtonVisible(TNavigateBtn button) const
{
    // Answers from the chosen set, not the widget, since Qt reports a child as not visible while
    // its parent is hidden.
    return FVisible.Contains(button);
}

void TDBNavigator::UpdateButtons()
{
    TDataSet* ds = FDataSource ? FDataSource->GetDataSet() : nullptr;
    const TDataSetState state = FDataSource ? FDataSource->GetState() : dsInactive;
    const bool browse = state == dsBrowse;
    const bool editing = state == dsEdit || state == dsInsert;
    const int count = ds && ds->GetActive() ? ds->GetRecordCount() : 0;
    // Both numbers stay 0 without an active dataset, so the comparisons below need no null checks.
    const int rec = ds && ds->GetActive() ? ds->GetShownRecNo() : 0; // the moves go by the order shown
    // Positions are 1-based: with 5 records, at 1 only forward moves are enabled, at 5 only
    // backward ones, at 3 both. While editing, browse is false and all four are off.
    const bool canBack = browse && count > 0 && rec > 1;
    const bool canForward = browse && count > 0 && rec < count;
    // An empty dataset in browse state leaves just insert and refresh; edit or insert state leaves
    // just post and cancel.
    const bool enabled[NavigateButtonCount] = {
        canBack, canBack, canForward, canForward, browse, browse && count > 0, browse && count > 0,
        editing, editing, browse};
    for (int i = 0; i < NavigateButtonCount; ++i)
        FButtons[static_cast<size_t>(i)]->setEnabled(enabled[i] && !FLocked.Contains(static_cast<TNavigateBtn>(i)));
}

void TDBNavigator::BtnClick(TNavigateBtn button)
{
    if (BeforeAction) {
        try {
            BeforeAction(this, button);
        } catch (const EAbort&) {
            // Leaves the whole method, so OnClick does not run either; exceptions other than
            // EAbort pass on to the caller.
            return; // the default action is skipped silently
        }
    }
    // Looked up after BeforeAction, so a source changed by that handler is the one acted on.
    TDataSet* ds = FDataSource ? FDataSource->GetDataSet() : nullptr;
    if (ds) {
        switch (button) {
        case nbFirst: ds->First(); break;
        case nbPrior: ds->Prior(); break;
        case nbNext: ds->Next(); break;
        case nbLast: ds->Last(); break;
        case nbInsert: ds->Insert(); break;
        case nbDelete:
            // The operands run left to right, so the question appears only if FConfirmDelete is
            // set; any answer but mrYes keeps the record.
            if (!FConfirmDelete || !Application ||
                Application->MessageBox(QStringLiteral("Excluir o registro?"), String(), mtConfirmation, mbYesNo) ==
                    mrYes)
                ds->Delete();
            break;
        case nbEdit: ds->Edit(); break;
        case nbPost: ds->Post(); break;
        case nbCancel: ds->Cancel(); break;
        case nbRefresh: break; // the owner refreshes through BeforeAction/OnClick
        }
    }
    // Reached even without a dataset or after a declined delete, but not when the dataset call
    // throws.
    if (OnClick)
        OnClick(this, button);
}
