#pragma once
// Report screen of the return reasons: the base report screen with this module's
// title, screen code and report code.
#include "host/screens/FrmDadosGerRel.h"

namespace cli_Qvr73001 {

class TfrmRelMotivoDev : public TfrmDadosGerRel {
public:
    explicit TfrmRelMotivoDev(TComponent* AOwner);

    void FormClose(TObject* Sender, TCloseAction& Action) override;

private:
    void CreateComponents();
};

// Module-level state of this unit.
extern TfrmRelMotivoDev* frmRelMotivoDev; // the report screen last created
extern bool boIdCriado;                   // a report screen exists and has not been closed

// Opens the report screen modally; returns when it is closed.
void CriaRelMotivoDev();

// Offers the module's listing to the host's base report screen, under the
// screen's report code (the module does so as it is loaded).
void RegistraRelatorios();

// The report screen's title, also what the host's report menu calls it.
inline constexpr const char* TituloRelMotivoDev = "Motivo de Devolução de Transferência de Operador Logístico";

} // namespace cli_Qvr73001
