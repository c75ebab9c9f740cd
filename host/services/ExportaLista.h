#pragma once
// Exporting a list as it is shown: the grid's shown columns, its rows in its
// order, to a CSV file that a spreadsheet opens as it stands, or to a
// spreadsheet (.xlsx) whose cells keep the texts exactly.
#include "platform/dbctrls/DBGrid.h"
#include <functional>

enum class TFormatoExportacao {
    Csv,      // "Exportar lista..."
    Planilha, // "Exportar para planilha (.xlsx)"
};

// The command as a screen offers it: asks the file with the save dialog
// (suggesting Nome with the format's extension, added when the answer has
// none), then writes it under the busy cursor. Nothing happens when the user
// gives up; a file that cannot be written raises Exception.
void ExportaLista(TDBGrid* Grade, const String& Nome, TFormatoExportacao Formato);

// Writes the file: UTF-8 with a byte-order mark (spreadsheets read it as UTF-8
// only then), a header row of the column titles, ";" between values (the list
// separator where "," is the decimal mark), values holding ";", quotes or line
// breaks quoted, lines ended by CR LF. A list long enough to take more than a
// moment shows its progress, and can be stopped there (no file is left then).
// Returns false when stopped; a file that cannot be written raises Exception.
bool ExportaListaCsv(TDBGrid* Grade, const String& Arquivo);

// Writes a workbook of one sheet: the column titles in bold in a first row that
// stays in view (frozen) while scrolling, then the rows; every value a text cell,
// so that codes keep their leading zeros; each column as wide as its longest
// text. Progress, stopping and failures as for the CSV; a file already there is
// replaced only once the new one is complete.
bool ExportaListaXlsx(TDBGrid* Grade, const String& Arquivo);

// The file name asked with the save dialog (empty when the user gave up); the
// dialog offers the kind of file of the suggested name's extension.
String PerguntaArquivoExportacao(const String& NomeSugerido);
// Tests: answers the question instead of the dialog.
void DefineEscolhaArquivoExportacao(std::function<String(const String& NomeSugerido)> Escolha);
