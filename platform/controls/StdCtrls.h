#pragma once
// Standard controls: labels, containers, combo box, buttons.
#include "platform/controls/Controls.h"
#include "platform/core/Strings.h"

class QShortcut;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom }; // where a label's text sits in its height
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBorderStyle { bsNone, bsSingle };

// A text. AutoSize (the default) makes the label as large as its caption in its
// font, from its designed left and top, so the caption is never cut whatever face
// stands in for the designed one; a right-justified label keeps its designed box
// and grows to the left when the caption needs more room.
class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner);
    ~TLabel() override;
    void SetCaption(const String& caption);
    const String& GetCaption() const { return FCaption; }
    void SetAutoSize(bool autoSize);
    bool GetAutoSize() const { return FAutoSize; }
    void SetAlignment(TAlignment alignment);
    void SetWordWrap(bool wrap);
    // The text wrapped at its words into the lines the label's height holds, the
    // last one ending with "…" when the text goes on, so what is shown is never cut
    // through; follows each change of size (a hint can hold the whole text).
    void SetEndEllipsis(bool ellipsis);
    void SetLayout(TTextLayout layout);
    void SetTransparent(bool transparent);
    // The control that takes the focus when the label's accelerator is used; a
    // screen reader reads the caption as that control's name (labelled-by).
    void SetFocusControl(TWinControl* control);
    TWinControl* GetFocusControl() const { return FFocusControl; }
    // A notice: a screen reader is told about it each time it appears or its
    // caption changes while shown, without the focus moving to it.
    void SetAnnounced(bool announced);
    bool GetAnnounced() const { return FAnnounced; }
    void SetVisible(bool visible) override;

    void FontChanged() override;

protected:
    void ApplyBounds() override;

private:
    void AdjustSize();
    void ShowFitted(); // the caption as SetEndEllipsis shows it
    String FCaption;
    bool FEndEllipsis = false;
    bool FAutoSize = true;
    TAlignment FAlignment = taLeftJustify;
    TTextLayout FLayout = tlTop;
    TWinControl* FFocusControl = nullptr;
    bool FAnnounced = false;
};

// A frame with an optional caption; children are placed relative to its top-left.
class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* AOwner);
    void SetCaption(const String& caption);
    String GetCaption() const;
};

class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* AOwner);
    void SetCaption(const String& caption);
    const String& GetCaption() const { return FCaption; }
    void SetBevelOuter(TBevelCut bevel);
    TBevelCut GetBevelOuter() const { return FBevelOuter; }
    void SetBevelInner(TBevelCut bevel);
    void SetBorderStyle(TBorderStyle style);
    void SetAlignment(TAlignment alignment);

private:
    void ApplyFrame();
    String FCaption;
    TBevelCut FBevelOuter = bvRaised;
    TBevelCut FBevelInner = bvNone;
    TBorderStyle FBorderStyle = bsNone;
};

// A scrolling area; its client grows to hold its children.
class TScrollBox : public TWinControl {
public:
    explicit TScrollBox(TComponent* AOwner);
    QWidget* ClientWidget() const override;
    void SetBorderStyle(TBorderStyle style);
    void UpdateScrollRange(); // layer internal

protected:
    void AlignedAreaChanged(const QRect& rect) override;

private:
    QWidget* FClient = nullptr;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

class TBevel : public TControl {
public:
    explicit TBevel(TComponent* AOwner);
    void SetShape(TBevelShape shape);
    TBevelShape GetShape() const { return FShape; }
    void SetStyle(TBevelStyle style);
    TBevelStyle GetStyle() const { return FStyle; }

private:
    TBevelShape FShape = bsBox;
    TBevelStyle FStyle = bsLowered;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

// OnChange runs when the user picks an item or edits the text, not when code sets them.
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* AOwner);
    ~TComboBox() override;
    TStrings& GetItems() { return FItems; }
    const TStrings& GetItems() const { return FItems; }
    void SetItems(const TStrings& items) { FItems = items; }
    void SetItemIndex(int index); // -1: none
    int GetItemIndex() const;
    void SetText(const String& text);
    String GetText() const;
    void SetStyle(TComboBoxStyle style);
    TComboBoxStyle GetStyle() const { return FStyle; }
    void SetDropDownCount(int count);
    QWidget* FocusWidget() const override;

private:
    void SyncItems();
    TStrings FItems;
    TComboBoxStyle FStyle = csDropDown;
    bool FSyncing = false;
};

// A flat toolbar button with a picture; it never takes the focus, so pressing it
// runs no exit of the focused control.
class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* AOwner);
    void SetCaption(const String& caption);
    const String& GetCaption() const { return FCaption; }
    // Image 1 of the glyph is the normal look, image 2 (when NumGlyphs >= 2) the disabled one.
    void SetGlyph(const TBitmap& glyph);
    const TBitmap& GetGlyph() const { return FGlyph; }
    void SetNumGlyphs(int count);
    int GetNumGlyphs() const { return FNumGlyphs; }
    void SetFlat(bool flat);
    bool GetFlat() const { return FFlat; }
    // A window-level key ("Ctrl+S", "Esc", "F2") that clicks the button while its
    // form holds the focus; it acts before the focused control sees the key.
    void SetShortCut(const String& shortCut);
    const String& GetShortCut() const { return FShortCut; }
    void SetDown(bool down);
    bool GetDown() const;
    void SetAllowAllUp(bool allow);
    void SetGroupIndex(int index);
    void Click() override;
    // A tab stop (off by default): Tab reaches the button, after the windowed
    // controls of its parent, and Enter or Space presses it. Only for a screen
    // whose commands have no other key; the focused control's exit runs as the
    // focus comes to the button.
    void SetTabStop(bool tabStop);
    bool GetTabStop() const { return FTabStop; }
    bool CanFocus() const override;
    void SetEnabled(bool enabled) override;
    bool HandleKey(QKeyEvent* event) override;

protected:
    int CaptionWidth() const override;

private:
    void ApplyGlyph();
    bool FTabStop = false;
    String FCaption;
    TBitmap FGlyph;
    int FNumGlyphs = 1;
    bool FFlat = false;
    String FShortCut;
    int FGroupIndex = 0;
    QShortcut* FShortcut = nullptr;
};

// A push button. ModalResult closes a modal form with that result; the Default
// button is clicked by Enter, the Cancel button by Esc.
class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);
    ~TButton() override;
    void SetCaption(const String& caption);
    String GetCaption() const;
    void SetModalResult(int result) { FModalResult = result; }
    int GetModalResult() const { return FModalResult; }
    void SetDefault(bool isDefault);
    bool GetDefault() const { return FDefault; }
    void SetCancel(bool isCancel);
    bool GetCancel() const { return FCancel; }
    void Click() override;
    void SetParent(TWinControl* parent) override;

private:
    int FModalResult = 0;
    bool FDefault = false;
    bool FCancel = false;
};

// A check box without data binding.
class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* AOwner);
    void SetCaption(const String& caption);
    String GetCaption() const;
    void SetChecked(bool checked);
    bool GetChecked() const;

protected:
    int CaptionWidth() const override;
};

// Layer internal: the width a button-like widget (a check box, a tool button)
// needs to show its text whole; 0 without a text.
int ButtonCaptionWidth(const QWidget* widget);

// A single-line edit without data binding.
class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* AOwner);
    void SetText(const String& text);
    String GetText() const;
    void SetMaxLength(int length);
    void SetReadOnly(bool readOnly);
    bool GetReadOnly() const;
    void SelectAll();
    void Clear() { SetText(String()); }

    // Layer internal: a paste key inserts the clipboard through OnKeyPress.
    bool HandleKey(QKeyEvent* event) override;
};
