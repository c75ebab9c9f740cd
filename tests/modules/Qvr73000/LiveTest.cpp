// Other users' changes reach an open screen without a refresh: applied to the list
// while it is browsed (current record kept), held while a record is edited, with the
// notice when that record is the one changed; this host's own saves come back once;
// a server away pauses the feed quietly, with a line in the status bar.
#include "ScreenFixture.h"
#include "host/controls/ShowAvi.h"
#include "host/services/LiveUpdates.h"
#include <QLabel>
#include <QMainWindow>
#include <QMdiSubWindow>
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
        return row >= 0 &&
               Cds()->GetRowText(row, Cds()->FieldByName(QStringLiteral("NMMOTIVODEV"))->GetIndex()) == description;
    }
    QString StatusLine() const
    {
        auto* window = qobject_cast<QMainWindow*>(ScreenHarness::MainWindow()->Widget());
        return window ? window->statusBar()->currentMessage() : QString();
    }
    QString Notice() const
    {
        return frmMotivoDev->lblAvisoAlteracao->GetVisible() ? frmMotivoDev->lblAvisoAlteracao->GetCaption()
                                                             : QString();
    }
    // The feed has answered a few times: anything it was to bring is there.
    void LetTheFeedRun()
    {
        WaitUntil([] { return false; }, 400);
    }
};

TEST_F(LiveTest, OtherUsersInsertsChangesAndDeletesAppearKeepingTheCurrentRecord)
{
    Open();
    GoTo(QStringLiteral("0000000002"));
    ClearShowAviLog();
    ASSERT_TRUE(H.SaveThroughServer(Motivo("0000000000", "Antes de todos"))) << H.LastError().toStdString();
    ASSERT_TRUE(
        H.ChangeThroughServer(TChangeOp::Update, Motivo("0000000003", "Recusa"), Motivo("0000000003", "Recusa total")));
    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Delete, Motivo("0000000001", "Avaria"), {}));
    EXPECT_TRUE(WaitUntil([&] {
        return ListCodes() == QStringList({"0000000000", "0000000002", "0000000003"});
    })) << ListCodes().join(u' ').toStdString();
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

    ASSERT_TRUE(
        H.ChangeThroughServer(TChangeOp::Update, Motivo("0000000001", "Avaria"), Motivo("0000000001", "Avaria X")));
    EXPECT_TRUE(WaitUntil([&] { return Notice() == QStringLiteral("Este registro foi alterado por outro usuário."); }))
        << Notice().toStdString();
    EXPECT_EQ(frmMotivoDev->dbeDescricao->GetText(), QStringLiteral("Avaria grave")); // typing goes on
    EXPECT_EQ(FocusName(), "dbeDescricao");
    EXPECT_EQ(State(), dsEdit);

    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Delete, Motivo("0000000001", "Avaria X"), {}));
    EXPECT_TRUE(WaitUntil([&] { return Notice() == QStringLiteral("Este registro foi excluído por outro usuário."); }));

    Cancelar(); // now the held changes come in
    EXPECT_TRUE(Notice().isEmpty());
    EXPECT_TRUE(WaitUntil([&] {
        return ListCodes() == QStringList({"0000000002", "0000000003", "0000000009"});
    })) << ListCodes().join(u' ').toStdString();
}

// The notice in a narrower window: beside the navigator, never under it, on a
// second line where one is not enough and ended with "…" where two are not, never
// cut through; its hint holds it whole.
TEST_F(LiveTest, TheNoticeIsNeverCutInANarrowWindow)
{
    Open();
    GoTo(QStringLiteral("0000000001"));
    Alterar();
    ASSERT_TRUE(
        H.ChangeThroughServer(TChangeOp::Update, Motivo("0000000001", "Avaria"), Motivo("0000000001", "Avaria X")));
    const QString text = QStringLiteral("Este registro foi alterado por outro usuário.");
    ASSERT_TRUE(WaitUntil([&] { return Notice() == text; })) << Notice().toStdString();
    QMdiSubWindow* sub = frmMotivoDev->SubWindow();
    auto* notice = static_cast<QLabel*>(frmMotivoDev->lblAvisoAlteracao->Widget());
    QWidget* bar = frmMotivoDev->panNavigator->Widget();
    struct TCase {
        int Narrower; // than the screen's design, in pixels
        int Lines;    // shown
        bool Whole;   // or ended with "…"
    };
    for (const TCase& c : {TCase{0, 1, true}, TCase{170, 2, true}, TCase{340, 2, false}}) {
        sub->resize(sub->width() - c.Narrower, sub->height());
        Pump();
        const QRect at = notice->geometry();
        EXPECT_LE(at.right(), frmMotivoDev->dbnPadrao->Widget()->geometry().left()) << c.Narrower;
        EXPECT_TRUE(bar->rect().contains(at)) << c.Narrower;
        const QStringList lines = notice->text().split(u'\n');
        EXPECT_EQ(lines.size(), c.Lines) << notice->text().toStdString();
        EXPECT_LE(lines.size() * notice->fontMetrics().lineSpacing(), at.height()) << c.Narrower;
        for (const QString& line : lines)
            EXPECT_LE(notice->fontMetrics().horizontalAdvance(line), at.width()) << line.toStdString();
        const QString shown = lines.join(u' ');
        if (c.Whole) {
            EXPECT_EQ(shown, text);
        } else {
            EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
            EXPECT_TRUE(text.startsWith(shown.chopped(1))) << shown.toStdString();
        }
        sub->resize(sub->width() + c.Narrower, sub->height());
    }
    EXPECT_EQ(notice->toolTip(), text);
    Cancelar();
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

// The live rows with lots: every column the server's (lot names from the local
// copy), a whole batch applied, and this host's own save and cancel meanwhile
// succeed without a word.
TEST_F(LiveTest, OtherUsersReasonsWithLotsAppearWholeAndTheirLotsNamed)
{
    Open();
    GoTo(QStringLiteral("0000000002"));
    // A batch of inserts, most of them with lots.
    QList<TRow> batch;
    for (int i = 10; i < 125; ++i)
        batch << Motivo(QStringLiteral("%1").arg(i, 10, 10, QLatin1Char('0')), QStringLiteral("Lote %1").arg(i),
                        i % 3 ? kLote2 : QStringLiteral(" "), i % 3 ? QStringLiteral("0700") : QStringLiteral(" "),
                        i % 5 ? QStringLiteral(" ") : kLote3, i % 5 ? QStringLiteral(" ") : QStringLiteral("2000"));
    for (const TRow& r : batch)
        ASSERT_TRUE(H.SaveThroughServer(r)) << H.LastError().toStdString();
    // A reason without lot takes a lot; one with a lot changes lot and hour.
    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Update, Motivo("0000000001", "Avaria"),
                                      Motivo("0000000001", "Avaria", kLote1, QStringLiteral("0830"))));
    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Update, Motivo("0000000001", "Avaria", kLote1, QStringLiteral("0830")),
                                      Motivo("0000000001", "Avaria", kLote2, QStringLiteral("0700"))));
    EXPECT_TRUE(WaitUntil([&] { return Cds()->GetRecordCount() == 3 + batch.size(); }, 10000))
        << Cds()->GetRecordCount();
    LetTheFeedRun();
    // Every column of every row as the server holds it, the lots' names beside them.
    const QList<TRow> server = H.ServerMotivos();
    ASSERT_EQ(ListCodes(), Codes(server));
    const QHash<QString, QString> lots{{kLote1, kLote1Nome}, {kLote2, kLote2Nome}, {kLote3, kLote3Nome}};
    for (int r = 0; r < server.size(); ++r) {
        for (int c = 0; c < 9; ++c)
            EXPECT_EQ(Cds()->GetRowText(r, c).trimmed(), server[r][c].trimmed()) << r << ' ' << c;
        EXPECT_EQ(Cds()->GetRowText(r, Cds()->FieldByName(QStringLiteral("NMLOTENVITOLPRI"))->GetIndex()),
                  lots.value(server[r][5]));
        EXPECT_EQ(Cds()->GetRowText(r, Cds()->FieldByName(QStringLiteral("NMLOTENVITOLSEG"))->GetIndex()),
                  lots.value(server[r][6]));
    }
    EXPECT_EQ(FieldText("CDMOTIVODEV"), QStringLiteral("0000000002"));
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_TRUE(StatusLine().isEmpty()) << StatusLine().toStdString();

    // Typing in an edit while another user inserts a reason with a lot: the save
    // is one that succeeded, and so is a cancel after the next one.
    GoTo(QStringLiteral("0000000003"));
    Alterar();
    ClickOn(frmMotivoDev->dbeDescricao);
    PressKey(frmMotivoDev->dbeDescricao, Qt::Key_End);
    TypeText(frmMotivoDev->dbeDescricao, QStringLiteral(" minha"));
    ASSERT_TRUE(H.SaveThroughServer(Motivo("0000000200", "Com lote", kLote2, QStringLiteral("0700"))));
    LetTheFeedRun();
    Gravar();
    EXPECT_EQ(State(), dsBrowse);
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_EQ(H.ServerMotivos()[2][1], QStringLiteral("Recusa minha"));
    EXPECT_TRUE(WaitUntil([&] { return ListCodes().contains(QStringLiteral("0000000200")); }));

    Alterar();
    ClickOn(frmMotivoDev->dbeDescricao);
    TypeText(frmMotivoDev->dbeDescricao, QStringLiteral("x"));
    ASSERT_TRUE(H.SaveThroughServer(Motivo("0000000201", "Outro com lote", kLote1, QStringLiteral("0830"))));
    LetTheFeedRun();
    Cancelar();
    EXPECT_EQ(State(), dsBrowse);
    EXPECT_TRUE(WaitUntil([&] { return ListCodes().contains(QStringLiteral("0000000201")); }));
    LetTheFeedRun();
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_TRUE(StatusLine().isEmpty()) << StatusLine().toStdString();
}

// Whatever fails while a change is shown (here another listener of the table) is
// logged: it is never the failure of the user's save or cancel, nor of the feed,
// and the screen's list still takes every change.
TEST_F(LiveTest, AFailureInShowingChangesIsNeitherTheSavesNorTheFeeds)
{
    Open();
    const int falho = LiveUpdates::Listen(QStringLiteral("MOTIVODEV"), [](const TTableChanges& c) {
        if (!c.Rows.empty() || !c.Deleted.isEmpty())
            throw EDatabaseError(QStringLiteral("Falha de quem acompanha a tabela."));
    });
    GoTo(QStringLiteral("0000000003"));
    Alterar();
    ClickOn(frmMotivoDev->dbeDescricao);
    PressKey(frmMotivoDev->dbeDescricao, Qt::Key_End);
    TypeText(frmMotivoDev->dbeDescricao, QStringLiteral(" minha"));
    ASSERT_TRUE(H.SaveThroughServer(Motivo("0000000200", "Com lote", kLote2, QStringLiteral("0700"))));
    LetTheFeedRun();
    Gravar();
    LetTheFeedRun();
    EXPECT_EQ(State(), dsBrowse);
    EXPECT_EQ(H.ServerMotivos()[2][1], QStringLiteral("Recusa minha"));
    EXPECT_TRUE(ListCodes().contains(QStringLiteral("0000000200"))) << ListCodes().join(u' ').toStdString();

    Alterar();
    ClickOn(frmMotivoDev->dbeDescricao);
    TypeText(frmMotivoDev->dbeDescricao, QStringLiteral("x"));
    ASSERT_TRUE(H.SaveThroughServer(Motivo("0000000201", "Outro com lote", kLote1, QStringLiteral("0830"))));
    LetTheFeedRun();
    Cancelar();
    EXPECT_TRUE(WaitUntil([&] { return ListCodes().contains(QStringLiteral("0000000201")); }));
    LiveUpdates::StopListening(falho);
    GoTo(QStringLiteral("0000000201"));
    EXPECT_EQ(FieldText("NMLOTENVITOLPRI"), kLote1Nome);
    EXPECT_EQ(FieldText("DSHORALIMPRI"), QStringLiteral("0830"));
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    EXPECT_TRUE(StatusLine().isEmpty()) << StatusLine().toStdString();
}

TEST_F(LiveTest, AServerAwayPausesTheFeedQuietlyAndItGoesOnOnceBack)
{
    Open();
    H.StopServer();
    EXPECT_TRUE(WaitUntil([&] {
        return StatusLine().startsWith(QStringLiteral("Atualização automática da lista pausada"));
    })) << StatusLine().toStdString();
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said();
    ASSERT_TRUE(H.RestartServer());
    ASSERT_TRUE(H.SaveThroughServer(Motivo("0000000004", "Depois da volta")));
    EXPECT_TRUE(WaitUntil([&] { return ListCodes().contains(QStringLiteral("0000000004")); }, 15000));
    EXPECT_TRUE(StatusLine().isEmpty()) << StatusLine().toStdString();
}

} // namespace
} // namespace screentest
