/*
 * Checks the dataset as a screen uses it: its states, its events and their order, its fields and
 * the notifications that pass through a data source to the controls. The fixture builds a small
 * form by hand and records each event and notification as a line in one log, so a test can compare
 * the whole sequence that an action causes. Parameterised tests cover the event order, the values
 * a field accepts and packets that must be refused. Single tests cover errors, reloading,
 * navigation and destruction. Most of them start with three rows loaded, the first one current and
 * the log empty.
 */
#include "DataTestSupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// A dataset designed as the screens design theirs: fields owned by the form,
// a data source in front of it, a recording control behind that.
class DataSetTest : public ::testing::Test {
protected:
    // Log comes before Link, which is built on it, and Form after both. Form owns the objects
    // below it, so they are destroyed while the link and the log still exist.
    QStringList Log;
    TRecordingLink Link{Log};
    TComponent Form{nullptr};
    TClientDataSet* Cds = new TClientDataSet(&Form);
    TStringField* Cd = new TStringField(&Form);
    TStringField* Nm = new TStringField(&Form);
    TDataSource* Dts = new TDataSource(&Form);

    void SetUp() override
    {
        Cd->SetFieldName(QStringLiteral("CD"));
        Cd->SetSize(10);
        Cd->SetDisplayLabel(QStringLiteral("Código"));
        // The fields are attached before any data is loaded, so SetData fills these two instead of
        // creating its own from the packet.
        Cd->SetDataSet(Cds);
        Nm->SetFieldName(QStringLiteral("NM"));
        Nm->SetSize(30);
        Nm->SetDisplayLabel(QStringLiteral("Motivo"));
        Nm->SetDataSet(Cds);
        Dts->SetDataSet(Cds);
        Dts->AddLink(&Link);
        // States are logged as numbers: 0 inactive, 1 browse, 2 edit, 3 insert. Some tests replace
        // this handler with their own, and their state changes then no longer show up as State
        // lines in Log.
        Dts->OnStateChange = [this](TObject*) { Log << QStringLiteral("State:%1").arg(Dts->GetState()); };
        Hook(Cds->BeforeInsert, "BeforeInsert");
        Hook(Cds->AfterInsert, "AfterInsert");
        Hook(Cds->BeforeEdit, "BeforeEdit");
        Hook(Cds->AfterEdit, "AfterEdit");
        Hook(Cds->BeforePost, "BeforePost");
        Hook(Cds->AfterPost, "AfterPost");
        Hook(Cds->BeforeCancel, "BeforeCancel");
        Hook(Cds->AfterCancel, "AfterCancel");
        Hook(Cds->BeforeDelete, "BeforeDelete");
        Hook(Cds->AfterDelete, "AfterDelete");
        // Writes a default value as a screen would. That write is why the Insert case expects a
        // Record:NM line straight after OnNewRecord.
        Cds->OnNewRecord = [this](TDataSet*) {
            Log << QStringLiteral("OnNewRecord");
            Nm->SetAsString(QStringLiteral("novo"));
        };
        Load({{"1", "A"}, {"2", "B"}, {"3", "C"}});
    }

    // Assigns the handler to the event passed by reference, replacing any earlier one. Only the
    // pointer to the name is captured, so the name must outlive the dataset; the string literals
    // used here do.
    void Hook(TDataSetNotifyEvent& event, const char* name)
    {
        event = [this, name](TDataSet*) { Log << QString::fromLatin1(name); };
    }

    // Clears the log last, so what the load itself causes is never part of an expected sequence.
    void Load(const std::vector<QStringList>& rows)
    {
        Cds->SetData(MakePacket({{"CD", 10}, {"NM", 30}}, rows));
        Log.clear();
    }
};

// Before brings the dataset into the state the case starts from, and Action is the one call under
// test. RecordCount is the number of rows afterwards and includes a record inserted but not yet
// posted, which is why Insert expects 4 from three loaded rows.
struct TEventCase {
    const char* Name;
    std::function<void(TClientDataSet&, TStringField& nm, TRecordingLink&)> Before; // not recorded
    std::function<void(TClientDataSet&)> Action;
    QStringList Expected;
    int RecordCount;
};

class DataSetEvents : public DataSetTest, public ::testing::WithParamInterface<TEventCase> {};

TEST_P(DataSetEvents, RunInOrder)
{
    const TEventCase& c = GetParam();
    // An empty std::function throws when called, so cases without preparation are skipped here.
    if (c.Before)
        c.Before(*Cds, *Nm, Link);
    // Cleared after the preparation, so that its own events don't count.
    Log.clear();
    c.Action(*Cds);
    EXPECT_EQ(Log, c.Expected);
    EXPECT_EQ(Cds->GetRecordCount(), c.RecordCount);
}

const auto NoSetup = std::function<void(TClientDataSet&, TStringField&, TRecordingLink&)>();

// The sequences fix what a handler may rely on. On an insert the state has already changed when
// OnNewRecord runs, so the handler may write fields. On a post the controls hand over their text
// before BeforePost, so a check there sees it. Deleting a record still being inserted runs the
// cancel events and no delete events, while deleting during an edit runs the delete events without
// the cancel ones. Calls that change nothing, such as a second Edit or a Cancel in browse, log
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cycle, DataSetEvents,
    ::testing::Values(TEventCase{"Insert",
                                 NoSetup,
                                 [](TClientDataSet& d) { d.Insert(); },
                                 {"BeforeInsert", "RowInserted:0", "Record:*", "StateChanged", "State:3", "OnNewRecord",
                                  "Record:NM", "AfterInsert"},
                                 4},
                      TEventCase{"Edit",
                                 NoSetup,
                                 [](TClientDataSet& d) { d.Edit(); },
                                 {"BeforeEdit", "StateChanged", "State:2", "AfterEdit"},
                                 3},
                      TEventCase{"EditWhileEditing",
                                 [](TClientDataSet& d, TStringField&, TRecordingLink&) { d.Edit(); },
                                 [](TClientDataSet& d) { d.Edit(); },
                                 {},
                                 3},
                      TEventCase{"PostWritesPendingEditFirst",
                                 [](TClientDataSet& d, TStringField& nm, TRecordingLink& link) {
                                     d.Edit();
                                     // Plays a control whose typed text hasn't reached the field
                                     // yet; the link writes it when the dataset asks for pending
                                     // data.
                                     link.PendingField = &nm;
                                     link.PendingText = QStringLiteral("X");
                                 },
                                 [](TClientDataSet& d) { d.Post(); },
                                 {"UpdateData", "Record:NM", "BeforePost", "StateChanged", "State:1", "AfterPost"},
                                 3},
                      TEventCase{"CancelEdit",
                                 [](TClientDataSet& d, TStringField& nm, TRecordingLink&) {
                                     d.Edit();
                                     nm.SetAsString(QStringLiteral("X"));
                                 },
                                 [](TClientDataSet& d) { d.Cancel(); },
                                 {"BeforeCancel", "Record:*", "StateChanged", "State:1", "AfterCancel"},
                                 3},
                      TEventCase{"CancelInsert",
                                 [](TClientDataSet& d, TStringField&, TRecordingLink&) { d.Insert(); },
                                 [](TClientDataSet& d) { d.Cancel(); },
                                 {"BeforeCancel", "RowRemoved:0", "Record:*", "StateChanged", "State:1", "AfterCancel"},
                                 3},
                      TEventCase{"CancelInBrowse", NoSetup, [](TClientDataSet& d) { d.Cancel(); }, {}, 3},
                      TEventCase{"DeleteKeepsBrowse",
                                 NoSetup,
                                 [](TClientDataSet& d) { d.Delete(); },
                                 {"BeforeDelete", "RowRemoved:0", "Record:*", "AfterDelete"},
                                 2},
                      TEventCase{"DeleteInInsertCancels",
                                 [](TClientDataSet& d, TStringField&, TRecordingLink&) { d.Insert(); },
                                 [](TClientDataSet& d) { d.Delete(); },
                                 {"BeforeCancel", "RowRemoved:0", "Record:*", "StateChanged", "State:1", "AfterCancel"},
                                 3},
                      TEventCase{"DeleteInEditDropsTheEdit",
                                 [](TClientDataSet& d, TStringField&, TRecordingLink&) { d.Edit(); },
                                 [](TClientDataSet& d) { d.Delete(); },
                                 {"BeforeDelete", "RowRemoved:0", "Record:*", "StateChanged", "State:1", "AfterDelete"},
                                 2}),
    TCaseName());

TEST_F(DataSetTest, ExceptionInBeforePostAbandonsThePost)
{
    Cds->Edit();
    Nm->SetAsString(QStringLiteral("X"));
    // Replaces the recording handler, so this event no longer shows in the log.
    Cds->BeforePost = [](TDataSet*) { throw EDatabaseError(QStringLiteral("Descrição deve ser informada.")); };
    Log.clear();
    EXPECT_THROW(Cds->Post(), EDatabaseError);
    // The record stays in edit with the typed value, so the user can correct it and post again.
    EXPECT_EQ(Cds->GetState(), dsEdit);
    EXPECT_EQ(Cds->GetChangeCount(), 0);
    EXPECT_EQ(Nm->GetAsString(), QStringLiteral("X"));
    EXPECT_FALSE(Log.contains(QStringLiteral("StateChanged")));

    // Removing the handler lets the same edit go through, which shows that the failed post left
    // nothing behind that blocks it.
    Cds->BeforePost = nullptr;
    Cds->Post();
    EXPECT_EQ(Cds->GetState(), dsBrowse);
    EXPECT_EQ(Cds->GetChangeCount(), 1);
}

TEST_F(DataSetTest, AfterPostFindsThePostDoneAndItsExceptionReachesTheCaller)
{
    // Neither starting value can be seen after a successful post, so the checks also prove that
    // the handler ran.
    int seenChanges = -1;
    TDataSetState seenState = dsInactive;
    Cds->AfterPost = [&](TDataSet*) {
        seenChanges = Cds->GetChangeCount();
        seenState = Cds->GetState();
        throw ESocketConnectionError(QStringLiteral("Servidor indisponível."));
    };
    Cds->Edit();
    Nm->SetAsString(QStringLiteral("X"));
    EXPECT_THROW(Cds->Post(), ESocketConnectionError);
    EXPECT_EQ(seenChanges, 1);
    EXPECT_EQ(seenState, dsBrowse);
    // The exception reaches the caller but doesn't undo the post: the dataset is back in browse
    // and the change stays in the log. A caller that catches it must not take the record for
    // unsaved in the dataset.
    EXPECT_EQ(Cds->GetState(), dsBrowse);
    EXPECT_EQ(Cds->GetChangeCount(), 1);
}

TEST_F(DataSetTest, EditOrDeleteOnEmptyDatasetRaises)
{
    // A packet with fields but no rows still opens the dataset: it is in browse, with record
    // number 0.
    Load({});
    try {
        Cds->Edit();
        FAIL() << "edit on an empty dataset";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Não há registro para alterar."));
    }
    EXPECT_THROW(Cds->Delete(), EDatabaseError);
    EXPECT_EQ(Cds->GetState(), dsBrowse);
    EXPECT_EQ(Cds->GetRecNo(), 0);
    // The check for a record comes before the events, so neither BeforeEdit nor BeforeDelete has
    // run.
    EXPECT_TRUE(Log.isEmpty());
}

TEST_F(DataSetTest, FieldWriteOutsideEditRaises)
{
    try {
        Nm->SetAsString(QStringLiteral("X"));
        FAIL() << "write in browse";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("O conjunto de dados não está em modo de edição."));
    }
    EXPECT_THROW(Nm->Clear(), EDatabaseError);
    EXPECT_EQ(Nm->GetAsString(), QStringLiteral("A"));

    // On a closed dataset a write raises just as in browse, but a read doesn't: it gives an empty
    // text.
    Cds->Close();
    EXPECT_THROW(Nm->SetValue(QStringLiteral("X")), EDatabaseError);
    EXPECT_EQ(Nm->GetAsString(), QString());
}

// Null and Text are what the field must report after the write; a null field reads as an empty
// text.
struct TWriteCase {
    const char* Name;
    std::function<void(TField&)> Write;
    bool Null;
    const char* Text;
};

class FieldWrites : public DataSetTest, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(FieldWrites, StoreWhatTheFieldHolds)
{
    // Field writes are refused outside edit or insert, so the record is opened first.
    Cds->Edit();
    GetParam().Write(*Nm);
    EXPECT_EQ(Nm->GetIsNull(), GetParam().Null);
    EXPECT_EQ(Nm->GetAsString(), QString::fromUtf8(GetParam().Text));
    EXPECT_EQ(VarIsNull(Nm->GetValue()), GetParam().Null);
}

// Empty text is stored as null however it arrives, but a single blank is a value and stays, and
// spaces around a text are not trimmed. The size limit counts characters, not UTF-16 units: 28
// accented letters and two clefs make 30 characters and fit a size of 30, although the QString is
// 32 units long.
INSTANTIATE_TEST_SUITE_P(
    Values, FieldWrites,
    ::testing::Values(
        TWriteCase{"EmptyTextIsNull", [](TField& f) { f.SetAsString(QString()); }, true, ""},
        TWriteCase{"EmptyVariantTextIsNull", [](TField& f) { f.SetValue(Variant(QStringLiteral(""))); }, true, ""},
        TWriteCase{"NullVariant", [](TField& f) { f.SetValue(Variant()); }, true, ""},
        TWriteCase{"Clear", [](TField& f) { f.Clear(); }, true, ""},
        TWriteCase{"OneBlankIsKept", [](TField& f) { f.SetValue(Variant(QStringLiteral(" "))); }, false, " "},
        TWriteCase{"TextKeptAsTyped", [](TField& f) { f.SetText(QStringLiteral(" Devolução ")); }, false,
                   " Devolução "},
        TWriteCase{"NumberBecomesText", [](TField& f) { f.SetValue(42); }, false, "42"},
        TWriteCase{"ExactlyTheSize", [](TField& f) { f.SetAsString(QString(30, QLatin1Char('x'))); }, false,
                   "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        TWriteCase{"SizeCountsCharacters",
                   [](TField& f) { f.SetAsString(QString(28, QChar(u'é')) + QStringLiteral("𝄞𝄞")); }, false,
                   "éééééééééééééééééééééééééééé𝄞𝄞"}),
    TCaseName());

TEST_F(DataSetTest, OverlongValueIsRefusedNeverCut)
{
    Cds->Edit();
    Log.clear();
    try {
        // One character more than the field's size of 30.
        Nm->SetAsString(QString(31, QLatin1Char('x')));
        FAIL() << "overlong value accepted";
    } catch (const EDatabaseError& e) {
        // The message names the field by its display label and states the limit, so the user can
        // recognise it on the screen.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"Motivo\""))) << e.what();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("30"))) << e.what();
    }
    // The old value is untouched and no control was notified, so the check comes before the field
    // is written.
    EXPECT_EQ(Nm->GetAsString(), QStringLiteral("A"));
    EXPECT_TRUE(Log.isEmpty());
}

TEST_F(DataSetTest, FieldChangeReachesControlsAtOnce)
{
    // Reads the field from inside the notification, which proves that the new value is already
    // stored when controls hear of it. A null field pointer stands for no single field, so it is
    // skipped.
    struct TSeeing : TDataLink {
        QStringList Seen;
        void RecordChanged(TField* f) override
        {
            if (f)
                Seen << f->GetFieldName() + QLatin1Char('=') + f->GetAsString();
        }
    } seeing;
    Dts->AddLink(&seeing);
    Cds->Edit();
    Cd->SetAsString(QStringLiteral("7"));
    Nm->Clear();
    // The link is a local object, so it must leave the data source before the function ends.
    Dts->RemoveLink(&seeing);
    EXPECT_EQ(seeing.Seen, (QStringList{"CD=7", "NM="}));
}

TEST_F(DataSetTest, SetDataOnActiveDatasetClosesAndReopens)
{
    // Starting on the last record makes the check for record 1 below mean something.
    Cds->SetRecNo(3);
    Log.clear();
    QStringList states;
    Dts->OnStateChange = [&](TObject*) { states << QString::number(Dts->GetState()); };
    // Designed fields are found by name; the packet's order and extra columns do not matter.
    Cds->SetData(MakePacket({{"EXTRA", 5}, {"nm", 30}, {"cd", 10}}, {{"e", "Z", "9"}, {"e", "Y", "8"}}));
    // Goes through inactive and back to browse, so controls see a close and an open, not a silent
    // swap of rows.
    EXPECT_EQ(states, (QStringList{"0", "1"}));
    EXPECT_EQ(Cds->GetState(), dsBrowse);
    EXPECT_EQ(Cds->GetRecNo(), 1);
    EXPECT_EQ(Cds->GetFieldCount(), 2);
    // Values follow the designed order, CD then NM, although the packet has them the other way
    // round with another column in front.
    EXPECT_EQ(Contents(*Cds), (QStringList{"9|Z", "8|Y"}));
    EXPECT_EQ(Cd->GetAsString(), QStringLiteral("9"));
    EXPECT_EQ(Cds->GetChangeCount(), 0);
}

TEST_F(DataSetTest, WithoutDesignedFieldsTheyComeFromThePacket)
{
    TClientDataSet plain(nullptr);
    plain.SetData(MakePacket({{"CDLOTENVITOL", 10}, {"NMLOTENVITOL", 30}}, {{"0000000001", "Lote da manhã"}}));
    ASSERT_EQ(plain.GetFieldCount(), 2);
    EXPECT_EQ(plain.FieldByName(QStringLiteral("nmlotenvitol"))->GetAsString(), QStringLiteral("Lote da manhã"));
    EXPECT_EQ(plain.GetField(0)->GetSize(), 10);
    // Fields made from a packet belong to the dataset and not to a form, so the dataset can drop
    // them on the next load.
    EXPECT_EQ(plain.GetField(0)->GetOwner(), &plain);

    plain.SetData(MakePacket({{"X", 1}}, {{"a"}, {"b"}}));
    ASSERT_EQ(plain.GetFieldCount(), 1);
    EXPECT_EQ(plain.FindField(QStringLiteral("CDLOTENVITOL")), nullptr);
    EXPECT_EQ(Contents(plain), (QStringList{"a", "b"}));
    // Only the new field is left among the owned components, so the two earlier ones were
    // destroyed. Pointers to such fields must not be kept across a SetData.
    EXPECT_EQ(plain.GetComponentCount(), 1);
    EXPECT_THROW(plain.FieldByName(QStringLiteral("CDLOTENVITOL")), EDatabaseError);
}

struct TBadPacketCase {
    const char* Name;
    Variant Packet;
};

class MalformedPacket : public DataSetTest, public ::testing::WithParamInterface<TBadPacketCase> {};

// Leaves a posted change and a position on the last row, so there is something to lose if the
// refused packet were applied in part.
TEST_P(MalformedPacket, LeavesTheDatasetAsItWas)
{
    Cds->SetRecNo(2);
    Cds->Edit();
    Nm->SetAsString(QStringLiteral("X"));
    Cds->Post();
    Cds->Last();
    const Variant delta = Cds->GetDelta();
    const QStringList before = Contents(*Cds);
    Log.clear();

    // The packet must be checked in full before the current data is touched; otherwise the checks
    // below would find the dataset closed, emptied or moved.
    EXPECT_THROW(Cds->SetData(GetParam().Packet), EDatabaseError);

    EXPECT_EQ(Cds->GetState(), dsBrowse);
    EXPECT_EQ(Contents(*Cds), before);
    EXPECT_EQ(Cds->GetRecNo(), 3);
    EXPECT_EQ(Cds->GetChangeCount(), 1);
    EXPECT_EQ(Cds->GetDelta().toJsonObject(), delta.toJsonObject());
    EXPECT_EQ(Cds->GetFieldCount(), 2);
    EXPECT_TRUE(Log.isEmpty()) << Log.join(QLatin1Char(',')).toStdString();
}

// In the short row case the first row is good, so rows can't be taken over one by one while
// reading. The last case is a valid packet that lacks the designed field NM, which is refused just
// like a malformed one.
INSTANTIATE_TEST_SUITE_P(
    Packets, MalformedPacket,
    ::testing::Values(
        TBadPacketCase{"NotJson", Variant(QStringLiteral("{\"fields\":"))},
        TBadPacketCase{"NotAnObject", Variant(QStringLiteral("[1,2]"))}, TBadPacketCase{"NotAPacketAtAll", Variant(17)},
        TBadPacketCase{"NoRows", Variant(QStringLiteral(R"({"fields":[{"name":"CD","type":"string","size":10}]})"))},
        TBadPacketCase{
            "ShortRowAfterGoodOnes",
            Variant(QStringLiteral(R"({"fields":[{"name":"CD","type":"string","size":10},)"
                                   R"({"name":"NM","type":"string","size":30}],"rows":[["1","a"],["2"]]})"))},
        TBadPacketCase{"DesignedFieldMissing", MakePacket({{"CD", 10}}, {{"1"}})}),
    TCaseName());

TEST_F(DataSetTest, DataSourceReportsOnlyRealStateChanges)
{
    QStringList states;
    Dts->OnStateChange = [&](TObject*) { states << QString::number(Dts->GetState()); };
    Cds->Edit();
    Cds->Edit();
    Nm->SetAsString(QStringLiteral("X"));
    Cds->Post();
    Cds->Cancel();
    Cds->Delete();
    // Six calls give only two reports: the second Edit, the Cancel in browse and the Delete in
    // browse don't change the state.
    EXPECT_EQ(states, (QStringList{"2", "1"}));

    // A disabled data source shows an inactive dataset and passes nothing on.
    Dts->SetEnabled(false);
    EXPECT_EQ(Dts->GetState(), dsInactive);
    Log.clear();
    Cds->Edit();
    Nm->SetAsString(QStringLiteral("Y"));
    EXPECT_FALSE(Log.contains(QStringLiteral("Record:NM")));
    Dts->SetEnabled(true);
    EXPECT_EQ(Dts->GetState(), dsEdit);
    // Disabling reports 0. The Edit made meanwhile isn't reported, and enabling again reports the
    // state the dataset has by then, 2.
    EXPECT_EQ(states, (QStringList{"2", "1", "0", "2"}));
}

TEST_F(DataSetTest, MovingWhileEditingPostsTheEdit)
{
    Cds->Edit();
    Nm->SetAsString(QStringLiteral("X"));
    // Leaving the record posts the open edit first, so the change count below is 1 without a call
    // to Post.
    Cds->Next();
    EXPECT_EQ(Cds->GetState(), dsBrowse);
    EXPECT_EQ(Cds->GetRecNo(), 2);
    EXPECT_EQ(Cds->GetChangeCount(), 1);

    Cds->Last();
    EXPECT_TRUE(Cds->GetEof());
    Cds->Next();
    // Next on the last record stays there and doesn't raise.
    EXPECT_EQ(Cds->GetRecNo(), 3);
    Cds->SetRecNo(99);
    // A record number beyond the end raises nothing and leaves the dataset on the last of its
    // three rows.
    EXPECT_EQ(Cds->GetRecNo(), 3);
    Cds->First();
    EXPECT_TRUE(Cds->GetBof());
    EXPECT_EQ(Cd->GetAsString(), QStringLiteral("1"));
}

TEST_F(DataSetTest, DestroyingTheDatasetDetachesItsDataSource)
{
    delete Cds;
    // The pointer is cleared so that nothing in the fixture can reach the deleted dataset.
    Cds = nullptr;
    EXPECT_EQ(Dts->GetDataSet(), nullptr);
    EXPECT_EQ(Dts->GetState(), dsInactive);
    // The fields belong to the form and outlive the dataset, so they too must let go of it.
    EXPECT_EQ(Nm->GetDataSet(), nullptr);
    EXPECT_TRUE(Log.contains(QStringLiteral("StateChanged")));
}

} // namespace

namespace {

// Fields are found by name without regard to case, the first of equal names
// winning, and the lookup follows renames, additions and removals.
TEST(FieldLookup, FollowsTheFieldsAndTheirNames)
{
    TClientDataSet ds(nullptr);
    // Creates a field owned by the dataset, names it and attaches it, in the same order as the
    // fixture does.
    auto add = [&ds](const char* name) {
        auto* f = new TStringField(&ds);
        f->SetFieldName(QString::fromUtf8(name));
        f->SetDataSet(&ds);
        return f;
    };
    TField* cd = add("CDMOTIVODEV");
    TField* nm = add("NMMOTIVODEV");
    // A name must match as a whole: CDMOTIVO is only the beginning of a field's name and finds
    // nothing, and neither does an empty name.
    const std::vector<std::pair<const char*, TField*>> lookups = {
        {"CDMOTIVODEV", cd}, {"cdmotivodev", cd}, {"NmMotivoDev", nm}, {"CDMOTIVO", nullptr}, {"", nullptr}};
    for (const auto& [name, field] : lookups)
        EXPECT_EQ(ds.FindField(QString::fromUtf8(name)), field) << name;

    nm->SetFieldName(QStringLiteral("DSMOTIVODEV"));
    // The old name must stop matching at once, so a lookup kept from before the rename may not be
    // used again.
    EXPECT_EQ(ds.FindField(QStringLiteral("NMMOTIVODEV")), nullptr);
    EXPECT_EQ(ds.FindField(QStringLiteral("dsmotivodev")), nm);

    // Same name as the first field apart from case. The earlier field wins, even though the text
    // searched for is spelled exactly like the twin.
    TField* twin = add("cdMotivoDev");
    EXPECT_EQ(ds.FindField(QStringLiteral("cdMotivoDev")), cd);
    // Detaching the winner uncovers the twin, and destroying the twin then leaves the name without
    // a field.
    cd->SetDataSet(nullptr);
    EXPECT_EQ(ds.FindField(QStringLiteral("CDMOTIVODEV")), twin);
    delete twin;
    EXPECT_EQ(ds.FindField(QStringLiteral("CDMOTIVODEV")), nullptr);
    EXPECT_THROW(ds.FieldByName(QStringLiteral("cdmotivodev")), EDatabaseError);
    delete cd;
}

} // namespace
