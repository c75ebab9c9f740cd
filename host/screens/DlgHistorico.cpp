/*
 * Shows the changes made to one record in a modal dialog with two tables: the changes above, the
 * fields of the chosen one below. Moving through the upper table calls a handler that turns the
 * entry on that row into field rows with CamposDaEntrada and fills the lower table and its summary
 * line. The entries come ready from the caller and are not altered; the callbacks in Tela supply
 * the labels and the readable values. Row numbers of the upper table are used directly as indexes
 * into the entries, so the two must keep the same order.
 */
#include "host/screens/DlgHistorico.h"
#include "platform/app/Application.h"
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonValue>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QWidget* MainWindow()
{
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    return main ? main->Widget() : nullptr;
}

// Gives the raw text of a column, before the screen's own wording is applied. A null and an empty
// string both come out empty, so a change from one to the other does not count as a difference.
String Valor(const QJsonObject& Registro, const String& Campo)
{
    const QJsonValue v = Registro.value(Campo);
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble());
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return String(); // null or absent
}

// The login stands alone when there is no name or the name repeats it; otherwise both are shown,
// as in "Ana (ana1)".
String Usuario(const TEntradaHistorico& e)
{
    if (e.Nome.isEmpty() || e.Nome == e.Login)
        return e.Login;
    return QStringLiteral("%1 (%2)").arg(e.Nome, e.Login);
}

// An invalid time gives an empty text.
String Quando(const TEntradaHistorico& e)
{
    return e.Quando.isValid() ? e.Quando.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : String();
}

// Both tables start from these settings with no rows; the caller sets the row count before filling
// cells.
QTableWidget* Tabela(QWidget* parent, const char* nome, const QString& acessivel, const QStringList& titulos)
{
    auto* t = new QTableWidget(0, static_cast<int>(titulos.size()), parent);
    t->setObjectName(QLatin1String(nome));
    t->setAccessibleName(acessivel);
    t->setHorizontalHeaderLabels(titulos);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setTabKeyNavigation(false); // Tab goes on to the next part of the dialog
    t->setWordWrap(true);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Puts one cell in place, and the table takes ownership of the item. The row must already exist. A
// highlighted cell is marked by font, by background and in words, since colour and weight say
// nothing to a screen reader; falado, when given, is read in place of the visible text.
void Celula(QTableWidget* t, int linha, int coluna, const QString& texto, bool destaque, const QString& falado = {})
{
    auto* item = new QTableWidgetItem(texto);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (destaque) {
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        item->setBackground(QColor(0xFF, 0xF4, 0xC8));
        item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("alterado"));
    }
    if (!falado.isEmpty())
        item->setData(Qt::AccessibleTextRole, falado);
    t->setItem(linha, coluna, item);
}

} // namespace

// Merges the columns of both versions into one list of rows, with the changed ones first. Works
// without any dialog, from the two JSON objects and the callbacks alone.
std::vector<TCampoHistorico> CamposDaEntrada(const THistoricoTela& Tela, const TEntradaHistorico& Entrada)
{
    // The screen's columns come first, in its order, followed by recorded keys that it does not
    // list. With Campos holding Nome, Antes holding Nome and Obs, and Depois holding Nome and
    // Tipo, the order is Nome, Obs, Tipo.
    QStringList campos = Tela.Campos;
    for (const QJsonObject* registro : {&Entrada.Antes, &Entrada.Depois})
        for (auto it = registro->begin(); it != registro->end(); ++it)
            if (!campos.contains(it.key()))
                campos << it.key();
    // An entry with nothing before is an insertion, one with nothing after a deletion.
    const bool inclusao = Entrada.Antes.isEmpty(), exclusao = Entrada.Depois.isEmpty();
    std::vector<TCampoHistorico> linhas;
    for (const String& campo : campos) {
        if (!Entrada.Antes.contains(campo) && !Entrada.Depois.contains(campo))
            continue; // a column the server does not keep (a lot's name, read from the lots)
        const String antes = Valor(Entrada.Antes, campo), depois = Valor(Entrada.Depois, campo);
        // Both callbacks are optional: calling an empty std::function would throw, so the raw
        // value or the column name stands in.
        const auto texto = [&](const String& v) { return Tela.Texto ? Tela.Texto(campo, v) : v; };
        TCampoHistorico l;
        l.Rotulo = Tela.Rotulo ? Tela.Rotulo(campo) : campo;
        // The side that does not exist stays blank without asking Tela.Texto, which might have a
        // wording for an empty value.
        l.Antes = inclusao ? String() : texto(antes);
        l.Depois = exclusao ? String() : texto(depois);
        // The raw values are compared, not the displayed ones, and spaces at the ends are ignored:
        // "AB " against "AB" is no change. Insertions and deletions mark nothing, or every filled
        // field would stand out.
        l.Alterado = !inclusao && !exclusao && antes.trimmed() != depois.trimmed();
        linhas.push_back(std::move(l));
    }
    // Stable, so that each group keeps the order built above: A, B changed, C, D changed becomes
    // B, D, A, C.
    std::stable_partition(linhas.begin(), linhas.end(), [](const TCampoHistorico& l) { return l.Alterado; });
    return linhas;
}

// Entradas must arrive newest first, as the list's label says so and nothing is sorted here. The
// handlers capture local variables by reference, which holds because exec() returns before they go
// out of scope.
void MostraHistorico(const THistoricoTela& Tela, const std::vector<TEntradaHistorico>& Entradas)
{
    const TUserWait wait;
    QDialog dialog(MainWindow());
    dialog.setObjectName(QStringLiteral("dlgHistorico"));
    dialog.setWindowTitle(QStringLiteral("Histórico do registro"));
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(&dialog);
    auto* registro = new QLabel(Tela.Registro, &dialog);
    registro->setObjectName(QStringLiteral("lblRegistro"));
    registro->setWordWrap(true);
    QFont bold = registro->font();
    bold.setBold(true);
    registro->setFont(bold);
    layout->addWidget(registro);

    auto* lblLista = new QLabel(Entradas.empty() ? QStringLiteral("Nenhuma alteração registrada para este registro.")
                                                 : QStringLiteral("&Alterações (a mais recente primeiro):"),
                                &dialog);
    lblLista->setObjectName(QStringLiteral("lblLista"));
    layout->addWidget(lblLista);
    QTableWidget* lista = Tabela(
        &dialog, "tblHistorico", QStringLiteral("Alterações do registro"),
        {QStringLiteral("Quando"), QStringLiteral("Usuário"), QStringLiteral("Operação"), QStringLiteral("Endereço")});
    lista->setRowCount(static_cast<int>(Entradas.size()));
    // Row r shows Entradas[r]; mostraEntrada relies on this to find the entry, so sorting the
    // table would break the link.
    for (int r = 0; r < lista->rowCount(); ++r) {
        const TEntradaHistorico& e = Entradas[static_cast<size_t>(r)];
        const String quando = Quando(e), usuario = Usuario(e);
        // A screen reader hears the row as one sentence.
        Celula(lista, r, 0, quando, false, QStringLiteral("%1, %2 por %3").arg(quando, e.Operacao, usuario));
        Celula(lista, r, 1, usuario, false);
        Celula(lista, r, 2, e.Operacao, false);
        Celula(lista, r, 3, e.Endereco, false);
    }
    // Columns before rows, because the height of a wrapped text depends on its width.
    lista->resizeColumnsToContents();
    lista->resizeRowsToContents();
    lista->horizontalHeader()->setStretchLastSection(true);
    lblLista->setBuddy(lista);
    layout->addWidget(lista, 2);

    auto* resumo = new QLabel(&dialog);
    resumo->setObjectName(QStringLiteral("lblResumo"));
    resumo->setWordWrap(true);
    layout->addWidget(resumo);
    QTableWidget* campos = Tabela(&dialog, "tblCampos", QStringLiteral("Campos da alteração escolhida"),
                                  {QStringLiteral("Campo"), QStringLiteral("Antes"), QStringLiteral("Depois")});
    resumo->setBuddy(campos);
    // The field's name as wide as it needs, before and after sharing the rest: long
    // values wrap, and the rows follow the widths.
    campos->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    campos->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    campos->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    QObject::connect(campos->horizontalHeader(), &QHeaderView::sectionResized, campos,
                     [campos] { campos->resizeRowsToContents(); });
    layout->addWidget(campos, 3);

    // Fills the lower part for one row of the list. The old rows go first, so an index out of
    // range, such as the -1 of an empty list, leaves the table and the summary blank.
    const auto mostraEntrada = [&](int linha) {
        campos->setRowCount(0);
        if (linha < 0 || linha >= static_cast<int>(Entradas.size())) {
            resumo->clear();
            return;
        }
        const TEntradaHistorico& e = Entradas[static_cast<size_t>(linha)];
        const std::vector<TCampoHistorico> linhas = CamposDaEntrada(Tela, e);
        campos->setRowCount(static_cast<int>(linhas.size()));
        QStringList alterados;
        for (int r = 0; r < campos->rowCount(); ++r) {
            const TCampoHistorico& l = linhas[static_cast<size_t>(r)];
            if (l.Alterado)
                alterados << l.Rotulo;
            // The first cell speaks the whole change, with both values, so a screen reader need
            // not visit the other two columns.
            Celula(campos, r, 0, l.Rotulo, l.Alterado,
                   l.Alterado ? QStringLiteral("%1, alterado: de \"%2\" para \"%3\"").arg(l.Rotulo, l.Antes, l.Depois)
                              : String());
            Celula(campos, r, 1, l.Antes, l.Alterado);
            Celula(campos, r, 2, l.Depois, l.Alterado);
        }
        campos->resizeRowsToContents();
        // Reads, for example, "Alteração por Ana (ana1) em ...: 2 campos alterados (Nome,
        // Valor)."; without changed fields it ends after the time.
        String texto = QStringLiteral("%1 por %2 em %3").arg(e.Operacao, Usuario(e), Quando(e));
        if (!alterados.isEmpty())
            texto += QStringLiteral(": %1 %2 (%3).")
                         .arg(alterados.size())
                         .arg(alterados.size() == 1 ? QStringLiteral("campo alterado")
                                                    : QStringLiteral("campos alterados"),
                              alterados.join(QStringLiteral(", ")));
        else
            texto += u'.';
        // The prefix carries the Alt+C shortcut to the table of fields; the accessible name leaves
        // it out and keeps the sentence.
        resumo->setText(QStringLiteral("&Campos — ") + texto);
        resumo->setAccessibleName(texto);
    };
    // Connected before the first row is chosen below, so that the choice already goes through it.
    // Only the new row matters; the column and the previous cell are ignored.
    QObject::connect(lista, &QTableWidget::currentCellChanged, &dialog,
                     [&](int linha, int, int, int) { mostraEntrada(linha); });

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* fechar = buttons->addButton(QStringLiteral("&Fechar"), QDialogButtonBox::RejectRole);
    fechar->setObjectName(QStringLiteral("btnFechar"));
    fechar->setDefault(true);
    QObject::connect(fechar, &QPushButton::clicked, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QWidget::setTabOrder(lista, campos);
    QWidget::setTabOrder(campos, fechar);

    // Starting on the first entry lets the arrow keys work at once; with no entries the focus goes
    // to Fechar, the useful control left.
    if (lista->rowCount() > 0) {
        lista->setCurrentCell(0, 0);
        lista->selectRow(0);
        lista->setFocus();
    } else {
        fechar->setFocus();
    }
    // Covers the empty list too, where no selection signal comes and the current row is -1.
    mostraEntrada(lista->currentRow());
    QWidget* owner = MainWindow();
    // At most nine tenths of the main window: over one of 800 by 600 the dialog opens at 720 by
    // 540, over a large one at 860 by 560.
    const QSize room = owner ? owner->size() * 0.9 : QSize(900, 600);
    dialog.resize(std::min(860, room.width()), std::min(560, room.height()));
    dialog.exec();
}
