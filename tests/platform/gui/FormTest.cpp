// Forms: activation, close actions, modal display, MDI children, window state.
#include "GuiTestSupport.h"
#include "platform/controls/StdCtrls.h"
#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <memory>

namespace {

// Keeps track of every form made through Make and of the order in which the forms became active.
// Tests compare that order as a whole, so an extra or missing activation fails them.
class Forms : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Some tests let a form free itself, so each pointer is checked before it is deleted.
        // FormAlive is asked about the pointer and doesn't need a living form.
        for (TForm* f : Made)
            if (TApplication::FormAlive(f))
                delete f;
        Application->SetMainForm(nullptr);
        // The modal hooks capture locals of the test by reference and must not outlive it.
        Application->SetModalHook(nullptr);
        Application->ProcessMessages();
    }

    TForm* Make(TFormStyle style = fsNormal)
    {
        auto* f = new TForm(Application);
        f->SetFormStyle(style);
        // Each form is moved 30 pixels to the right of the one before: the first opens at 20, the
        // second at 50.
        f->SetBounds(20 + 30 * static_cast<int>(Made.size()), 20, 400, 300);
        f->OnActivate = [this, f](TObject* sender) {
            EXPECT_EQ(sender, f);
            Activations << f;
        };
        // Makes TearDown responsible for deleting the form, unless the form is gone by then.
        Made.push_back(f);
        return f;
    }

    int ActivationsOf(TForm* f) const { return static_cast<int>(Activations.count(f)); }

    std::vector<TForm*> Made;
    // Holds one entry for each activation, so a form that was active twice appears twice.
    QList<TForm*> Activations;
};

TEST_F(Forms, OnActivateRunsEachTimeTheFormBecomesActive)
{
    TForm* a = Make();
    TForm* b = Make();
    a->Show();
    // The window system activates windows asynchronously. Without a wait after each step the
    // activations could merge, and the list would lose entries.
    ASSERT_TRUE(QTest::qWaitForWindowActive(a->Window()));
    b->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(b->Window()));
    a->BringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(a->Window()));
    EXPECT_EQ(Activations, (QList<TForm*>{a, b, a}));
}

TEST_F(Forms, MDIChildActivationRunsOnActivate)
{
    TForm* main = Make(fsMDIForm);
    Application->SetMainForm(main);
    main->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->Window()));
    TForm* c1 = Make(fsMDIChild);
    TForm* c2 = Make(fsMDIChild);
    c1->Show();
    c2->Show();
    c1->Show(); // shown again: brought forward and activated
    Application->ProcessMessages();

    // The main form counts too, because it became active before it had children. Each child
    // follows as it is shown, and c1 comes again when it is brought back.
    EXPECT_EQ(Activations, (QList<TForm*>{main, c1, c2, c1}));
    EXPECT_EQ(main->GetMDIChildCount(), 2);
    EXPECT_EQ(main->GetActiveMDIChild(), c1);
    EXPECT_EQ(c1->SubWindow()->mdiArea(), main->MDIArea());

    // A message window taking and giving back the activation is no child activation.
    bool dialogSeen = false;
    // ShowMessage does not return until its window closes, so the code that closes it has to be
    // queued beforehand. The timer fires inside the message's own event loop.
    QTimer::singleShot(0, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            dialogSeen = true;
            box->close();
        }
    });
    ShowMessage(QStringLiteral("Olá"));
    Application->ProcessMessages();
    EXPECT_TRUE(dialogSeen);
    // Still the two activations from before the message, so closing it did not run c1's OnActivate
    // again.
    EXPECT_EQ(ActivationsOf(c1), 2);
}

// A child opens whole inside the workspace when it fits, the workspace scrolls
// to one larger than itself, and Cascade lays children out at their sizes.
TEST_F(Forms, ChildWindowsOpenWholeAndCascadeAtTheirSize)
{
    TForm* main = Make(fsMDIForm);
    main->SetBounds(0, 0, 700, 500);
    Application->SetMainForm(main);
    main->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->Window()));
    // The expected positions are worked out from the real size of the workspace, because the frame
    // and the style decide how much of the 700 by 500 is left.
    const QSize room = main->MDIArea()->viewport()->size();

    TForm* past = Make(fsMDIChild);
    past->SetBounds(room.width() - 100, room.height() - 50, 300, 200); // designed partly outside
    past->Show();
    // The child is moved back just far enough to touch the right and bottom edges. In a workspace
    // of 680 by 460, for example, a left of 580 becomes 380 and a top of 410 becomes 260.
    EXPECT_EQ(past->SubWindow()->geometry(), QRect(room.width() - 300, room.height() - 200, 300, 200));
    EXPECT_EQ(past->GetLeft(), room.width() - 100) << "the design values stay";

    TForm* large = Make(fsMDIChild);
    large->SetBounds(50, 50, room.width() + 200, 250);
    large->Show();
    Application->ProcessMessages();
    // Too wide to fit, so it starts at the left edge and the rest is reached by scrolling. Its
    // height does fit, so the designed top of 50 is kept.
    EXPECT_EQ(large->SubWindow()->geometry().topLeft(), QPoint(0, 50));
    EXPECT_TRUE(main->MDIArea()->horizontalScrollBar()->isVisible());

    // Cascade has to restore a maximized child before it can lay it out at its own size.
    large->SetWindowState(wsMaximized);
    main->Cascade();
    Application->ProcessMessages();
    for (TForm* f : {past, large}) {
        EXPECT_FALSE(f->SubWindow()->isMaximized());
        EXPECT_EQ(f->SubWindow()->size(), QSize(f->GetWidth(), f->GetHeight())) << "no bare title bar";
    }
    EXPECT_LT(past->SubWindow()->y(), large->SubWindow()->y()) << "each below the one under it";
}

// A control that gets the focus inside a scroll box smaller than its contents is
// scrolled into view, by Tab as by code.
TEST_F(Forms, ScrollBoxScrollsTheFocusedControlIntoView)
{
    TForm* f = Make();
    auto* box = new TScrollBox(f);
    box->SetParent(f);
    box->SetBounds(0, 0, 200, 100);
    auto* first = new TEdit(f);
    first->SetParent(box);
    first->SetBounds(10, 10, 100, 21);
    auto* far = new TEdit(f);
    far->SetParent(box);
    // Far outside the 200 by 100 box, so this edit can't be seen until the box scrolls.
    far->SetBounds(400, 300, 100, 21);
    f->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f->Window()));
    // The cast relies on a scroll box being built on a QScrollArea.
    auto* area = static_cast<QScrollArea*>(box->Widget());
    // Maps the control's rectangle into the coordinates of the visible part. The whole control has
    // to lie inside, so one that is cut off at an edge does not count as in view.
    const auto inView = [area](TControl* c) {
        const QRect r(c->Widget()->mapTo(area->viewport(), QPoint(0, 0)), c->Widget()->size());
        return area->viewport()->rect().contains(r);
    };
    first->SetFocus();
    ASSERT_TRUE(inView(first));
    // Makes sure that there is something to scroll; otherwise the check after Tab would pass
    // without any scrolling.
    ASSERT_FALSE(inView(far));

    QTest::keyClick(first->Widget(), Qt::Key_Tab);
    ASSERT_TRUE(far->Focused());
    EXPECT_TRUE(inView(far));
    first->SetFocus();
    EXPECT_TRUE(inView(first));
}

// A long question is centred on the window once Qt has widened it to fit, and
// its Sim and Não answer their Alt letters.
TEST_F(Forms, QuestionsAreCentredWhenLaidOutAndAnswerAltLetters)
{
    TForm* main = Make(fsMDIForm);
    main->SetBounds(0, 0, 900, 600);
    Application->SetMainForm(main);
    main->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main->Window()));
    const QString longText = QStringLiteral("O registro está sendo editado e suas alterações ainda não foram "
                                            "gravadas. Deseja descartar as alterações e fechar a tela?");
    for (const auto& [key, answer] : {std::pair{Qt::Key_N, int(mrNo)}, std::pair{Qt::Key_S, int(mrYes)}}) {
        QStringList buttons;
        // A value far off the centre, so that the checks below fail if the timer finds no question
        // to measure.
        QPoint offCentre(-1000, -1000);
        // Runs inside the question's own event loop, since MessageBox returns only after an
        // answer. The key is copied by name because C++17 does not let a lambda capture a
        // structured binding directly.
        QTimer::singleShot(0, [&, key = key] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            offCentre = box->frameGeometry().center() - main->Window()->frameGeometry().center();
            // Alt letters reach only the active window, so the key has to wait until the question
            // is active.
            EXPECT_TRUE(QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }));
            QTest::keyClick(box, key, Qt::AltModifier);
            if (!QTest::qWaitFor([box] { return !box->isVisible(); }, 1000)) { // the letter did not answer
                ADD_FAILURE() << "Alt+" << char(key) << " left the question up";
                // Closes the question by hand so that MessageBox returns and the test reports a
                // failure instead of hanging.
                box->reject();
            }
        });
        EXPECT_EQ(Application->MessageBox(longText, QStringLiteral("Confirmação"), mtConfirmation, mbYesNo, mrNo),
                  answer);
        // The ampersands mark S and N as the Alt letters that the loop presses.
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("&Sim"), QStringLiteral("&Não")}));
        EXPECT_LE(std::abs(offCentre.x()), 2) << offCentre.x();
        EXPECT_LE(std::abs(offCentre.y()), 2) << offCentre.y();
    }
}

// The two results are read at different times: VisibleAfter straight after the close,
// AliveAfterEvents once the waiting events have run. With caFree the form is hidden at once but
// destroyed only later.
struct TCloseCase {
    const char* Name;
    TCloseAction Action;
    bool VisibleAfter;
    bool AliveAfterEvents;
};

class CloseActions : public Forms, public ::testing::WithParamInterface<TCloseCase> {};

TEST_P(CloseActions, DecideWhatCloseDoes)
{
    TForm* f = Make();
    int closes = 0, destroys = 0;
    const TCloseAction action = GetParam().Action;
    // The action arrives as caHide, the default for a plain form, and whatever the handler leaves
    // in it is what gets done.
    f->OnClose = [&, action](TObject*, TCloseAction& a) {
        ++closes;
        EXPECT_EQ(a, caHide);
        a = action;
    };
    f->OnDestroy = [&](TObject*) { ++destroys; };
    f->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f->Window()));

    f->Window()->close(); // the title bar's close goes through Close()

    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(TApplication::FormAlive(f)); // never destroyed inside the close
    EXPECT_EQ(f->Window()->isVisible(), GetParam().VisibleAfter);
    Application->ProcessMessages();
    EXPECT_EQ(TApplication::FormAlive(f), GetParam().AliveAfterEvents);
    // OnDestroy runs once for a freed form and not at all for one that was only hidden or kept
    // open.
    EXPECT_EQ(destroys, GetParam().AliveAfterEvents ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Actions, CloseActions,
                         ::testing::Values(TCloseCase{"Hide", caHide, false, true},
                                           TCloseCase{"None", caNone, true, true},
                                           TCloseCase{"Free", caFree, false, false}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(Forms, ShowModalRunsUntilClosedAndReleasesAfterReturning)
{
    TForm* f = Make();
    auto* ok = new TButton(f);
    ok->SetParent(f);
    ok->SetModalResult(mrOk);
    f->OnClose = [](TObject*, TCloseAction& a) { a = caFree; };
    int hooks = 0;
    // The hook is called from within ShowModal, when the form is already up and modal, and plays
    // the part of the user.
    Application->SetModalHook([&](TForm* shown) {
        ++hooks;
        EXPECT_EQ(shown, f);
        EXPECT_TRUE(shown->GetModal());
        shown->SetWindowState(wsMaximized);
        // The button's modal result closes the form and becomes the return value of ShowModal.
        QTest::mouseClick(ok->Widget(), Qt::LeftButton);
    });

    const int result = f->ShowModal();

    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(hooks, 1);
    ASSERT_TRUE(TApplication::FormAlive(f)); // still usable right after ShowModal
    // Touches the form on purpose after its close chose caFree: callers read results from a form
    // at this point, so its release has to wait for the event loop.
    f->SetWindowState(wsNormal);
    EXPECT_EQ(f->GetWindowState(), wsNormal);
    Application->ProcessMessages();
    EXPECT_FALSE(TApplication::FormAlive(f));
}

TEST_F(Forms, ModalCloseThatIsRefusedKeepsTheLoopRunning)
{
    TForm* f = Make();
    int attempts = 0;
    // Only the first attempt is refused. The second leaves the default action in place and lets
    // the form close.
    f->OnClose = [&](TObject*, TCloseAction& a) {
        if (++attempts == 1)
            a = caNone;
    };
    Application->SetModalHook([&](TForm* shown) {
        shown->Close();
        EXPECT_TRUE(shown->Window()->isVisible());
        shown->Close();
    });
    // Closing without a button's modal result gives mrCancel. Two attempts show that the refused
    // one did not end the loop.
    EXPECT_EQ(f->ShowModal(), mrCancel);
    EXPECT_EQ(attempts, 2);
}

// The busy cursor shows only while work runs: a modal form waiting on the user
// has the normal one, and a failure shown to the user ends it.
TEST_F(Forms, BusyCursorGivesWayToTheUserAndEndsWithAFailure)
{
    TMessageLog log;
    TForm* f = Make();
    // Both values start out wrong, so the test fails if the hook never runs.
    int cursorWhileModal = -1;
    bool overrideWhileModal = true;
    Application->SetModalHook([&](TForm* shown) {
        cursorWhileModal = Screen->GetCursor();
        overrideWhileModal = QApplication::overrideCursor() != nullptr;
        shown->Close();
    });
    Screen->SetCursor(crHourGlass);
    f->ShowModal();
    EXPECT_EQ(cursorWhileModal, crDefault);
    EXPECT_FALSE(overrideWhileModal);
    // The busy cursor is put aside for the modal form and comes back when ShowModal returns.
    EXPECT_EQ(Screen->GetCursor(), crHourGlass) << "the work that opened the form goes on";

    // RunGuarded reports the exception to the user and returns false. After that no work is
    // running, so the cursor is back to normal without anyone resetting it.
    EXPECT_FALSE(Application->RunGuarded([] { throw Exception(QStringLiteral("Falhou.")); }));
    EXPECT_EQ(log.Texts(), QStringList{QStringLiteral("Falhou.")});
    EXPECT_EQ(Screen->GetCursor(), crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A window of its own that asks for it opens centred on the main window, one
// without a position at its designed place.
TEST_F(Forms, MainFormCentrePlacesAWindowOnTheMainWindow)
{
    TForm* main = Make();
    main->SetBounds(100, 60, 900, 640);
    Application->SetMainForm(main);
    main->Show();
    TForm* centred = Make();
    centred->SetBounds(0, 0, 400, 300);
    centred->SetPosition(poMainFormCenter);
    TForm* designed = Make();
    designed->SetBounds(30, 40, 200, 100);
    QRect centredFrame;
    // The frame is measured while the form is still open, because it has already closed when
    // ShowModal returns.
    Application->SetModalHook([&](TForm* shown) {
        centredFrame = shown->Window()->frameGeometry();
        shown->Close();
    });
    centred->ShowModal();
    const QPoint offCentre = centredFrame.center() - main->Window()->frameGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 4) << "frame at " << centredFrame.x() << "," << centredFrame.y();
    // The form's own Left follows the place it was given, unlike that of a child window, which
    // keeps its design value when it is moved into view.
    EXPECT_LE(std::abs(centred->GetLeft() - centredFrame.left()), 2) << "Left is where the frame went";
    designed->Show();
    EXPECT_EQ(designed->Window()->pos(), QPoint(30, 40));
}

TEST_F(Forms, WindowStateAndCreateForm)
{
    TForm* created = nullptr;
    int creates = 0;
    struct TCounting : TForm {
        explicit TCounting(TComponent* owner) : TForm(owner)
        {
            // Set in the constructor so that the handler is in place when CreateForm fires
            // OnCreate. A count of one shows that it is fired once, after construction.
            OnCreate = [](TObject*) { ++Count(); };
        }
        // A local class can't have a static data member, so the counter lives in a static
        // function.
        static int& Count()
        {
            static int n = 0;
            return n;
        }
    };
    TCounting* counting = nullptr;
    Application->CreateForm(counting);
    created = counting;
    // This form was not made by Make, so it has to be added by hand for TearDown to delete it.
    Made.push_back(created);
    creates = TCounting::Count();
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(Application->GetMainForm(), created); // the first form made becomes the main form

    created->Show();
    created->SetWindowState(wsMaximized);
    EXPECT_EQ(created->GetWindowState(), wsMaximized);
    created->SetWindowState(wsNormal);
    EXPECT_EQ(created->GetWindowState(), wsNormal);
}

TEST_F(Forms, CreateFormThatFailsLeavesNoForm)
{
    struct TFailing : TForm {
        explicit TFailing(TComponent* owner) : TForm(owner)
        {
            OnCreate = [](TObject*) { throw Exception(QStringLiteral("Falha na criação.")); };
        }
    };
    const int before = Screen->GetFormCount();
    TFailing* ref = nullptr;
    EXPECT_THROW(Application->CreateForm(ref), Exception);
    // The caller's pointer stays null and the half-made form is already destroyed, so there is
    // nothing to hand to TearDown.
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(Screen->GetFormCount(), before);
}

TEST(ScreenObject, CursorAndTestSize)
{
    Screen->SetCursor(crHourGlass);
    // Pins the number itself, not just the name.
    EXPECT_EQ(Screen->GetCursor(), -11);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Going back to the default has to remove Qt's override cursor altogether, not replace it with
    // an arrow.
    Screen->SetCursor(crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    Screen->SetTestSize(640, 480);
    EXPECT_EQ(Screen->GetWidth(), 640);
    EXPECT_EQ(Screen->GetHeight(), 480);
    // Zero sizes switch the test size off again. Screen is shared by all tests, so a size left
    // behind would reach the ones that follow.
    Screen->SetTestSize(0, 0);
    EXPECT_GT(Screen->GetWidth(), 0);
}

} // namespace

namespace {

// Qt's own dialogs and menus speak the users' language.
TEST(ApplicationObject, QtStandardTextsArePortuguese)
{
    QLineEdit edit;
    // createStandardContextMenu hands the menu over to the caller, who has to delete it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList menuTexts;
    // The text of an action may carry its shortcut after a tab character, so only the part before
    // the tab is compared. Separators have no text and are left out.
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            menuTexts << a->text().section(u'\t', 0, 0);
    EXPECT_EQ(menuTexts,
              (QStringList{"&Desfazer", "&Refazer", "Recor&tar", "&Copiar", "C&olar", "Excluir", "Selecionar tudo"}));

    QFileDialog dialog;
    // A native dialog belongs to the system and has no Qt buttons to look at. Only Qt's own dialog
    // shows its translated labels through findChildren.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList buttons;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("&Salvar"))) << buttons.join(u'|').toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Cancelar"))) << buttons.join(u'|').toStdString();
    // A default-made QLocale follows the application's default locale, which also governs how
    // numbers and dates are written.
    EXPECT_EQ(QLocale().name(), QStringLiteral("pt_BR"));
    // The type column's name for a folder, which Qt's translations leave out.
    EXPECT_EQ(QAbstractFileIconProvider().type(QFileInfo(QDir::tempPath())), QStringLiteral("Pasta"));
}

} // namespace
