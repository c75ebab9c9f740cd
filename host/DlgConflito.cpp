/*
 * Asks the user how to settle a save that clashed with another user's change, and returns the
 * choice without saving or altering anything itself. PerguntaConflito builds a modal dialog around
 * the table made by Comparacao and waits in exec until a button or Esc closes it. Each button's
 * handler leaves its choice in a local variable, which is returned afterwards. An answer function
 * set through DefineRespostaConflito takes the place of the whole dialog.
 */
#include "host/DlgConflito.h"
#include "platform/Application.h"
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Shared by the whole process and kept until replaced; setting an empty function brings the dialog
// back.
std::function<TEscolhaConflito(const TConflito&)> gResposta;

QWidget* MainWindow()
{
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    // Null before there is a main form; the dialog then simply has no parent.
    return main ? main->Widget() : nullptr;
}

// Builds a read-only table with one row per field, in the order of Campos. The parent owns the
// table, and the table owns its items, so nothing here is deleted by hand.
QTableWidget* Comparacao(const TConflito& c, QWidget* parent)
{
    auto* table = new QTableWidget(static_cast<int>(c.Campos.size()), 3, parent);
    table->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Seu valor"),
                                      c.Excluido ? QStringLiteral("Gravado (excluído)") : QStringLiteral("Valor gravado")});
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6); // every field in view
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    for (int r = 0; r < table->rowCount(); ++r) {
        const TCampoConflito& f = c.Campos[static_cast<size_t>(r)];
        // Compared as text, exactly as displayed: "10" against "12" puts all three cells of the
        // row in bold, and so would "1" against "1,0". For a deleted record there is nothing to
        // compare with, so no row is marked.
        const bool differs = !c.Excluido && f.Meu != f.Gravado;
        const QString cells[] = {f.Rotulo, f.Meu, c.Excluido ? QString() : f.Gravado};
        for (int col = 0; col < 3; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            if (differs) { // the fields the two versions disagree on stand out
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            table->setItem(r, col, item);
        }
    }
    // Needs the cells filled in, since the widths come from their contents; the last column then
    // takes the room left over.
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

} // namespace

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
        QStringLiteral("O registro foi alterado ou excluído por outro usuário.\n") +
            (Conflito.Excluido ? QStringLiteral("Ele foi excluído depois que você começou a editá-lo. Seus valores "
                                                "continuam na tela; escolha como continuar.")
                               : QStringLiteral("Compare os valores que você digitou com os gravados agora e escolha "
                                                "como continuar.")),
        &dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addWidget(Comparacao(Conflito, &dialog));

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* mine = buttons->addButton(Conflito.Excluido ? QStringLiteral("&Incluir novamente")
                                                             : QStringLiteral("&Manter os meus"),
                                           QDialogButtonBox::AcceptRole);
    QPushButton* theirs = buttons->addButton(Conflito.Excluido ? QStringLiteral("&Descartar os meus")
                                                               : QStringLiteral("&Usar os gravados"),
                                             QDialogButtonBox::DestructiveRole);
    QPushButton* back = buttons->addButton(QStringLiteral("&Voltar à edição"), QDialogButtonBox::RejectRole);
    // Enter pressed straight away therefore returns to editing, and neither version is given up by
    // accident.
    back->setDefault(true); // the choice that decides nothing yet
    back->setFocus();
    layout->addWidget(buttons);

    // The starting value is also the answer for Esc and for closing the window, because only the
    // two handlers that accept the dialog change it.
    TEscolhaConflito escolha = TEscolhaConflito::Voltar;
    // The handlers capture locals by reference, which holds because exec does not return until the
    // dialog is closed. The result of exec is ignored: accept is called for two different choices
    // and could not tell them apart.
    QObject::connect(mine, &QPushButton::clicked, &dialog, [&] {
        escolha = TEscolhaConflito::ManterMeus;
        dialog.accept();
    });
    QObject::connect(theirs, &QPushButton::clicked, &dialog, [&] {
        escolha = TEscolhaConflito::UsarGravados;
        dialog.accept();
    });
    QObject::connect(back, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.resize(620, 380);
    dialog.exec();
    return escolha;
}

void DefineRespostaConflito(std::function<TEscolhaConflito(const TConflito&)> Resposta)
{
    gResposta = std::move(Resposta);
}
