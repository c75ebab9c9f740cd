/*
 * Builds the report dialog and turns the report chosen in its combo box into a PDF or a printout.
 * A report is identified by the caption of lblCodRel together with the combo's index, so the items
 * must stay in the order NomesRelatorios gave them. Visualizar and Salvar both write through
 * GeraPdf, while Imprimir draws straight on a printer. The list is loaded in FormCreate and, if it
 * is still empty, once more in FormShow. Two process-wide hooks can stand in for the desktop and
 * for the save dialog.
 */
#include "host/FrmDadosGerRel.h"
#include "host/PastaTemporaria.h"
#include "host/Relatorios.h"
#include "platform/Application.h"
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <QUrl>

namespace {

// The static inside the function is built on first use and shared by every instance of the screen.
// It is returned by reference so that the setter can replace it; an empty function means the
// desktop opens the file.
std::function<void(const String&)>& OpenFileHook()
{
    static std::function<void(const String&)> hook;
    return hook;
}

std::function<String(const String&)>& SaveFileNameHook()
{
    static std::function<String(const String&)> hook;
    return hook;
}

} // namespace

void TfrmDadosGerRel::SetOpenFileHook(std::function<void(const String&)> hook) { OpenFileHook() = std::move(hook); }
void TfrmDadosGerRel::SetSaveFileNameHook(std::function<String(const String&)> hook)
{
    SaveFileNameHook() = std::move(hook);
}

// The controls exist once this constructor ends, so a derived constructor can already set them up,
// lblCodRel's caption included.
TfrmDadosGerRel::TfrmDadosGerRel(TComponent* AOwner) : TForm(AOwner)
{
    CreateComponents();
}

TfrmDadosGerRel::~TfrmDadosGerRel() = default;

void TfrmDadosGerRel::CreateComponents()
{
    SetName(QStringLiteral("frmDadosGerRel"));
    SetCaption(QStringLiteral("Relatórios"));
    SetPosition(poMainFormCenter);
    SetClientWidth(424);
    SetClientHeight(128);
    // The lambdas call virtual methods when the event fires, so a derived screen's override runs
    // without binding anything again.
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

    CreateToolbar(this, panMenu,
                  {
                      {&sbtVisualizar, "sbtVisualizar", "Visualizar", "Gerar o relatório em PDF e abri-lo"},
                      {&sbtSalvar, "sbtSalvar", "Salvar", "Gerar o relatório em PDF e salvá-lo"},
                      {&sbtImprimir, "sbtImprimir", "Imprimir", "Imprimir o relatório"},
                      {&sbtFechar, "sbtFechar", "Fechar", "Fechar a tela (Esc)", "Esc"},
                  },
                  4, 4, 70, 26, 2);
    // The button pointers are null until CreateToolbar fills them through the addresses in its
    // table, so the clicks can only be bound after that call.
    sbtVisualizar->OnClick = [this](TObject* Sender) { sbtVisualizarClick(Sender); };
    sbtSalvar->OnClick = [this](TObject* Sender) { sbtSalvarClick(Sender); };
    sbtImprimir->OnClick = [this](TObject* Sender) { sbtImprimirClick(Sender); };
    sbtFechar->OnClick = [this](TObject* Sender) { sbtFecharClick(Sender); };

    // The caption stays unset here. It is the key for every report call, so a derived screen has
    // to supply it before the list is loaded.
    lblCodRel = new TLabel(this);
    lblCodRel->SetName(QStringLiteral("lblCodRel"));
    lblCodRel->SetParent(panMenu);
    lblCodRel->SetBounds(382, 11, 34, 13);
    lblCodRel->SetFont(BoldFont());
    lblCodRel->SetAlignment(taRightJustify);
}

// Replaces the whole list and selects its first report, so an earlier choice is lost. Call it
// again whenever the caption of lblCodRel changes after a list was loaded.
void TfrmDadosGerRel::CarregaRelatorios()
{
    TStrings items;
    items.Assign(NomesRelatorios(lblCodRel->GetCaption()));
    cbbReportNames->SetItems(items);
    // Three names give index 0 and enabled buttons; no names give -1 and disable the three
    // commands that need a report. Fechar stays enabled either way.
    cbbReportNames->SetItemIndex(items.Count() > 0 ? 0 : -1);
    const bool any = items.Count() > 0;
    sbtVisualizar->SetEnabled(any);
    sbtSalvar->SetEnabled(any);
    sbtImprimir->SetEnabled(any);
}

void TfrmDadosGerRel::FormCreate(TObject*)
{
    // Uses the code lblCodRel holds at this moment: an override should set the caption before
    // calling this version, or leave the loading to FormShow.
    CarregaRelatorios();
}

void TfrmDadosGerRel::FormShow(TObject*)
{
    // A derived screen may set its report code after creation.
    if (cbbReportNames->GetItems().Count() == 0)
        CarregaRelatorios();
}

void TfrmDadosGerRel::FormClose(TObject*, TCloseAction& Action)
{
    // The form is destroyed after closing, so a pointer kept by its opener is no longer valid
    // then.
    Action = caFree;
}

// The index is passed on unchecked, -1 when nothing is chosen, so refusing it is left to
// GeraRelatorioPdf.
void TfrmDadosGerRel::GeraPdf(const String& FileName)
{
    GeraRelatorioPdf(lblCodRel->GetCaption(), cbbReportNames->GetItemIndex(), FileName);
}

void TfrmDadosGerRel::sbtVisualizarClick(TObject*)
{
    // The preview's file lives in the host's private folder, which goes when the host ends.
    const String file = QDir(PastaTemporaria())
                            .filePath(QStringLiteral("%1-%2.pdf")
                                          .arg(lblCodRel->GetCaption().trimmed(),
                                               QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))));
    // An exception raised here leaves the handler, so nothing tries to open a file that was not
    // written.
    GeraPdf(file);
    if (OpenFileHook()) {
        OpenFileHook()(file);
        return;
    }
    // When the desktop has no way to open the file, the user is at least told where it is.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        Application->MessageBox(QStringLiteral("Relatório gravado em %1.").arg(file), QStringLiteral("Relatório"),
                                mtInformation, mbOK);
}

void TfrmDadosGerRel::sbtSalvarClick(TObject*)
{
    const String suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                                 .filePath(cbbReportNames->GetText() + QStringLiteral(".pdf"));
    // The hook and the dialog answer alike: a full path, or an empty string when the user cancels.
    String file = SaveFileNameHook()
        ? SaveFileNameHook()(suggested)
        : QFileDialog::getSaveFileName(FrameWidget(), QStringLiteral("Salvar relatório"), suggested,
                                       QStringLiteral("Documentos PDF (*.pdf)"));
    if (file.isEmpty())
        return;
    // Compared without regard to case: "Vendas.PDF" is kept, "Vendas" becomes "Vendas.pdf", and
    // "Vendas.txt" becomes "Vendas.txt.pdf".
    if (!file.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        file += QStringLiteral(".pdf");
    GeraPdf(file);
    // Reached only when GeraPdf returned normally, since a failure leaves as an exception.
    Application->MessageBox(QStringLiteral("Relatório gravado em %1.").arg(file), QStringLiteral("Relatório"),
                            mtInformation, mbOK);
}

void TfrmDadosGerRel::sbtImprimirClick(TObject*)
{
    // Checked before the dialog is built, so a machine without printers gets a hint towards the
    // PDF commands instead of a dialog with nothing to choose.
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        Application->MessageBox(QStringLiteral("Nenhuma impressora está disponível. "
                                               "Use Visualizar ou Salvar para obter o relatório em PDF."),
                                QStringLiteral("Relatório"), mtInformation, mbOK);
        return;
    }
    // One printer object serves the dialog and the drawing: the dialog stores the user's choices
    // in it and DesenhaRelatorio then draws with them.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(cbbReportNames->GetText());
    QPrintDialog dialog(&printer, FrameWidget());
    dialog.setWindowTitle(QStringLiteral("Imprimir relatório"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Takes the same caption and index as GeraPdf, so paper and PDF show the same report.
    DesenhaRelatorio(lblCodRel->GetCaption(), cbbReportNames->GetItemIndex(), printer);
}

void TfrmDadosGerRel::sbtFecharClick(TObject*)
{
    Close();
}
