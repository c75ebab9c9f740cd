#include "host/screens/DlgConflito.h"
#include "TestHost.h"
#include "host/app/MainWindow.h"
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The record's fields as the maintenance screen names them, every value alike
// unless a case changes it.
TConflito Conflito(const std::vector<std::pair<const char*, std::pair<String, String>>>& differing,
                   bool excluido = false)
{
    TConflito c;
    c.Aviso = QStringLiteral("O registro foi alterado ou excluído por outro usuário.");
    c.Excluido = excluido;
    for (const char* label :
         {"Código", "Descrição", "Exige senha de autorização", "Gera Ocorrência de Atendimento",
          "Gera novo pedido - OL", "Lote de envio do pedido do OL (1º)", "Horário limite (1º)", "Nome do lote (1º)",
          "Lote de envio do pedido do OL (2º)", "Horário limite (2º)", "Nome do lote (2º)"}) {
        TCampoConflito f{QString::fromUtf8(label), QStringLiteral("S"), QStringLiteral("S")};
        for (const auto& [name, values] : differing)
            if (f.Rotulo == QString::fromUtf8(name)) {
                f.Meu = values.first;
                f.Gravado = values.second;
            }
        c.Campos.push_back(f);
    }
    return c;
}

struct TVisto {
    QRect Frame, Client, Area;
    QStringList Labels;
    int ColumnsRight = 0, ViewportWidth = 0, FirstRowHeight = 0, LineHeight = 0;
};

// Shows the real dialog and reads it while it is up; Esc-like rejection closes it.
TVisto Mostra(const TConflito& c)
{
    TVisto seen;
    QTimer::singleShot(0, [&seen] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("grdConflito"));
        ASSERT_NE(table, nullptr);
        seen.Frame = dialog->frameGeometry();
        seen.Client = dialog->geometry();
        seen.Area = dialog->screen()->availableGeometry();
        for (int r = 0; r < table->rowCount(); ++r)
            seen.Labels << table->item(r, 0)->text();
        QHeaderView* header = table->horizontalHeader();
        seen.ColumnsRight = header->sectionViewportPosition(2) + header->sectionSize(2);
        seen.ViewportWidth = table->viewport()->width();
        seen.FirstRowHeight = table->rowHeight(0);
        seen.LineHeight = table->fontMetrics().height();
        dialog->reject();
    });
    EXPECT_EQ(PerguntaConflito(c), TEscolhaConflito::Voltar);
    return seen;
}

class DlgConflito : public ::testing::Test {
protected:
    void SetUp() override
    {
        TesteHost::Limpa();
        TesteHost::Principal()->Show();
    }
};

// A long description: the dialog grows up to the display's work area and no
// further, both values wrap inside columns that are all in view, and the fields
// that differ come first.
TEST_F(DlgConflito, LongValuesWrapInsideTheDisplayWithTheDifferencesFirst)
{
    const String mine = QStringLiteral("Transferência devolvida pelo operador logístico por divergência entre a nota "
                                       "fiscal e a carga recebida no centro de distribuição regional de Bauru/SP.");
    const String theirs = QString(mine).replace(QStringLiteral("Bauru"), QStringLiteral("Marília"));
    const TVisto seen = Mostra(Conflito({{"Horário limite (1º)", {"08:30", "09:00"}}, {"Descrição", {mine, theirs}}}));
    // Where the frame goes is the window manager's (the desktop tier sees it).
    EXPECT_TRUE(seen.Area.contains(seen.Client));
    EXPECT_LE(seen.Frame.width(), seen.Area.width());
    EXPECT_GT(seen.Frame.width(), seen.Area.width() * 3 / 4) << "as wide as the display lets it";
    EXPECT_LE(seen.ColumnsRight, seen.ViewportWidth) << "\"Valor gravado\" in view";
    EXPECT_GE(seen.FirstRowHeight, 2 * seen.LineHeight) << "the description wrapped";
    ASSERT_EQ(seen.Labels.size(), 11);
    EXPECT_EQ(seen.Labels.mid(0, 3), QStringList({QStringLiteral("Descrição"), QStringLiteral("Horário limite (1º)"),
                                                  QStringLiteral("Código")}));
    EXPECT_EQ(seen.Labels.last(), QStringLiteral("Nome do lote (2º)"));
}

// Short values: the dialog is no wider than they need, every row in view.
TEST_F(DlgConflito, ShortValuesMakeADialogOfTheirOwnSize)
{
    const TVisto seen = Mostra(Conflito({{"Descrição", {"Avaria (meu)", "Avaria"}}}));
    EXPECT_TRUE(seen.Area.contains(seen.Client));
    EXPECT_LT(seen.Frame.width(), seen.Area.width() * 3 / 4);
    EXPECT_LE(seen.ColumnsRight, seen.ViewportWidth);
    EXPECT_LT(seen.FirstRowHeight, 2 * seen.LineHeight);
    EXPECT_EQ(seen.Labels.first(), QStringLiteral("Descrição"));

    // A deleted record: nothing is compared, the fields keep their order.
    const TVisto deleted = Mostra(Conflito({{"Descrição", {"Avaria", ""}}}, true));
    EXPECT_EQ(deleted.Labels.first(), QStringLiteral("Código"));
}

} // namespace

// Who saved the other version reads in local time, with the date when not today;
// nothing when the server told nothing.
TEST(DlgConflitoAutoria, SaysWhoSavedTheOtherVersionAndWhen)
{
    const QDateTime agora(QDate(2027, 1, 3), QTime(16, 0), Qt::LocalTime);
    const QDateTime hoje = QDateTime(QDate(2027, 1, 3), QTime(14, 32), Qt::LocalTime).toUTC();
    const QDateTime ontem = QDateTime(QDate(2027, 1, 2), QTime(9, 5), Qt::LocalTime).toUTC();
    const struct {
        QString Por;
        QDateTime Em;
        QString Texto;
    } cases[] = {
        {QStringLiteral("Maria Souza"), hoje, QStringLiteral("Gravado por Maria Souza às 14:32")},
        {QStringLiteral("Maria Souza"), ontem, QStringLiteral("Gravado por Maria Souza em 02/01/2027 09:05")},
        {QStringLiteral("maria"), QDateTime(), QStringLiteral("Gravado por maria")},
        {QString(), hoje, QStringLiteral("Gravado às 14:32")},
        {QString(), QDateTime(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextoGravadoPor(c.Por, c.Em, agora), c.Texto) << c.Texto.toStdString();
}
