// The loadable module: the host resolves IniProc by its plain name and calls it,
// and names the module in its menu by TituloMenu (UTF-8), the screen's title.
// The module's report screen is offered the same way: IniRelatorio opens it and
// TituloRelatorio names it in the host's "Relatórios" menu.
#include "host/localcopy/LocalTables.h"
#include "modules/Qvr73000/Contract.h"
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"
#include "modules/Qvr73000/cli_Qvr73001/RelMotivoDev.h"

namespace {

// What the module brings to the host as it is loaded, before any of its screens
// opens: the tables its screens read from the local copy, and its report.
const bool gRegistrado = [] {
    LocalTables::RegisterCached(Qvr73000::kTables);
    cli_Qvr73001::RegistraRelatorios();
    return true;
}();

} // namespace

extern "C" __attribute__((visibility("default"))) void IniProc()
{
    cli_Qvr73000::CriaMotivoDev();
}

extern "C" __attribute__((visibility("default"))) const char* TituloMenu()
{
    return cli_Qvr73000::TituloMotivoDev;
}

extern "C" __attribute__((visibility("default"))) void IniRelatorio()
{
    cli_Qvr73001::CriaRelMotivoDev();
}

extern "C" __attribute__((visibility("default"))) const char* TituloRelatorio()
{
    return cli_Qvr73001::TituloRelMotivoDev;
}
