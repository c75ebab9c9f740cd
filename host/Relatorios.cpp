/*
 * Draws the listing of return reasons from the local database onto a paged device or into a PDF
 * file. GeraRelatorioPdf prepares a writer and calls DesenhaRelatorio, which checks the index and
 * passes the local connection's name to DesenhaRelacaoMotivosDev. There each query row becomes a
 * row of cell texts in a TListagem, which measures the rows, splits them into pages and only then
 * draws.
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
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <vector>

namespace {

const char* const CodRelMotivoDev = "Qvr730";
const char* const TituloMotivoDev = "Relação de motivos de devolução";

// Other values, the empty one included, come back trimmed, so an unexpected flag is printed as
// stored. Case counts: "s" stays "s".
String SimNao(const String& flag)
{
    const String f = flag.trimmed();
    if (f == u"S")
        return QStringLiteral("Sim");
    if (f == u"N")
        return QStringLiteral("Não");
    return f;
}

// Only the length decides: "0830" becomes "08:30", while "830" is printed as it is.
String Hora(const String& stored)
{
    const String h = stored.trimmed();
    if (h.size() == 4)
        return h.left(2) + u':' + h.mid(2);
    return h;
}

// The code decides: without one the cell is empty even if there is a name, and a code whose name
// was not found stands alone.
String Lote(const String& code, const String& name)
{
    const String c = code.trimmed();
    const String n = name.trimmed();
    if (c.isEmpty())
        return String();
    return n.isEmpty() ? c : c + QStringLiteral(" - ") + n;
}

// A listing in columns: a title block on every page, rows that wrap inside
// their columns and never split across pages, and "Página N de M" at the foot.
class TListagem {
public:
    // The device is held by reference and must outlive the listing. Columns and rows have to be
    // added before Draw, which lays out what is there at that moment.
    TListagem(QPagedPaintDevice& device, String title) : FDevice(device), FTitle(std::move(title)) {}

    void AddColumn(const String& title, double weight) { FColumns.push_back({title, weight}); }
    void AddRow(QStringList cells) { FRows.push_back(std::move(cells)); }

    void Draw()
    {
        // Set before the painter begins, because the viewport read below must already have this
        // orientation and these margins.
        FDevice.setPageOrientation(QPageLayout::Landscape);
        FDevice.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        QPainter p;
        if (!p.begin(&FDevice))
            throw Exception(QStringLiteral("Não foi possível gerar o relatório."));
        const QRect page = p.viewport();
        const double dpi = FDevice.logicalDpiY();
        // Converts points (1/72 inch) to device units, cutting the fraction: at 300 dpi, pt(8) is
        // 8 * 300 / 72 = 33.3, so 33.
        const auto pt = [dpi](double points) { return static_cast<int>(points * dpi / 72.0); };

        QFont body(QStringLiteral("DejaVu Sans"), 8);
        QFont bold = body;
        bold.setBold(true);
        QFont titleFont = body;
        titleFont.setPointSize(14);
        titleFont.setBold(true);

        // Column edges over the page width.
        double total = 0;
        for (const auto& c : FColumns)
            total += c.Weight;
        std::vector<QRect> cols;
        int x = 0;
        for (size_t i = 0; i < FColumns.size(); ++i) {
            // Weights are shares of their sum, not percentages: with a sum of 99, a weight of 8
            // gets 8/99 of the width. The last column takes what remains, so the fractions cut
            // from the others leave no gap at the right edge.
            const int w = i + 1 == FColumns.size() ? page.width() - x
                                                   : static_cast<int>(page.width() * FColumns[i].Weight / total);
            cols.emplace_back(x, 0, w, 0);
            x += w;
        }
        const int pad = pt(2);
        // The tallest wrapped cell sets the height, with one text line as the minimum, plus
        // padding above and below. The width measured here must stay equal to the one DrawRow
        // draws in, or the text could wrap into more lines than the row has room for.
        const auto rowHeight = [&](const QStringList& cells, const QFont& font) {
            const QFontMetrics m(font, &FDevice);
            int h = m.height();
            for (size_t i = 0; i < cols.size(); ++i) {
                const QRect r = m.boundingRect(QRect(0, 0, cols[i].width() - 2 * pad, 100000),
                                               Qt::TextWordWrap, cells.value(static_cast<int>(i)));
                h = std::max(h, r.height());
            }
            return h + 2 * pad;
        };

        QStringList header;
        for (const auto& c : FColumns)
            header << c.Title;
        const int headerHeight = rowHeight(header, bold);
        const int titleHeight = QFontMetrics(titleFont, &FDevice).height();
        const int lineHeight = QFontMetrics(body, &FDevice).height();
        // Where the first row starts on a page. The drawing loop adds up the same parts again, so
        // a change to the spacing has to be made in both places.
        const int top = titleHeight + lineHeight + pt(8) + headerHeight;
        const int bottom = page.height() - lineHeight - pt(6);

        // Paginate first: the foot names the number of pages.
        std::vector<std::vector<int>> pages(1);
        int y = top;
        for (size_t r = 0; r < FRows.size(); ++r) {
            const int h = rowHeight(FRows[r], body);
            // With bottom at 2000, a row of 80 at y 1950 would end at 2030 and so opens the next
            // page. A page still empty takes the row whatever its height; otherwise a row taller
            // than the page area would leave a blank page before it.
            if (y + h > bottom && !pages.back().empty()) {
                pages.emplace_back();
                y = top;
            }
            pages.back().push_back(static_cast<int>(r));
            // Kept by row index, so drawing uses the very heights the page breaks were computed
            // from.
            FHeights.push_back(h);
            y += h;
        }
        const String issued = QStringLiteral("Emitido em %1")
                                  .arg(QLocale(QLocale::Portuguese, QLocale::Brazil)
                                           .toString(QDateTime::currentDateTime(), QStringLiteral("dd/MM/yyyy 'às' HH:mm")));
        const String totalText = QStringLiteral("Total de registros: %1").arg(FRows.size());

        for (size_t n = 0; n < pages.size(); ++n) {
            // The painter already begins on a first page, so only the later ones are requested.
            if (n > 0)
                FDevice.newPage();
            p.setFont(titleFont);
            p.drawText(QRect(0, 0, page.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter, FTitle);
            p.setFont(body);
            p.drawText(QRect(0, titleHeight, page.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, issued);

            int yy = titleHeight + lineHeight + pt(8);
            p.setFont(bold);
            DrawRow(p, cols, header, yy, headerHeight, pad);
            p.drawLine(0, yy + headerHeight, page.width(), yy + headerHeight);
            yy += headerHeight;
            p.setFont(body);
            for (int r : pages[n]) {
                DrawRow(p, cols, FRows[static_cast<size_t>(r)], yy, FHeights[static_cast<size_t>(r)], pad);
                yy += FHeights[static_cast<size_t>(r)];
            }
            if (n + 1 == pages.size()) {
                p.setFont(bold);
                p.drawText(QRect(0, yy + pt(4), page.width(), lineHeight), Qt::AlignLeft, totalText);
                p.setFont(body);
            }
            p.drawLine(0, page.height() - lineHeight - pt(2), page.width(), page.height() - lineHeight - pt(2));
            p.drawText(QRect(0, page.height() - lineHeight, page.width(), lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                       QStringLiteral("Página %1 de %2").arg(n + 1).arg(pages.size()));
        }
        p.end();
    }

private:
    struct TCol {
        String Title;
        double Weight;
    };

    static void DrawRow(QPainter& p, const std::vector<QRect>& cols, const QStringList& cells, int y, int h, int pad)
    {
        for (size_t i = 0; i < cols.size(); ++i) {
            // Takes only the horizontal edges from the column; the row gives y and height. A row
            // with fewer cells than columns draws empty texts for the rest.
            const QRect r(cols[i].left() + pad, y + pad, cols[i].width() - 2 * pad, h - 2 * pad);
            p.drawText(r, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, cells.value(static_cast<int>(i)));
        }
    }

    QPagedPaintDevice& FDevice;
    String FTitle;
    std::vector<TCol> FColumns;
    std::vector<QStringList> FRows;
    std::vector<int> FHeights;
};

} // namespace

// The code is matched trimmed and in any case. An unknown one gives an empty list, which makes
// DesenhaRelatorio refuse every index.
QStringList NomesRelatorios(const String& CodRel)
{
    if (CodRel.trimmed().compare(QString::fromUtf8(CodRelMotivoDev), Qt::CaseInsensitive) == 0)
        return {QString::fromUtf8(TituloMotivoDev)};
    return {};
}

void DesenhaRelacaoMotivosDev(const String& ConnectionName, QPagedPaintDevice& Device)
{
    // Passing true opens the connection if it is closed; a failure to open does not raise, hence
    // the check that follows.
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
    // Both queries give the same eleven columns in the same order, so the loop below reads either
    // one. Without the lots table, NULL fills positions 6 and 9 and Lote prints the bare code. The
    // left joins keep reasons whose lot is empty or unknown.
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
    q.setForwardOnly(true);
    if (!q.exec(sql))
        FalhaBancoLocal(QStringLiteral("ler os motivos de devolução do banco de dados local"), q.lastError(),
                        db.databaseName());

    TListagem list(Device, QString::fromUtf8(TituloMotivoDev));
    list.AddColumn(QStringLiteral("Código"), 8);
    list.AddColumn(QStringLiteral("Descrição"), 28);
    list.AddColumn(QStringLiteral("Exige senha"), 5.5);
    list.AddColumn(QStringLiteral("Gera ocorrência"), 7);
    list.AddColumn(QStringLiteral("Gera pedido OL"), 6.5);
    list.AddColumn(QStringLiteral("Lote 1"), 17);
    list.AddColumn(QStringLiteral("Horário 1"), 5);
    list.AddColumn(QStringLiteral("Lote 2"), 17);
    list.AddColumn(QStringLiteral("Horário 2"), 5);
    while (q.next()) {
        const auto s = [&q](int i) { return q.value(i).toString(); };
        // Positions follow the select list: 5 to 7 are the first lot's code, name and time, 8 to
        // 10 the second's. The eleven values become nine cells, since Lote joins code and name.
        list.AddRow({s(0).trimmed(), s(1).trimmed(), SimNao(s(2)), SimNao(s(3)), SimNao(s(4)), Lote(s(5), s(6)),
                     Hora(s(7)), Lote(s(8), s(9)), Hora(s(10))});
    }
    list.Draw();
}

void DesenhaRelatorio(const String& CodRel, int Index, QPagedPaintDevice& Device)
{
    const QStringList names = NomesRelatorios(CodRel);
    if (Index < 0 || Index >= names.size())
        throw Exception(QStringLiteral("Selecione um relatório."));
    // Qvr730 has a single report: the listing of return reasons.
    dtmDBGeral->adcGeral->BeforeRead();
    DesenhaRelacaoMotivosDev(dtmDBGeral->adcGeral->GetConnectionName(), Device);
}

void GeraRelatorioPdf(const String& CodRel, int Index, const String& FileName)
{
    {
        // The inner block destroys the writer before the file is looked for, so its output is
        // finished by then.
        QPdfWriter writer(FileName);
        // Has to precede the drawing, which derives its measures from the device's resolution.
        writer.setResolution(300);
        // An index out of range gives an empty title here; the exception for it comes from
        // DesenhaRelatorio.
        writer.setTitle(NomesRelatorios(CodRel).value(Index));
        writer.setCreator(QStringLiteral("qvr-host"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        DesenhaRelatorio(CodRel, Index, writer);
    }
    if (!QFile::exists(FileName))
        throw Exception(QStringLiteral("Não foi possível gravar o relatório em %1.").arg(FileName));
}
