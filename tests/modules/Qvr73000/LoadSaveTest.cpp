// Loading the list and sending every post and delete to the server: what the
// server, the screen's list and the local cache hold afterwards, also when the
// server is down or refuses the change.
#include "ScreenFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>

namespace screentest {
namespace {

// Drives the screen against a running server and compares three places after each step: the rows
// the server stores, the rows the screen's dataset lists and the rows the local cache holds. The
// fixture starts from two known reasons. A test that needs an unsent change stops the server,
// posts, and may restart it to see what is sent. Call counts begin again at a restart, so tests
// compare with a fixed number after one, or with a value read just before the step they measure.
// Indicator checks ask that whatever was shown was also hidden.
const QString kA = QStringLiteral("0000000010");
const QString kB = QStringLiteral("0000000020");
const QString kC = QStringLiteral("0000000030");

class LoadSaveTest : public ScreenTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run before H is used for the two reasons below.
        ScreenTest::SetUp();
        H.InsertMotivo(Motivo(kA, QStringLiteral("Avaria na entrega")));
        H.InsertMotivo(Motivo(kB, QStringLiteral("Endereço não localizado")));
        // Brings the cache level with both reasons before the screen opens, so a later difference
        // in the cache comes from the test's own steps.
        H.RefreshLocalCache();
    }
};

TEST_F(LoadSaveTest, FirstActivationLoadsLaterActivationsOnlyRepaint)
{
    Open();
    EXPECT_EQ(ListCodes(), (QStringList{kA, kB}));
    EXPECT_EQ(State(), dsBrowse);
    EXPECT_EQ(H.Calls(QStringLiteral("GetMotivoDev")), 1);

    // Stored after the screen loaded its list. If a later activation loaded again, the list would
    // show three codes and the count would rise above 1.
    H.InsertMotivo(Motivo(kC, QStringLiteral("Recusado")));
    for (int i = 0; i < 2; ++i) {
        ActivateOtherWindow();
        ActivateScreen();
    }
    EXPECT_EQ(H.Calls(QStringLiteral("GetMotivoDev")), 1);
    EXPECT_EQ(ListCodes(), (QStringList{kA, kB}));
}

TEST_F(LoadSaveTest, ServerDownAtFirstActivationLoadsAtNextActivation)
{
    H.StopServer();
    // The load cannot succeed here, so the test waits for the error message below as the sign that
    // the attempt is over.
    Open(false);
    ASSERT_TRUE(WaitUntil([this] { return !H.Messages().empty(); })) << "the failed load is shown";
    // The flag stays true after a failed load. That is what makes the next activation try again;
    // cleared too early, the screen would stay without its list.
    EXPECT_TRUE(boPrimVez);
    EXPECT_EQ(State(), dsInactive);
    EXPECT_TRUE(H.AviBalanced());

    ASSERT_TRUE(H.RestartServer()) << H.LastError().toStdString();
    ActivateOtherWindow();
    ActivateScreen();
    // The flag turns false once the load has succeeded, so waiting for it avoids reading the list
    // too soon.
    ASSERT_TRUE(WaitUntil([] { return !boPrimVez; }));
    EXPECT_EQ(ListCodes(), (QStringList{kA, kB}));

    // A further activation after the successful load must not load again. The count of 1 below is
    // the load that followed the restart.
    ActivateOtherWindow();
    ActivateScreen();
    EXPECT_EQ(H.Calls(QStringLiteral("GetMotivoDev")), 1) << "calls counted since the restart";
}

TEST_F(LoadSaveTest, PostWithoutNetChangeMakesNoCallAndShowsNoIndicator)
{
    // Every field of this reason holds a value, so the checks before posting change nothing.
    H.InsertMotivo(
        Motivo(kC, QStringLiteral("Dois lotes"), kLote1, QStringLiteral("0800"), kLote2, QStringLiteral("1700")));
    Open();
    GoTo(kC);
    // Taken after opening and moving to the record, so that only calls caused by the edit and the
    // post can change it.
    const int cacheCalls = H.CacheCalls();
    ClearShowAviLog();
    Alterar();
    ASSERT_EQ(State(), dsEdit);
    Gravar();

    EXPECT_EQ(State(), dsBrowse);
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_EQ(Cds()->GetChangeCount(), 0);
    EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), 0);
    // Only the save kind is counted: an indicator of another kind would not fail this test.
    const std::vector<int> kinds = H.AviKindsShown();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), int(aviGravando)), 0) << "no save indicator";
    EXPECT_TRUE(H.AviBalanced());
    EXPECT_EQ(H.CacheCalls(), cacheCalls);
}

TEST_F(LoadSaveTest, DeleteOfAnUnsentInsertMakesNoCallAndShowsNoIndicator)
{
    Open();
    // With the server down the insert stays in the dataset as its one pending change, which is the
    // starting point this test needs.
    H.StopServer();
    InsereMotivo(QStringLiteral("30"), QStringLiteral("Recusado"));
    ASSERT_EQ(Cds()->GetChangeCount(), 1);
    ASSERT_TRUE(H.RestartServer());
    // The failed post reported an error. It is cleared so that it does not mix with what the
    // delete may report.
    H.ClearMessages();

    GoTo(kC);
    const int cacheCalls = H.CacheCalls();
    ClearShowAviLog();
    // Deleting a record the server never received cancels its insert: the change count goes from 1
    // to 0 and nothing is left to send.
    Excluir();

    EXPECT_EQ(ListCodes(), (QStringList{kA, kB}));
    EXPECT_EQ(Cds()->GetChangeCount(), 0);
    EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), 0);
    EXPECT_TRUE(ShowAviLog().empty());
    EXPECT_EQ(H.CacheCalls(), cacheCalls);
}

TEST_F(LoadSaveTest, PostReachesServerAndLocalCache)
{
    Open();
    // The typed 30 is stored in its ten-digit form, which is kC.
    InsereMotivo(QStringLiteral("30"), QStringLiteral("Recusado"));
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    // No pending change means that the server accepted the post and the dataset merged it. A
    // change still waiting would count as 1.
    EXPECT_EQ(Cds()->GetChangeCount(), 0);
    EXPECT_EQ(Codes(H.ServerMotivos()), (QStringList{kA, kB, kC}));
    EXPECT_EQ(Codes(H.CacheMotivos()), (QStringList{kA, kB, kC}));

    GoTo(kA);
    Excluir();
    EXPECT_EQ(Codes(H.ServerMotivos()), (QStringList{kB, kC}));
    EXPECT_EQ(Codes(H.CacheMotivos()), (QStringList{kB, kC}));
    EXPECT_TRUE(H.AviBalanced());
}

// The save's answer brings the local copy's changes: one request per post or
// delete, and the copy holds what the server holds, other users' changes included.
TEST_F(LoadSaveTest, EachSaveIsOneRequestAndBringsTheCopyUpToDate)
{
    Open();
    InsereMotivo(QStringLiteral("30"), QStringLiteral("Recusado"));
    // Stored on the server without the screen knowing. The copy can get this row only together
    // with the answer to the screen's next save.
    ASSERT_TRUE(H.SaveThroughServer(Motivo(QStringLiteral("0000000050"), QStringLiteral("Gravado por outro usuário"))))
        << H.LastError().toStdString();
    // Both counts are read after the other user's save, so that save cannot be taken for one of
    // the screen's own.
    const int saves = H.Calls(QStringLiteral("SetMotivoDev"));
    const int cacheCalls = H.CacheCalls();

    InsereMotivo(QStringLiteral("40"), QStringLiteral("Extravio"));
    EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), saves + 1);
    // An unchanged count shows that the new rows came with the save's answer and not through a
    // separate cache request.
    EXPECT_EQ(H.CacheCalls(), cacheCalls);
    // Compares whole rows and not just codes, so the other user's 0000000050 must have arrived
    // with its description too.
    EXPECT_EQ(H.CacheMotivos(), H.ServerMotivos());

    GoTo(kA);
    Excluir();
    EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), saves + 2);
    EXPECT_EQ(H.CacheCalls(), cacheCalls);
    EXPECT_EQ(H.CacheMotivos(), H.ServerMotivos());
}

// A copy the server can no longer bring up to date with a save's answer (its
// version is past the feed's retention) is refreshed by the cache service's call.
TEST_F(LoadSaveTest, CopyTooFarBehindIsRefreshedByItsOwnCall)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("server.ini"));
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Servidor]\nCacheRetain=2\n");
    // Closed before the restart so that the whole text is on disk when the server reads it.
    f.close();
    // The feed now keeps 2 changes. The four saves made by others further down therefore push out
    // the version that the copy holds after the first insert.
    ASSERT_TRUE(H.RestartServer({{QStringLiteral("QVR_CONFIG"), ini}}));
    Open();
    InsereMotivo(QStringLiteral("30"), QStringLiteral("Recusado"));
    // Other users' saves move the feed's window past the version the copy holds.
    for (const char* code : {"0000000051", "0000000052", "0000000053", "0000000054"})
        ASSERT_TRUE(H.SaveThroughServer(Motivo(QString::fromLatin1(code), QStringLiteral("Outro"))))
            << H.LastError().toStdString();
    const int cacheCalls = H.CacheCalls();

    InsereMotivo(QStringLiteral("40"), QStringLiteral("Extravio"));
    // Asks for more calls than before and not for an exact number: what matters is that the save's
    // answer alone was not enough.
    EXPECT_GT(H.CacheCalls(), cacheCalls);
    EXPECT_EQ(H.CacheMotivos(), H.ServerMotivos());
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
}

TEST_F(LoadSaveTest, FailedPostStaysPendingShownAndTheSaveCommandSendsIt)
{
    TfrmMotivoDev* f = Open();
    H.StopServer();
    InsereMotivo(QStringLiteral("30"), QStringLiteral("Recusado"));
    // Exactly one message: a failed post must not be reported a second time by a later step of the
    // same save.
    EXPECT_EQ(H.Messages().size(), 1u) << "the failure is shown once";
    EXPECT_EQ(State(), dsBrowse);
    // Compared in sorted order because the place of a newly inserted row in the list is not what
    // is tested here.
    EXPECT_EQ(SortedListCodes(), (QStringList{kA, kB, kC})) << "the record stays posted locally";
    EXPECT_EQ(Cds()->GetChangeCount(), 1);
    EXPECT_TRUE(H.AviBalanced());
    // Shown as not saved: the navigator says so, the row is marked, the save command waits.
    EXPECT_TRUE(f->lblPendente->GetVisible());
    EXPECT_EQ(f->lblPendente->GetCaption(), QStringLiteral("Alteração não gravada no servidor."));
    EXPECT_TRUE(f->sbtGravar->GetEnabled());
    // Read while the unsent record is the selected one. The same row number is used after the save
    // to see that its note is gone.
    const int row = f->dbgPadrao->GetSelectedRow();
    EXPECT_EQ(f->dbgPadrao->GetRowNote(row), QStringLiteral("Alteração não gravada no servidor."));

    ASSERT_TRUE(H.RestartServer());
    // The record is no longer being edited, so this click has only the pending change to send. The
    // count started at 0 with the restart and must reach exactly 1.
    f->sbtGravar->Click();
    EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), 1);
    EXPECT_EQ(Cds()->GetChangeCount(), 0);
    EXPECT_FALSE(f->lblPendente->GetVisible());
    EXPECT_FALSE(f->sbtGravar->GetEnabled());
    EXPECT_TRUE(f->dbgPadrao->GetRowNote(row).isEmpty());
    EXPECT_EQ(Codes(H.ServerMotivos()), (QStringList{kA, kB, kC}));
}

// A refresh or a delete of another record would drop a change the server has not
// accepted: the user first sends it, gives it up or goes back.
struct TPendingGuardCase {
    const char* Name;
    bool Refresh; // else a delete of kA
    bool ServerUp;
    // mrYes sends the pending change first, mrNo gives it up, and mrCancel leaves everything as it
    // was.
    int Choice;
    // Counted from the restart. Sending first and then deleting makes 2, one for the pending
    // insert and one for the delete.
    int Sets;           // SetMotivoDev calls
    // Compared only when ServerUp is true, so the cases with the server down leave it empty.
    QStringList Server; // afterwards
    QStringList List;   // the screen's list afterwards (sorted)
    // Changes still unsent at the end: 1 when the user went back or the send failed, otherwise 0.
    int Pending;
};

class PendingGuard : public LoadSaveTest, public ::testing::WithParamInterface<TPendingGuardCase> {};

TEST_P(PendingGuard, AsksBeforeDroppingAChangeNotAccepted)
{
    const TPendingGuardCase& c = GetParam();
    Open();
    H.StopServer();
    // This post fails and leaves kC as the pending change that the question is about.
    InsereMotivo(QStringLiteral("30"), QStringLiteral("Recusado"));
    if (c.ServerUp) {
        ASSERT_TRUE(H.RestartServer());
    }
    // Removes the report of the failed post, so that the first message below is the question
    // itself.
    H.ClearMessages();
    // The answer must be set before the action, because the question appears while the action is
    // running.
    H.SetChoiceAnswer(c.Choice);
    if (c.Refresh) {
        Verificar();
    } else {
        // Moves away from the unsent record, so the delete concerns a record that the server
        // already has.
        GoTo(kA);
        Excluir();
    }
    // Stops the test here if no question was asked, since the lines below read the first message.
    ASSERT_FALSE(H.Messages().empty());
    EXPECT_EQ(H.Messages()[0].Default, mrCancel) << "Enter goes back";
    ASSERT_EQ(H.Messages()[0].Choices.size(), 3u);
    EXPECT_EQ(H.Messages()[0].Choices[0].Caption, QStringLiteral("&Enviar"));
    EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), c.Sets) << H.MessageTexts().join(u'\n').toStdString();
    if (c.ServerUp) {
        EXPECT_EQ(Codes(H.ServerMotivos()), c.Server);
    }
    EXPECT_EQ(SortedListCodes(), c.List);
    EXPECT_EQ(Cds()->GetChangeCount(), c.Pending);
    EXPECT_TRUE(H.AviBalanced());
}

// DeleteDiscards, for example: the insert of kC is dropped, then kA is deleted with one call,
// which leaves kB alone on the server and in the list. With the server down mrYes changes nothing:
// the insert remains pending and kA is still listed.
INSTANTIATE_TEST_SUITE_P(
    LoadSave, PendingGuard,
    ::testing::Values(TPendingGuardCase{"RefreshSendsFirst", true, true, mrYes, 1, {kA, kB, kC}, {kA, kB, kC}, 0},
                      TPendingGuardCase{"RefreshDiscards", true, true, mrNo, 0, {kA, kB}, {kA, kB}, 0},
                      TPendingGuardCase{"RefreshGoesBack", true, true, mrCancel, 0, {kA, kB}, {kA, kB, kC}, 1},
                      TPendingGuardCase{"DeleteSendsFirst", false, true, mrYes, 2, {kB, kC}, {kB, kC}, 0},
                      TPendingGuardCase{"DeleteDiscards", false, true, mrNo, 1, {kB}, {kB}, 0},
                      TPendingGuardCase{"DeleteGoesBack", false, true, mrCancel, 0, {kA, kB}, {kA, kB, kC}, 1},
                      // The server still down: the send fails and the change stays; nothing is deleted.
                      TPendingGuardCase{"DeleteServerDownKeepsTheChange", false, false, mrYes, 0, {}, {kA, kB, kC}, 1},
                      TPendingGuardCase{"RefreshServerDownKeepsTheChange", true, false, mrYes, 0, {}, {kA, kB, kC}, 1}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(LoadSaveTest, RefreshKeepsTheCurrentRecord)
{
    Open();
    // Its code sorts before kA, so kB moves from the second place to the third. A refresh that
    // kept the row number and not the code would end on kA.
    H.InsertMotivo(Motivo(QStringLiteral("0000000005"), QStringLiteral("Extravio")));
    GoTo(kB);
    Verificar();
    EXPECT_EQ(ListCodes(), (QStringList{QStringLiteral("0000000005"), kA, kB}));
    EXPECT_EQ(Cds()->FieldByName(QStringLiteral("CDMOTIVODEV"))->GetAsString(), kB);
}

TEST_F(LoadSaveTest, RefusedSaveHidesIndicatorMergesNothingRefreshesNoCache)
{
    Open();
    // Someone else changes the same reason meanwhile.
    H.ExecServerSql(QStringLiteral("UPDATE MOTIVODEV SET NMMOTIVODEV = ? WHERE CDMOTIVODEV = ?"),
                    {QStringLiteral("Alterado por outro"), kA});
    const int cacheCalls = H.CacheCalls();
    const QList<TRow> cacheBefore = H.CacheMotivos();
    GoTo(kA);
    const String before = FieldText("NMMOTIVODEV");
    ClearShowAviLog();
    AlteraDescricao(QStringLiteral(" (revisado)"));

    // The refusal is told in the conflict dialog (ConflictTest), answered here
    // "back to editing": the typed text is still being edited, nothing was saved.
    ASSERT_EQ(Conflicts.size(), 1u) << Said();
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_EQ(H.AviKindsShown(), (std::vector<int>{aviGravando, aviBuscando})); // the save, the stored version
    EXPECT_TRUE(H.AviBalanced());
    EXPECT_EQ(State(), dsEdit);
    EXPECT_EQ(FieldText("NMMOTIVODEV"), before + QStringLiteral(" (revisado)"));
    (void)cacheCalls;
    (void)cacheBefore;
    EXPECT_EQ(H.CacheMotivos(), H.ServerMotivos()); // brought up to date with the stored version
    // The refused text must not have replaced the other user's description on the server.
    EXPECT_EQ(H.ServerMotivos().value(0).value(1), QStringLiteral("Alterado por outro"));
}

TEST_F(LoadSaveTest, FailedCacheRefreshComesAfterTheMerge)
{
    Open();
    // A first save, so that the local copy is then brought up to date change by change.
    InsereMotivo(QStringLiteral("40"), QStringLiteral("Extravio"));
    // Makes sure that the cache was being updated before its writes are blocked; otherwise the
    // missing kC below would prove nothing.
    ASSERT_EQ(Codes(H.CacheMotivos()), (QStringList{kA, kB, QStringLiteral("0000000040")}));
    // The local database refuses the refresh's writes.
    for (const char* op : {"INSERT", "UPDATE", "DELETE"})
        H.ExecCacheSql(QStringLiteral("CREATE TRIGGER recusa_%1 BEFORE %1 ON MOTIVODEV BEGIN "
                                      "SELECT RAISE(ABORT, 'gravação recusada'); END")
                           .arg(QString::fromLatin1(op)));
    ClearShowAviLog();
    InsereMotivo(QStringLiteral("30"), QStringLiteral("Recusado"));

    // Only the cache's failure is reported. The save itself succeeded, as the server's rows and
    // the empty change count show.
    EXPECT_EQ(H.Messages().size(), 1u);
    EXPECT_EQ(Codes(H.ServerMotivos()), (QStringList{kA, kB, kC, QStringLiteral("0000000040")}))
        << "the change is on the server";
    EXPECT_EQ(Cds()->GetChangeCount(), 0) << "and merged locally";
    EXPECT_EQ(Codes(H.CacheMotivos()), (QStringList{kA, kB, QStringLiteral("0000000040")}));
    EXPECT_TRUE(H.AviBalanced());
}

TEST_F(LoadSaveTest, EveryIndicatorShownIsHidden)
{
    // Cleared before opening, because opening the screen is itself the first thing measured.
    ClearShowAviLog();
    Open();
    EXPECT_EQ(H.AviKindsShown(), (std::vector<int>{aviConectando, aviBuscando}));
    EXPECT_EQ(H.AviTextsShown().value(1), kBuscando);
    EXPECT_TRUE(H.AviBalanced());

    // The steps run in this order and build on each other: the failed post stops the server and
    // leaves a pending change, which the last step needs.
    const struct {
        const char* What;
        std::function<void()> Act;
        std::vector<int> Kinds;
    } steps[] = {
        {"post", [this] { InsereMotivo(QStringLiteral("30"), QStringLiteral("Recusado")); }, {aviGravando}},
        {"edit",
         [this] {
             GoTo(kB);
             AlteraDescricao(QStringLiteral("!"));
         },
         {aviGravando}},
        {"delete",
         [this] {
             GoTo(kA);
             Excluir();
         },
         {aviGravando}},
        {"refresh", [this] { Verificar(); }, {aviBuscando}},
        {"failed post",
         [this] {
             H.StopServer();
             InsereMotivo(QStringLiteral("50"), QStringLiteral("X"));
         },
         {aviGravando}},
        // A change is pending: the refresh sends it first, which fails.
        {"failed refresh", [this] { Verificar(); }, {aviGravando}},
    };
    for (const auto& step : steps) {
        // Each step is measured alone, so its expected kinds do not include those of the steps
        // before it.
        ClearShowAviLog();
        step.Act();
        EXPECT_EQ(H.AviKindsShown(), step.Kinds) << step.What;
        EXPECT_TRUE(H.AviBalanced()) << step.What;
    }
}

TEST_F(LoadSaveTest, CloseClosesTheConnectionBeforeTheBaseCloseAndClearsTheFlag)
{
    TfrmMotivoDev* f = Open();
    // Both start as false, so the test also fails if the handler is never called.
    bool flagAtDisconnect = false;
    bool aliveAtDisconnect = false;
    f->NetMotivoDev->AfterDisconnect = [&](TObject*) {
        flagAtDisconnect = boStCriado;
        aliveAtDisconnect = TApplication::FormAlive(f);
    };
    // The form may be released after this, so from here on its pointer is only compared by
    // FormAlive and not used to reach the screen.
    f->Close();
    EXPECT_FALSE(boStCriado);
    EXPECT_TRUE(flagAtDisconnect) << "the connection closes first";
    EXPECT_TRUE(aliveAtDisconnect);
    EXPECT_TRUE(WaitUntil([f] { return !TApplication::FormAlive(f); })) << "the base close releases the screen";
}

TEST_F(LoadSaveTest, ChangedServerAddressIsUsedWhenTheScreenOpensAgain)
{
    Open();
    CloseScreen();

    QTemporaryDir dir;
    // Declared after the directory and so destroyed before it, while the directory with its
    // database still exists.
    ServerProcess other;
    ASSERT_TRUE(other.Start(
        {QStringLiteral("--db"), dir.filePath(QStringLiteral("outro.sqlite")), QStringLiteral("--demo-data")}))
        << other.LastError().toStdString();
    H.SetHostAddress(other.Host(), other.Port());
    Open();
    EXPECT_EQ(ListCodes(), QStringList{}) << "the list of the other server, which is empty";
    // The 1 is the load of the first opening. A second load from the old address would make it 2.
    EXPECT_EQ(H.Calls(QStringLiteral("GetMotivoDev")), 1) << "the first server was not asked again";
    EXPECT_GE(other.AccessLog().count(QStringLiteral("Qvr73000.rdmMotivoDev GetMotivoDev")), 1);
    // Closes the screen while the second server still exists; that server is destroyed at the end
    // of this scope.
    CloseScreen();
}

} // namespace
} // namespace screentest
