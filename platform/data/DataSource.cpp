/*
 * Relays what a dataset reports to the links of the controls bound to a data source. One inner
 * link is registered with the dataset, and while the source is enabled its callbacks are fanned
 * out through NotifyLinks to FLinks. State goes its own way: UpdateState compares the effective
 * state with FLastState and passes on real changes alone. A new dataset, a change of the enabled
 * flag or the loss of the dataset ends in NotifyAll, which makes the links reload.
 */
#include "platform/data/DataSet.h"

#include <algorithm>

// The data source's own link on its dataset: passes what the dataset tells on to
// the controls bound to the data source, while the data source is enabled.
class TDataSource::TSourceLink : public TDataLink {
public:
    explicit TSourceLink(TDataSource* source) : S(source) {}

    void ActiveChanged() override
    {
        if (S->FEnabled)
            S->NotifyLinks([](TDataLink* l) { l->ActiveChanged(); });
    }
    // Needs no test of FEnabled: GetState answers dsInactive for a disabled source, so UpdateState
    // sees no difference.
    void StateChanged() override { S->UpdateState(); }
    void RecordChanged(TField* Field) override
    {
        if (!S->FEnabled)
            return;
        S->NotifyLinks([Field](TDataLink* l) { l->RecordChanged(Field); });
        if (S->OnDataChange)
            S->OnDataChange(S, Field);
    }
    void UpdateData() override
    {
        if (S->FEnabled)
            S->NotifyLinks([](TDataLink* l) { l->UpdateData(); });
    }
    void DataSetReset() override
    {
        if (S->FEnabled)
            S->NotifyLinks([](TDataLink* l) { l->DataSetReset(); });
    }
    void RowInserted(int row) override
    {
        if (S->FEnabled)
            S->NotifyLinks([row](TDataLink* l) { l->RowInserted(row); });
    }
    void RowRemoved(int row) override
    {
        if (S->FEnabled)
            S->NotifyLinks([row](TDataLink* l) { l->RowRemoved(row); });
    }
    void RowChanged(int row) override
    {
        if (S->FEnabled)
            S->NotifyLinks([row](TDataLink* l) { l->RowChanged(row); });
    }
    void CurrentRowChanged(int row) override
    {
        if (S->FEnabled)
            S->NotifyLinks([row](TDataLink* l) { l->CurrentRowChanged(row); });
    }
    void ShownOrderChanged() override
    {
        if (S->FEnabled)
            S->NotifyLinks([](TDataLink* l) { l->ShownOrderChanged(); });
    }
    void LinkDetached() override
    {
        S->FDataSet = nullptr;
        S->NotifyAll();
    }

private:
    TDataSource* S;
};

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner), FSourceLink(std::make_unique<TSourceLink>(this)) {}

TDataSource::~TDataSource()
{
    if (FDataSet)
        FDataSet->RemoveLink(FSourceLink.get());
    // Emptied into a local first: a link that answers LinkDetached with RemoveLink finds nothing
    // in FLinks and leaves this loop's list alone.
    std::vector<TDataLink*> links;
    links.swap(FLinks);
    for (TDataLink* link : links)
        if (link)
            link->LinkDetached();
}

template <class F>
void TDataSource::NotifyLinks(F f)
{
    struct TSweep {
        TDataSource& S;
        // Runs on an exception too, so the depth can't stay raised. In a nested notification the
        // depth falls from 2 to 1 and the holes stay, because the outer loop still indexes the
        // list.
        ~TSweep()
        {
            if (--S.FNotifyDepth == 0 && S.FLinksDirty) {
                std::erase(S.FLinks, nullptr);
                S.FLinksDirty = false;
            }
        }
    } sweep{*this};
    ++FNotifyDepth;
    // Goes by index and reads the size at each turn: a link added by a callback may reallocate the
    // vector, and is notified in this same pass.
    for (size_t i = 0; i < FLinks.size(); ++i)
        if (TDataLink* link = FLinks[i])
            f(link);
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == FDataSet)
        return;
    if (FDataSet)
        FDataSet->RemoveLink(FSourceLink.get());
    FDataSet = dataSet;
    if (FDataSet)
        FDataSet->AddLink(FSourceLink.get());
    NotifyAll();
}

void TDataSource::SetEnabled(bool enabled)
{
    if (enabled == FEnabled)
        return;
    FEnabled = enabled;
    NotifyAll();
}

TDataSetState TDataSource::GetState() const
{
    return FEnabled && FDataSet ? FDataSet->GetState() : dsInactive;
}

void TDataSource::AddLink(TDataLink* link)
{
    // A link entered twice would be notified twice, and RemoveLink would take out just one entry.
    if (link && std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end())
        FLinks.push_back(link);
}

void TDataSource::RemoveLink(TDataLink* link)
{
    auto it = std::find(FLinks.begin(), FLinks.end(), link);
    if (it == FLinks.end())
        return;
    // Erasing during a loop would skip a link: with index 1 erased in its own call, the link at 2
    // slides to 1 while i goes on to 2.
    if (FNotifyDepth > 0) {
        *it = nullptr;
        FLinksDirty = true;
    } else {
        FLinks.erase(it);
    }
}

void TDataSource::UpdateState()
{
    const TDataSetState state = GetState();
    if (state == FLastState)
        return;
    // Stored before the calls, so a handler that leads back here finds no difference and the
    // change is not told twice.
    FLastState = state;
    NotifyLinks([](TDataLink* l) { l->StateChanged(); });
    if (OnStateChange)
        OnStateChange(this);
}

void TDataSource::NotifyAll()
{
    // These go out for a disabled source as well, since the controls have to learn of the
    // disabling itself.
    NotifyLinks([](TDataLink* l) { l->ActiveChanged(); });
    NotifyLinks([](TDataLink* l) { l->DataSetReset(); });
    NotifyLinks([](TDataLink* l) { l->RecordChanged(nullptr); });
    if (OnDataChange)
        OnDataChange(this, nullptr);
    UpdateState();
}
