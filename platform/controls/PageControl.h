#pragma once
// A page control with tab sheets. A disabled sheet lets the user use none of its
// controls and its tab cannot be chosen; disabling the sheet on show does not
// switch pages (only SetActivePage and the user's choice of an enabled tab do).
// A sheet behind another that is enabled takes that state when it is shown.
#include "platform/controls/Controls.h"

class TCustomPageControl;

class TTabSheet : public TWinControl {
public:
    explicit TTabSheet(TComponent* AOwner);
    ~TTabSheet() override;
    void SetPageControl(TCustomPageControl* pageControl);
    TCustomPageControl* GetPageControl() const { return FPageControl; }
    void SetCaption(const String& caption);
    const String& GetCaption() const { return FCaption; }
    void SetEnabled(bool enabled) override;
    void SetTabVisible(bool visible);
    bool GetTabVisible() const { return FTabVisible; }
    int GetPageIndex() const;

    // A sheet grows as its page control does.
    QSize ClientGrowth() const override;

protected:
    void ApplyBounds() override {} // the page control places its sheets

private:
    friend class TCustomPageControl;
    // Gives the widget the sheet's enabled state when it still waits for it.
    void ApplyPendingEnabled();
    TCustomPageControl* FPageControl = nullptr;
    String FCaption;
    bool FTabVisible = true;
    bool FEnablePending = false; // enabled while hidden: its widget is still disabled
};

class TCustomPageControl : public TWinControl {
public:
    explicit TCustomPageControl(TComponent* AOwner);
    ~TCustomPageControl() override;
    void SetActivePage(TTabSheet* page);
    TTabSheet* GetActivePage() const { return FActivePage; }
    void SetActivePageIndex(int index);
    int GetActivePageIndex() const;
    int GetPageCount() const { return static_cast<int>(FPages.size()); }
    TTabSheet* GetPage(int index) const { return FPages.at(static_cast<size_t>(index)); }
    // Chooses the next (or previous) tab that can be chosen, wrapping round, as
    // the user's click on it would; false when none could be chosen.
    bool SelectNextPage(bool GoForward);

    TNotifyEvent OnChange;                                              // the user chose a page
    std::function<void(TObject* Sender, bool& AllowChange)> OnChanging; // before the user's choice

    // Layer internals.
    void InsertPage(TTabSheet* page);
    void RemovePage(TTabSheet* page);
    void PageChanged(TTabSheet* page); // caption, enabled or visibility changed
    void CurrentChanged(int index);    // the tab widget's current index moved
    bool TabSelectable(int index) const;

private:
    std::vector<TTabSheet*> FPages;
    TTabSheet* FActivePage = nullptr;
    bool FSwitching = false;
};
