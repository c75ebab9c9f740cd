#pragma once
// Menus: items nest; a main menu is the menu bar of its form.
#include "platform/core/Component.h"
#include <QPointer>

class QAction;
class QMenu;
class TForm;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* AOwner);
    ~TMenuItem() override;

    void SetCaption(const String& caption); // "-" makes a separator
    const String& GetCaption() const { return FCaption; }
    void SetEnabled(bool enabled);
    bool GetEnabled() const { return FEnabled; }
    void SetVisible(bool visible);
    bool GetVisible() const { return FVisible; }
    void SetChecked(bool checked);
    bool GetChecked() const { return FChecked; }
    // A key sequence such as "Ctrl+S" or "F5"; empty for none.
    void SetShortCut(const String& shortCut);
    const String& GetShortCut() const { return FShortCut; }
    void SetHint(const String& hint);

    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    void Remove(TMenuItem* item);
    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int index) const { return FItems.at(static_cast<size_t>(index)); }
    TMenuItem* GetParentItem() const { return FParentItem; }
    // Runs OnClick as a user's choice would (guarded).
    void Click();

    TNotifyEvent OnClick;

    // Layer internals.
    QAction* Action() const;
    QMenu* SubMenu();

private:
    void Rebuild();
    String FCaption;
    bool FEnabled = true;
    bool FVisible = true;
    bool FChecked = false;
    String FShortCut;
    std::vector<TMenuItem*> FItems;
    TMenuItem* FParentItem = nullptr;
    QPointer<QAction> FAction;
    QPointer<QMenu> FMenu;
};

// The menu bar of the form it is given to (TForm::SetMenu).
class TMainMenu : public TComponent {
public:
    explicit TMainMenu(TComponent* AOwner);
    ~TMainMenu() override;
    TMenuItem* GetItems() const { return FItems; }
    void Add(TMenuItem* item);

    // Layer internals.
    void AttachTo(TForm* form);

private:
    TMenuItem* FItems;
    TForm* FForm = nullptr;
};
