// The tabs and the code edit follow the state of the list of reasons; the edit
// command focuses the description, Print opens the report screen.
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"
#include "modules/Qvr73000/cli_Qvr73001/RelMotivoDev.h"

namespace cli_Qvr73000 {

void TfrmMotivoDev::dtsPadraoStateChange(TObject* Sender)
{
    TfrmPadrao::dtsPadraoStateChange(Sender);
    const TDataSetState estado = cdsMotivoDev->GetState();
    dbeCodigo->SetEnabled(estado == dsInsert);
    tshFormulario->SetEnabled(!((cdsMotivoDev->IsEmpty() && estado == dsBrowse) || estado == dsInactive));
    tshFolhaDados->SetEnabled(estado == dsBrowse);
    if (dtsPadrao->GetState() == dsEdit || dtsPadrao->GetState() == dsInsert) {
        pgcPadrao->SetActivePage(tshFormulario);
        if (dbeCodigo->GetEnabled())
            dbeCodigo->SetFocus();
    }
    ctlComandoExtra->SetEnabled(false);
    mniComandoExtra->SetEnabled(false);
    AcompanhaEstado();
}

void TfrmMotivoDev::sbtAlterarClick(TObject* Sender)
{
    TfrmPadrao::sbtAlterarClick(Sender);
    dbeDescricao->SetFocus();
}

void TfrmMotivoDev::sbtImprimirClick(TObject*)
{
    cli_Qvr73001::CriaRelMotivoDev();
}

} // namespace cli_Qvr73000
