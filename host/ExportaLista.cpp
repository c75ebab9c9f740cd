/*
 * Writes the visible columns of a grid to a semicolon-separated UTF-8 file, and asks the user
 * where to put it. Rows gather in a memory buffer that is flushed to a QSaveFile every kStep rows,
 * and these flushes are also the points where progress is shown and cancelling is noticed.
 * QSaveFile replaces the target only on commit, so a failed or cancelled export leaves an earlier
 * file of that name as it was.
 */
#include "host/ExportaLista.h"
#include "platform/Application.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QProgressDialog>
#include <QSaveFile>
#include <QWidget>
#include <memory>

namespace {

std::function<String(const String&)> gEscolha;

// Quotes a value only when it holds a separator, a quote or a line break, doubling the quotes
// inside: a;b becomes "a;b" and 5" tubo becomes "5"" tubo".
void AppendValue(QByteArray& line, const String& value)
{
    const bool quote = value.contains(u';') || value.contains(u'"') || value.contains(u'\n') || value.contains(u'\r');
    if (!quote) {
        line += value.toUtf8();
        return;
    }
    String doubled = value;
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

} // namespace

bool ExportaListaCsv(TDBGrid* Grade, const String& Arquivo)
{
    QSaveFile file(Arquivo);
    // Logs the technical detail and returns the exception for the user without throwing it, so
    // every caller has to write throw.
    const auto falha = [&](const String& detalhe) {
        qWarning("Exportação para %s: %s", qUtf8Printable(Arquivo), qUtf8Printable(detalhe));
        return Exception(QStringLiteral("Não foi possível gravar o arquivo \"%1\". Verifique se a pasta existe e se "
                                        "você pode gravar nela.")
                             .arg(QDir::toNativeSeparators(Arquivo)));
    };
    if (!file.open(QIODevice::WriteOnly))
        throw falha(file.errorString());

    const int columns = Grade->GetVisibleColumnCount();
    const int rows = Grade->GetRowCount();
    // The UTF-8 byte order mark lets spreadsheet programs recognise the encoding. It has to stay
    // ahead of the titles, at the very start of the file.
    QByteArray chunk("\xEF\xBB\xBF");
    for (int c = 0; c < columns; ++c) {
        if (c > 0)
            chunk += ';';
        AppendValue(chunk, Grade->GetVisibleColumnTitle(c));
    }
    chunk += "\r\n";

    // Shown only once the export has taken longer than a moment.
    std::unique_ptr<QProgressDialog> progress;
    QElapsedTimer clock;
    clock.start();
    constexpr int kStep = 2000;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (c > 0)
                chunk += ';';
            AppendValue(chunk, Grade->GetCellText(r, c));
        }
        chunk += "\r\n";
        // With 4500 rows, the buffer is flushed after rows 2000 and 4000, and the last 500 go out
        // after the loop. A list shorter than kStep never reaches the progress code.
        if ((r + 1) % kStep != 0)
            continue;
        if (file.write(chunk) != chunk.size())
            throw falha(file.errorString());
        chunk.clear();
        if (!progress && clock.elapsed() > 400) {
            progress = std::make_unique<QProgressDialog>(QStringLiteral("Exportando a lista..."),
                                                         QStringLiteral("Cancelar"), 0, rows, MainWindow());
            progress->setWindowTitle(QStringLiteral("Exportar lista"));
            progress->setWindowModality(Qt::WindowModal);
            // The 400 ms wait above has already been served, so the dialog adds no delay of its
            // own.
            progress->setMinimumDuration(0);
        }
        if (progress) {
            // On a modal progress dialog setValue also processes pending events, which is how a
            // click on Cancelar gets through to the test below.
            progress->setValue(r + 1);
            if (progress->wasCanceled()) {
                file.cancelWriting();
                return false;
            }
        }
    }
    // The buffer may be empty here, as with exactly 2000 rows; writing nothing returns 0, which
    // matches its size. The target file appears only once commit succeeds.
    if (file.write(chunk) != chunk.size() || !file.commit())
        throw falha(file.errorString());
    return true;
}

// Returns an empty text when the user cancels, so the caller must test for it before exporting.
String PerguntaArquivoExportacao(const String& NomeSugerido)
{
    if (gEscolha)
        return gEscolha(NomeSugerido);
    const TUserWait wait;
    // Qt's own dialog, in the application's language whatever the desktop offers.
    return QFileDialog::getSaveFileName(MainWindow(), QStringLiteral("Exportar lista"),
                                        QDir::home().filePath(NomeSugerido),
                                        QStringLiteral("Arquivos CSV (*.csv);;Todos os arquivos (*)"), nullptr,
                                        QFileDialog::DontUseNativeDialog);
}

void DefineEscolhaArquivoExportacao(std::function<String(const String&)> Escolha)
{
    gEscolha = std::move(Escolha);
}
