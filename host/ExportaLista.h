#pragma once
// Exporting a list as it is shown: the grid's shown columns, its rows in its
// order, to a CSV file that a spreadsheet opens as it stands.
#include "platform/DBGrid.h"
#include <functional>

// Writes the file: UTF-8 with a byte-order mark (spreadsheets read it as UTF-8
// only then), a header row of the column titles, ";" between values (the list
// separator where "," is the decimal mark), values holding ";", quotes or line
// breaks quoted, lines ended by CR LF. A list long enough to take more than a
// moment shows its progress, and can be stopped there (no file is left then).
// Returns false when stopped; a file that cannot be written raises Exception.
bool ExportaListaCsv(TDBGrid* Grade, const String& Arquivo);

// The file name asked with the save dialog (empty when the user gave up).
String PerguntaArquivoExportacao(const String& NomeSugerido);
// Tests: answers the question instead of the dialog.
void DefineEscolhaArquivoExportacao(std::function<String(const String& NomeSugerido)> Escolha);
