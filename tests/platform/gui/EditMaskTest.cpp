// The value under an edit mask, unit level and through a real edit.
#include "platform/controls/EditMask.h"
#include "GuiTestSupport.h"

namespace {

// One row of the value test. Mask holds three parts split by semicolons: the positions, a flag
// that says whether literals stay in the value, and the character shown in an open position.
// Display is the text as the edit shows it, with literals and blanks, and Value is what must come
// out of it.
struct TMaskCase {
    const char* Name;
    const char* Mask;
    const char* Display;
    const char* Value;
    bool Complete;
};

class EditMaskValue : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(EditMaskValue, ValueAndCompleteness)
{
    const TMaskCase& c = GetParam();
    const TEditMask mask(QString::fromUtf8(c.Mask));
    // Open positions at the end are cut, but one between digits stays as a space, so that the
    // later digits keep their places: "08:3 " gives "083", while "0 :30" gives "0 30".
    EXPECT_EQ(mask.ValueOf(QString::fromUtf8(c.Display)), QString::fromUtf8(c.Value));
    // Completeness depends on the mask letter and not on the length of the value: "08:3_" is
    // incomplete under "00:00", yet the same three digits are complete under "99:99".
    EXPECT_EQ(mask.IsComplete(QString::fromUtf8(c.Display)), c.Complete);
}

INSTANTIATE_TEST_SUITE_P(Cases, EditMaskValue,
                         ::testing::Values(TMaskCase{"hour_full", "99:99;0; ", "08:30", "0830", true},
                                           TMaskCase{"hour_three_digits", "99:99;0; ", "08:3 ", "083", true},
                                           TMaskCase{"hour_empty", "99:99;0; ", "  :  ", "", true},
                                           TMaskCase{"hour_gap_in_middle", "99:99;0; ", "0 :30", "0 30", true},
                                           TMaskCase{"literals_kept", "99:99;1;_", "08:3_", "08:3", true},
                                           TMaskCase{"required_missing", "00:00;0;_", "08:3_", "083", false},
                                           TMaskCase{"required_filled", "00:00;0;_", "08:30", "0830", true},
                                           TMaskCase{"escaped_literal", "\\A99;0;_", "A12", "12", true}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST(EditMaskTranslation, DesignLettersBecomeQtLetters)
{
    // The design's '9' (digit that may be left out) is Qt's '0' and the reverse;
    // literals that are Qt mask letters are escaped.
    EXPECT_EQ(TEditMask(QStringLiteral("99:99;0; ")).ToQtMask(), QStringLiteral("00:00; "));
    // The middle part of the design mask has no place in a Qt mask, so "00-LLaa;1;_" keeps just
    // its positions and its blank.
    EXPECT_EQ(TEditMask(QStringLiteral("00-LLaa;1;_")).ToQtMask(), QStringLiteral("99-AAnn;_"));
    EXPECT_EQ(TEditMask(QStringLiteral("H9;0;_")).ToQtMask(), QStringLiteral("\\H0;_"));
    // The flag dropped from the Qt mask is still readable here; ValueOf needs it to decide whether
    // "08:3_" becomes "08:3" or "083".
    EXPECT_FALSE(TEditMask(QStringLiteral("99:99;0; ")).SaveLiterals());
    EXPECT_TRUE(TEditMask().IsEmpty());
}

// One typing run: the keys pressed, then the value without the colon and the display with it.
struct TTypedCase {
    const char* Name;
    const char* Typed;
    const char* Text;
    const char* Display;
};

class MaskedEditTyping : public TGuiFixture, public ::testing::WithParamInterface<TTypedCase> {};

TEST_P(MaskedEditTyping, TextIsTheValueUnderTheMask)
{
    const TTypedCase& c = GetParam();
    Data->SetRecNo(2); // no hour stored
    TDBEdit* hora = AddEdit(Hora, 10);
    // Gives Tab a second control to move to, since the hour is stored by leaving the edit.
    TDBEdit* other = AddEdit(Codigo, 40);
    ShowForm();
    Data->Edit();
    Focus(hora);
    // Typing starts at the first mask position. The mask steps over the colon by itself, so the
    // keys "0830" show as "08:30".
    LineEdit(hora)->home(false);
    QTest::keyClicks(hora->Widget(), QString::fromUtf8(c.Typed));

    EXPECT_EQ(hora->GetText(), QString::fromUtf8(c.Text));
    EXPECT_EQ(hora->GetDisplayText(), QString::fromUtf8(c.Display));

    QTest::keyClick(hora->Widget(), Qt::Key_Tab);
    EXPECT_TRUE(other->Focused());
    EXPECT_EQ(Hora->GetAsString(), QString::fromUtf8(c.Text)); // stored as read
}

INSTANTIATE_TEST_SUITE_P(Cases, MaskedEditTyping,
                         ::testing::Values(TTypedCase{"full", "0830", "0830", "08:30"},
                                           TTypedCase{"three_digits", "083", "083", "08:3 "},
                                           TTypedCase{"nothing", "", "", "  :  "}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(TGuiFixture, MaskedEditShowsStoredHourWithColon)
{
    TDBEdit* hora = AddEdit(Hora, 10);
    EXPECT_EQ(hora->GetDisplayText(), QStringLiteral("08:30"));
    EXPECT_EQ(hora->GetText(), QStringLiteral("0830"));
}

TEST_F(TGuiFixture, RequiredPositionLeftOpenIsRefusedOnLeaving)
{
    // Each '0' position has to be filled, unlike in the typing cases above, where a partial hour
    // is stored.
    Hora->SetEditMask(QStringLiteral("00:00;0;_"));
    TDBEdit* hora = AddEdit(Hora, 10);
    TDBEdit* other = AddEdit(Codigo, 40);
    int exits = 0;
    hora->OnExit = [&](TObject*) { ++exits; };
    ShowForm();
    Data->Edit();
    Focus(hora);
    // With the whole hour selected, the single key replaces it and leaves three required positions
    // open.
    LineEdit(hora)->selectAll();
    QTest::keyClicks(hora->Widget(), QStringLiteral("1"));
    TMessageLog log;

    QTest::keyClick(hora->Widget(), Qt::Key_Tab);

    EXPECT_EQ(log.Texts(),
              QStringList{QStringLiteral("Valor de entrada inválido. Use a tecla Esc para abandonar as alterações.")});
    // The mask is checked before OnExit, so a refused value never reaches the handler.
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(hora->Focused());
    EXPECT_FALSE(other->Focused());
    EXPECT_EQ(Hora->GetAsString(), QStringLiteral("0830")); // the record kept its value
}

} // namespace
