/*
 * Makes each new button flat and lets its hint show.
 */
#include "host/ButtonFlat.h"

TButtonFlat::TButtonFlat(TComponent* AOwner) : TSpeedButton(AOwner)
{
    SetFlat(true);
    SetShowHint(true);
}
