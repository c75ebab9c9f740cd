// Key-down and key-press filters of a data edit, with real key events.
#include "GuiTestSupport.h"
#include "platform/controls/StdCtrls.h"
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <functional>

namespace {

// The code edit's filters: key-down passes Tab, Enter, the arrows and Insert;
// key-press passes backspace and digits.
void DigitsOnly(TDBEdit* e, std::vector<Word>* downs, QString* presses)
{
    // Both handlers veto by writing 0 to the key they were passed. They keep copies of the two
    // pointers, so whatever these point to must outlive the last key sent to the edit; null means
    // that nothing is recorded.
    e->OnKeyDown = [downs](TObject*, Word& key, TShiftState) {
        if (downs)
            downs->push_back(key);
        if (!(key == 9 || key == 13 || (key >= 37 && key <= 40) || key == 45))
            key = 0;
    };
    e->OnKeyPress = [presses](TObject*, Char& key) {
        if (presses)
            presses->append(QChar(key));
        if (!(key == 8 || (key >= u'0' && key <= u'9')))
            key = 0;
    };
}

class KeyFilter : public TGuiFixture {
protected:
    // The dataset is put in edit mode before the field is set, and the edit is focused last, so
    // each test starts with "123" in a focused control whose record can be changed.
    void SetUp() override
    {
        TGuiFixture::SetUp();
        Edit = AddEdit(Codigo, 10);
        ShowForm();
        Data->Edit();
        Codigo->SetAsString(QStringLiteral("123"));
        Focus(Edit);
    }
    TDBEdit* Edit = nullptr;
};

TEST_F(KeyFilter, VetoedKeyDownStillLetsTheCharacterThroughToKeyPress)
{
    std::vector<Word> downs;
    QString presses;
    DigitsOnly(Edit, &downs, &presses);
    // The caret goes behind "123" with nothing selected, so accepted digits append instead of
    // replacing the text.
    LineEdit(Edit)->end(false);

    QTest::keyClicks(Edit->Widget(), QStringLiteral("4a 5"));

    // Of the four characters typed, the key-press filter drops "a" and the space, so "4" and "5"
    // are added to "123".
    EXPECT_EQ(Edit->GetText(), QStringLiteral("12345"));
    // Key-down sees key codes, not characters: a typed lower-case "a" arrives as 65, the code of
    // the A key, while key-press gets the "a" itself.
    EXPECT_EQ(downs, (std::vector<Word>{52, 65, 32, 53})); // all vetoed by key-down
    EXPECT_EQ(presses, QStringLiteral("4a 5"));
    EXPECT_TRUE(Edit->GetModified());
}

struct TMoveKeyCase {
    const char* Name;
    Qt::Key Key;
    const char* Expected; // text after the key and then typing "9"
};

class VetoedMoveKeys : public KeyFilter, public ::testing::WithParamInterface<TMoveKeyCase> {};

TEST_P(VetoedMoveKeys, DoNothing)
{
    DigitsOnly(Edit, nullptr, nullptr);
    // The caret stands between "1" and "2", so the place where the "9" lands tells whether the key
    // before it moved the caret or removed anything.
    LineEdit(Edit)->setCursorPosition(1);
    QTest::keyClick(Edit->Widget(), GetParam().Key);
    QTest::keyClicks(Edit->Widget(), QStringLiteral("9"));
    EXPECT_EQ(Edit->GetText(), QString::fromUtf8(GetParam().Expected));
}

// A vetoed key leaves "1|23", and the 9 gives "1923". Right passes as code 39 and makes it "12|3",
// hence "1293"; Backspace passes key-press as 8 and leaves "|23", hence "923". The names become
// part of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, VetoedMoveKeys,
                         ::testing::Values(TMoveKeyCase{"Delete", Qt::Key_Delete, "1923"},
                                           TMoveKeyCase{"Home", Qt::Key_Home, "1923"},
                                           TMoveKeyCase{"End", Qt::Key_End, "1923"},
                                           TMoveKeyCase{"RightArrowPasses", Qt::Key_Right, "1293"},
                                           TMoveKeyCase{"BackspacePasses", Qt::Key_Backspace, "923"}),
                         [](const auto& p) { return std::string(p.param.Name); });

struct TPasteCase {
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Mods;
};

class PasteThroughFilter : public KeyFilter, public ::testing::WithParamInterface<TPasteCase> {};

TEST_P(PasteThroughFilter, EachCharacterIsJudged)
{
    // The key-down filter vetoes V and the Shift+Insert combination's letters
    // alike; the pasted characters are still judged by key-press alone.
    QString presses;
    // Recording the presses shows that refused characters were offered too: all five of "4x5-6"
    // are seen, and only 4, 5 and 6 join "123".
    DigitsOnly(Edit, nullptr, &presses);
    LineEdit(Edit)->end(false);
    QGuiApplication::clipboard()->setText(QStringLiteral("4x5-6"));

    QTest::keyClick(Edit->Widget(), GetParam().Key, GetParam().Mods);

    EXPECT_EQ(Edit->GetText(), QStringLiteral("123456"));
    EXPECT_EQ(presses, QStringLiteral("4x5-6"));
}

INSTANTIATE_TEST_SUITE_P(Keys, PasteThroughFilter,
                         ::testing::Values(TPasteCase{"CtrlV", Qt::Key_V, Qt::ControlModifier},
                                           TPasteCase{"ShiftInsert", Qt::Key_Insert, Qt::ShiftModifier}),
                         [](const auto& p) { return std::string(p.param.Name); });

// Text that arrives other than by typing, each way a user has: every character
// is judged by OnKeyPress as typed ones are, in a data edit and in a plain edit,
// and a masked edit takes only what its mask takes.
struct TArrival {
    const char* Name;
    std::function<void(QWidget*, const QString&)> Bring;
};

void PasteFromMenu(QWidget* w, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    bool chosen = false;
    // The shot is queued before the event is sent because the menu has to be answered while
    // sendEvent is still running: chosen is read right after that call, and the lambda refers to
    // this function's local.
    QTimer::singleShot(0, w, [&chosen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            if (a->text().startsWith(QStringLiteral("C&olar"))) { // Qt's own item, as the user sees it
                a->trigger();
                chosen = true;
            }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, w->rect().center(), w->mapToGlobal(w->rect().center()));
    QApplication::sendEvent(w, &event);
    EXPECT_TRUE(chosen) << "no paste in the context menu";
    w->window()->activateWindow(); // the menu took the activation
    EXPECT_TRUE(QTest::qWaitForWindowActive(w->window()));
}

void DropOnto(QWidget* w, const QString& text)
{
    QMimeData mime;
    mime.setText(text);
    const QPointF at(3, w->rect().center().y()); // before the first character
    // Enter and drop are sent straight to the widget, as a real drag would deliver them in turn.
    // Both point to the same mime data on the stack, which outlives the two synchronous calls.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &drop);
}

void PasteByKey(QWidget* w, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
}

TEST_F(KeyFilter, PastedAndDroppedTextPassesTheFilters)
{
    const TArrival arrivals[] = {{"menu", PasteFromMenu}, {"drop", DropOnto}, {"Ctrl+V", PasteByKey}};
    auto* plain = new TEdit(Form);
    plain->SetParent(Form);
    plain->SetBounds(10, 40, 120, 21);
    TDBEdit* hour = AddEdit(Hora, 70);
    const auto digits = [](TObject*, Char& key) {
        if (!(key == 8 || (key >= u'0' && key <= u'9')))
            key = 0;
    };
    Edit->OnKeyPress = digits;
    plain->OnKeyPress = digits;
    for (const TArrival& way : arrivals) {
        SCOPED_TRACE(way.Name);
        // Each way starts from an empty text, so the result holds only what that arrival brought.
        Edit->SetText(QString());
        Focus(Edit);
        way.Bring(Edit->Widget(), QStringLiteral("AB 12"));
        EXPECT_EQ(Edit->GetText(), QStringLiteral("12"));

        plain->SetText(QString());
        Focus(plain);
        way.Bring(plain->Widget(), QStringLiteral("x4-5\n6"));
        // The line break is judged like any other character and dropped along with "x" and "-".
        EXPECT_EQ(plain->GetText(), QStringLiteral("456"));

        // This edit has no key-press handler, so the mask alone decides. The colon of "08:30" is a
        // literal of the mask and is left out of the text, giving "0830"; the "a" of "1a2" is
        // refused without using up a place, so the 2 follows the 1.
        for (const auto& [given, value] : {std::pair{"08:30", "0830"}, std::pair{"1a2", "12"}}) {
            hour->SetText(QString());
            Focus(hour);
            // The caret must be at the mask's first place, or the digits would start further in.
            LineEdit(hour)->home(false);
            way.Bring(hour->Widget(), QString::fromUtf8(given));
            EXPECT_EQ(hour->GetText(), QString::fromUtf8(value)) << given;
        }
    }
}

TEST_F(KeyFilter, CtrlKeyIsAKeyNotACharacter)
{
    std::vector<std::pair<Word, bool>> downs;
    QString presses;
    // The shift state is stored with each key, so the test also proves that Ctrl counts as held
    // during its own key-down.
    Edit->OnKeyDown = [&](TObject*, Word& key, TShiftState shift) { downs.emplace_back(key, shift.Contains(ssCtrl)); };
    Edit->OnKeyPress = [&](TObject*, Char& key) { presses.append(QChar(key)); };

    QTest::keyClick(Edit->Widget(), Qt::Key_A, Qt::ControlModifier);

    // The Control key itself goes down first.
    EXPECT_EQ(downs, (std::vector<std::pair<Word, bool>>{{17, true}, {65, true}}));
    EXPECT_TRUE(presses.isEmpty());
}

struct TEnterCase {
    const char* Name;
    bool Drop;
    int Clicks;
};

class EnterAndDefaultButton : public KeyFilter, public ::testing::WithParamInterface<TEnterCase> {};

TEST_P(EnterAndDefaultButton, DroppedEnterDoesNothingElse)
{
    auto* ok = new TButton(Form);
    ok->SetParent(Form);
    ok->SetBounds(200, 10, 75, 25);
    ok->SetDefault(true);
    int clicks = 0;
    ok->OnClick = [&](TObject*) { ++clicks; };
    std::vector<Char> presses;
    const bool drop = GetParam().Drop;
    // Enter reaches key-press as character 13. Zeroing it must also keep the form's default button
    // from being clicked, so the dropped case expects 0 clicks and the passed one 1.
    Edit->OnKeyPress = [&](TObject*, Char& key) {
        presses.push_back(key);
        if (drop)
            key = 0;
    };

    QTest::keyClick(Edit->Widget(), Qt::Key_Return);

    EXPECT_EQ(presses, std::vector<Char>{13});
    EXPECT_EQ(clicks, GetParam().Clicks);
}

INSTANTIATE_TEST_SUITE_P(Keys, EnterAndDefaultButton,
                         ::testing::Values(TEnterCase{"Dropped", true, 0}, TEnterCase{"Passed", false, 1}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(KeyFilter, WindowShortcutActsBeforeTheControl)
{
    auto* cancel = new TSpeedButton(Form);
    cancel->SetParent(Form);
    cancel->SetBounds(200, 10, 23, 22);
    cancel->SetShortCut(QStringLiteral("Esc"));
    auto* save = new TSpeedButton(Form);
    save->SetParent(Form);
    save->SetBounds(230, 10, 23, 22);
    save->SetShortCut(QStringLiteral("Ctrl+S"));
    QStringList ran;
    cancel->OnClick = [&](TObject*) { ran << QStringLiteral("cancel"); };
    save->OnClick = [&](TObject*) { ran << QStringLiteral("save"); };
    int seen = 0;
    // Control's own key-down is left out of the count: it comes before the S completes the
    // shortcut, and so still reaches the edit. Any other key or character seen here would mean the
    // shortcut did not act first.
    Edit->OnKeyDown = [&](TObject*, Word& key, TShiftState) { seen += key != VK_CONTROL; };
    Edit->OnKeyPress = [&](TObject*, Char&) { ++seen; };

    QTest::keyClick(Edit->Widget(), Qt::Key_Escape);
    QTest::keyClick(Edit->Widget(), Qt::Key_S, Qt::ControlModifier);

    EXPECT_EQ(ran, (QStringList{QStringLiteral("cancel"), QStringLiteral("save")}));
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(Edit->Focused()); // a toolbar button never takes the focus
}

} // namespace
