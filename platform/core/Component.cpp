/*
 * Keeps each owner's list in step with its components' lives: the constructor enters a component
 * in the list, and the destructor deletes what the component owns and then takes it off.
 */
#include "platform/core/Component.h"
#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner)
{
    if (FOwner)
        FOwner->Insert(this);
}

TComponent::~TComponent()
{
    // Destroy owned components last-created first; each removes itself from the list.
    while (!FComponents.empty())
        delete FComponents.back();
    // Without this the owner's own destructor loop would not end.
    if (FOwner)
        FOwner->Remove(this);
}

TComponent* TComponent::FindComponent(const String& name) const
{
    for (TComponent* c : FComponents)
        if (c->GetName().compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

void TComponent::Remove(TComponent* c)
{
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it != FComponents.end())
        FComponents.erase(it);
}
