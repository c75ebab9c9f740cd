/*
 * Checks how a client dataset keeps its pending changes: what the delta holds after a series of
 * edits, and what cancelling or merging does to it. Every test starts from the same five rows,
 * changes them through the dataset's own calls and then reads the result back as short text. The
 * parameterised scenarios cover the net effect of several steps on one record, while the single
 * tests cover the way back to the baseline, the move to a new one and the packets handed out.
 * Record numbers refer to the rows as they stand at that moment, so the order of the steps
 * matters.
 */
#include "DataTestSupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Must list the same rows as the packet in SetUp, because the cancel test compares the restored
// content with it.
const QStringList Baseline{"1|A", "2|B", "3|C", "4|D", "5|E"};

// Member order matters: Link is built on Log, so Log comes first. Form owns the dataset and the
// data source and is declared after Link, so it is destroyed, and they with it, while Link and Log
// still exist.
class ChangeLog : public ::testing::Test {
protected:
    QStringList Log;
    TRecordingLink Link{Log};
    TComponent Form{nullptr};
    TClientDataSet* Cds = new TClientDataSet(&Form);
    TDataSource* Dts = new TDataSource(&Form);

    void SetUp() override
    {
        // Loaded before the link is added, so the load itself leaves nothing in Log.
        Cds->SetData(
            MakePacket({{"CD", 10}, {"NM", 30}}, {{"1", "A"}, {"2", "B"}, {"3", "C"}, {"4", "D"}, {"5", "E"}}));
        Dts->SetDataSet(Cds);
        Dts->AddLink(&Link);
    }
};

// Small steps the scenarios are written in.
void Put(TClientDataSet& d, const char* nm)
{
    // Changes whichever record is current; callers position the dataset first. After a load that
    // is record 1.
    d.Edit();
    d.FieldByName(QStringLiteral("NM"))->SetAsString(QString::fromUtf8(nm));
    d.Post();
}

// The new row goes to the end and stays current after the post, which lets a scenario edit or
// delete it in its next step.
void Add(TClientDataSet& d, const char* cd, const char* nm)
{
    d.Append();
    d.FieldByName(QStringLiteral("CD"))->SetAsString(QString::fromUtf8(cd));
    d.FieldByName(QStringLiteral("NM"))->SetAsString(QString::fromUtf8(nm));
    d.Post();
}

// Delta lists the expected entries in the order they are sent, old values before the arrow and new
// ones after it. A tilde marks a null value, and an empty list means that nothing is pending.
struct TLogCase {
    const char* Name;
    std::function<void(TClientDataSet&)> Steps;
    QStringList Delta;
};

class NetEffect : public ChangeLog, public ::testing::WithParamInterface<TLogCase> {};

TEST_P(NetEffect, DeltaHoldsOneChangePerRecord)
{
    GetParam().Steps(*Cds);
    EXPECT_EQ(DescribeDelta(Cds->GetDelta()), GetParam().Delta);
    // The count is checked as well, so it must drop together with entries that cancel each other
    // out.
    EXPECT_EQ(Cds->GetChangeCount(), GetParam().Delta.size());
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, NetEffect,
    ::testing::Values(TLogCase{"Nothing", [](TClientDataSet&) {}, {}},
                      TLogCase{"InsertThenEditIsOneInsert",
                               [](TClientDataSet& d) {
                                   Add(d, "9", "Z");
                                   Put(d, "Z2");
                               },
                               {"insert [9|Z2]"}},
                      TLogCase{"EditsFoldIntoOneUpdate",
                               [](TClientDataSet& d) {
                                   d.SetRecNo(2);
                                   Put(d, "X");
                                   Put(d, "Y");
                               },
                               {"update [2|B] -> [2|Y]"}},
                      TLogCase{"EditBackToOriginalLeavesNothing",
                               [](TClientDataSet& d) {
                                   Put(d, "X");
                                   // Puts back the loaded value. The net change is measured
                                   // against the baseline, not the previous post, so the entry
                                   // disappears.
                                   Put(d, "A");
                               },
                               {}},
                      TLogCase{"UnchangedEditLeavesNothing",
                               [](TClientDataSet& d) {
                                   d.Edit();
                                   d.Post();
                               },
                               {}},
                      TLogCase{"CancelledEditLeavesNothing",
                               [](TClientDataSet& d) {
                                   d.Edit();
                                   d.FieldByName(QStringLiteral("NM"))->SetAsString(QStringLiteral("X"));
                                   d.Cancel();
                               },
                               {}},
                      TLogCase{"InsertThenDeleteLeavesNothing",
                               [](TClientDataSet& d) {
                                   Add(d, "9", "Z");
                                   // Row 9 was never in the baseline, so once deleted there is
                                   // nothing to send.
                                   d.Delete();
                               },
                               {}},
                      TLogCase{"EditThenDeleteDeletesTheOriginal",
                               [](TClientDataSet& d) {
                                   d.SetRecNo(2);
                                   Put(d, "X");
                                   // The delete carries the baseline value B, not the X posted
                                   // just before it.
                                   d.Delete();
                               },
                               {"delete [2|B]"}},
                      TLogCase{"DeleteDuringEditDeletesTheOriginal",
                               [](TClientDataSet& d) {
                                   d.SetRecNo(2);
                                   d.Edit();
                                   d.FieldByName(QStringLiteral("NM"))->SetAsString(QStringLiteral("X"));
                                   // Here X was never posted; the delete drops the open edit and
                                   // again reports the baseline row.
                                   d.Delete();
                               },
                               {"delete [2|B]"}},
                      TLogCase{"ClearedValueTravelsAsNull",
                               [](TClientDataSet& d) {
                                   d.Edit();
                                   d.FieldByName(QStringLiteral("NM"))->Clear();
                                   d.Post();
                               },
                               {"update [1|A] -> [1|~]"}},
                      TLogCase{"ChangesInTheOrderFirstMade",
                               [](TClientDataSet& d) {
                                   d.SetRecNo(3);
                                   Put(d, "X");
                                   Add(d, "9", "Z");
                                   d.First();
                                   d.Delete();
                                   d.SetRecNo(2); // "3|X" now
                                   // A second change to row 3 updates its existing entry and keeps
                                   // its first place, ahead of the insert and the delete. With row
                                   // 1 gone the rows are 2, 3, 4, 5, 9, which makes row 3 record
                                   // 2.
                                   Put(d, "Y");
                               },
                               {"update [3|C] -> [3|Y]", "insert [9|Z]", "delete [1|A]"}}),
    TCaseName());

TEST_F(ChangeLog, CancelUpdatesRestoresTheBaselineInPlace)
{
    Cds->SetRecNo(2);
    Cds->Delete();    // 2
    // Rows are now 1, 3, 4, 5, so the third record is row 4.
    Cds->SetRecNo(3); // 4
    Cds->Delete();
    Cds->Last(); // 5
    Put(*Cds, "X");
    Cds->First();
    Cds->Insert(); // before 1
    Cds->FieldByName(QStringLiteral("CD"))->SetAsString(QStringLiteral("0"));
    Cds->Post();
    // Rows are now 0, 1, 3, 5, so the second record is row 1.
    Cds->SetRecNo(2);
    Cds->Delete(); // 1
    Cds->Append(); // left unposted
    // The last entry is the appended record, still empty and unposted; cancelling has to remove
    // that too.
    ASSERT_EQ(Contents(*Cds), (QStringList{"0|", "3|C", "5|X", "|"}));
    // Cleared so that the Reset found below can only come from CancelUpdates.
    Log.clear();

    Cds->CancelUpdates();

    EXPECT_EQ(Contents(*Cds), Baseline);
    EXPECT_EQ(Cds->GetState(), dsBrowse);
    EXPECT_EQ(Cds->GetChangeCount(), 0);
    EXPECT_TRUE(DescribeDelta(Cds->GetDelta()).isEmpty());
    EXPECT_TRUE(Log.contains(QStringLiteral("Reset")));
    EXPECT_GE(Cds->GetRecNo(), 1);
}

TEST_F(ChangeLog, MergeMakesTheNewBaseline)
{
    Cds->SetRecNo(2);
    Cds->Delete();
    Add(*Cds, "9", "Z");
    Cds->First();
    Put(*Cds, "X");
    Cds->MergeChangeLog();

    const QStringList merged{"1|X", "3|C", "4|D", "5|E", "9|Z"};
    EXPECT_EQ(Cds->GetChangeCount(), 0);
    EXPECT_TRUE(DescribeDelta(Cds->GetDelta()).isEmpty());
    EXPECT_EQ(Contents(*Cds), merged);

    // Later changes are measured against the merged content...
    Cds->Last();
    Cds->Delete();
    Cds->First();
    Put(*Cds, "A");
    // Row 9 is now reported as deleted, although it began as an insert: after the merge it belongs
    // to the baseline. Before the merge the same delete would have left no entry. Likewise the old
    // value of row 1 is X, not the A first loaded.
    EXPECT_EQ(DescribeDelta(Cds->GetDelta()), (QStringList{"delete [9|Z]", "update [1|X] -> [1|A]"}));

    // ...and cancelling them goes back to it, not further.
    Cds->CancelUpdates();
    EXPECT_EQ(Contents(*Cds), merged);
}

TEST_F(ChangeLog, GetDataCarriesTheContentWithChangesApplied)
{
    Cds->SetRecNo(4);
    Cds->Delete();
    Add(*Cds, "6", "F");
    // Takes the same path as a receiver would: variant to JSON object, then object to packet.
    const TDataPacket p = PacketCodec::DecodePacket(PacketCodec::ObjectFromVariant(Cds->GetData()));
    ASSERT_EQ(p.Fields.size(), 2);
    EXPECT_EQ(p.Fields[1], (TPacketField{QStringLiteral("NM"), TPacketType::String, 30}));
    QStringList rows;
    for (const TPacketRow& r : p.Rows)
        rows << RowText(r);
    EXPECT_EQ(rows, (QStringList{"[1|A]", "[2|B]", "[3|C]", "[5|E]", "[6|F]"}));
}

TEST_F(ChangeLog, DeltaDescribesTheDatasetFields)
{
    Put(*Cds, "X");
    const TDelta d = PacketCodec::DecodeDelta(PacketCodec::ObjectFromVariant(Cds->GetDelta()));
    // Only NM was changed, yet the delta describes both fields, since its rows carry a value for
    // each.
    ASSERT_EQ(d.Fields.size(), 2);
    EXPECT_EQ(d.Fields[0], (TPacketField{QStringLiteral("CD"), TPacketType::String, 10}));
}

} // namespace
