#pragma once
// The base report screen: the reports of the screen's report code (lblCodRel) are
// offered in cbbReportNames; the chosen one is read once and then previewed in the
// application, saved as a PDF or printed, drawn the same way on each.
#include "host/controls/ButtonFlat.h"
#include "platform/app/Form.h"
#include "platform/controls/StdCtrls.h"
#include <functional>

class TfrmDadosGerRel : public TForm {
public:
    explicit TfrmDadosGerRel(TComponent* AOwner);
    ~TfrmDadosGerRel() override;

    TLabel* lblCodTela = nullptr;
    TGroupBox* grbDadosRel = nullptr;
    TBevel* bvlSeparator = nullptr;
    TPanel* panRelat = nullptr;
    TLabel* lblRelatorio = nullptr;
    TComboBox* cbbReportNames = nullptr;
    TPanel* panMenu = nullptr;
    TButtonFlat* sbtVisualizar = nullptr; // the print preview, in the application
    TButtonFlat* sbtSalvar = nullptr;     // writes the PDF where the user chooses
    TButtonFlat* sbtImprimir = nullptr;   // the print dialog, where a printer exists
    TButtonFlat* sbtFechar = nullptr;
    TLabel* lblCodRel = nullptr;

    // Overridable handlers, wired by the base screen.
    virtual void FormCreate(TObject* Sender); // fills cbbReportNames for lblCodRel
    virtual void FormShow(TObject* Sender);
    virtual void FormClose(TObject* Sender, TCloseAction& Action); // Action = caFree
    void sbtVisualizarClick(TObject* Sender);
    void sbtSalvarClick(TObject* Sender);
    void sbtImprimirClick(TObject* Sender);
    void sbtFecharClick(TObject* Sender);

    // Fills cbbReportNames with the reports of the report code shown in lblCodRel.
    void CarregaRelatorios();
    // Writes the chosen report as a PDF file; raises Exception when none is chosen
    // or the file cannot be written.
    void GeraPdf(const String& FileName);

    // Tests: replaces the save dialog's answer (Salvar: an empty answer cancels).
    static void SetSaveFileNameHook(std::function<String(const String& suggested)> hook);

private:
    void CreateComponents();
};
