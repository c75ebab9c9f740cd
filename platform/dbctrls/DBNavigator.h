#pragma once
// The record navigator: buttons that move through the dataset and run its
// commands, enabled by the dataset's state and position.
#include "platform/controls/Controls.h"
#include "platform/data/DataSet.h"
#include <array>
#include <initializer_list>
#include <memory>

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
constexpr int NavigateButtonCount = 10;

class TNavButtonSet {
public:
    TNavButtonSet() = default;
    TNavButtonSet(std::initializer_list<TNavigateBtn> buttons)
    {
        for (auto b : buttons)
            FBits |= 1u << b;
    }
    static TNavButtonSet All()
    {
        TNavButtonSet s;
        s.FBits = (1u << NavigateButtonCount) - 1;
        return s;
    }
    bool Contains(TNavigateBtn b) const { return (FBits & (1u << b)) != 0; }

private:
    unsigned FBits = 0;
};

using TNavClickEvent = std::function<void(TObject* Sender, TNavigateBtn Button)>;

class TNavLink;

class TDBNavigator : public TWinControl {
public:
    explicit TDBNavigator(TComponent* AOwner);
    ~TDBNavigator() override;

    void SetDataSource(TDataSource* source);
    TDataSource* GetDataSource() const { return FDataSource; }
    void SetVisibleButtons(const TNavButtonSet& buttons);
    const TNavButtonSet& GetVisibleButtons() const { return FVisible; }
    // Hints default to "Primeiro", "Anterior", "Próximo", "Último", "Incluir",
    // "Excluir", "Alterar", "Gravar", "Cancelar", "Atualizar".
    void SetButtonHint(TNavigateBtn button, const String& hint);
    String GetButtonHint(TNavigateBtn button) const;
    // A screen reader names the buttons by their commands in words ("Primeiro
    // registro", "Anterior", "Próximo", "Último registro", "Incluir", ...); their
    // description is the hint unless set here (the command's key in words).
    String GetButtonName(TNavigateBtn button) const;
    void SetButtonDescription(TNavigateBtn button, const String& description);
    // Buttons kept disabled whatever the dataset's state (commands the user may not
    // give); none by default.
    void SetLockedButtons(const TNavButtonSet& buttons);
    bool GetButtonEnabled(TNavigateBtn button) const;
    bool GetButtonVisible(TNavigateBtn button) const;
    // Asks "Excluir o registro?" before deleting (on by default).
    void SetConfirmDelete(bool confirm) { FConfirmDelete = confirm; }

    // Presses a button as the user would: BeforeAction (an EAbort there skips the
    // default action silently), the dataset operation, then OnClick.
    void BtnClick(TNavigateBtn button);

    TNavClickEvent BeforeAction, OnClick;

    // Layer internals.
    void UpdateButtons();
    void ReleaseLinks() override;

private:
    friend class TNavLink;
    TDataSource* FDataSource = nullptr;
    std::unique_ptr<TNavLink> FLink;
    TNavButtonSet FVisible = TNavButtonSet::All();
    TNavButtonSet FLocked;
    std::array<QWidget*, NavigateButtonCount> FButtons{};
    std::array<String, NavigateButtonCount> FHints;
    bool FConfirmDelete = true;
};
