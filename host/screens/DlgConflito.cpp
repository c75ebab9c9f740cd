#include "host/screens/DlgConflito.h"
#include "host/services/CheckResultServ.h"
#include "platform/app/Application.h"
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

std::function<TEscolhaConflito(const TConflito&)> gResposta;

QWidget* MainWindow()
{
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    return main ? main->Widget() : nullptr;
}

bool Difere(const TConflito& c, const TCampoConflito& f)
{
    return !c.Excluido && f.Meu != f.Gravado;
}

// The fields side by side, the ones the two versions disagree on first and in
// bold; long values wrap inside their column.
QTableWidget* Comparacao(const TConflito& c, QWidget* parent)
{
    std::vector<TCampoConflito> campos = c.Campos;
    std::stable_partition(campos.begin(), campos.end(), [&c](const TCampoConflito& f) { return Difere(c, f); });
    auto* table = new QTableWidget(static_cast<int>(campos.size()), 3, parent);
    table->setObjectName(QStringLiteral("grdConflito"));
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Campo"), QStringLiteral("Seu valor"),
         c.Excluido ? QStringLiteral("Gravado (excluído)") : QStringLiteral("Valor gravado")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Read row by row from the keyboard: the table takes the focus at the first row.
    table->setAccessibleName(QStringLiteral("Comparação dos valores"));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setTabKeyNavigation(false);
    table->setWordWrap(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the values wrap instead
    for (int r = 0; r < table->rowCount(); ++r) {
        const TCampoConflito& f = campos[static_cast<size_t>(r)];
        const QString cells[] = {f.Rotulo, f.Meu, c.Excluido ? QString() : f.Gravado};
        for (int col = 0; col < 3; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (Difere(c, f)) {
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
                // Bold says nothing to a screen reader: the row says it in words.
                item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("diferente"));
                if (col == 0)
                    item->setData(Qt::AccessibleTextRole, f.Rotulo + QStringLiteral(", diferente"));
            }
            table->setItem(r, col, item);
        }
    }
    // The rows grow to their wrapped values whenever the widths change.
    QObject::connect(table->horizontalHeader(), &QHeaderView::sectionResized, table,
                     [table] { table->resizeRowsToContents(); });
    return table;
}

// The widest text of some columns on one line, in the bold font of the
// differing rows, with the cell's margins.
int LarguraTextos(const QTableWidget* table, int first, int last)
{
    QFont bold = table->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    int widest = 0;
    for (int col = first; col <= last; ++col) {
        widest = std::max(widest, metrics.horizontalAdvance(table->horizontalHeaderItem(col)->text()) + 16);
        for (int r = 0; r < table->rowCount(); ++r)
            widest = std::max(widest, metrics.horizontalAdvance(table->item(r, col)->text()));
    }
    return widest + 2 * table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 8;
}

// As large as its content, up to the display's room (the work area, beside panels
// and bars): every column in view, the long values wrapped. The columns get their
// widths here, so that the rows' wrapped heights are known before the first show.
void Dimensiona(QDialog& dialog, QLabel* text, QLabel* who, QTableWidget* table, QDialogButtonBox* buttons,
                QWidget* owner)
{
    QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize room(area.width() - 32, area.height() - 48); // the window manager's frame
    const QMargins margins = dialog.layout()->contentsMargins();
    const int scrollBar = table->verticalScrollBar()->sizeHint().width(); // room kept for it, should it show
    const int chrome = margins.left() + margins.right() + 2 * table->frameWidth() + scrollBar;
    const int labelWidth = LarguraTextos(table, 0, 0);
    const int mine = LarguraTextos(table, 1, 1), theirs = LarguraTextos(table, 2, 2);
    const int width = std::clamp(chrome + labelWidth + mine + theirs, std::min(520, room.width()), room.width());

    // The values share the room beside the field names by what they need: a short
    // one whole, the long one the rest, both halves when both are long.
    const int values = width - chrome - labelWidth;
    int first = values * mine / std::max(1, mine + theirs);
    if (mine + theirs > values)
        first = mine <= values / 2 ? mine : theirs <= values / 2 ? values - theirs : values / 2;
    QHeaderView* header = table->horizontalHeader();
    header->resizeSection(0, labelWidth);
    header->resizeSection(1, first);
    header->resizeSection(2, values - first);
    table->resizeRowsToContents();
    int rows = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        rows += table->rowHeight(r);
    int spacing = dialog.layout()->spacing();
    if (spacing < 0)
        spacing = dialog.style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, &dialog);
    const int content = width - margins.left() - margins.right();
    const int whoHeight = who ? who->heightForWidth(content) + spacing : 0;
    const int height = margins.top() + text->heightForWidth(content) + spacing + whoHeight +
                       header->sizeHint().height() + rows + 2 * table->frameWidth() + spacing +
                       buttons->sizeHint().height() + margins.bottom();
    dialog.resize(width, std::min(height, room.height()));
    // Resized by the user afterwards, the stored value takes the change and the
    // rows follow.
    header->setStretchLastSection(true);

    // Centred on the main window, moved in where that would leave the work area.
    // The frame is not known before the first show: the main window's stands in.
    QMargins frame;
    if (owner && owner->isVisible()) {
        const QRect outer = owner->frameGeometry(), inner = owner->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    const QSize framed = dialog.size().grownBy(frame);
    const QRect over = owner && owner->isVisible() ? owner->frameGeometry() : area;
    QPoint at = over.center() - QPoint(framed.width() / 2, framed.height() / 2);
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - framed.width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - framed.height())));
    dialog.winId(); // a native window, so that the position is taken as the client area's
    dialog.move(at + QPoint(frame.left(), frame.top()));
}

} // namespace

TConflito ConflitoDe(const Exception& Recusa)
{
    TConflito c;
    c.Aviso = Recusa.Message();
    if (const auto* conflito = dynamic_cast<const EConflitoGravacao*>(&Recusa)) {
        c.GravadoPor = conflito->Por();
        c.GravadoEm = conflito->Em();
    }
    return c;
}

String TextoGravadoPor(const String& Por, const QDateTime& Em, const QDateTime& Agora)
{
    if (!Em.isValid())
        return Por.isEmpty() ? String() : QStringLiteral("Gravado por %1").arg(Por);
    const QDateTime local = Em.toLocalTime();
    const String quando = local.date() == Agora.toLocalTime().date()
                              ? QStringLiteral("às ") + local.toString(QStringLiteral("HH:mm"))
                              : QStringLiteral("em ") + local.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    return Por.isEmpty() ? QStringLiteral("Gravado ") + quando : QStringLiteral("Gravado por %1 %2").arg(Por, quando);
}

TEscolhaConflito PerguntaConflito(const TConflito& Conflito)
{
    if (gResposta)
        return gResposta(Conflito);
    const TUserWait wait;
    QDialog dialog(MainWindow());
    dialog.setWindowTitle(Conflito.Excluido ? QStringLiteral("Registro excluído por outro usuário")
                                            : QStringLiteral("Registro alterado por outro usuário"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(
        Conflito.Aviso + QStringLiteral("\n") +
            (Conflito.Excluido ? QStringLiteral("Ele foi excluído depois que você começou a editá-lo. Seus valores "
                                                "continuam na tela; escolha como continuar.")
                               : QStringLiteral("Compare os valores que você digitou com os gravados agora e escolha "
                                                "como continuar.")),
        &dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    // Who saved the version beside the user's, and when, as the server tells.
    const String autoria = TextoGravadoPor(Conflito.GravadoPor, Conflito.GravadoEm);
    QLabel* quem = nullptr;
    if (!autoria.isEmpty()) {
        quem = new QLabel(autoria, &dialog);
        quem->setObjectName(QStringLiteral("lblGravadoPor"));
        QFont bold = quem->font();
        bold.setBold(true);
        quem->setFont(bold);
        layout->addWidget(quem);
    }
    QTableWidget* table = Comparacao(Conflito, &dialog);
    layout->addWidget(table);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* mine = buttons->addButton(Conflito.Excluido ? QStringLiteral("&Incluir novamente")
                                                             : QStringLiteral("&Manter os meus"),
                                           QDialogButtonBox::AcceptRole);
    QPushButton* theirs = buttons->addButton(Conflito.Excluido ? QStringLiteral("&Descartar os meus")
                                                               : QStringLiteral("&Usar os gravados"),
                                             QDialogButtonBox::DestructiveRole);
    QPushButton* back = buttons->addButton(QStringLiteral("&Voltar à edição"), QDialogButtonBox::RejectRole);
    back->setDefault(true); // the choice that decides nothing yet
    layout->addWidget(buttons);
    // The comparison first: Up and Down go through it, Enter answers the default,
    // Tab reaches the buttons.
    if (table->rowCount() > 0)
        table->selectRow(0);
    table->setFocus();

    TEscolhaConflito escolha = TEscolhaConflito::Voltar;
    QObject::connect(mine, &QPushButton::clicked, &dialog, [&] {
        escolha = TEscolhaConflito::ManterMeus;
        dialog.accept();
    });
    QObject::connect(theirs, &QPushButton::clicked, &dialog, [&] {
        escolha = TEscolhaConflito::UsarGravados;
        dialog.accept();
    });
    QObject::connect(back, &QPushButton::clicked, &dialog, &QDialog::reject);
    Dimensiona(dialog, text, quem, table, buttons, MainWindow());
    dialog.exec();
    return escolha;
}

void DefineRespostaConflito(std::function<TEscolhaConflito(const TConflito&)> Resposta)
{
    gResposta = std::move(Resposta);
}
