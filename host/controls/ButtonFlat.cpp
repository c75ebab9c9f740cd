#include "host/controls/ButtonFlat.h"
#include <QWidget>
#include <algorithm>

TButtonFlat::TButtonFlat(TComponent* AOwner) : TSpeedButton(AOwner)
{
    SetFlat(true);
    SetShowHint(true);
}

void CreateToolbar(TComponent* AOwner, TWinControl* bar, std::initializer_list<TToolbarCommand> commands, int left,
                   int top, int width, int height, int gap)
{
    for (const TToolbarCommand& c : commands) {
        auto* button = new TButtonFlat(AOwner);
        button->SetName(QString::fromUtf8(c.Name));
        button->SetParent(bar);
        button->SetBounds(left, top, width, height);
        button->SetCaption(QString::fromUtf8(c.Caption));
        button->SetHint(QString::fromUtf8(c.Hint));
        if (*c.ShortCut)
            button->SetShortCut(QString::fromUtf8(c.ShortCut));
        *c.Button = button;
        // A caption wider than the designed width (a wider face, a larger font)
        // widens its button, and the next one starts after it.
        left += std::max(width, button->Widget()->width()) + gap;
    }
}

TFont BoldFont()
{
    TFont font;
    font.Bold = true;
    return font;
}
