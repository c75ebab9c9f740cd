// The search buttons' picture, compiled into this unit from images/BtnPesquisa.bmp
// (made by images/gera_pesquisa.py).
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"

namespace cli_Qvr73000 {

TBitmap GlyphPesquisa()
{
    TBitmap glyph;
    glyph.LoadFromFile(":/cli_Qvr73000/BtnPesquisa.bmp");
    glyph.SetTransparentColor(clOlive);
    return glyph;
}

} // namespace cli_Qvr73000
