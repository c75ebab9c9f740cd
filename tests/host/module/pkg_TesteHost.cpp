// A module for the loader tests: each IniProc opens a child window in the host's
// main window, so the test sees that host and module share one application.
#include "platform/app/Application.h"

namespace {
int Chamadas = 0;
int Relatorios = 0;

class TfrmTeste : public TForm {
public:
    explicit TfrmTeste(TComponent* AOwner) : TForm(AOwner)
    {
        SetFormStyle(fsMDIChild);
        SetBounds(10, 10, 300, 200);
    }
};
} // namespace

extern "C" __attribute__((visibility("default"))) void IniProc()
{
    ++Chamadas;
    TfrmTeste* frm = nullptr;
    Application->CreateForm(frm);
    frm->SetCaption(QStringLiteral("Módulo de teste %1").arg(Chamadas));
    frm->Show();
}

extern "C" __attribute__((visibility("default"))) const char* TituloMenu()
{
    return "Módulo de teste";
}

// Its report: a window of its own, counted in its caption.
extern "C" __attribute__((visibility("default"))) void IniRelatorio()
{
    ++Relatorios;
    TfrmTeste* frm = nullptr;
    Application->CreateForm(frm);
    frm->SetCaption(QStringLiteral("Relatório de teste %1").arg(Relatorios));
    frm->Show();
}

extern "C" __attribute__((visibility("default"))) const char* TituloRelatorio()
{
    return "Relatório de teste";
}
