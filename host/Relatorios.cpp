/*
 * Builds the return-reason listing from the local database and draws it on any paged device, such
 * as a PDF file. LeRelatorio refreshes the local copy and has LeRelacaoMotivosDev turn the rows
 * into ready display texts, held by a TDocumentoRelatorio. Drawing works from those texts alone:
 * DesenhaListagem measures the columns, fits the texts, splits the rows into pages and then
 * paints. The device's page must be set with PreparaPaginaRelatorio before Desenha, because the
 * layout is computed from the page size found when painting begins.
 */
#include "host/Relatorios.h"
#include "host/DBGeral.h"
#include "host/FalhaBancoLocal.h"
#include "platform/Exceptions.h"
#include <QDateTime>
#include <QFile>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QFontMetricsF>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <vector>

namespace {

const char* const CodRelMotivoDev = "Qvr730";
const char* const TituloMotivoDev = "Relação de motivos de devolução";

// Any value other than S or N, the empty one included, is shown as stored, just trimmed.
String SimNao(const String& flag)
{
    const String f = flag.trimmed();
    if (f == u"S")
        return QStringLiteral("Sim");
    if (f == u"N")
        return QStringLiteral("Não");
    return f;
}

// Four characters are taken as hours and minutes: "0830" becomes "08:30". Any other length, such
// as "08:30" or an empty text, passes unchanged.
String Hora(const String& stored)
{
    const String h = stored.trimmed();
    if (h.size() == 4)
        return h.left(2) + u':' + h.mid(2);
    return h;
}

// Joins code and name as "12 - Name". With no name the code stands alone; with no code the result
// is empty, even if a name is given.
String Lote(const String& code, const String& name)
{
    const String c = code.trimmed();
    const String n = name.trimmed();
    if (c.isEmpty())
        return String();
    return n.isEmpty() ? c : c + QStringLiteral(" - ") + n;
}

} // namespace

// A listing in columns: a title block on every page, rows that wrap inside
// their columns and never split across pages, and "Página N de M" at the foot.
struct TListagemRelatorio {
    String Titulo;
    QDateTime Emissao;
    QStringList Colunas;
    // Cells follow the order of Colunas. Drawing reads them with value(), so a row that is too
    // short shows blanks at its end.
    std::vector<QStringList> Linhas;
};

namespace {

// A text that fits a column's width: wrapped at its blanks by the painter, and
// each word wider than the column cut short with an ellipsis.
String Encaixa(const String& text, const QFontMetricsF& m, qreal width)
{
    // Splitting and joining again also reduces runs of blanks to one.
    QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    for (String& w : words)
        if (m.horizontalAdvance(w) > width)
            w = m.elidedText(w, Qt::ElideRight, width);
    return words.join(u' ');
}

// How wide a column's texts want to be: the widest word (narrower, a word would
// be cut) and the widest text on one line.
struct TMedida {
    qreal Minima = 0;
    qreal Natural = 0;

    void Mede(const String& text, const QFontMetricsF& m, bool wraps)
    {
        for (const String& w : text.split(u' ', Qt::SkipEmptyParts))
            Minima = std::max(Minima, m.horizontalAdvance(w));
        // With wraps, a text asks for no more than its widest word, so a long title does not widen
        // a column of short values.
        Natural = std::max(Natural, wraps ? Minima : m.horizontalAdvance(text));
    }
};

// Column widths over the page's width: every text on one line when the page has
// the room; otherwise the room left over the widest words shared out by what
// each text has beyond its widest word; and when even the widest words do not
// fit, the widest of them are cut to a common width that fills the page, so
// that short texts (the codes, the hours) stay whole.
std::vector<qreal> Larguras(const std::vector<TMedida>& medidas, qreal pagina)
{
    qreal minima = 0, natural = 0;
    for (const TMedida& m : medidas) {
        minima += m.Minima;
        natural += m.Natural;
    }
    qreal teto = 0; // the common width of the cut columns
    // Widths 40, 150 and 200 on a page of 240: 40 for all three would need 120, so 40 stays whole
    // and 200 remains; 150 for the other two would need 300, so both are cut to 200 / 2 = 100. The
    // result, 40 + 100 + 100, fills the page.
    if (minima > pagina) {
        std::vector<qreal> ordem;
        for (const TMedida& m : medidas)
            ordem.push_back(m.Minima);
        std::sort(ordem.begin(), ordem.end());
        qreal resto = pagina;
        for (size_t i = 0; i < ordem.size(); ++i) {
            const qreal restantes = static_cast<qreal>(ordem.size() - i);
            if (ordem[i] * restantes >= resto) {
                teto = resto / restantes;
                break;
            }
            resto -= ordem[i];
        }
    }
    std::vector<qreal> larguras;
    for (const TMedida& m : medidas) {
        // With room to spare, the widths are stretched in proportion: 100 and 300 on a page of 800
        // become 200 and 600. In the middle case, minima 50 and 50 with naturals 50 and 250 on a
        // page of 200 leave 100 to share; the first column wants nothing more, so the result is 50
        // and 150. That division cannot be by zero, as natural exceeds the page there and minima
        // does not.
        if (natural <= pagina)
            larguras.push_back(m.Natural * pagina / natural);
        else if (minima <= pagina)
            larguras.push_back(m.Minima + (m.Natural - m.Minima) * (pagina - minima) / (natural - minima));
        else
            larguras.push_back(std::min(m.Minima, teto));
    }
    return larguras;
}

void DesenhaListagem(const TListagemRelatorio& l, QPagedPaintDevice& device)
{
    QPainter p;
    // Painting cannot begin when the device does not open, for example a PDF whose file cannot be
    // written.
    if (!p.begin(&device))
        throw Exception(QStringLiteral("Não foi possível gerar o relatório."));
    const QRectF page = p.viewport();
    const double dpi = device.logicalDpiY();
    // Turns points into device units, so spacing keeps its printed size at any resolution: at 300
    // dpi, 72 points give 300 units.
    const auto pt = [dpi](double points) { return points * dpi / 72.0; };

    QFont body(QStringLiteral("DejaVu Sans"), 8);
    QFont bold = body;
    bold.setBold(true);
    QFont titleFont = body;
    titleFont.setPointSize(14);
    titleFont.setBold(true);
    // Metrics are taken for the target device; measured for the screen, the texts would wrap and
    // cut at other places than they are drawn.
    const QFontMetricsF bodyMetrics(body, &device), boldMetrics(bold, &device);

    // Each column as wide as its texts ask, measured as they are drawn; a blank
    // of 2 mm or more between one column's texts and the next's.
    const qreal pad = pt(4);
    const qsizetype columns = l.Colunas.size();
    std::vector<TMedida> medidas(static_cast<size_t>(columns));
    for (qsizetype c = 0; c < columns; ++c) {
        TMedida& m = medidas[static_cast<size_t>(c)];
        m.Mede(l.Colunas[c], boldMetrics, true); // titles wrap rather than widen their column
        for (const QStringList& row : l.Linhas)
            m.Mede(row.value(c), bodyMetrics, false);
        // The padding of both sides is added here because fit and drawRow take it off again to get
        // the room for the text.
        m.Minima += 2 * pad;
        m.Natural += 2 * pad;
    }
    const std::vector<qreal> widths = Larguras(medidas, page.width());
    std::vector<QRectF> cols;
    qreal x = 0;
    for (qreal w : widths) {
        // These rectangles carry just the left edge and the width; row heights vary and are kept
        // apart in heights.
        cols.emplace_back(x, 0, w, 0);
        x += w;
    }

    // The texts as drawn: fitted to their columns, and each row's height.
    const auto fit = [&](const QStringList& cells, const QFontMetricsF& m, qreal& height) {
        QStringList fitted;
        // Starting from one line keeps a row of empty cells from collapsing.
        height = m.height();
        for (size_t i = 0; i < cols.size(); ++i) {
            const qreal inner = cols[i].width() - 2 * pad;
            fitted << Encaixa(cells.value(static_cast<int>(i)), m, inner);
            // The huge height leaves the wrapped text unbounded downwards, so the rectangle
            // returned tells how tall the cell really gets.
            height = std::max(height, m.boundingRect(QRectF(0, 0, inner, 1e9), Qt::TextWordWrap, fitted.back()).height());
        }
        height += 2 * pad;
        return fitted;
    };
    qreal headerHeight = 0;
    const QStringList header = fit(l.Colunas, boldMetrics, headerHeight);
    std::vector<QStringList> rows;
    std::vector<qreal> heights;
    for (const QStringList& row : l.Linhas) {
        qreal h = 0;
        rows.push_back(fit(row, bodyMetrics, h));
        heights.push_back(h);
    }

    const qreal titleHeight = QFontMetricsF(titleFont, &device).height();
    const qreal lineHeight = bodyMetrics.height();
    // Must stay the same sum as the drawing loop uses for its first row (title, issue line, 8
    // points, header), or the page breaks computed here would not match what is painted.
    const qreal top = titleHeight + lineHeight + pt(8) + headerHeight;
    const qreal bottom = page.height() - lineHeight - pt(6);

    // Paginate first: the foot names the number of pages.
    std::vector<std::vector<size_t>> pages(1);
    qreal y = top;
    for (size_t r = 0; r < rows.size(); ++r) {
        // With room for 500, rows of 200, 200 and 200 put two on the first page and the third on
        // the next. The test for an empty page lets a row taller than the page take its place
        // without leaving a blank page before it. A listing without rows keeps the single page
        // created above.
        if (y + heights[r] > bottom && !pages.back().empty()) {
            pages.emplace_back();
            y = top;
        }
        pages.back().push_back(r);
        y += heights[r];
    }
    const String issued = QStringLiteral("Emitido em %1")
                              .arg(QLocale(QLocale::Portuguese, QLocale::Brazil)
                                       .toString(l.Emissao, QStringLiteral("dd/MM/yyyy 'às' HH:mm")));
    const String totalText = QStringLiteral("Total de registros: %1").arg(l.Linhas.size());
    const auto drawRow = [&](const QStringList& cells, qreal at, qreal h) {
        for (size_t i = 0; i < cols.size(); ++i) {
            // Same inner width and word wrap as in fit; a change in one without the other would
            // break lines differently from the height reserved.
            const QRectF r(cols[i].left() + pad, at + pad, cols[i].width() - 2 * pad, h - 2 * pad);
            p.drawText(r, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, cells.value(static_cast<int>(i)));
        }
    };

    for (size_t n = 0; n < pages.size(); ++n) {
        // Beginning the painter already opened the first page.
        if (n > 0)
            device.newPage();
        p.setFont(titleFont);
        p.drawText(QRectF(0, 0, page.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter, l.Titulo);
        p.setFont(body);
        p.drawText(QRectF(0, titleHeight, page.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, issued);

        qreal yy = titleHeight + lineHeight + pt(8);
        p.setFont(bold);
        drawRow(header, yy, headerHeight);
        p.drawLine(QPointF(0, yy + headerHeight), QPointF(page.width(), yy + headerHeight));
        yy += headerHeight;
        p.setFont(body);
        for (size_t r : pages[n]) {
            drawRow(rows[r], yy, heights[r]);
            yy += heights[r];
        }
        if (n + 1 == pages.size()) {
            p.setFont(bold);
            p.drawText(QRectF(0, yy + pt(4), page.width(), lineHeight), Qt::AlignLeft, totalText);
            p.setFont(body);
        }
        const qreal foot = page.height() - lineHeight;
        p.drawLine(QPointF(0, foot - pt(2)), QPointF(page.width(), foot - pt(2)));
        p.drawText(QRectF(0, foot, page.width(), lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("Página %1 de %2").arg(n + 1).arg(pages.size()));
    }
    p.end();
}

} // namespace

// Copies of the document share one constant listing, so drawing it again, on another device too,
// needs no new reading. The pointer must not be null: the methods below use it unchecked.
TDocumentoRelatorio::TDocumentoRelatorio(std::shared_ptr<const TListagemRelatorio> Listagem)
    : FListagem(std::move(Listagem))
{
}

String TDocumentoRelatorio::GetTitulo() const { return FListagem->Titulo; }

int TDocumentoRelatorio::GetRowCount() const { return static_cast<int>(FListagem->Linhas.size()); }

void TDocumentoRelatorio::Desenha(QPagedPaintDevice& Device) const
{
    DesenhaListagem(*FListagem, Device);
}

// Call it before painting starts. A4 landscape is 297 by 210 mm, so margins of 12 mm leave 273 by
// 186 mm for the listing.
void PreparaPaginaRelatorio(QPagedPaintDevice& Device)
{
    Device.setPageSize(QPageSize(QPageSize::A4));
    Device.setPageOrientation(QPageLayout::Landscape);
    Device.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
}

// The code is matched trimmed and in any letter case. An unknown code gives an empty list, which
// makes LeRelatorio refuse every index.
QStringList NomesRelatorios(const String& CodRel)
{
    if (CodRel.trimmed().compare(QString::fromUtf8(CodRelMotivoDev), Qt::CaseInsensitive) == 0)
        return {QString::fromUtf8(TituloMotivoDev)};
    return {};
}

// Reads the local copy as it stands; refreshing it first is up to the caller, as LeRelatorio does.
TDocumentoRelatorio LeRelacaoMotivosDev(const String& ConnectionName)
{
    // The true opens the connection if it is closed, so the test below catches a failed opening.
    QSqlDatabase db = QSqlDatabase::database(ConnectionName, true);
    if (!db.isOpen())
        throw Exception(QStringLiteral("Não foi possível abrir o banco de dados local."));
    const QStringList tables = db.tables();
    const auto has = [&tables](const char* name) {
        for (const String& t : tables)
            if (t.compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    if (!has("MOTIVODEV"))
        throw Exception(QStringLiteral("Os motivos de devolução ainda não estão no banco de dados local. "
                                       "Conecte-se ao servidor de aplicação e tente novamente."));
    // Both queries return the same eleven columns in the same order, with NULL where the lot names
    // would be, so one reading loop serves both. The lot table is joined twice because a reason
    // carries two lot codes, and by LEFT JOIN so that a reason without a lot is still listed.
    const String sql = has("LOTENVITOL")
        ? QStringLiteral("SELECT m.CDMOTIVODEV, m.NMMOTIVODEV, m.IDSENHAAUTDEV, m.IDGERAOCORATE, m.IDGERAPEDOL, "
                         "m.CDLOTEENVPEDPRI, l1.NMLOTENVITOL, m.DSHORALIMPRI, "
                         "m.CDLOTEENVPEDSEG, l2.NMLOTENVITOL, m.DSHORALIMSEG "
                         "FROM MOTIVODEV m "
                         "LEFT JOIN LOTENVITOL l1 ON l1.CDLOTENVITOL = m.CDLOTEENVPEDPRI "
                         "LEFT JOIN LOTENVITOL l2 ON l2.CDLOTENVITOL = m.CDLOTEENVPEDSEG "
                         "ORDER BY m.CDMOTIVODEV")
        : QStringLiteral("SELECT CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE, IDGERAPEDOL, "
                         "CDLOTEENVPEDPRI, NULL, DSHORALIMPRI, CDLOTEENVPEDSEG, NULL, DSHORALIMSEG "
                         "FROM MOTIVODEV ORDER BY CDMOTIVODEV");
    QSqlQuery q(db);
    // The rows are read once from first to last, so Qt need not keep those already passed.
    q.setForwardOnly(true);
    if (!q.exec(sql))
        FalhaBancoLocal(QStringLiteral("ler os motivos de devolução do banco de dados local"), q.lastError(),
                        db.databaseName());

    auto list = std::make_shared<TListagemRelatorio>();
    list->Titulo = QString::fromUtf8(TituloMotivoDev);
    // Taken once, so all pages and every later drawing of this document show the same issue time.
    list->Emissao = QDateTime::currentDateTime();
    list->Colunas = {QStringLiteral("Código"),        QStringLiteral("Descrição"),      QStringLiteral("Exige senha"),
                     QStringLiteral("Gera ocorrência"), QStringLiteral("Gera pedido OL"), QStringLiteral("Lote 1"),
                     QStringLiteral("Horário 1"),     QStringLiteral("Lote 2"),         QStringLiteral("Horário 2")};
    while (q.next()) {
        const auto s = [&q](int i) { return q.value(i).toString(); };
        // Eleven columns become nine cells: 5 with 6 and 8 with 9 are each merged into one lot
        // text. The order must follow Colunas above, as cells and titles are matched by position
        // alone.
        list->Linhas.push_back({s(0).trimmed(), s(1).trimmed(), SimNao(s(2)), SimNao(s(3)), SimNao(s(4)),
                                Lote(s(5), s(6)), Hora(s(7)), Lote(s(8), s(9)), Hora(s(10))});
    }
    return TDocumentoRelatorio(std::move(list));
}

TDocumentoRelatorio LeRelatorio(const String& CodRel, int Index)
{
    const QStringList names = NomesRelatorios(CodRel);
    if (Index < 0 || Index >= names.size())
        throw Exception(QStringLiteral("Selecione um relatório."));
    // Qvr730 has a single report: the listing of return reasons, as the server
    // holds them now (the copy may not have caught up with other users' changes).
    dtmDBGeral->adcGeral->BeforeRead();
    AtualizaLocalCache(VarArrayOf({Variant(QStringLiteral("MOTIVODEV")), Variant(QStringLiteral("LOTENVITOL"))}));
    return LeRelacaoMotivosDev(dtmDBGeral->adcGeral->GetConnectionName());
}

void GeraRelatorioPdf(const String& CodRel, int Index, const String& FileName)
{
    // Read before the writer exists, so a failed refresh or query does not touch the output file.
    const TDocumentoRelatorio documento = LeRelatorio(CodRel, Index);
    {
        // The inner block destroys the writer, and so finishes the file, before its existence is
        // tested below.
        QPdfWriter writer(FileName);
        writer.setResolution(300);
        writer.setTitle(documento.GetTitulo());
        writer.setCreator(QStringLiteral("qvr-host"));
        PreparaPaginaRelatorio(writer);
        documento.Desenha(writer);
    }
    if (!QFile::exists(FileName))
        throw Exception(QStringLiteral("Não foi possível gravar o relatório em %1.").arg(FileName));
}
