#pragma once
// Component ownership: every component is owned by the component given at its
// creation and destroyed with it, children before their owner.
#include "platform/core/Variant.h"
#include <functional>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* GetOwner() const { return FOwner; }
    const String& GetName() const { return FName; }
    void SetName(const String& name) { FName = name; }
    int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* GetComponent(int index) const { return FComponents.at(static_cast<size_t>(index)); }
    TComponent* FindComponent(const String& name) const;

private:
    void Insert(TComponent* c) { FComponents.push_back(c); }
    void Remove(TComponent* c);

    TComponent* FOwner;
    String FName;
    std::vector<TComponent*> FComponents;
};
