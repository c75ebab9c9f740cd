#pragma once
// The reports the base report screen produces, by report code, and the
// return-reason listing drawn from the host's local database.
#include "platform/Variant.h"

class QPagedPaintDevice;

// Names of the reports offered for a report code (empty when none).
QStringList NomesRelatorios(const String& CodRel);

// Draws report Index of CodRel on a paged device (a PDF writer or a printer).
// Raises Exception with a text for the user when the data cannot be read.
void DesenhaRelatorio(const String& CodRel, int Index, QPagedPaintDevice& Device);
// The same, as a PDF file.
void GeraRelatorioPdf(const String& CodRel, int Index, const String& FileName);

// "Relação de motivos de devolução" over the reasons kept in the local database
// open under the Qt SQL connection ConnectionName (lot names from its lots table
// when it holds one).
void DesenhaRelacaoMotivosDev(const String& ConnectionName, QPagedPaintDevice& Device);
