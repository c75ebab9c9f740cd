#pragma once
// The flat toolbar button of the base screens: a caption under an optional
// picture, a hint and a window-level shortcut. It never takes the focus.
#include "platform/controls/StdCtrls.h"

class TButtonFlat : public TSpeedButton {
public:
    explicit TButtonFlat(TComponent* AOwner);
};

// One command of a base screen's toolbar, as its design lists it.
struct TToolbarCommand {
    TButtonFlat** Button;
    const char* Name;
    const char* Caption;
    const char* Hint;
    const char* ShortCut = ""; // none when empty
};

// Lays the commands out left to right on the bar, each width wide (wider when its
// caption needs it) with gap pixels between, and stores every button where its
// command says.
void CreateToolbar(TComponent* AOwner, TWinControl* bar, std::initializer_list<TToolbarCommand> commands, int left,
                   int top, int width, int height, int gap);

// The bold face of the base screens' labels (screen code, report code, record name).
TFont BoldFont();
