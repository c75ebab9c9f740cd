/*
 * Lets the user pick a report from a list and view it, save it as PDF or print it. The caption of
 * lblCodRel holds the report code and the combo's position the report within that code; together
 * they identify the report to the service functions. CarregaRelatorios fills the list from the
 * code and enables the buttons, so it has to run before a command can. Viewing and printing read
 * the report into a document first and then draw it, while saving leaves both steps to
 * GeraRelatorioPdf.
 */
#include "host/screens/FrmDadosGerRel.h"
#include "host/services/Relatorios.h"
#include "platform/app/Application.h"
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QStandardPaths>

namespace {

// One hook shared by every instance of the form. Being a local static, it is built on first use
// and does not depend on the order in which other globals start.
std::function<String(const String&)>& SaveFileNameHook()
{
    static std::function<String(const String&)> hook;
    return hook;
}

} // namespace

// Replaces the file dialog for later saves; an empty function brings the dialog back.
void TfrmDadosGerRel::SetSaveFileNameHook(std::function<String(const String&)> hook)
{
    SaveFileNameHook() = std::move(hook);
}

TfrmDadosGerRel::TfrmDadosGerRel(TComponent* AOwner) : TForm(AOwner)
{
    CreateComponents();
}

TfrmDadosGerRel::~TfrmDadosGerRel() = default;

// Builds the controls and wires the events. Bounds are relative to the parent given by SetParent:
// the group takes the top 74 of the form, and panMenu starts right there at 74.
void TfrmDadosGerRel::CreateComponents()
{
    SetName(QStringLiteral("frmDadosGerRel"));
    SetCaption(QStringLiteral("Relatórios"));
    SetPosition(poMainFormCenter);
    SetClientWidth(424);
    SetClientHeight(128);
    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
    OnShow = [this](TObject* Sender) { FormShow(Sender); };
    OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };

    grbDadosRel = new TGroupBox(this);
    grbDadosRel->SetName(QStringLiteral("grbDadosRel"));
    grbDadosRel->SetParent(this);
    grbDadosRel->SetBounds(0, 0, 424, 74);
    grbDadosRel->SetCaption(QStringLiteral("Dados do relatório"));
    grbDadosRel->SetTabOrder(0);

    panRelat = new TPanel(this);
    panRelat->SetName(QStringLiteral("panRelat"));
    panRelat->SetParent(grbDadosRel);
    panRelat->SetBounds(2, 16, 420, 32);
    panRelat->SetBevelOuter(bvNone);

    lblRelatorio = new TLabel(this);
    lblRelatorio->SetName(QStringLiteral("lblRelatorio"));
    lblRelatorio->SetParent(panRelat);
    lblRelatorio->SetBounds(6, 9, 60, 13);
    lblRelatorio->SetCaption(QStringLiteral("Relatório"));
    lblRelatorio->SetFont(BoldFont());

    cbbReportNames = new TComboBox(this);
    cbbReportNames->SetName(QStringLiteral("cbbReportNames"));
    cbbReportNames->SetParent(panRelat);
    cbbReportNames->SetBounds(68, 5, 346, 21);
    cbbReportNames->SetStyle(csDropDownList);
    lblRelatorio->SetFocusControl(cbbReportNames);

    bvlSeparator = new TBevel(this);
    bvlSeparator->SetName(QStringLiteral("bvlSeparator"));
    bvlSeparator->SetParent(grbDadosRel);
    bvlSeparator->SetBounds(2, 54, 420, 3);
    bvlSeparator->SetShape(bsTopLine);

    lblCodTela = new TLabel(this);
    lblCodTela->SetName(QStringLiteral("lblCodTela"));
    lblCodTela->SetParent(grbDadosRel);
    lblCodTela->SetBounds(8, 58, 60, 13);
    lblCodTela->SetFont(BoldFont());

    panMenu = new TPanel(this);
    panMenu->SetName(QStringLiteral("panMenu"));
    panMenu->SetParent(this);
    panMenu->SetBounds(0, 74, 424, 34);
    panMenu->SetShowHint(true);

    // The toolbar receives the addresses of the button members and fills them in, so the handlers
    // and tab stops can be set only after this call.
    CreateToolbar(this, panMenu,
                  {
                      {&sbtVisualizar, "sbtVisualizar", "&Visualizar", "Visualizar o relatório na tela (Enter, Alt+V)"},
                      {&sbtSalvar, "sbtSalvar", "&Salvar", "Gerar o relatório em PDF e salvá-lo (Alt+S)"},
                      {&sbtImprimir, "sbtImprimir", "&Imprimir", "Imprimir o relatório (Alt+I)"},
                      {&sbtFechar, "sbtFechar", "&Fechar", "Fechar a tela (Esc, Alt+F)", "Esc"},
                  },
                  4, 4, 70, 26, 2);
    sbtVisualizar->OnClick = [this](TObject* Sender) { sbtVisualizarClick(Sender); };
    sbtSalvar->OnClick = [this](TObject* Sender) { sbtSalvarClick(Sender); };
    sbtImprimir->OnClick = [this](TObject* Sender) { sbtImprimirClick(Sender); };
    sbtFechar->OnClick = [this](TObject* Sender) { sbtFecharClick(Sender); };
    // The keyboard reaches every command: Tab goes from the report to the buttons,
    // each has its Alt letter, and Enter on the report is Visualizar.
    for (TButtonFlat* button : {sbtVisualizar, sbtSalvar, sbtImprimir, sbtFechar})
        button->SetTabStop(true);
    cbbReportNames->OnKeyPress = [this](TObject*, Char& Key) {
        if (Key == VK_RETURN) {
            // Enter is consumed even when Visualizar is disabled, as happens with an empty list.
            Key = 0;
            if (sbtVisualizar->GetEnabled())
                sbtVisualizar->Click();
        }
    };

    // This caption is more than display: it is the code that the loading and the three report
    // commands read. Changing it once the list is filled calls for CarregaRelatorios again, or the
    // position chosen would belong to the former code.
    lblCodRel = new TLabel(this);
    lblCodRel->SetName(QStringLiteral("lblCodRel"));
    lblCodRel->SetParent(panMenu);
    lblCodRel->SetBounds(382, 11, 34, 13);
    lblCodRel->SetFont(BoldFont());
    lblCodRel->SetAlignment(taRightJustify);
}

// The names must stay in the order received, because the position in the combo is what is later
// passed on as the report's index.
void TfrmDadosGerRel::CarregaRelatorios()
{
    TStrings items;
    items.Assign(NomesRelatorios(lblCodRel->GetCaption()));
    cbbReportNames->SetItems(items);
    // The first report is chosen beforehand; -1 means no choice when the code has none.
    cbbReportNames->SetItemIndex(items.Count() > 0 ? 0 : -1);
    const bool any = items.Count() > 0;
    // Without reports the three commands are disabled, so a click cannot ask for index -1; Fechar
    // stays available.
    sbtVisualizar->SetEnabled(any);
    sbtSalvar->SetEnabled(any);
    sbtImprimir->SetEnabled(any);
}

void TfrmDadosGerRel::FormCreate(TObject*)
{
    CarregaRelatorios();
}

// Loads again only while the list is empty, so showing the form a second time keeps the user's
// choice.
void TfrmDadosGerRel::FormShow(TObject*)
{
    // A derived screen may set its report code after creation.
    if (cbbReportNames->GetItems().Count() == 0)
        CarregaRelatorios();
}

void TfrmDadosGerRel::FormClose(TObject*, TCloseAction& Action)
{
    // The form is freed once closed, so a pointer kept to it must not be used afterwards.
    Action = caFree;
}

// Takes the code and the position as they stand at the call; a failure passes on to the caller.
void TfrmDadosGerRel::GeraPdf(const String& FileName)
{
    GeraRelatorioPdf(lblCodRel->GetCaption(), cbbReportNames->GetItemIndex(), FileName);
}

void TfrmDadosGerRel::sbtVisualizarClick(TObject*)
{
    // Read before the dialog opens: a failure is told here, and the pages the
    // dialog draws again (zoom, orientation) show the same data.
    const TDocumentoRelatorio documento = LeRelatorio(lblCodRel->GetCaption(), cbbReportNames->GetItemIndex());
    // The printer and the document are declared before the dialog, which uses both until it is
    // gone.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(documento.GetTitulo());
    PreparaPaginaRelatorio(printer);
    QPrintPreviewDialog dialog(&printer, FrameWidget());
    dialog.setObjectName(QStringLiteral("dlgVisualizar"));
    // Where the focus lands as it opens: a screen reader names it.
    if (auto* pages = dialog.findChild<QPrintPreviewWidget*>())
        pages->setAccessibleName(QStringLiteral("Páginas do relatório"));
    dialog.setWindowTitle(QStringLiteral("Visualizar relatório - %1").arg(documento.GetTitulo()));
    // Runs again whenever the preview needs its pages. The document is captured by reference and
    // outlives the dialog, so nothing is read anew.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&documento](QPrinter* device) {
        try {
            documento.Desenha(*device);
        } catch (const std::exception& e) { // Qt's signal cannot carry it; the preview stays blank
            qWarning("Visualizar relatório: %s", e.what());
        }
    });
    // Most of the display: a page is read whole.
    QScreen* screen = FrameWidget()->screen() ? FrameWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Multiplied before dividing, since 9 / 10 alone is 0 in integers: an area of 1920 by 1040
        // gives 1728 by 936.
        dialog.resize(area.width() * 9 / 10, area.height() * 9 / 10);
    }
    const TUserWait wait;
    dialog.exec();
}

void TfrmDadosGerRel::sbtSalvarClick(TObject*)
{
    // Proposes the report's name in the user's documents folder: "Vendas" becomes "Vendas.pdf"
    // there.
    const String suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                 .filePath(cbbReportNames->GetText() + QStringLiteral(".pdf"));
    // The hook gets the same suggestion as the dialog and answers the same way: a path, or an
    // empty text for giving up.
    String file = SaveFileNameHook()
                      ? SaveFileNameHook()(suggested)
                      : QFileDialog::getSaveFileName(FrameWidget(), QStringLiteral("Salvar relatório"), suggested,
                                                     QStringLiteral("Documentos PDF (*.pdf)"));
    if (file.isEmpty())
        return;
    // The ending is compared without regard to case: "lista.PDF" stays, "lista" becomes
    // "lista.pdf" and "lista.txt" becomes "lista.txt.pdf".
    if (!file.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        file += QStringLiteral(".pdf");
    // The message comes after the file is made, so an exception here leaves without announcing
    // success.
    GeraPdf(file);
    Application->MessageBox(QStringLiteral("Relatório gravado em %1.").arg(file), QStringLiteral("Relatório"),
                            mtInformation, mbOK);
}

void TfrmDadosGerRel::sbtImprimirClick(TObject*)
{
    // Checked first, so that no report is read when there is nowhere to print it.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        Application->MessageBox(QStringLiteral("Nenhuma impressora está disponível. "
                                               "Use Visualizar ou Salvar para obter o relatório em PDF."),
                                QStringLiteral("Relatório"), mtInformation, mbOK);
        return;
    }
    // Read before the dialog opens: a failure shows up before the user has chosen a printer and
    // copies.
    const TDocumentoRelatorio documento = LeRelatorio(lblCodRel->GetCaption(), cbbReportNames->GetItemIndex());
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(documento.GetTitulo());
    PreparaPaginaRelatorio(printer);
    // The dialog writes the user's choices into this printer, which is why the same object is
    // drawn on afterwards.
    QPrintDialog dialog(&printer, FrameWidget());
    dialog.setWindowTitle(QStringLiteral("Imprimir relatório"));
    {
        // The inner block ends the wait with the dialog, before the drawing starts; cancelling
        // returns without printing.
        const TUserWait wait;
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    // Unlike in the preview, no signal of the dialog is involved here, so an exception is left to
    // pass on from the click.
    documento.Desenha(printer);
}

void TfrmDadosGerRel::sbtFecharClick(TObject*)
{
    // Goes through Close, so that FormClose decides what becomes of the form.
    Close();
}
