// Leaving a control: its edit is stored before OnExit; an exception keeps the
// focus where the handler put it and is shown once.
#include "GuiTestSupport.h"
#include "platform/controls/StdCtrls.h"

namespace {

// Starts each test with First focused and holding a typed "77" that has not yet reached the Codigo
// field. The tests then differ in how First is left and in what its OnExit does.
class ExitRule : public TGuiFixture {
protected:
    void SetUp() override
    {
        TGuiFixture::SetUp();
        First = AddEdit(Codigo, 10);
        Second = AddEdit(Flag, 40);
        Third = AddEdit(Hora, 70);
        // The tab order is set outright because the tests rely on Tab going from First to Second,
        // while Third is reached only when a handler asks for it.
        First->SetTabOrder(0);
        Second->SetTabOrder(1);
        Third->SetTabOrder(2);
        ShowForm();
        Data->Edit();
        Focus(First);
        // Selecting first makes "77" replace the stored code instead of being added to it. Typing
        // comes after Data->Edit() so that the record is already being edited.
        LineEdit(First)->selectAll();
        QTest::keyClicks(First->Widget(), QStringLiteral("77"));
    }

    // Leaves First the way each case says.
    void Leave(const char* how)
    {
        // Tab and click go through real input events, and the remaining name, "setfocus", falls to
        // the last branch, which moves the focus by code. All three have to end in the same exit
        // rule.
        const QString h = QString::fromLatin1(how);
        if (h == QLatin1String("tab"))
            QTest::keyClick(First->Widget(), Qt::Key_Tab);
        else if (h == QLatin1String("click"))
            QTest::mouseClick(Second->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
        else
            Second->SetFocus();
    }

    TDBEdit* First = nullptr;
    TDBEdit* Second = nullptr;
    TDBEdit* Third = nullptr;
};

// Runs each of its tests once for every way that Leave knows.
class ExitWays : public ExitRule, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExitWays, StoresTheTextBeforeOnExit)
{
    QStringList seen;
    // The handler records what it can see at the moment it runs. "77" shows that the field already
    // has the text, and "0" that the edit's modified flag was cleared by then. The cast holds
    // because the sender is First, a TDBEdit.
    First->OnExit = [&](TObject* sender) {
        seen << Codigo->GetAsString() << QString::number(static_cast<TDBEdit*>(sender)->GetModified());
    };
    Leave(GetParam());
    EXPECT_EQ(seen, (QStringList{QStringLiteral("77"), QStringLiteral("0")}));
    EXPECT_TRUE(Second->Focused());
}

TEST_P(ExitWays, ExceptionKeepsTheFocusWhereTheHandlerPutItAndShowsOnce)
{
    TMessageLog log;
    int exits = 0;
    First->OnExit = [&](TObject*) {
        ++exits;
        Third->SetFocus(); // from inside an exit: only moves the focus
        throw Exception(QStringLiteral("Código deve ser informado."));
    };
    // These counters catch a chain of exits. The focus is on its way to Second and is then sent to
    // Third, yet neither may run an exit of its own.
    int secondExits = 0, thirdExits = 0;
    Second->OnExit = [&](TObject*) { ++secondExits; };
    Third->OnExit = [&](TObject*) { ++thirdExits; };

    Leave(GetParam());
    // Runs what is still queued, so that a second report of the same exception, or a late focus
    // change, would show up in the checks below.
    Application->ProcessMessages();

    EXPECT_EQ(log.Texts(), QStringList{QStringLiteral("Código deve ser informado.")});
    // An ordinary exception that leaves a handler is reported as an error message, with its text
    // unchanged.
    EXPECT_EQ(log.Shown.at(0).Type, mtError);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(secondExits + thirdExits, 0);
    EXPECT_TRUE(Third->Focused());
    EXPECT_EQ(Codigo->GetAsString(), QStringLiteral("77")); // stored before the handler ran
}

TEST_P(ExitWays, AbortEndsTheExitSilently)
{
    TMessageLog log;
    // EAbort ends the exit just as another exception does, but without a message. The handler
    // moves no focus here, so First keeps it.
    First->OnExit = [&](TObject*) { throw EAbort(); };
    Leave(GetParam());
    EXPECT_TRUE(log.Shown.empty());
    EXPECT_TRUE(First->Focused());
}

// The parameter doubles as the test name, so a new way may use only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Ways, ExitWays, ::testing::Values("tab", "click", "setfocus"),
                         [](const auto& p) { return std::string(p.param); });

TEST_F(ExitRule, NoExitWhileAMessageIsUp)
{
    int exits = 0;
    First->OnExit = [&](TObject*) { ++exits; };
    bool focusedInSink = false;
    // The sink stands in for the message window and its return value is the user's answer. It runs
    // while ShowMessage is still waiting, which lets the test move the focus at exactly that time.
    Application->SetMessageSink([&](const TMessageRequest&) {
        Second->SetFocus();
        focusedInSink = Second->Focused();
        return mrOk;
    });
    ShowMessage(QStringLiteral("Aviso"));
    // The sink holds references to locals of this test, so it must be gone before they are.
    Application->SetMessageSink(nullptr);
    // Without this check the zero exits below would prove nothing, because the focus might not
    // have moved at all.
    EXPECT_TRUE(focusedInSink);
    EXPECT_EQ(exits, 0);
}

TEST_F(ExitRule, ClickOnAToolbarButtonRunsNoExit)
{
    // A speed button takes no focus when pressed. First therefore stays focused, and nothing asks
    // for its exit.
    auto* button = new TSpeedButton(Form);
    button->SetParent(Form);
    button->SetBounds(300, 10, 23, 22);
    int exits = 0, clicks = 0;
    First->OnExit = [&](TObject*) { ++exits; };
    button->OnClick = [&](TObject*) { ++clicks; };
    QTest::mouseClick(button->Widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(First->Focused());
    EXPECT_TRUE(First->GetModified()); // still an unstored edit; a post stores it
    Data->Post();
    EXPECT_EQ(Codigo->GetAsString(), QStringLiteral("77"));
}

// The parameter says who shows the message: true when the exit rule shows it and then aborts,
// false when it throws and leaves the report to the application.
class ExitFailsUnderAHandler : public ExitRule, public ::testing::WithParamInterface<bool> {};

// A handler that moves the focus (a check before a post, from a toolbar button)
// while the focused control's exit rule fails: the focus stays where the rule
// put it, the handler goes no further and the user sees the message once, whether
// the rule showed it itself and aborted or raised it.
TEST_P(ExitFailsUnderAHandler, HandlerEndsAndTheMessageIsShownOnce)
{
    auto* button = new TSpeedButton(Form);
    button->SetParent(Form);
    button->SetBounds(300, 10, 23, 22);
    TMessageLog log;
    const bool showsItself = GetParam();
    First->OnExit = [&](TObject*) {
        // The rule picks its own place for the focus before it fails, and that choice has to win
        // over the Second that the button's handler asked for.
        Third->SetFocus();
        if (showsItself) {
            // This message is the only one in this case, since the EAbort that follows adds none.
            // In the other case the exception itself brings the one message, so both cases expect
            // the same log.
            Application->MessageBox(QStringLiteral("Lote de envio do pedido deve ser informado."), {}, mtError, mbOK);
            throw EAbort();
        }
        throw Exception(QStringLiteral("Lote de envio do pedido deve ser informado."));
    };
    bool wentOn = false;
    button->OnClick = [&](TObject*) {
        // This call runs First's exit rule. When the rule fails, the failure has to come out of
        // SetFocus and end the handler, or wentOn would be set and a real handler would go on to
        // its post.
        Second->SetFocus();
        wentOn = true;
    };
    QTest::mouseClick(button->Widget(), Qt::LeftButton);
    // A message reported late would be logged here and make the list longer than one.
    Application->ProcessMessages();
    EXPECT_EQ(log.Texts(), QStringList{QStringLiteral("Lote de envio do pedido deve ser informado.")});
    EXPECT_FALSE(wentOn);
    EXPECT_TRUE(Third->Focused());
}

INSTANTIATE_TEST_SUITE_P(Reports, ExitFailsUnderAHandler, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "rule_reports" : "rule_raises"); });

// The same inside a child window of the main window: the sub-window frame
// takes the focus, the toolbar button on the child's panel does not, so a press
// on the button is no move to another control. A press on another edit of the
// child still is.
class ChildWindowExit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The main window is shown and active before the child is made, so that the focus moves
        // below take place in an active window.
        Main = new TForm(Application);
        Main->SetFormStyle(fsMDIForm);
        Main->SetBounds(0, 0, 700, 500);
        Application->SetMainForm(Main);
        Main->Show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Main->Window()));

        Child = new TForm(Application);
        Child->SetFormStyle(fsMDIChild);
        Child->SetBounds(10, 10, 400, 250);
        auto* toolbar = new TPanel(Child);
        toolbar->SetParent(Child);
        toolbar->SetBounds(0, 0, 400, 30);
        Button = new TSpeedButton(Child);
        Button->SetParent(toolbar);
        Button->SetBounds(4, 4, 23, 22);
        First = new TEdit(Child);
        First->SetParent(Child);
        First->SetBounds(10, 50, 120, 21);
        Second = new TEdit(Child);
        Second->SetParent(Child);
        Second->SetBounds(10, 80, 120, 21);
        Child->Show();
        Application->ProcessMessages();
        First->SetFocus();
        ASSERT_TRUE(First->Focused());
        // The handlers are attached after First has the focus, so nothing done while the windows
        // were being set up is counted.
        First->OnExit = [this](TObject*) { ++Exits; };
        Button->OnClick = [this](TObject*) { ++Clicks; };
    }

    void TearDown() override
    {
        // A child that was already destroyed must not be deleted a second time. The child goes
        // before Main because it lives in Main's workspace, and the application lets go of Main
        // before Main is deleted.
        if (TApplication::FormAlive(Child))
            delete Child;
        Application->SetMainForm(nullptr);
        delete Main;
        // Runs the events left over from the deleted windows now, so that they don't reach the
        // next test.
        Application->ProcessMessages();
    }

    TForm* Main = nullptr;
    TForm* Child = nullptr;
    TSpeedButton* Button = nullptr;
    TEdit* First = nullptr;
    TEdit* Second = nullptr;
    int Exits = 0, Clicks = 0;
};

TEST_F(ChildWindowExit, ToolbarButtonPressRunsNoExitAndLeavesTheFocus)
{
    QTest::mouseClick(Button->Widget(), Qt::LeftButton);
    Application->ProcessMessages();
    EXPECT_EQ(Clicks, 1);
    EXPECT_EQ(Exits, 0);
    EXPECT_TRUE(First->Focused());
}

TEST_F(ChildWindowExit, PressOnAnotherEditRunsTheExit)
{
    QTest::mouseClick(Second->Widget(), Qt::LeftButton, {}, QPoint(5, 5));
    // One press on another edit has to give exactly one exit, even though the child's frame takes
    // part in the focus handling.
    EXPECT_EQ(Exits, 1);
    EXPECT_TRUE(Second->Focused());
}

// Messages is the number expected for one click, not for the whole test.
struct THandlerCase {
    const char* Name;
    bool Abort;
    int Messages;
};

class HandlerException : public TGuiFixture, public ::testing::WithParamInterface<THandlerCase> {};

TEST_P(HandlerException, IsShownOnceAndEndsOnlyThatOperation)
{
    auto* button = new TButton(Form);
    button->SetParent(Form);
    button->SetBounds(10, 10, 75, 25);
    const bool abort = GetParam().Abort;
    // The flag is copied into the handler, which stays on the button after this function's locals
    // are gone.
    button->OnClick = [abort](TObject*) {
        if (abort)
            throw EAbort();
        throw EDatabaseError(QStringLiteral("Falha ao gravar."));
    };
    ShowForm();
    TMessageLog log;
    QTest::mouseClick(button->Widget(), Qt::LeftButton);
    // The second click proves that the first exception ended only its own click. With the error
    // case this gives 2 * 1 = 2 messages, with the abort case 2 * 0 = 0.
    QTest::mouseClick(button->Widget(), Qt::LeftButton);
    EXPECT_EQ(static_cast<int>(log.Shown.size()), 2 * GetParam().Messages);
    // The abort case logs nothing, so front() may be read only when there is an entry.
    if (!log.Shown.empty()) {
        EXPECT_EQ(log.Shown.front().Text, QStringLiteral("Falha ao gravar."));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandlerException,
                         ::testing::Values(THandlerCase{"Error", false, 1}, THandlerCase{"Abort", true, 0}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(TGuiFixture, ExceptionInKeyHandlerIsShownOnceAndDropsTheKey)
{
    TDBEdit* edit = AddEdit(Codigo, 10);
    ShowForm();
    Data->Edit();
    Focus(edit);
    // OnKeyPress runs before the character goes into the edit, so an exception here drops the key
    // and the text stays as it was.
    edit->OnKeyPress = [](TObject*, Char&) { throw Exception(QStringLiteral("Tecla inválida.")); };
    const QString before = edit->GetText();
    TMessageLog log;
    QTest::keyClick(edit->Widget(), Qt::Key_5);
    EXPECT_EQ(log.Texts(), QStringList{QStringLiteral("Tecla inválida.")});
    EXPECT_EQ(edit->GetText(), before);
}

} // namespace
