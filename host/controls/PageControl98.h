#pragma once
// The host's page control. TCustomPageControl98 is the base every page control
// of the host's screens derives from: it gives them the host's classic tab look
// (tabs as wide as their captions, never elided, on a drawn base line, all of
// them in view). TPageControl is the class the base screens place.
#include "platform/controls/PageControl.h"

class TCustomPageControl98 : public TCustomPageControl {
public:
    explicit TCustomPageControl98(TComponent* AOwner);
};

class TPageControl : public TCustomPageControl98 {
public:
    explicit TPageControl(TComponent* AOwner) : TCustomPageControl98(AOwner) {}
};
