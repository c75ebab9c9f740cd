// The loadable module: the host resolves IniProc by its plain name and calls it,
// and names the module in its menu by TituloMenu (UTF-8), the screen's title.
#include "cli_Qvr73000/MotivoDev.h"

extern "C" __attribute__((visibility("default"))) void IniProc()
{
    cli_Qvr73000::CriaMotivoDev();
}

extern "C" __attribute__((visibility("default"))) const char* TituloMenu()
{
    return cli_Qvr73000::TituloMotivoDev;
}
