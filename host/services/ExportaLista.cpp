/*
 * Writes a grid's visible columns and rows to a file, from the question for its name to the
 * finished file. ExportaLista gets the name, picks the writer by format and restores the cursor.
 * Both writers read the grid cell by cell, keep their output apart from the target name until it
 * is complete, and look at a TProgresso every kPasso rows to see whether the user stopped them.
 * Failures to write go through FalhaGravacao.
 */
#include "host/services/ExportaLista.h"
#include "platform/app/Application.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <xlsxwriter.h>

namespace {

// While this is empty the dialog asks; setting an empty function brings the dialog back.
std::function<String(const String&)> gEscolha;

void AppendValue(QByteArray& line, const String& value)
{
    const bool quote = value.contains(u';') || value.contains(u'"') || value.contains(u'\n') || value.contains(u'\r');
    if (!quote) {
        line += value.toUtf8();
        return;
    }
    String doubled = value;
    // The value 5" tubo; novo is written as "5"" tubo; novo".
    doubled.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    line += '"';
    line += doubled.toUtf8();
    line += '"';
}

QWidget* MainWindow()
{
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    return main ? main->Widget() : nullptr;
}

// Returns the exception for the caller to throw. The technical detail goes to the warning alone;
// the text for the user carries the path and what to check.
Exception FalhaGravacao(const String& Arquivo, const String& detalhe)
{
    qWarning("Exportação para %s: %s", qUtf8Printable(Arquivo), qUtf8Printable(detalhe));
    return Exception(QStringLiteral("Não foi possível gravar o arquivo \"%1\". Verifique se a pasta existe e se "
                                    "você pode gravar nela.")
                         .arg(QDir::toNativeSeparators(Arquivo)));
}

// The progress of a long export: shown only once it has taken longer than a
// moment, with the button that stops it.
class TProgresso {
public:
    explicit TProgresso(int total) : FTotal(total) { FClock.start(); }

    // Rows done so far; false when the user stopped the export.
    bool Avanca(int feitas)
    {
        if (!FDialog && FClock.elapsed() > 400) {
            FDialog = std::make_unique<QProgressDialog>(QStringLiteral("Exportando a lista..."),
                                                        QStringLiteral("Cancelar"), 0, FTotal, MainWindow());
            FDialog->setWindowTitle(QStringLiteral("Exportar lista"));
            FDialog->setWindowModality(Qt::WindowModal);
            FDialog->setMinimumDuration(0);
        }
        if (!FDialog)
            return true;
        // For a modal dialog setValue also processes pending events, which is how a click on
        // Cancelar gets noticed while the export loop holds the thread.
        FDialog->setValue(feitas);
        return !FDialog->wasCanceled();
    }

private:
    int FTotal;
    QElapsedTimer FClock;
    std::unique_ptr<QProgressDialog> FDialog;
};

constexpr int kPasso = 2000; // rows between two looks at the progress

// A column's width in a spreadsheet's units (characters of its standard font)
// for a text: its longest line, a little wider in bold, with a margin.
double LarguraPlanilha(const String& text, bool bold)
{
    qsizetype longest = 0;
    for (const auto& line : QStringView(text).split(u'\n'))
        longest = std::max(longest, line.size());
    // A bold title of 10 characters gives 10 * 1.15 + 2 = 13.5; the cap of 100 limits what one
    // long text can do to its column.
    return std::min(static_cast<double>(longest) * (bold ? 1.15 : 1.0) + 2.0, 100.0);
}

} // namespace

bool ExportaListaCsv(TDBGrid* Grade, const String& Arquivo)
{
    // QSaveFile writes to a temporary file and puts it in place at commit, so the throws and the
    // stop below leave an earlier Arquivo as it was.
    QSaveFile file(Arquivo);
    if (!file.open(QIODevice::WriteOnly))
        throw FalhaGravacao(Arquivo, file.errorString());

    const int columns = Grade->GetVisibleColumnCount();
    const int rows = Grade->GetRowCount();
    QByteArray chunk("\xEF\xBB\xBF");
    for (int c = 0; c < columns; ++c) {
        if (c > 0)
            chunk += ';';
        AppendValue(chunk, Grade->GetVisibleColumnTitle(c));
    }
    chunk += "\r\n";

    TProgresso progresso(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (c > 0)
                chunk += ';';
            AppendValue(chunk, Grade->GetCellText(r, c));
        }
        chunk += "\r\n";
        // With 4500 rows, chunks go out after rows 2000 and 4000, and the last 500 leave with the
        // write after the loop. A list under 2000 rows gets no look at the progress.
        if ((r + 1) % kPasso != 0)
            continue;
        if (file.write(chunk) != chunk.size())
            throw FalhaGravacao(Arquivo, file.errorString());
        chunk.clear();
        if (!progresso.Avanca(r + 1)) {
            file.cancelWriting();
            return false;
        }
    }
    // For an empty list chunk still holds the mark and the header; with exactly 2000 rows it is
    // empty and the write of 0 bytes passes.
    if (file.write(chunk) != chunk.size() || !file.commit())
        throw FalhaGravacao(Arquivo, file.errorString());
    return true;
}

bool ExportaListaXlsx(TDBGrid* Grade, const String& Arquivo)
{
    if (!QFileInfo(Arquivo).absoluteDir().exists())
        throw FalhaGravacao(Arquivo, QStringLiteral("a pasta não existe"));
    // Written beside the file under a name of its own, then put in its place: the
    // library writes by name, and a file already there stays whole until then.
    const String parcial = QStringLiteral("%1.%2.parcial")
                               .arg(Arquivo)
                               .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    lxw_workbook* book = workbook_new(QFile::encodeName(parcial).constData());
    if (!book)
        throw FalhaGravacao(Arquivo, QStringLiteral("a planilha não pôde ser criada"));
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Lista");
    lxw_format* texto = workbook_add_format(book);
    format_set_num_format(texto, "@"); // cells typed into later stay text too
    lxw_format* titulo = workbook_add_format(book);
    format_set_num_format(titulo, "@");
    format_set_bold(titulo);

    const int columns = Grade->GetVisibleColumnCount();
    const int rows = Grade->GetRowCount();
    std::vector<double> larguras(static_cast<size_t>(columns), 0.0);
    lxw_error erro = LXW_NO_ERROR;
    // Records the width each value needs, then writes the cell. The first error is kept and stops
    // later writes. An empty value gets no cell of its own; the column format set below covers it.
    const auto escreve = [&](int row, int column, const String& value, lxw_format* format) {
        double& largura = larguras[static_cast<size_t>(column)];
        largura = std::max(largura, LarguraPlanilha(value, format == titulo));
        if (erro == LXW_NO_ERROR && !value.isEmpty())
            erro = worksheet_write_string(sheet, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                          value.toUtf8().constData(), format);
    };
    for (int c = 0; c < columns; ++c)
        escreve(0, c, Grade->GetVisibleColumnTitle(c), titulo);
    TProgresso progresso(rows);
    bool parado = false;
    for (int r = 0; r < rows && !parado && erro == LXW_NO_ERROR; ++r) {
        for (int c = 0; c < columns; ++c)
            escreve(r + 1, c, Grade->GetCellText(r, c), texto);
        if ((r + 1) % kPasso == 0)
            parado = !progresso.Avanca(r + 1);
    }
    // Set after the rows, when each column's longest text is known. The minimum of 4 serves
    // columns whose texts are all empty, which would measure 0 + 2 = 2.
    for (int c = 0; c < columns; ++c)
        worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                             std::max(larguras[static_cast<size_t>(c)], 4.0), texto);
    worksheet_freeze_panes(sheet, 1, 0);
    const lxw_error fechamento = workbook_close(book); // frees the workbook whatever happened
    // Closing is also what writes parcial to disk, so the removal has to follow it. A stop takes
    // precedence over an error, and a cell error over one from closing.
    if (parado || erro != LXW_NO_ERROR || fechamento != LXW_NO_ERROR) {
        QFile::remove(parcial);
        if (parado)
            return false;
        throw FalhaGravacao(Arquivo, QString::fromUtf8(lxw_strerror(erro != LXW_NO_ERROR ? erro : fechamento)));
    }
    if (std::rename(QFile::encodeName(parcial).constData(), QFile::encodeName(Arquivo).constData()) != 0) {
        // errno is read before the removal, which could overwrite it.
        const String detalhe = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(parcial);
        throw FalhaGravacao(Arquivo, detalhe);
    }
    return true;
}

void ExportaLista(TDBGrid* Grade, const String& Nome, TFormatoExportacao Formato)
{
    const String extensao = Formato == TFormatoExportacao::Planilha ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
    String arquivo = PerguntaArquivoExportacao(Nome + extensao);
    if (arquivo.isEmpty())
        return;
    // "lista" becomes "lista.csv"; a name with an extension of its own, such as "lista.txt", is
    // kept and does not change the format written.
    if (QFileInfo(arquivo).suffix().isEmpty())
        arquivo += extensao;
    // Taken after the question, so the busy cursor covers the writing alone. The earlier cursor is
    // put back on both ways out, and an exception goes on to the caller. A stop by the user ends
    // silently, since the writers' result is not looked at.
    const int cursor = Screen->GetCursor();
    Screen->SetCursor(crHourGlass);
    try {
        if (Formato == TFormatoExportacao::Planilha)
            ExportaListaXlsx(Grade, arquivo);
        else
            ExportaListaCsv(Grade, arquivo);
    } catch (...) {
        Screen->SetCursor(cursor);
        throw;
    }
    Screen->SetCursor(cursor);
}

String PerguntaArquivoExportacao(const String& NomeSugerido)
{
    if (gEscolha)
        return gEscolha(NomeSugerido);
    const TUserWait wait;
    // Qt's own dialog, in the application's language whatever the desktop offers.
    const String tipo = NomeSugerido.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)
                            ? QStringLiteral("Planilhas (*.xlsx)")
                            : QStringLiteral("Arquivos CSV (*.csv)");
    return QFileDialog::getSaveFileName(
        MainWindow(), QStringLiteral("Exportar lista"), QDir::home().filePath(NomeSugerido),
        tipo + QStringLiteral(";;Todos os arquivos (*)"), nullptr, QFileDialog::DontUseNativeDialog);
}

void DefineEscolhaArquivoExportacao(std::function<String(const String&)> Escolha)
{
    gEscolha = std::move(Escolha);
}
