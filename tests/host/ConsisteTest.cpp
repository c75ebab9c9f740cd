/*
 * Checks the helpers that fill a code with zeros, judge a time of day and trim or detect blank
 * text, and the one that reports an error and can abort the action. The first two run from tables
 * of cases, one test per entry, so a new rule is added as a new entry. The MensErro test reads
 * what was shown from TesteHost, where messages pile up until Limpa.
 */
#include "host/services/Consiste.h"
#include "TestHost.h"
#include <gtest/gtest.h>

namespace {

struct TAjustaCase {
    const char* Text;
    // The least length of the result, not a limit: longer texts are kept whole.
    int Width;
    const char* Expected;
};

class AjustaCase : public ::testing::TestWithParam<TAjustaCase> {};

TEST_P(AjustaCase, TrimsAndFillsZerosOnTheLeft)
{
    const auto& c = GetParam();
    EXPECT_EQ(Ajusta(QString::fromUtf8(c.Text), c.Width), QString::fromUtf8(c.Expected));
}

// Blanks go first, then zeros fill what is left: "  42 " becomes "42" and then 0000000042. The
// eleven digits of " 12345678901 " stay eleven at width 10, and a blank text turns into zeros
// only, "000" at width 3.
INSTANTIATE_TEST_SUITE_P(Consiste, AjustaCase,
                         ::testing::Values(TAjustaCase{"1", 10, "0000000001"}, TAjustaCase{"  42 ", 10, "0000000042"},
                                           TAjustaCase{"0000000042", 10, "0000000042"},
                                           TAjustaCase{"1234567890", 10, "1234567890"},
                                           TAjustaCase{" 12345678901 ", 10, "12345678901"}, TAjustaCase{"", 4, "0000"},
                                           TAjustaCase{"   ", 3, "000"}, TAjustaCase{"7", 1, "7"}));

struct THoraCase {
    const char* Text;
    // Invalid is a well-formed time that doesn't exist, answered with false; Raises is a text that
    // isn't four digits, answered with an exception. Callers have to handle both.
    enum { Ok, Invalid, Raises } Outcome;
};

class HorarioCase : public ::testing::TestWithParam<THoraCase> {};

TEST_P(HorarioCase, JudgesFourDigitTimesOfDay)
{
    const auto& c = GetParam();
    const String text = QString::fromUtf8(c.Text);
    switch (c.Outcome) {
    case THoraCase::Ok: EXPECT_TRUE(HorarioOk(text)); break;
    case THoraCase::Invalid: EXPECT_FALSE(HorarioOk(text)); break;
    case THoraCase::Raises: EXPECT_THROW(HorarioOk(text), EConvertError); break;
    }
}

// The limits are 23 for the hour and 59 for the minutes: 2359 passes, 2400 and 2360 don't. "-130"
// has four characters and reads as a number, yet it raises because the sign is not a digit.
INSTANTIATE_TEST_SUITE_P(Consiste, HorarioCase,
                         ::testing::Values(THoraCase{"0000", THoraCase::Ok}, THoraCase{"0830", THoraCase::Ok},
                                           THoraCase{"2359", THoraCase::Ok}, THoraCase{"1200", THoraCase::Ok},
                                           THoraCase{"2400", THoraCase::Invalid}, THoraCase{"2360", THoraCase::Invalid},
                                           THoraCase{"2599", THoraCase::Invalid}, THoraCase{"9999", THoraCase::Invalid},
                                           THoraCase{"083", THoraCase::Raises}, THoraCase{"", THoraCase::Raises},
                                           THoraCase{" ", THoraCase::Raises}, THoraCase{"08:30", THoraCase::Raises},
                                           THoraCase{"08 3", THoraCase::Raises}, THoraCase{"ab12", THoraCase::Raises},
                                           THoraCase{"08300", THoraCase::Raises},
                                           THoraCase{"-130", THoraCase::Raises}));

TEST(Consiste, EmptyStringIsTrueOnlyForEmptyOrBlankTexts)
{
    EXPECT_TRUE(EmptyString(QString()));
    EXPECT_TRUE(EmptyString(QStringLiteral("")));
    EXPECT_TRUE(EmptyString(QStringLiteral("    ")));
    EXPECT_FALSE(EmptyString(QStringLiteral(" a ")));
    // Punctuation counts as content, so a lone colon is not blank.
    EXPECT_FALSE(EmptyString(QStringLiteral(":")));
    EXPECT_FALSE(EmptyString(QStringLiteral("0")));
}

TEST(Consiste, AllTrimRemovesBlanksAtBothEndsOnly)
{
    EXPECT_EQ(AllTrim(QStringLiteral("  08:30  ")), QStringLiteral("08:30"));
    EXPECT_EQ(AllTrim(QStringLiteral(" : ")), QStringLiteral(":"));
    EXPECT_EQ(AllTrim(QStringLiteral("a  b")), QStringLiteral("a  b"));
    // Qt compares null and empty strings as equal, so this asks only for a text with no
    // characters.
    EXPECT_EQ(AllTrim(QStringLiteral("   ")), QString());
    EXPECT_EQ(AllTrim(QStringLiteral("ação ")), QStringLiteral("ação"));
}

TEST(Consiste, MensErroShowsTheTextOnceAsAnErrorAndAborts)
{
    // The counts below cover the whole test, so messages from earlier tests have to go first.
    TesteHost::Limpa();
    // With true the message is shown and EAbort then ends the caller's action; with false, as
    // further down, it is shown and the caller goes on.
    EXPECT_THROW(MensErro(QStringLiteral("Código deve ser informado."), true), EAbort);
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_EQ(TesteHost::Mensagens()[0].Text, QStringLiteral("Código deve ser informado."));
    EXPECT_EQ(TesteHost::Mensagens()[0].Type, mtError);

    // The abort is silent under the event guard: the user still saw one message.
    EXPECT_FALSE(Application->RunGuarded([] { MensErro(QStringLiteral("Lote não cadastrado."), true); }));
    EXPECT_EQ(TesteHost::Textos(),
              QStringList({QStringLiteral("Código deve ser informado."), QStringLiteral("Lote não cadastrado.")}));

    EXPECT_NO_THROW(MensErro(QStringLiteral("Aviso"), false));
    // Three in all: the two that aborted and this one.
    EXPECT_EQ(TesteHost::Mensagens().size(), 3u);
}

} // namespace
