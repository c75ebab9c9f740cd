// The loadable module: the host resolves IniProc by its plain name and calls it.
#include "cli_Qvr73000/MotivoDev.h"

extern "C" __attribute__((visibility("default"))) void IniProc()
{
    cli_Qvr73000::CriaMotivoDev();
}
