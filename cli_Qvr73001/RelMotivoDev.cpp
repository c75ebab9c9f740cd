#include "cli_Qvr73001/RelMotivoDev.h"
#include "platform/Application.h"

namespace cli_Qvr73001 {

TfrmRelMotivoDev* frmRelMotivoDev = nullptr;
bool boIdCriado = false;

void CriaRelMotivoDev()
{
    Screen->SetCursor(crHourGlass);
    if (!boIdCriado) {
        Application->CreateForm(frmRelMotivoDev);
        boIdCriado = true;
    }
    frmRelMotivoDev->ShowModal();
    frmRelMotivoDev->SetWindowState(wsNormal);
    Screen->SetCursor(crDefault);
}

TfrmRelMotivoDev::TfrmRelMotivoDev(TComponent* AOwner) : TfrmDadosGerRel(AOwner)
{
    CreateComponents();
}

// Design values over the base report screen; the report code picks the reports
// the base screen offers when it is created.
void TfrmRelMotivoDev::CreateComponents()
{
    SetName("frmRelMotivoDev");
    SetCaption(TituloRelMotivoDev);
    SetClientWidth(424);
    lblCodTela->SetCaption("Qvr73001");
    grbDadosRel->SetWidth(424);
    bvlSeparator->SetWidth(420);
    panRelat->SetWidth(420);
    cbbReportNames->SetWidth(346);
    panMenu->SetWidth(424);
    lblCodRel->SetCaption("Qvr730");
    lblCodRel->SetWidth(34);
}

void TfrmRelMotivoDev::FormClose(TObject* Sender, TCloseAction& Action)
{
    // From here the pointer in frmRelMotivoDev must not be shown again: the next CriaRelMotivoDev
    // sees the lowered flag and overwrites it with a new form.
    boIdCriado = false;
    TfrmDadosGerRel::FormClose(Sender, Action);
}

} // namespace cli_Qvr73001
