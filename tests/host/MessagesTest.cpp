/*
 * Checks the lookup that turns a message key into its text, over a list of lines in the form
 * key|text. SetUp loads the same five lines for each test, which then reads texts by key, asks for
 * keys that give nothing, or swaps the whole list.
 */
#include "host/screens/Messages.h"
#include "TestHost.h"
#include <gtest/gtest.h>

namespace {

class Messages : public ::testing::Test {
protected:
    TComponent Owner{nullptr};
    // Members are initialised in the order they are declared, so Owner must stay above this line,
    // which passes on its address.
    TMessages* Msg = new TMessages(&Owner);

    void SetUp() override
    {
        Msg->SetMessages({QStringLiteral("Cod_Inf|Código deve ser informado."),
                          QStringLiteral("Cod_cad|Código já cadastrado."),
                          QStringLiteral("HOR_INV| não é um horário válido."), QStringLiteral("Barra|a|b"),
                          QStringLiteral("Vazio|")});
    }
};

TEST_F(Messages, GivesTheTextOfTheKeyAsStored)
{
    EXPECT_EQ(Msg->Msg(QStringLiteral("Cod_Inf")), QStringLiteral("Código deve ser informado."));
    EXPECT_EQ(Msg->Msg(QStringLiteral("Cod_cad")), QStringLiteral("Código já cadastrado."));
    // A leading blank belongs to the text.
    EXPECT_EQ(Msg->Msg(QStringLiteral("HOR_INV")), QStringLiteral(" não é um horário válido."));
    // Only the first bar separates key and text.
    EXPECT_EQ(Msg->Msg(QStringLiteral("Barra")), QStringLiteral("a|b"));
}

TEST_F(Messages, MissingKeyGivesEmptyText)
{
    EXPECT_EQ(Msg->Msg(QStringLiteral("SetMotivoDev")), QString());
    // This key has a line, but nothing follows its bar, so the result equals that of a missing
    // key.
    EXPECT_EQ(Msg->Msg(QStringLiteral("Vazio")), QString());
    // Neither a prefix of a key nor the key in another case selects its line.
    EXPECT_EQ(Msg->Msg(QStringLiteral("Cod")), QString());
    // With the bar the argument is the start of a stored line, so a bare search by prefix would
    // wrongly find it.
    EXPECT_EQ(Msg->Msg(QStringLiteral("Cod_Inf|")), QString());
    EXPECT_EQ(Msg->Msg(QStringLiteral("hor_inv")), QString());
}

TEST_F(Messages, LinesCanBeReplacedThroughTheList)
{
    Msg->GetMessages().SetText(QStringLiteral("A|um\r\nB|dois"));
    EXPECT_EQ(Msg->Msg(QStringLiteral("B")), QStringLiteral("dois"));
    // SetText drops the lines loaded by SetUp instead of adding to them.
    EXPECT_EQ(Msg->Msg(QStringLiteral("Cod_Inf")), QString());
}

} // namespace
