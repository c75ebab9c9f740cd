// Other users' changes reach an open screen without a refresh: applied to the list
// while it is browsed (current record kept), held while a record is edited, with the
// notice when that record is the one changed; this host's own saves come back once;
// a server away pauses the feed quietly, with a line in the status bar.
#include "ScreenFixture.h"
#include "host/LiveUpdates.h"
#include "host/ShowAvi.h"
#include <QMainWindow>
#include <QStatusBar>

namespace screentest {
namespace {

class LiveTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        LiveUpdates::SetIntervalMs(50); // the feed asked often: the tests wait less
        H.InsertMotivo(Motivo("0000000001", "Avaria"));
        H.InsertMotivo(Motivo("0000000002", "Extravio"));
        H.InsertMotivo(Motivo("0000000003", "Recusa"));
    }
    bool Shows(const QString& code, const QString& description) const
    {
        const int row = static_cast<int>(ListCodes().indexOf(code));
        return row >= 0 && Cds()->GetRowText(row, Cds()->FieldByName(QStringLiteral("NMMOTIVODEV"))->GetIndex()) ==
                               description;
    }
    QString StatusLine() const
    {
        auto* window = qobject_cast<QMainWindow*>(ScreenHarness::MainWindow()->Widget());
        return window ? window->statusBar()->currentMessage() : QString();
    }
    QString Notice() const
    {
        return frmMotivoDev->lblAvisoAlteracao->GetVisible() ? frmMotivoDev->lblAvisoAlteracao->GetCaption() : QString();
    }
    // The feed has answered a few times: anything it was to bring is there.
    void LetTheFeedRun() { WaitUntil([] { return false; }, 400); }
};

TEST_F(LiveTest, OtherUsersInsertsChangesAndDeletesAppearKeepingTheCurrentRecord)
{
    Open();
    GoTo(QStringLiteral("0000000002"));
    ClearShowAviLog();
    ASSERT_TRUE(H.SaveThroughServer(Motivo("0000000000", "Antes de todos"))) << H.LastError().toStdString();
    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Update, Motivo("0000000003", "Recusa"), Motivo("0000000003", "Recusa total")));
    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Delete, Motivo("0000000001", "Avaria"), {}));
    EXPECT_TRUE(WaitUntil([&] { return ListCodes() == QStringList({"0000000000", "0000000002", "0000000003"}); }))
        << ListCodes().join(u' ').toStdString();
    EXPECT_TRUE(Shows(QStringLiteral("0000000003"), QStringLiteral("Recusa total")));
    EXPECT_EQ(FieldText("CDMOTIVODEV"), QStringLiteral("0000000002")); // the record the user was on
    EXPECT_EQ(Cds()->GetChangeCount(), 0);
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_TRUE(H.AviKindsShown().empty()); // no wait indicator for the feed

    // The current record deleted: the next one becomes current.
    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Delete, Motivo("0000000002", "Extravio"), {}));
    EXPECT_TRUE(WaitUntil([&] { return ListCodes().size() == 2; }));
    EXPECT_EQ(FieldText("CDMOTIVODEV"), QStringLiteral("0000000003"));
}

TEST_F(LiveTest, AnEditInProgressIsNotDisturbedAndIsToldOfTheChangeToItsRecord)
{
    Open();
    GoTo(QStringLiteral("0000000001"));
    Alterar();
    ClickOn(frmMotivoDev->dbeDescricao);
    PressKey(frmMotivoDev->dbeDescricao, Qt::Key_End);
    TypeText(frmMotivoDev->dbeDescricao, QStringLiteral(" grave"));
    ASSERT_TRUE(H.SaveThroughServer(Motivo("0000000009", "Novo de outro")));
    LetTheFeedRun();
    EXPECT_EQ(Cds()->GetRecordCount(), 3); // held while editing
    EXPECT_TRUE(Notice().isEmpty());

    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Update, Motivo("0000000001", "Avaria"), Motivo("0000000001", "Avaria X")));
    EXPECT_TRUE(WaitUntil([&] { return Notice() == QStringLiteral("Este registro foi alterado por outro usuário."); }))
        << Notice().toStdString();
    EXPECT_EQ(frmMotivoDev->dbeDescricao->GetText(), QStringLiteral("Avaria grave")); // typing goes on
    EXPECT_EQ(FocusName(), "dbeDescricao");
    EXPECT_EQ(State(), dsEdit);

    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Delete, Motivo("0000000001", "Avaria X"), {}));
    EXPECT_TRUE(WaitUntil([&] { return Notice() == QStringLiteral("Este registro foi excluído por outro usuário."); }));

    Cancelar(); // now the held changes come in
    EXPECT_TRUE(Notice().isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return ListCodes() == QStringList({"0000000002", "0000000003", "0000000009"}); }))
        << ListCodes().join(u' ').toStdString();
}

TEST_F(LiveTest, ThisHostsOwnSavesAreShownOnce)
{
    Open();
    InsereMotivo(QStringLiteral("7"), QStringLiteral("Meu motivo"));
    GoTo(QStringLiteral("0000000002"));
    AlteraDescricao(QStringLiteral(" meu"));
    LetTheFeedRun();
    EXPECT_EQ(SortedListCodes(), QStringList({"0000000001", "0000000002", "0000000003", "0000000007"})); // once each
    EXPECT_TRUE(Shows(QStringLiteral("0000000002"), QStringLiteral("Extravio meu")));
    EXPECT_EQ(Cds()->GetChangeCount(), 0);
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
}

TEST_F(LiveTest, AServerAwayPausesTheFeedQuietlyAndItGoesOnOnceBack)
{
    Open();
    H.StopServer();
    EXPECT_TRUE(WaitUntil([&] { return StatusLine().startsWith(QStringLiteral("Atualização automática da lista pausada")); }))
        << StatusLine().toStdString();
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    ASSERT_TRUE(H.RestartServer());
    ASSERT_TRUE(H.SaveThroughServer(Motivo("0000000004", "Depois da volta")));
    EXPECT_TRUE(WaitUntil([&] { return ListCodes().contains(QStringLiteral("0000000004")); }, 15000));
    EXPECT_TRUE(StatusLine().isEmpty()) << StatusLine().toStdString();
}

} // namespace
} // namespace screentest
