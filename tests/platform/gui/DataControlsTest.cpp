// Data-aware controls following their fields, and no auto-edit in browse.
#include "GuiTestSupport.h"
#include <QCheckBox>
#include <QLabel>

namespace {

// A value set by code wins over what the user has typed but not stored: the edit drops "9", shows
// the field's text and counts as unmodified again.
TEST_F(TGuiFixture, FieldChangeShowsInTheEditAndRaisesOnChange)
{
    TDBEdit* edit = AddEdit(Codigo, 10);
    QStringList changes;
    edit->OnChange = [&](TObject* sender) { changes << static_cast<TDBEdit*>(sender)->GetText(); };
    ShowForm();
    // Typing changes the text only while the dataset is editing; in browse the key would be
    // ignored and the test would have nothing to overwrite.
    Data->Edit();
    Focus(edit);
    // With the whole text selected, the key replaces the ten digits, so the first change reported
    // is exactly "9".
    LineEdit(edit)->selectAll();
    QTest::keyClicks(edit->Widget(), QStringLiteral("9"));
    // Checked before the field is set, since otherwise the later unmodified check would pass even
    // if the key had never arrived.
    ASSERT_TRUE(edit->GetModified());

    Codigo->SetAsString(QStringLiteral("0000000042"));

    EXPECT_EQ(edit->GetText(), QStringLiteral("0000000042"));
    EXPECT_FALSE(edit->GetModified());
    // One entry for the keystroke and one for the field's new value: setting the field raises the
    // event once, not once for clearing and once for filling.
    EXPECT_EQ(changes, (QStringList{QStringLiteral("9"), QStringLiteral("0000000042")}));

    // A scroll is a change of the shown value too; the same value again is not.
    changes.clear();
    // Cancel brings the stored 0000000001 back in place of the 42 shown, which is the first entry.
    // Moving to record 2 gives the second, and moving there again adds none.
    Data->Cancel();
    Data->SetRecNo(2);
    Data->SetRecNo(2);
    EXPECT_EQ(changes, (QStringList{QStringLiteral("0000000001"), QStringLiteral("0000000002")}));
}

// The field told again with the value the edit shows: the edit ends as setting
// that text would leave it (cursor at its place after a set, no selection, nothing
// typed, no undo), whatever the user did to it meanwhile, and no change is raised.
struct TReloadCase {
    // Used unchanged as the test's name suffix, so it may hold only letters, digits and
    // underscores, and must be unique in the list.
    const char* Name;
    bool Masked;                    // the hour edit (mask "99:99;0; ") or the code edit
    void (*Touch)(QLineEdit* line); // what the user does before the field is told again
};

class SameValueReload : public TGuiFixture, public ::testing::WithParamInterface<TReloadCase> {};

TEST_P(SameValueReload, LeavesTheEditAsASetWould)
{
    TField* field = GetParam().Masked ? Hora : Codigo;
    TDBEdit* edit = AddEdit(field, 10);
    QStringList changes;
    edit->OnChange = [&](TObject* sender) { changes << static_cast<TDBEdit*>(sender)->GetText(); };
    ShowForm();
    Data->Edit();
    Focus(edit);
    QLineEdit* line = LineEdit(edit);
    // Text and cursor are read after the focus has settled and before the touch, so they are the
    // state the reload must bring back.
    const QString text = line->text();
    const int cursor = line->cursorPosition();
    GetParam().Touch(line);
    // Retyping raises changes of its own; they are dropped here so that only those caused by the
    // reload are counted.
    changes.clear();

    // Writes the field's own value back, which notifies the edit without altering the data. After
    // a retype the text already matches, yet the line is still modified and can undo, so comparing
    // texts alone would not be enough to reset it.
    field->SetAsString(field->GetAsString());

    EXPECT_EQ(line->text(), text);
    EXPECT_EQ(line->cursorPosition(), cursor);
    EXPECT_FALSE(line->hasSelectedText());
    EXPECT_FALSE(line->isModified());
    EXPECT_FALSE(line->isUndoAvailable());
    EXPECT_FALSE(edit->GetModified());
    EXPECT_TRUE(changes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Touches, SameValueReload,
    ::testing::Values(TReloadCase{"Untouched", false, [](QLineEdit*) {}},
                      TReloadCase{"CursorMoved", false, [](QLineEdit* l) { QTest::keyClick(l, Qt::Key_Home); }},
                      TReloadCase{"Selected", false, [](QLineEdit* l) { l->selectAll(); }},
                      TReloadCase{"RetypedAsItWas", false,
                                  [](QLineEdit* l) {
                                      l->selectAll();
                                      QTest::keyClicks(l, QStringLiteral("0000000001"));
                                  }},
                      TReloadCase{"MaskedUntouched", true, [](QLineEdit*) {}},
                      TReloadCase{"MaskedCursorMoved", true, [](QLineEdit* l) { QTest::keyClick(l, Qt::Key_Home); }},
                      TReloadCase{"MaskedRetypedAsItWas", true,
                                  [](QLineEdit* l) {
                                      // Starts at the first place of the mask. The digits are
                                      // typed without the colon, and the text must still come out
                                      // as it was.
                                      QTest::keyClick(l, Qt::Key_Home);
                                      QTest::keyClicks(l, QStringLiteral("0830"));
                                  }}),
    [](const ::testing::TestParamInfo<TReloadCase>& c) { return std::string(c.param.Name); });

// In browse the keys still reach the key handler, but neither the text, the modified flag nor the
// dataset state may move. Leaving with Tab still raises the exit event once.
TEST_F(TGuiFixture, NoAutoEditInBrowse)
{
    TDBEdit* edit = AddEdit(Codigo, 10);
    TDBEdit* next = AddEdit(Flag, 40);
    QString presses;
    int exits = 0;
    edit->OnKeyPress = [&](TObject*, Char& key) { presses.append(QChar(key)); };
    edit->OnExit = [&](TObject*) { ++exits; };
    ShowForm();
    Focus(edit);

    QTest::keyClicks(edit->Widget(), QStringLiteral("12"));
    QTest::keyClick(edit->Widget(), Qt::Key_Backspace);
    QTest::keyClick(edit->Widget(), Qt::Key_Tab);

    // Backspace arrives as character 8 after the two digits. Tab moves the focus and is not
    // reported as a key press.
    EXPECT_EQ(presses, QString(QStringLiteral("12") + QChar(8)));
    EXPECT_EQ(edit->GetText(), QStringLiteral("0000000001"));
    EXPECT_FALSE(edit->GetModified());
    EXPECT_EQ(Data->GetState(), dsBrowse);
    EXPECT_EQ(exits, 1);
    EXPECT_TRUE(next->Focused());
}

TEST_F(TGuiFixture, PostStoresTheUnstoredEditFirst)
{
    TDBEdit* edit = AddEdit(Codigo, 10);
    ShowForm();
    Data->Edit();
    Focus(edit);
    LineEdit(edit)->selectAll();
    QTest::keyClicks(edit->Widget(), QStringLiteral("55"));
    QString seenInBeforePost;
    // Reads the field from inside the handler because the order is what matters: a check after
    // Post could not tell whether the typed text was stored before or after BeforePost ran.
    Data->BeforePost = [&](TDataSet*) { seenInBeforePost = Codigo->GetAsString(); };
    Data->Post();
    EXPECT_EQ(seenInBeforePost, QStringLiteral("55"));
    EXPECT_EQ(Data->GetState(), dsBrowse);
}

// Leaving edit or insert without a post (a cancel, a delete of the record being
// edited): the controls show the record that is now current, and a change handler
// that writes while the dataset is editing (a code change clears its hour) writes
// nothing into it. State handlers find the controls already showing that record.
struct TDropCase {
    const char* Name;
    int Row;                  // the record edited (1-based)
    void (*Begin)(TDataSet*); // enters edit or insert
    void (*Drop)(TDataSet*);  // leaves it without a post
    int Changes;              // net changes afterwards
};
// Found by GoogleTest through the type's namespace. Without it a failing case would be printed as
// raw bytes, pointers included.
void PrintTo(const TDropCase& c, std::ostream* os)
{
    *os << c.Name;
}

class DroppedEdit : public TGuiFixture, public ::testing::WithParamInterface<TDropCase> {};

TEST_P(DroppedEdit, ControlsShowTheCurrentRecordAndHandlersWriteNothingIntoIt)
{
    const TDropCase& c = GetParam();
    TDBEdit* code = AddEdit(Codigo, 10);
    TDBEdit* hour = AddEdit(Hora, 40);
    QList<TDataSetState> statesSeen;
    // Stands for a form's handler that writes to another field. If the controls were refreshed
    // while the state was still edit or insert, it would clear the hour of the record that has
    // just become current.
    code->OnChange = [&](TObject*) {
        statesSeen << Data->GetState();
        if (Data->GetState() == dsEdit || Data->GetState() == dsInsert)
            Hora->Clear();
    };
    QStringList shownAtStateChange;
    Source->OnStateChange = [&](TObject*) {
        // Entering edit or insert also raises this event; only the return to browse is recorded.
        if (Data->GetState() == dsBrowse)
            shownAtStateChange << code->GetText() << hour->GetText();
    };
    ShowForm();
    Data->SetRecNo(c.Row);
    c.Begin(Data);
    Focus(code);
    QTest::keyClick(code->Widget(), Qt::Key_End);
    // Removing the last digit changes the text, so the handler runs and the hour is null before
    // the edit is dropped.
    QTest::keyClick(code->Widget(), Qt::Key_Backspace);
    ASSERT_TRUE(Hora->GetIsNull()) << "the handler runs while editing";

    // Forgets the states seen while typing, leaving those seen during the drop.
    statesSeen.clear();
    c.Drop(Data);

    EXPECT_EQ(Data->GetState(), dsBrowse);
    // Deleting record 2 makes record 1 current, so all three ways end on the same record and share
    // these expectations.
    EXPECT_EQ(Data->GetRecNo(), 1);
    EXPECT_EQ(Codigo->GetAsString(), QStringLiteral("0000000001"));
    EXPECT_EQ(Hora->GetAsString(), QStringLiteral("0830"));
    EXPECT_EQ(code->GetText(), QStringLiteral("0000000001"));
    EXPECT_EQ(hour->GetText(), QStringLiteral("0830"));
    EXPECT_EQ(Data->GetChangeCount(), c.Changes);
    // Proves the handler ran during the drop; with an empty list the next check would pass without
    // testing anything.
    EXPECT_FALSE(statesSeen.isEmpty()) << "the code edit shows another text";
    EXPECT_FALSE(statesSeen.contains(dsEdit) || statesSeen.contains(dsInsert));
    // A single pair of texts: browse is announced once, and by then both controls are already
    // refreshed.
    EXPECT_EQ(shownAtStateChange, (QStringList{QStringLiteral("0000000001"), QStringLiteral("0830")}));
}

// Both cancels leave no net change, while deleting a stored record counts as one, even though its
// edit was dropped.
INSTANTIATE_TEST_SUITE_P(Ways, DroppedEdit,
                         ::testing::Values(TDropCase{"cancel_edit", 1, [](TDataSet* d) { d->Edit(); },
                                                     [](TDataSet* d) { d->Cancel(); }, 0},
                                           TDropCase{"cancel_insert", 1, [](TDataSet* d) { d->Insert(); },
                                                     [](TDataSet* d) { d->Cancel(); }, 0},
                                           TDropCase{"delete_while_editing", 2, [](TDataSet* d) { d->Edit(); },
                                                     [](TDataSet* d) { d->Delete(); }, 1}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(TGuiFixture, EditTakesMaxLengthFromItsField)
{
    TDBEdit* edit = AddEdit(Flag, 10);
    // The form is never shown, so the limit must be in place as soon as the edit is bound to its
    // field.
    EXPECT_EQ(LineEdit(edit)->maxLength(), 1);
}

struct TCheckCase {
    const char* Name;
    const char* Value;
    bool Checked;
};

class CheckBoxShows : public TGuiFixture, public ::testing::WithParamInterface<TCheckCase> {};

TEST_P(CheckBoxShows, TickedOnlyForTheCheckedValue)
{
    auto* box = new TDBCheckBox(Form);
    box->SetParent(Form);
    box->SetValueChecked(QStringLiteral("S"));
    box->SetValueUnchecked(QStringLiteral("N"));
    box->SetDataSource(Source);
    box->SetDataField(QStringLiteral("FLAG"));
    Data->Edit();
    Flag->SetAsString(QString::fromUtf8(GetParam().Value));
    EXPECT_EQ(box->GetChecked(), GetParam().Checked);
}

// "X" is neither the checked nor the unchecked value and still shows unticked, as does an empty
// text.
INSTANTIATE_TEST_SUITE_P(Values, CheckBoxShows,
                         ::testing::Values(TCheckCase{"Checked", "S", true}, TCheckCase{"Unchecked", "N", false},
                                           TCheckCase{"Null", "", false}, TCheckCase{"Other", "X", false}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(TGuiFixture, CheckBoxClickStoresValuesOnlyWhileEditing)
{
    auto* box = new TDBCheckBox(Form);
    box->SetParent(Form);
    box->SetBounds(10, 10, 100, 17);
    box->SetValueChecked(QStringLiteral("S"));
    box->SetValueUnchecked(QStringLiteral("N"));
    box->SetDataSource(Source);
    box->SetDataField(QStringLiteral("FLAG"));
    ShowForm();
    // The point is relative to the box, which is 17 high, so it falls near the left edge at about
    // half height.
    auto click = [&] { QTest::mouseClick(box->Widget(), Qt::LeftButton, {}, QPoint(5, 8)); };

    click(); // browse: nothing changes
    EXPECT_EQ(Flag->GetAsString(), QStringLiteral("S"));
    EXPECT_TRUE(box->GetChecked());
    EXPECT_EQ(Data->GetState(), dsBrowse);

    Data->Edit();
    // Each toggle reaches the field at once, with no post or focus change: the click turns S into
    // N, and the space key below turns it back.
    click();
    EXPECT_EQ(Flag->GetAsString(), QStringLiteral("N"));
    EXPECT_FALSE(box->GetChecked());
    QTest::keyClick(box->Widget(), Qt::Key_Space);
    EXPECT_EQ(Flag->GetAsString(), QStringLiteral("S"));
    EXPECT_TRUE(box->GetChecked());
}

TEST_F(TGuiFixture, DataTextShowsTheCurrentRecord)
{
    auto* text = new TDBText(Form);
    text->SetParent(Form);
    text->SetDataSource(Source);
    text->SetDataField(QStringLiteral("CODIGO"));
    EXPECT_EQ(text->GetCaption(), QStringLiteral("0000000001"));
    Data->Next();
    EXPECT_EQ(text->GetCaption(), QStringLiteral("0000000002"));
    Data->Close();
    EXPECT_EQ(text->GetCaption(), QString());
}

TEST_F(TGuiFixture, ControlsForgetADataSourceThatGoesAway)
{
    TDBEdit* edit = AddEdit(Codigo, 10);
    auto* text = new TDBText(Form);
    text->SetParent(Form);
    text->SetDataSource(Source);
    text->SetDataField(QStringLiteral("CODIGO"));
    // Makes sure the text really came from the source, so that the empty text later means it was
    // dropped.
    ASSERT_EQ(edit->GetText(), QStringLiteral("0000000001"));
    delete Source;
    // Keeps the fixture from holding a pointer to the deleted object.
    Source = nullptr;
    EXPECT_EQ(edit->GetDataSource(), nullptr);
    EXPECT_EQ(edit->GetText(), QString());
    EXPECT_EQ(text->GetCaption(), QString());
    Data->Next(); // nothing is told to the controls any more
    delete edit;  // and nothing refers back to the source
}

} // namespace
