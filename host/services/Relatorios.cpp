#include "host/services/Relatorios.h"
#include "host/data/DBGeral.h"
#include "host/data/FalhaBancoLocal.h"
#include "platform/core/Exceptions.h"
#include <QDateTime>
#include <QFile>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <vector>

// A listing in columns: a title block on every page, rows that wrap inside
// their columns and never split across pages, and "Página N de M" at the foot.
struct TListagemRelatorio {
    String Titulo;
    QDateTime Emissao;
    QStringList Colunas;
    std::vector<QStringList> Linhas;
};

namespace {

// A text that fits a column's width: wrapped at its blanks by the painter, and
// each word wider than the column cut short with an ellipsis.
String Encaixa(const String& text, const QFontMetricsF& m, qreal width)
{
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
    if (!p.begin(&device))
        throw Exception(QStringLiteral("Não foi possível gerar o relatório."));
    const QRectF page = p.viewport();
    const double dpi = device.logicalDpiY();
    const auto pt = [dpi](double points) { return points * dpi / 72.0; };

    QFont body(QStringLiteral("DejaVu Sans"), 8);
    QFont bold = body;
    bold.setBold(true);
    QFont titleFont = body;
    titleFont.setPointSize(14);
    titleFont.setBold(true);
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
        m.Minima += 2 * pad;
        m.Natural += 2 * pad;
    }
    const std::vector<qreal> widths = Larguras(medidas, page.width());
    std::vector<QRectF> cols;
    qreal x = 0;
    for (qreal w : widths) {
        cols.emplace_back(x, 0, w, 0);
        x += w;
    }

    // The texts as drawn: fitted to their columns, and each row's height.
    const auto fit = [&](const QStringList& cells, const QFontMetricsF& m, qreal& height) {
        QStringList fitted;
        height = m.height();
        for (size_t i = 0; i < cols.size(); ++i) {
            const qreal inner = cols[i].width() - 2 * pad;
            fitted << Encaixa(cells.value(static_cast<int>(i)), m, inner);
            height = std::max(height,
                              m.boundingRect(QRectF(0, 0, inner, 1e9), Qt::TextWordWrap, fitted.back()).height());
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
    const qreal top = titleHeight + lineHeight + pt(8) + headerHeight;
    const qreal bottom = page.height() - lineHeight - pt(6);

    // Paginate first: the foot names the number of pages.
    std::vector<std::vector<size_t>> pages(1);
    qreal y = top;
    for (size_t r = 0; r < rows.size(); ++r) {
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
            const QRectF r(cols[i].left() + pad, at + pad, cols[i].width() - 2 * pad, h - 2 * pad);
            p.drawText(r, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, cells.value(static_cast<int>(i)));
        }
    };

    for (size_t n = 0; n < pages.size(); ++n) {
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

TDocumentoRelatorio::TDocumentoRelatorio(std::shared_ptr<const TListagemRelatorio> Listagem)
    : FListagem(std::move(Listagem))
{
}

String TDocumentoRelatorio::GetTitulo() const
{
    return FListagem->Titulo;
}

int TDocumentoRelatorio::GetRowCount() const
{
    return static_cast<int>(FListagem->Linhas.size());
}

void TDocumentoRelatorio::Desenha(QPagedPaintDevice& Device) const
{
    DesenhaListagem(*FListagem, Device);
}

void PreparaPaginaRelatorio(QPagedPaintDevice& Device)
{
    Device.setPageSize(QPageSize(QPageSize::A4));
    Device.setPageOrientation(QPageLayout::Landscape);
    Device.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
}

namespace {

std::vector<TDefinicaoRelatorio>& Definicoes()
{
    static std::vector<TDefinicaoRelatorio> definicoes;
    return definicoes;
}

bool MesmoCodigo(const String& a, const String& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

} // namespace

void RegistraRelatorio(const TDefinicaoRelatorio& Definicao)
{
    for (TDefinicaoRelatorio& d : Definicoes())
        if (MesmoCodigo(d.CodRel, Definicao.CodRel) && d.Titulo == Definicao.Titulo) {
            d = Definicao;
            return;
        }
    Definicoes().push_back(Definicao);
}

const TDefinicaoRelatorio* DefinicaoRelatorio(const String& CodRel, int Index)
{
    int n = 0;
    for (const TDefinicaoRelatorio& d : Definicoes())
        if (MesmoCodigo(d.CodRel, CodRel) && n++ == Index)
            return &d;
    return nullptr;
}

QStringList NomesRelatorios(const String& CodRel)
{
    QStringList names;
    for (const TDefinicaoRelatorio& d : Definicoes())
        if (MesmoCodigo(d.CodRel, CodRel))
            names << d.Titulo;
    return names;
}

TDocumentoRelatorio LeListagem(const TDefinicaoRelatorio& Definicao, const String& ConnectionName)
{
    QSqlDatabase db = QSqlDatabase::database(ConnectionName, true);
    if (!db.isOpen())
        throw Exception(QStringLiteral("Não foi possível abrir o banco de dados local."));
    const QStringList tables = db.tables();
    const auto existe = [&tables](const String& name) {
        for (const String& t : tables)
            if (t.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    if (!Definicao.Tabelas.isEmpty() && !existe(Definicao.Tabelas.first()))
        throw Exception(Definicao.SemDados);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(Definicao.Sql(existe)))
        FalhaBancoLocal(Definicao.Leitura + QStringLiteral(" do banco de dados local"), q.lastError(),
                        db.databaseName());

    auto list = std::make_shared<TListagemRelatorio>();
    list->Titulo = Definicao.Titulo;
    list->Emissao = QDateTime::currentDateTime();
    list->Colunas = Definicao.Colunas;
    const int count = q.record().count();
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < count; ++i)
            values << q.value(i).toString();
        list->Linhas.push_back(Definicao.Linha(values));
    }
    return TDocumentoRelatorio(std::move(list));
}

TDocumentoRelatorio LeRelatorio(const String& CodRel, int Index)
{
    const TDefinicaoRelatorio* definicao = DefinicaoRelatorio(CodRel, Index);
    if (!definicao)
        throw Exception(QStringLiteral("Selecione um relatório."));
    // The listing as the server holds it now (the copy may not have caught up
    // with other users' changes).
    dtmDBGeral->adcGeral->BeforeRead();
    QVariantList tabelas;
    for (const String& t : definicao->Tabelas)
        tabelas << Variant(t);
    AtualizaLocalCache(Variant(tabelas));
    return LeListagem(*definicao, dtmDBGeral->adcGeral->GetConnectionName());
}

void GeraRelatorioPdf(const String& CodRel, int Index, const String& FileName)
{
    const TDocumentoRelatorio documento = LeRelatorio(CodRel, Index);
    {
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
