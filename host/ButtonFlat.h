#pragma once
// The flat toolbar button of the base screens: a caption under an optional
// picture, a hint and a window-level shortcut. It never takes the focus.
#include "platform/StdCtrls.h"

class TButtonFlat : public TSpeedButton {
public:
    explicit TButtonFlat(TComponent* AOwner);
};
