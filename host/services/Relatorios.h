#pragma once
// The reports the base report screen produces, by report code. A report is read
// once from the host's local database into a document, which draws itself the
// same way on every paged device: the PDF file, the preview on the screen, a
// printer.
#include "platform/core/Variant.h"
#include <functional>
#include <memory>

class QPagedPaintDevice;
struct TListagemRelatorio;

// Names of the reports offered for a report code (empty when none).
QStringList NomesRelatorios(const String& CodRel);

// A report as it was read: its title, columns, rows and the time it was issued.
// Copies share the content.
class TDocumentoRelatorio {
public:
    explicit TDocumentoRelatorio(std::shared_ptr<const TListagemRelatorio> Listagem);

    String GetTitulo() const;
    int GetRowCount() const;
    // Draws the document over the device's pages as they are set (size,
    // orientation, margins): the columns are fitted to the page's width. Raises
    // Exception when the device cannot be painted on.
    void Desenha(QPagedPaintDevice& Device) const;

private:
    std::shared_ptr<const TListagemRelatorio> FListagem;
};

// The page the reports are made for: A4, landscape, margins of 12 mm.
void PreparaPaginaRelatorio(QPagedPaintDevice& Device);

// Reads report Index of CodRel. Raises Exception with a text for the user when
// there is no such report or its data cannot be read.
TDocumentoRelatorio LeRelatorio(const String& CodRel, int Index);
// Reads and writes it as a PDF file, on the report's page.
void GeraRelatorioPdf(const String& CodRel, int Index, const String& FileName);

// A listing a module offers under its report code, read from the host's local
// copy: the host knows no module's tables, statements or columns.
struct TDefinicaoRelatorio {
    String CodRel;
    String Titulo;
    // The local tables it reads, brought up to date first; without the first one
    // there is nothing to list (SemDados says so).
    QStringList Tabelas;
    String SemDados;
    // What is read, for the message of a failure ("ler os motivos de devolução").
    String Leitura;
    // The statement, given which of the tables the copy holds.
    std::function<String(const std::function<bool(const String& Tabela)>& Existe)> Sql;
    QStringList Colunas;
    // A row of the statement's values as the report shows it, one text per column.
    std::function<QStringList(const QStringList& Valores)> Linha;
};

// Offers a listing under its report code (a module, as it is loaded); the same
// code and title registered again replaces it.
void RegistraRelatorio(const TDefinicaoRelatorio& Definicao);
// Report Index of CodRel, or null.
const TDefinicaoRelatorio* DefinicaoRelatorio(const String& CodRel, int Index);

// A listing over the local database open under the Qt SQL connection
// ConnectionName, as it is now.
TDocumentoRelatorio LeListagem(const TDefinicaoRelatorio& Definicao, const String& ConnectionName);
