// The entry rules, driven with real keys, clicks and focus changes: what may be
// typed, what leaving an edit checks, the lot lookups and searches, the hour
// rule, and the checks before posting in their order.
#include "ScreenFixture.h"

#include <variant>

namespace screentest {
namespace {

// The components of one lot reference.
struct TLot {
    // Printed with failures, so that a test looping over both lots tells which one failed.
    const char* Name;
    // A pointer to a member and not to an edit: these tables are built before a screen exists, and
    // E() applies the pointer to the screen that is open.
    TDBEdit* TfrmMotivoDev::*Lot;
    TDBEdit* TfrmMotivoDev::*LotName;
    TDBEdit* TfrmMotivoDev::*Hour;
    TBtnPesquisa* TfrmMotivoDev::*Button;
    // Dataset field names. Tests read the field as well as the edit, because the two can differ,
    // for instance when a shown name is cleared.
    const char* LotField;
    const char* NameField;
    const char* HourField;
};
const TLot kPri{"first",
                &TfrmMotivoDev::dbeLotePedPri,
                &TfrmMotivoDev::dbeDescLotePedPri,
                &TfrmMotivoDev::dbeHoraLiPri,
                &TfrmMotivoDev::btpLotePedPri,
                "CDLOTEENVPEDPRI",
                "NMLOTENVITOLPRI",
                "DSHORALIMPRI"};
const TLot kSeg{"second",
                &TfrmMotivoDev::dbeLotePedSeg,
                &TfrmMotivoDev::dbeDescLotePedSeg,
                &TfrmMotivoDev::dbeHoraLiSeg,
                &TfrmMotivoDev::btpLotePedSeg,
                "CDLOTEENVPEDSEG",
                "NMLOTENVITOLSEG",
                "DSHORALIMSEG"};
// Tests loop over this list to hold both lots to the same rules. A mistake that mixes up the two
// sets of components shows up in one of the rounds.
const TLot* const kLots[] = {&kPri, &kSeg};

// The code that is already in use. Typing 42 gives this value once it is adjusted to ten digits.
const QString kTaken = QStringLiteral("0000000042");

class RulesTest : public ScreenTest {
public:
    void SetUp() override
    {
        ScreenTest::SetUp();
        H.InsertMotivo(Motivo(kTaken, QStringLiteral("Avaria na entrega")));
        // The reason and the cache are prepared before Open, because the list is loaded when the
        // screen opens. A test that inserts a reason later has to call Verificar to see it.
        H.RefreshLocalCache();
        Open();
    }
    // Reads the global pointer at each call and dereferences it unchecked, so it may be used only
    // while the screen is open.
    TfrmMotivoDev& F() { return *frmMotivoDev; }
    TDBEdit* E(TDBEdit* TfrmMotivoDev::*member) { return F().*member; }

    // Types an hour from the first position of its masked edit.
    void TypeHour(TDBEdit* hour, const QString& digits)
    {
        ClickOn(hour);
        // A click can leave the cursor in the middle of the mask. Without Home the digits could
        // start at the wrong position.
        PressKey(hour, Qt::Key_Home);
        TypeText(hour, digits);
    }
    // Empties an edit with backspaces, as the user does.
    void Erase(TDBEdit* edit)
    {
        ClickOn(edit);
        // Backspace removes what is before the cursor, so the cursor must be at the end for the
        // whole text to go.
        PressKey(edit, Qt::Key_End);
        // The length is read once, before the first key, and gives one backspace for each
        // character shown at that moment.
        for (int i = static_cast<int>(edit->GetDisplayText().size()); i > 0; --i)
            PressKey(edit, Qt::Key_Backspace);
    }
    // A new record with a free code and a description, left in insert state.
    void NovoRegistro()
    {
        Incluir();
        // Stored as 0000000077, the code by which later steps find the record. Tests that post it
        // inside a loop must delete it before using this helper again.
        TypeInto(F().dbeCodigo, QStringLiteral("77"));
        TypeInto(F().dbeDescricao, QStringLiteral("Teste"));
    }
};

// ---- What may be typed ----

struct TKeyCase {
    const char* Name;
    TDBEdit* TfrmMotivoDev::*Edit;
    // Receives the edit and enters the text by typing, pasting or dropping, so one test body
    // serves all three ways.
    std::function<void(TDBEdit*)> Keys;
    const char* Expected;
};
// GoogleTest calls this to show the parameter in its output. Without it the structure would be
// printed as raw bytes.
void PrintTo(const TKeyCase& c, std::ostream* os)
{
    *os << c.Name;
}

class KeyFilterTest : public RulesTest, public ::testing::WithParamInterface<TKeyCase> {};

TEST_P(KeyFilterTest, OnlyDigitsAndBackspaceReachTheText)
{
    const TKeyCase& c = GetParam();
    // Insert state lets the edits take text. The new record starts empty, so the expected text is
    // exactly what the keys left.
    Incluir();
    TDBEdit* edit = F().*c.Edit;
    ClickOn(edit);
    c.Keys(edit);
    // Read while the edit still has the focus, before the exit rule can pad the code: 123 is
    // expected here and not 0000000123.
    EXPECT_EQ(edit->GetText(), QString::fromUtf8(c.Expected));
    // None of the keys, Enter included, may post or cancel the record.
    EXPECT_EQ(State(), dsInsert);
}

void Keys(TDBEdit* e, std::initializer_list<std::variant<const char*, Qt::Key>> keys)
{
    // A string is typed as text and a Qt::Key is pressed as one key, in the order given, so a case
    // can mix both.
    for (const auto& k : keys) {
        if (std::holds_alternative<const char*>(k))
            TypeText(e, QString::fromUtf8(std::get<const char*>(k)));
        else
            PressKey(e, std::get<Qt::Key>(k));
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, KeyFilterTest,
                         ::testing::Values(TKeyCase{"code_letters_blank_signs", &TfrmMotivoDev::dbeCodigo,
                                                    [](TDBEdit* e) { Keys(e, {"1a2 3-4+5,6.Z/"}); }, "123456"},
                                           TKeyCase{"code_backspace", &TfrmMotivoDev::dbeCodigo,
                                                    [](TDBEdit* e) {
                                                        Keys(e, {"123", Qt::Key_Backspace});
                                                    },
                                                    "12"},
                                           TKeyCase{"code_home_does_nothing", &TfrmMotivoDev::dbeCodigo,
                                                    [](TDBEdit* e) {
                                                        // Home is ignored, so the 9 goes to the end and
                                                        // gives 1239. Had the cursor moved, the text would
                                                        // be 9123.
                                                        Keys(e, {"123", Qt::Key_Home, "9"});
                                                    },
                                                    "1239"},
                                           TKeyCase{"code_delete_does_nothing", &TfrmMotivoDev::dbeCodigo,
                                                    [](TDBEdit* e) {
                                                        // Left puts the cursor before the 3. A working
                                                        // Delete would then leave 12; the unchanged 123
                                                        // shows that the key is dropped.
                                                        Keys(e, {"123", Qt::Key_Left, Qt::Key_Delete});
                                                    },
                                                    "123"},
                                           TKeyCase{"code_end_does_nothing", &TfrmMotivoDev::dbeCodigo,
                                                    [](TDBEdit* e) {
                                                        // Two Lefts put the cursor after the 1. End is
                                                        // ignored, so the 9 is inserted there and gives 1923
                                                        // and not 1239.
                                                        Keys(e, {"123", Qt::Key_Left, Qt::Key_Left, Qt::Key_End, "9"});
                                                    },
                                                    "1923"},
                                           TKeyCase{"code_arrows_move", &TfrmMotivoDev::dbeCodigo,
                                                    [](TDBEdit* e) {
                                                        // Left puts the cursor between 1 and 2, and the 9
                                                        // makes 192. Right then passes the 2, so the 5 lands
                                                        // at the end: 1925.
                                                        Keys(e, {"12", Qt::Key_Left, "9", Qt::Key_Right, "5"});
                                                    },
                                                    "1925"},
                                           TKeyCase{"code_enter_adds_nothing", &TfrmMotivoDev::dbeCodigo,
                                                    [](TDBEdit* e) {
                                                        Keys(e, {"12", Qt::Key_Return, "3"});
                                                    },
                                                    "123"},
                                           TKeyCase{"code_drop_filtered", &TfrmMotivoDev::dbeCodigo,
                                                    [](TDBEdit* e) { DropInto(e, QStringLiteral("12a-3 4")); }, "1234"},
                                           TKeyCase{"lot1_letters_blank_signs", &TfrmMotivoDev::dbeLotePedPri,
                                                    [](TDBEdit* e) { Keys(e, {"1a 2-+x"}); }, "12"},
                                           TKeyCase{"lot1_backspace", &TfrmMotivoDev::dbeLotePedPri,
                                                    [](TDBEdit* e) {
                                                        Keys(e, {"12", Qt::Key_Backspace});
                                                    },
                                                    "1"},
                                           TKeyCase{"lot1_enter_dropped", &TfrmMotivoDev::dbeLotePedPri,
                                                    [](TDBEdit* e) {
                                                        // Presses both the main Enter key and the one on the
                                                        // keypad, since Qt reports them as two different
                                                        // keys.
                                                        Keys(e, {"1", Qt::Key_Return, Qt::Key_Enter, "2"});
                                                    },
                                                    "12"},
                                           TKeyCase{"lot1_paste_filtered", &TfrmMotivoDev::dbeLotePedPri,
                                                    [](TDBEdit* e) { PasteInto(e, QStringLiteral("0a0 3\r")); }, "003"},
                                           TKeyCase{"lot2_letters_blank_signs", &TfrmMotivoDev::dbeLotePedSeg,
                                                    [](TDBEdit* e) { Keys(e, {"3x 4."}); }, "34"},
                                           TKeyCase{"lot2_enter_dropped", &TfrmMotivoDev::dbeLotePedSeg,
                                                    [](TDBEdit* e) {
                                                        Keys(e, {"3", Qt::Key_Return, "4"});
                                                    },
                                                    "34"},
                                           TKeyCase{"lot2_paste_filtered", &TfrmMotivoDev::dbeLotePedSeg,
                                                    [](TDBEdit* e) { PasteInto(e, QStringLiteral("5-6")); }, "56"}),
                         [](const ::testing::TestParamInfo<TKeyCase>& p) { return std::string(p.param.Name); });

// Escape is the window's cancel key: in a lot edit it never becomes part of the text.
TEST_F(RulesTest, EscapeNeverReachesALotEditsText)
{
    for (const TLot* lot : kLots) {
        Alterar();
        ClickOn(E(lot->Lot));
        PressKey(E(lot->Lot), Qt::Key_Escape);
        EXPECT_FALSE(E(lot->Lot)->GetDisplayText().contains(QChar(27))) << lot->Name;
        // Escape may already have ended the edit. Cancelling is needed only if it did not, so that
        // the next round starts from browsing.
        if (State() != dsBrowse)
            Cancelar();
    }
}

// The toolbar's buttons take no focus: pressing one runs no exit rule, so a
// record whose lot the server does not know can still be cancelled (after the
// question every discard of typing asks).
TEST_F(RulesTest, ToolbarButtonRunsNoExitRule)
{
    NovoRegistro();
    TypeInto(F().dbeLotePedPri, QStringLiteral("99"));
    PressTab();
    Pump();
    // Confirms that leaving the edit with Tab does run the rule. Only then does the silence of the
    // toolbar button mean anything.
    ASSERT_EQ(H.MessageTexts(), QStringList{kLoteNCad});
    ASSERT_EQ(FocusName(), NameOf(F().dbeLotePedPri));
    // Cleared so that a second report of the unknown lot, caused by the button, would show up
    // beside the question.
    H.ClearMessages();
    Press(F().sbtCancelar);
    EXPECT_EQ(State(), dsBrowse);
    EXPECT_EQ(H.MessageTexts(), QStringList{QStringLiteral("Deseja descartar as alterações feitas neste registro?")})
        << Said();
}

// ---- Code rule ----

TEST_F(RulesTest, LeavingAnEmptyCodeEditChangesNothing)
{
    Incluir();
    // Checks that a new record starts in the code edit. Other tests rely on this when they type
    // right after Incluir without a click.
    ASSERT_EQ(FocusName(), NameOf(F().dbeCodigo));
    PressTab();
    Pump();
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_EQ(FocusName(), NameOf(F().dbeDescricao));
    // The field must stay null: an empty code is not padded into ten zeros.
    EXPECT_TRUE(FieldNull("CDMOTIVODEV"));
}

TEST_F(RulesTest, LeavingTheCodeEditShowsTheAdjustedCode)
{
    const struct {
        const char* Typed;
        // Expected in both the edit and the field. The code is padded even when it is then refused
        // as already in use.
        QString Shown;
        QStringList Messages;
        // Where the focus ends: on the description when the code is free, back in the code edit
        // when it is taken.
        TDBEdit* TfrmMotivoDev::*Focus;
    } cases[] = {
        {"7", QStringLiteral("0000000007"), {}, &TfrmMotivoDev::dbeDescricao},
        {"42", kTaken, {kCodCad}, &TfrmMotivoDev::dbeCodigo},
    };
    // With 7 the code becomes 0000000007, which is free, so nothing is reported. With 42 it
    // becomes kTaken, so the message appears and the focus returns.
    for (const auto& c : cases) {
        H.ClearMessages();
        Incluir();
        TypeText(F().dbeCodigo, QString::fromLatin1(c.Typed));
        PressTab();
        Pump();
        EXPECT_EQ(F().dbeCodigo->GetText(), c.Shown) << c.Typed;
        EXPECT_EQ(FieldText("CDMOTIVODEV"), c.Shown) << c.Typed;
        EXPECT_EQ(H.MessageTexts(), c.Messages) << c.Typed;
        EXPECT_EQ(FocusName(), NameOf(E(c.Focus))) << c.Typed;
        Cancelar();
    }
}

TEST_F(RulesTest, TwoTypingsWithOneAdjustedFormAreOneCode)
{
    InsereMotivo(QStringLiteral("5"), QStringLiteral("Primeiro"));
    ASSERT_TRUE(H.MessageTexts().isEmpty()) << Said();
    Incluir();
    // The text differs from the 5 typed before, but both become 0000000005. The check for a used
    // code must therefore compare the adjusted form.
    TypeText(F().dbeCodigo, QStringLiteral("0005"));
    PressTab();
    Pump();
    EXPECT_EQ(H.MessageTexts(), QStringList{kCodCad});
    EXPECT_EQ(F().dbeCodigo->GetText(), QStringLiteral("0000000005"));
}

// ---- Lot rule and search ----

TEST_F(RulesTest, KnownLotIsLookedUpWithTheAdjustedCode)
{
    for (const TLot* lot : kLots) {
        NovoRegistro();
        // Cleared after the new record is prepared, so that only the indicator of the lot lookup
        // is in the log.
        ClearShowAviLog();
        const int calls = H.Calls(QStringLiteral("GetLotePed"));
        TypeInto(E(lot->Lot), QStringLiteral("3"));
        PressTab();
        Pump();
        EXPECT_TRUE(H.MessageTexts().isEmpty()) << lot->Name << ": " << Said();
        // One lookup for one exit. The 3 is padded before the field is compared, so the field
        // holds the full code of the lot.
        EXPECT_EQ(H.Calls(QStringLiteral("GetLotePed")), calls + 1) << lot->Name;
        EXPECT_EQ(FieldText(lot->LotField), kLote3) << lot->Name;
        EXPECT_EQ(FieldText(lot->NameField), kLote3Nome) << lot->Name;
        EXPECT_EQ(E(lot->LotName)->GetText(), kLote3Nome) << lot->Name;
        // The focus moves on to this lot's hour, passing over the lot name between them.
        EXPECT_EQ(FocusName(), NameOf(E(lot->Hour))) << lot->Name;
        EXPECT_EQ(H.AviKindsShown(), std::vector<int>{aviBuscando}) << lot->Name;
        EXPECT_EQ(H.AviTextsShown(), QStringList{kBuscando}) << lot->Name;
        EXPECT_TRUE(H.AviBalanced()) << lot->Name;
        Cancelar();
    }
}

TEST_F(RulesTest, UnknownLotKeepsAdjustedCodeAndPreviousNameWithFocus)
{
    for (const TLot* lot : kLots) {
        NovoRegistro();
        // A known lot is looked up first, so that there is a previous name whose fate can be
        // checked.
        TypeInto(E(lot->Lot), QStringLiteral("1"));
        PressTab();
        Pump();
        ASSERT_EQ(FieldText(lot->NameField), kLote1Nome) << lot->Name;

        Erase(E(lot->Lot));
        TypeText(E(lot->Lot), QStringLiteral("99"));
        PressTab();
        Pump();
        // One message only, although the edit was left twice: the first exit found its lot and
        // reported nothing.
        EXPECT_EQ(H.MessageTexts(), QStringList{kLoteNCad}) << lot->Name;
        EXPECT_EQ(FieldText(lot->LotField), QStringLiteral("0000000099")) << lot->Name;
        // Reads the field and not the edit: the failed lookup writes no new name, so the field
        // still holds that of the first lot.
        EXPECT_EQ(FieldText(lot->NameField), kLote1Nome) << lot->Name;
        EXPECT_EQ(FocusName(), NameOf(E(lot->Lot))) << lot->Name;
        EXPECT_TRUE(H.AviBalanced()) << lot->Name;
        H.ClearMessages();
        Cancelar();
    }
}

TEST_F(RulesTest, BlankLotEditCallsNoServer)
{
    NovoRegistro();
    // The same number is expected after both edits were entered and left blank.
    const int calls = H.Calls(QStringLiteral("GetLotePed"));
    ClickOn(F().dbeLotePedPri);
    PressTab();
    Pump();
    ClickOn(F().dbeLotePedSeg);
    PressTab();
    Pump();
    EXPECT_EQ(H.Calls(QStringLiteral("GetLotePed")), calls);
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
}

TEST_F(RulesTest, LeavingALotEditWhileBrowsingRunsNoRule)
{
    // Its lot 99 is one the server does not know. If the exit rule ran while browsing, there would
    // be both a call and a message.
    H.InsertMotivo(Motivo(QStringLiteral("0000000050"), QStringLiteral("Com lote"), QStringLiteral("0000000099"),
                          QStringLiteral("0800")));
    // The screen loaded its list before this reason was stored, so a refresh is needed to reach
    // it.
    Verificar();
    GoTo(QStringLiteral("0000000050"));
    F().pgcPadrao->SetActivePage(F().tshFormulario);
    const int calls = H.Calls(QStringLiteral("GetLotePed"));
    ClickOn(F().dbeLotePedPri);
    // Entering the second lot is also what leaves the first one. The click itself is therefore the
    // step under test.
    ClickOn(F().dbeLotePedSeg);
    Pump();
    EXPECT_EQ(H.Calls(QStringLiteral("GetLotePed")), calls);
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
}

TEST_F(RulesTest, EachSearchPressAsksTheServerAgainForAllLots)
{
    Alterar();
    std::vector<int> shown;
    // Runs for each modal form. The cast picks out the search list, whose row count is noted;
    // nothing is chosen, so the record does not change.
    ModalHook = [&](TForm* form) {
        if (auto* list = dynamic_cast<TfrmPesquisa*>(form))
            shown.push_back(list->GetRowCount());
    };
    int calls = H.Calls(QStringLiteral("GetLotePed"));
    // The first lot appears twice on purpose: pressing the same button again must ask the server
    // again and not reuse the earlier list.
    for (const TLot* lot : {&kPri, &kPri, &kSeg}) {
        Press(F().*lot->Button);
        // The expected number goes up by one with each press, so a skipped call or a double one
        // fails at that press.
        EXPECT_EQ(H.Calls(QStringLiteral("GetLotePed")), ++calls) << lot->Name;
        EXPECT_EQ(F().cdsLotePed->GetRecordCount(), 5) << lot->Name;
    }
    // A lookup leaves one lot in the list; the next search shows them all again.
    TypeInto(F().dbeLotePedPri, QStringLiteral("2"));
    PressTab();
    Pump();
    // Proves that the lookup really narrowed the list to one lot; otherwise the 5 after the next
    // search would say nothing.
    ASSERT_EQ(F().cdsLotePed->GetRecordCount(), 1);
    Press(F().btpLotePedSeg);
    EXPECT_EQ(F().cdsLotePed->GetRecordCount(), 5);
    // Four entries: three from the loop and one from the last search. Each search list showed all
    // five lots.
    EXPECT_EQ(shown, (std::vector<int>{5, 5, 5, 5}));
    EXPECT_TRUE(H.AviBalanced());
}

TEST_F(RulesTest, PickWhileBrowsingPutsTheRecordIntoEdit)
{
    for (const TLot* lot : kLots) {
        // Starts both rounds from a record at rest, because the pick itself must be what begins
        // the edit.
        GoTo(kTaken);
        ASSERT_EQ(State(), dsBrowse);
        F().pgcPadrao->SetActivePage(F().tshFormulario);
        ModalHook = [](TForm* form) {
            if (auto* list = dynamic_cast<TfrmPesquisa*>(form)) {
                // Rows count from 0, so row 1 is the second lot, whose code and name are expected
                // below.
                list->SetCurrentRow(1);
                list->Escolhe();
            }
        };
        Press(F().*lot->Button);
        EXPECT_EQ(State(), dsEdit) << lot->Name;
        EXPECT_EQ(FieldText(lot->LotField), kLote2) << lot->Name;
        EXPECT_EQ(FieldText(lot->NameField), kLote2Nome) << lot->Name;
        EXPECT_EQ(E(lot->LotName)->GetText(), kLote2Nome) << lot->Name;
        Cancelar();
    }
}

TEST_F(RulesTest, PickWhileInsertingWritesAtOnce)
{
    NovoRegistro();
    ModalHook = [](TForm* form) {
        if (auto* list = dynamic_cast<TfrmPesquisa*>(form)) {
            // Row 4 is the last of the five lots, the one with code 0000000005.
            list->SetCurrentRow(4);
            list->Escolhe();
        }
    };
    Press(F().btpLotePedSeg);
    EXPECT_EQ(State(), dsInsert);
    EXPECT_EQ(FieldText("CDLOTEENVPEDSEG"), QStringLiteral("0000000005"));
    EXPECT_EQ(FieldText("NMLOTENVITOLSEG"), QStringLiteral("Lote interior - OL"));
    // The pick was made with the second lot's button, so the first lot must still be null.
    EXPECT_TRUE(FieldNull("CDLOTEENVPEDPRI"));
}

TEST_F(RulesTest, ChangingALotClearsOnlyThatLotsHourAndShownName)
{
    H.InsertMotivo(Motivo(QStringLiteral("0000000060"), QStringLiteral("Dois lotes"), kLote1, QStringLiteral("0800"),
                          kLote2, QStringLiteral("1700")));
    Verificar();
    for (const TLot* lot : kLots) {
        // The lot that is not touched in this round. Its name and hour are read before the change
        // and compared after it.
        const TLot* other = lot == &kPri ? &kSeg : &kPri;
        GoTo(QStringLiteral("0000000060"));
        Alterar();
        const String otherName = E(other->LotName)->GetText();
        const String otherHour = E(other->Hour)->GetText();
        // Guards the comparison below: if the other name were empty from the start, finding it
        // unchanged would prove nothing.
        ASSERT_FALSE(otherName.isEmpty());

        ClickOn(E(lot->Lot));
        PressKey(E(lot->Lot), Qt::Key_End);
        // One removed character is enough to count as a change of the lot. The name and hour are
        // cleared at once, before the edit is left.
        PressKey(E(lot->Lot), Qt::Key_Backspace);

        EXPECT_TRUE(E(lot->LotName)->GetText().isEmpty()) << lot->Name;
        EXPECT_TRUE(E(lot->Hour)->GetText().isEmpty()) << lot->Name;
        // The hour must be gone from the field as well as from the edit; otherwise the old hour
        // could be posted with a new lot.
        EXPECT_TRUE(FieldNull(lot->HourField)) << lot->Name;
        EXPECT_EQ(E(other->LotName)->GetText(), otherName) << lot->Name;
        EXPECT_EQ(E(other->Hour)->GetText(), otherHour) << lot->Name;
        EXPECT_FALSE(FieldNull(other->HourField)) << lot->Name;
        Cancelar();
        Verificar(); // the next lot starts from the stored reason
    }
}

// Cancelling after a lot was changed gives back the reason as it was stored.
TEST_F(RulesTest, CancelAfterALotChangeRestoresTheReason)
{
    H.InsertMotivo(Motivo(QStringLiteral("0000000060"), QStringLiteral("Dois lotes"), kLote1, QStringLiteral("0800"),
                          kLote2, QStringLiteral("1700")));
    Verificar();
    GoTo(QStringLiteral("0000000060"));
    Alterar();
    ClickOn(F().dbeLotePedPri);
    PressKey(F().dbeLotePedPri, Qt::Key_End);
    // This key clears the lot's hour and shown name. Cancelling has to bring those back too, not
    // just the lot's code.
    PressKey(F().dbeLotePedPri, Qt::Key_Backspace);
    Cancelar();
    ASSERT_EQ(State(), dsBrowse);
    EXPECT_EQ(FieldText("CDLOTEENVPEDPRI"), kLote1);
    EXPECT_EQ(FieldText("DSHORALIMPRI"), QStringLiteral("0800"));
    EXPECT_EQ(FieldText("NMLOTENVITOLPRI"), kLote1Nome);
    // The cancelled edit must leave no pending change that a later save would send.
    EXPECT_EQ(Cds()->GetChangeCount(), 0);
}

// ---- Hour rule ----

enum class TAction { Leave, Post };
// Any means that the focus is not checked. Lot and Hour refer to the edits of the lot used in the
// current round.
enum class TFocus { Any, Lot, Hour };

struct THourCase {
    const char* Name;
    const char* LotTyped;  // "" leaves the lot empty
    const char* HourTyped; // digits typed in the masked edit
    // Leave presses Tab in the hour edit, so only the exit rules run. Post runs the checks made
    // before saving.
    TAction Action;
    QString Message; // empty: nothing reported
    TFocus Focus;
};
void PrintTo(const THourCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Each case runs for both lots within one test, so the messages are cleared and the record is
// ended in every round.
class HourRuleTest : public RulesTest, public ::testing::WithParamInterface<THourCase> {};

TEST_P(HourRuleTest, Outcome)
{
    const THourCase& c = GetParam();
    for (const TLot* lot : kLots) {
        H.ClearMessages();
        NovoRegistro();
        if (*c.LotTyped)
            TypeInto(E(lot->Lot), QString::fromLatin1(c.LotTyped));
        // Called for an empty hour too: the click then just puts the focus in the edit, which Tab
        // needs in order to leave it. The click also leaves the lot edit, if a lot was typed
        // there.
        TypeHour(E(lot->Hour), QString::fromLatin1(c.HourTyped));
        if (c.Action == TAction::Leave) {
            PressTab();
            Pump();
        } else {
            Gravar();
        }
        const QStringList expected = c.Message.isEmpty() ? QStringList{} : QStringList{c.Message};
        EXPECT_EQ(H.MessageTexts(), expected) << lot->Name;
        if (c.Focus == TFocus::Lot) {
            EXPECT_EQ(FocusName(), NameOf(E(lot->Lot))) << lot->Name;
        }
        if (c.Focus == TFocus::Hour) {
            EXPECT_EQ(FocusName(), NameOf(E(lot->Hour))) << lot->Name;
        }
        if (!c.Message.isEmpty()) {
            // The refused hour must remain as typed, without the colon of the mask, so that the
            // user can correct it.
            EXPECT_EQ(E(lot->Hour)->GetText(), QString::fromLatin1(c.HourTyped)) << "the typed hour stays";
        }
        // A post that went through has stored code 77. It must be deleted, or the second round
        // would be stopped because the code is in use.
        if (c.Action == TAction::Post && c.Message.isEmpty()) {
            EXPECT_EQ(State(), dsBrowse) << lot->Name;
            GoTo(QStringLiteral("0000000077"));
            Excluir(); // the next lot starts from the same list
        } else if (State() != dsBrowse) {
            // A post that was stopped, or a mere exit, leaves the record in insert state, so it is
            // cancelled and its code stays free.
            EXPECT_EQ(State(), dsInsert) << lot->Name;
            Cancelar();
        }
    }
}

// A missing hour is accepted on leaving and asked for only at the post; an hour without a lot is
// already reported on leaving. 2599 fails by its hours, 1260 by its minutes and 083 for having
// three digits, while 2359 is the last valid hour.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, HourRuleTest,
    ::testing::Values(
        THourCase{"no_lot_no_hour_leave", "", "", TAction::Leave, {}, TFocus::Any},
        THourCase{"no_lot_no_hour_post", "", "", TAction::Post, {}, TFocus::Any},
        THourCase{"no_lot_hour_leave", "", "0830", TAction::Leave, kLoteInf, TFocus::Lot},
        THourCase{"lot_no_hour_leave", "1", "", TAction::Leave, {}, TFocus::Any},
        THourCase{"lot_no_hour_post", "1", "", TAction::Post, kHoraInf, TFocus::Hour},
        THourCase{"lot_valid_hour_leave", "1", "0830", TAction::Leave, {}, TFocus::Any},
        THourCase{"lot_valid_hour_post", "1", "2359", TAction::Post, {}, TFocus::Any},
        THourCase{"lot_invalid_hour_leave", "1", "2599", TAction::Leave, HorInv(QStringLiteral("2599")), TFocus::Hour},
        THourCase{"lot_invalid_minutes_post", "1", "1260", TAction::Post, HorInv(QStringLiteral("1260")), TFocus::Hour},
        THourCase{"lot_short_hour_leave", "1", "083", TAction::Leave, HorInv(QStringLiteral("083")), TFocus::Hour}),
    [](const ::testing::TestParamInfo<THourCase>& p) { return std::string(p.param.Name); });

TEST_F(RulesTest, InvalidHourMessageHasItsExactForm)
{
    NovoRegistro();
    TypeInto(F().dbeLotePedPri, QStringLiteral("1"));
    TypeHour(F().dbeHoraLiPri, QStringLiteral("2599"));
    PressTab();
    Pump();
    ASSERT_EQ(H.Messages().size(), 1u);
    // The text is written out here and not built with HorInv as in the cases above, so a change of
    // wording in that helper cannot go unnoticed.
    EXPECT_EQ(H.Messages()[0].Text, QStringLiteral("'2599' não é um horário válido."));
}

TEST_F(RulesTest, HourStoredWithoutTheColon)
{
    NovoRegistro();
    TypeInto(F().dbeLotePedPri, QStringLiteral("1"));
    TypeHour(F().dbeHoraLiPri, QStringLiteral("0830"));
    // The colon belongs to the display only. The stored value checked below is the bare 0830.
    EXPECT_EQ(F().dbeHoraLiPri->GetDisplayText(), QStringLiteral("08:30"));
    Gravar();
    ASSERT_TRUE(H.MessageTexts().isEmpty()) << Said();
    const QList<TRow> rows = H.ServerMotivos();
    ASSERT_EQ(rows.size(), 2);
    // The rows come in code order, so 0000000077 follows 0000000042 and is the second. In a row,
    // position 0 is the code, 5 the first lot and 7 its hour.
    EXPECT_EQ(rows[1].value(0), QStringLiteral("0000000077"));
    EXPECT_EQ(rows[1].value(5), kLote1);
    EXPECT_EQ(rows[1].value(7), QStringLiteral("0830"));
}

TEST_F(RulesTest, LeavingAnHourEditWhileBrowsingRunsItsRule)
{
    // The lot is a single blank, which is how a reason without one is stored. The rule must treat
    // it as no lot and ask for it.
    H.InsertMotivo(Motivo(QStringLiteral("0000000070"), QStringLiteral("Hora sem lote"), QStringLiteral(" "),
                          QStringLiteral("0830")));
    H.InsertMotivo(
        Motivo(QStringLiteral("0000000080"), QStringLiteral("Hora inválida"), kLote1, QStringLiteral("2599")));
    // Loads the two reasons just stored; their faulty hours could not have been entered through
    // the screen.
    Verificar();
    const struct {
        QString Code;
        QString Message;
        TFocus Focus;
    } cases[] = {{QStringLiteral("0000000070"), kLoteInf, TFocus::Lot},
                 {QStringLiteral("0000000080"), HorInv(QStringLiteral("2599")), TFocus::Hour}};
    for (const auto& c : cases) {
        H.ClearMessages();
        GoTo(c.Code);
        F().pgcPadrao->SetActivePage(F().tshFormulario);
        ClickOn(F().dbeHoraLiPri);
        PressTab();
        Pump();
        // The rule reports the problem without putting the record into edit. This differs from the
        // lot edits, which check nothing while browsing.
        EXPECT_EQ(State(), dsBrowse);
        EXPECT_EQ(H.MessageTexts(), QStringList{c.Message}) << c.Code.toStdString();
        EXPECT_EQ(FocusName(),
                  NameOf(c.Focus == TFocus::Lot ? E(&TfrmMotivoDev::dbeLotePedPri) : E(&TfrmMotivoDev::dbeHoraLiPri)));
    }
}

// ---- Checks before posting ----

struct TOrderCase {
    const char* Name;
    const char* Code;
    const char* Description;
    const char* Lot1;
    const char* Hour1;
    const char* Lot2;
    const char* Hour2;
    QString Message;
    // The edit that must have the focus after the stopped post, so that the user can correct the
    // reported value at once.
    TDBEdit* TfrmMotivoDev::*Focus;
};
void PrintTo(const TOrderCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Takes one case per check. The fields that come later in the order are wrong too, so a check run
// too early would report something else.
class CheckOrderTest : public RulesTest, public ::testing::WithParamInterface<TOrderCase> {};

// Several things wrong at once: only the first, in the order of the checks, is shown.
TEST_P(CheckOrderTest, OnlyTheFirstFailureIsShown)
{
    const TOrderCase& c = GetParam();
    Incluir();
    // Pairs each dataset field with its value. The fields are set by name, so typing and leaving
    // edits do not report anything before the post does.
    const std::pair<const char*, const char*> values[] = {{"CDMOTIVODEV", c.Code},     {"NMMOTIVODEV", c.Description},
                                                          {"CDLOTEENVPEDPRI", c.Lot1}, {"DSHORALIMPRI", c.Hour1},
                                                          {"CDLOTEENVPEDSEG", c.Lot2}, {"DSHORALIMSEG", c.Hour2}};
    // An empty value is skipped, which leaves the field as a new record has it and does not store
    // an empty text.
    for (const auto& [field, value] : values)
        if (*value)
            SetField(field, QString::fromUtf8(value));
    Gravar();
    // Exactly one message is allowed: the checks stop at the first failure and do not collect the
    // rest.
    EXPECT_EQ(H.MessageTexts(), QStringList{c.Message});
    EXPECT_EQ(FocusName(), NameOf(F().*c.Focus));
    EXPECT_EQ(State(), dsInsert);
    // No request may leave while a check fails. The count is 0 because nothing has been posted
    // since the screen was opened.
    EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), 0);
    // Before the fill or after it, a stopped post leaves no blank of its own.
    for (int i = 0; i < Cds()->GetFieldCount(); ++i)
        EXPECT_NE(Cds()->GetField(i)->GetText(), QStringLiteral(" "))
            << Cds()->GetField(i)->GetFieldName().toStdString();
}

// A post the checks stopped gives back the nulls its blank fill wrote, so what
// the user types next is stored as typed (not " y"); a lot the rules found
// meanwhile stays.
TEST_F(RulesTest, StoppedPostLeavesNoBlankBeforeWhatIsTypedNext)
{
    NovoRegistro(); // code and description typed
    // This lookup succeeds and writes code and name. Both must survive the stopped post, unlike
    // the blanks that the post fills in itself.
    TypeInto(F().dbeLotePedPri, QStringLiteral("1"));
    PressTab();
    Pump();
    Erase(F().dbeDescricao);
    H.ClearMessages();
    Gravar();
    ASSERT_EQ(H.MessageTexts(), QStringList{kDescInf});
    ASSERT_EQ(FocusName(), NameOf(F().dbeDescricao));
    // These are the fields nobody gave a value. They must be null again and not a single blank,
    // which looks empty but is text.
    for (const char* field : {"NMMOTIVODEV", "CDLOTEENVPEDSEG", "DSHORALIMSEG", "NMLOTENVITOLSEG"})
        EXPECT_TRUE(FieldNull(field)) << field;
    EXPECT_EQ(FieldText("CDLOTEENVPEDPRI"), kLote1);
    EXPECT_EQ(FieldText("NMLOTENVITOLPRI"), kLote1Nome);

    // Typed without a click, because the stopped post has put the focus here. A blank left in the
    // field would make this " y".
    TypeText(F().dbeDescricao, QStringLiteral("y"));
    // The lot needs its hour before the post can go through, so this is the last missing value.
    TypeHour(F().dbeHoraLiPri, QStringLiteral("0830"));
    H.ClearMessages();
    Gravar();
    ASSERT_TRUE(H.MessageTexts().isEmpty()) << Said();
    GoTo(QStringLiteral("0000000077"));
    EXPECT_EQ(FieldText("NMMOTIVODEV"), QStringLiteral("y"));
}

// Each case corrects the fault before it and leaves the later ones. With 42 the code is taken and
// reported, although the description is empty and both lots are unknown. With lot 0000000001 and
// no hour, the first hour is reported before the second lot's 99.
INSTANTIATE_TEST_SUITE_P(
    Order, CheckOrderTest,
    ::testing::Values(
        TOrderCase{"code", "", "", "99", "", "99", "", kCodInf, &TfrmMotivoDev::dbeCodigo},
        TOrderCase{"taken_code", "42", "", "99", "", "99", "", kCodCad, &TfrmMotivoDev::dbeCodigo},
        TOrderCase{"description", "77", "", "99", "", "99", "", kDescInf, &TfrmMotivoDev::dbeDescricao},
        TOrderCase{"first_lot", "77", "Teste", "99", "", "99", "", kLoteNCad, &TfrmMotivoDev::dbeLotePedPri},
        TOrderCase{"first_hour", "77", "Teste", "0000000001", "", "99", "", kHoraInf, &TfrmMotivoDev::dbeHoraLiPri},
        TOrderCase{"second_lot", "77", "Teste", "0000000001", "0800", "99", "", kLoteNCad,
                   &TfrmMotivoDev::dbeLotePedSeg},
        TOrderCase{"second_hour", "77", "Teste", "0000000001", "0800", "0000000002", "", kHoraInf,
                   &TfrmMotivoDev::dbeHoraLiSeg}),
    [](const ::testing::TestParamInfo<TOrderCase>& p) { return std::string(p.param.Name); });

TEST_F(RulesTest, NewRecordWithCodeAndDescriptionOnlyIsPostedWithFlagsNAndBlanks)
{
    InsereMotivo(QStringLiteral("5"), QStringLiteral("Só descrição"));
    ASSERT_TRUE(H.MessageTexts().isEmpty()) << Said();
    // Nine columns: the code, the description, three flags set to N, then a single blank for each
    // of both lots and both hours. Nothing is sent as null or as an empty text.
    const TRow expected = {QStringLiteral("0000000005"), QStringLiteral("Só descrição"),
                           QStringLiteral("N"),          QStringLiteral("N"),
                           QStringLiteral("N"),          QStringLiteral(" "),
                           QStringLiteral(" "),          QStringLiteral(" "),
                           QStringLiteral(" ")};
    const QList<TRow> server = H.ServerMotivos();
    ASSERT_EQ(server.size(), 2);
    // 0000000005 sorts before 0000000042, so the new reason is the first of the two rows.
    EXPECT_EQ(server[0], expected);
    EXPECT_EQ(H.CacheMotivos().value(0), expected);
    GoTo(QStringLiteral("0000000005"));
    // The lot names are not among the nine stored columns, so they are checked in the dataset,
    // where the same blank is expected.
    EXPECT_EQ(FieldText("NMLOTENVITOLPRI"), QStringLiteral(" "));
    EXPECT_EQ(FieldText("NMLOTENVITOLSEG"), QStringLiteral(" "));
}

TEST_F(RulesTest, DescriptionKeepsItsBlanks)
{
    // Blanks before, inside and after the text: each would be lost by a different kind of
    // clean-up, and the stored text must match exactly.
    InsereMotivo(QStringLiteral("6"), QStringLiteral("  Avaria  parcial "));
    ASSERT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_EQ(H.ServerMotivos().value(0).value(1), QStringLiteral("  Avaria  parcial "));
}

// An hour typed for a lot that was never given is kept: the post stops at the
// missing lot, with the focus in it and everything typed still there.
TEST_F(RulesTest, HourWithoutLotIsKeptAtPostAndTheLotIsAskedFor)
{
    for (const TLot* lot : kLots) {
        H.ClearMessages();
        // Read in each round, because the post and the delete at the end of the first round add
        // calls of their own.
        const int sends = H.Calls(QStringLiteral("SetMotivoDev"));
        NovoRegistro();
        TypeHour(E(lot->Hour), QStringLiteral("0830"));
        Gravar();
        EXPECT_EQ(H.MessageTexts(), QStringList{kLoteInf}) << lot->Name;
        EXPECT_EQ(FocusName(), NameOf(E(lot->Lot))) << lot->Name;
        EXPECT_EQ(State(), dsInsert) << lot->Name;
        EXPECT_EQ(FieldText(lot->HourField), QStringLiteral("0830")) << lot->Name;
        EXPECT_EQ(E(lot->Hour)->GetText(), QStringLiteral("0830")) << lot->Name;
        EXPECT_EQ(FieldText("CDMOTIVODEV"), QStringLiteral("0000000077"));
        EXPECT_EQ(FieldText("NMMOTIVODEV"), QStringLiteral("Teste"));
        EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), sends);
        // The one row is kTaken: the stopped post stored nothing, and the first round's record has
        // been deleted again.
        EXPECT_EQ(H.ServerMotivos().size(), 1);

        // Giving the lot where there was none keeps that hour: the record goes
        // through with it, typed once.
        TypeText(E(lot->Lot), QStringLiteral("2"));
        // Changing a lot that had a value clears its hour. Here the lot was empty before, so the
        // hour belongs to the lot now being given and stays.
        EXPECT_EQ(E(lot->Hour)->GetText(), QStringLiteral("0830")) << lot->Name;
        H.ClearMessages();
        Gravar();
        EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
        EXPECT_EQ(State(), dsBrowse);
        GoTo(QStringLiteral("0000000077"));
        EXPECT_EQ(FieldText(lot->HourField), QStringLiteral("0830"));
        // Frees code 77 for the second round, which creates the same record for the other lot.
        Excluir();
    }
}

} // namespace
} // namespace screentest
