#include "TestHost.h"
#include "host/ExportaLista.h"
#include "host/FrmPadrao.h"
#include "host/app/MainWindow.h"
#include <QApplication>
#include <QMainWindow>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <type_traits>
#include <gtest/gtest.h>

namespace {

// A screen built on the base screen as the modules build theirs: its dataset bound
// to dtsPadrao, the handlers it replaces calling the base version.
class TfrmTestePadrao : public TfrmPadrao {
public:
    explicit TfrmTestePadrao(TComponent* AOwner) : TfrmPadrao(AOwner)
    {
        cds = new TClientDataSet(this);
        auto* cd = new TStringField(cds);
        cd->SetFieldName(QStringLiteral("CD"));
        cd->SetSize(10);
        cd->SetDataSet(cds);
        auto* nm = new TStringField(cds);
        nm->SetFieldName(QStringLiteral("NM"));
        nm->SetSize(30);
        nm->SetDataSet(cds);
        dtsPadrao->SetDataSet(cds);
        lblCodTela->SetCaption(QStringLiteral("TESTE"));
    }

    void FormCreate(TObject* Sender) override
    {
        TfrmPadrao::FormCreate(Sender);
        Chamadas << QStringLiteral("FormCreate");
    }
    void FormClose(TObject* Sender, TCloseAction& Action) override
    {
        Chamadas << QStringLiteral("FormClose");
        TfrmPadrao::FormClose(Sender, Action);
    }
    void dtsPadraoStateChange(TObject* Sender) override
    {
        TfrmPadrao::dtsPadraoStateChange(Sender);
        Chamadas << QStringLiteral("state:%1").arg(cds->GetState());
    }
    void sbtVerificarClick(TObject*) override { Chamadas << QStringLiteral("verificar"); }

    void Carrega(int rows)
    {
        std::vector<QStringList> data;
        for (int i = 1; i <= rows; ++i)
            data.push_back({QString::number(i), QStringLiteral("Motivo %1").arg(i)});
        cds->SetData(TesteHost::Pacote({{"CD", 10}, {"NM", 30}}, data));
    }

    TClientDataSet* cds = nullptr;
    QStringList Chamadas;
};

class FrmPadrao : public ::testing::Test {
protected:
    TfrmTestePadrao* Frm = nullptr;

    void SetUp() override
    {
        TesteHost::Limpa();
        Application->CreateForm(Frm);
        Frm->Show();
    }
    void TearDown() override
    {
        if (TApplication::FormAlive(Frm))
            delete Frm;
        TesteHost::Processa();
    }

    bool Alive() const { return TApplication::FormAlive(Frm); }
};

TEST_F(FrmPadrao, CreationRunsTheDerivedHandlerAndShowsTheListInTheMainWindow)
{
    EXPECT_EQ(Frm->Chamadas, QStringList{QStringLiteral("FormCreate")});
    EXPECT_EQ(Frm->GetFormStyle(), fsMDIChild);
    static_assert(std::is_base_of_v<TCustomPageControl98, std::remove_pointer_t<decltype(Frm->pgcPadrao)>>,
                  "the base screen's page control is the host's, on its TCustomPageControl98 base");
    EXPECT_EQ(Frm->pgcPadrao->GetActivePage(), Frm->tshFolhaDados);
    EXPECT_EQ(Frm->tshFolhaDados->GetPageControl(), Frm->pgcPadrao);
    EXPECT_EQ(Frm->tshFormulario->GetPageControl(), Frm->pgcPadrao);
    EXPECT_EQ(Frm->scbFormulario->GetParent(), Frm->panFormulario);
    EXPECT_EQ(Frm->dbgPadrao->GetParent(), Frm->scbFolhaDados);
    EXPECT_EQ(Frm->dbgPadrao->GetDataSource(), Frm->dtsPadrao);
    EXPECT_EQ(Frm->dbnPadrao->GetDataSource(), Frm->dtsPadrao);
    EXPECT_EQ(Frm->dbtNome->GetDataSource(), Frm->dtsPadrao);
    EXPECT_EQ(Frm->sbtImprimir->GetParent(), Frm->panMenu);
    EXPECT_GE(TesteHost::Principal()->GetMDIChildCount(), 1);
}

TEST_F(FrmPadrao, HintsShowTheShortcuts)
{
    const std::pair<TButtonFlat*, const char*> cases[] = {
        {Frm->sbtIncluir, "Ctrl+N"}, {Frm->sbtAlterar, "Ctrl+E"}, {Frm->sbtGravar, "Ctrl+S"},
        {Frm->sbtCancelar, "Esc"},   {Frm->sbtExcluir, "Ctrl+Del"}, {Frm->sbtVerificar, "F5"},
        {Frm->sbtImprimir, "Ctrl+P"},
    };
    for (const auto& [button, key] : cases) {
        EXPECT_EQ(button->GetShortCut(), QString::fromUtf8(key)) << button->GetName().toStdString();
        EXPECT_TRUE(button->GetHint().contains(QString::fromUtf8(key))) << button->GetHint().toStdString();
    }
    // The navigator keeps its own Portuguese hints.
    EXPECT_EQ(Frm->dbnPadrao->GetButtonHint(nbInsert), QStringLiteral("Incluir"));
    EXPECT_EQ(Frm->dbnPadrao->GetButtonHint(nbRefresh), QStringLiteral("Atualizar"));
}

struct TStateCase {
    const char* Name;
    std::function<void(TfrmTestePadrao&)> Setup;
    // Incluir, Alterar, Gravar, Cancelar, Excluir, Verificar, Imprimir
    std::array<bool, 7> Enabled;
};

class CommandsByState : public FrmPadrao, public ::testing::WithParamInterface<TStateCase> {};

TEST_P(CommandsByState, FollowTheDataSetState)
{
    GetParam().Setup(*Frm);
    const TButtonFlat* buttons[] = {Frm->sbtIncluir, Frm->sbtAlterar, Frm->sbtGravar, Frm->sbtCancelar,
                                    Frm->sbtExcluir, Frm->sbtVerificar, Frm->sbtImprimir};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(buttons[i]->GetEnabled(), GetParam().Enabled[i]) << buttons[i]->GetName().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    States, CommandsByState,
    ::testing::Values(
        TStateCase{"Inactive", [](TfrmTestePadrao&) {}, {false, false, false, false, false, true, true}},
        TStateCase{"BrowseEmpty", [](TfrmTestePadrao& f) { f.Carrega(0); },
                   {true, false, false, false, false, true, true}},
        TStateCase{"BrowseWithRecords", [](TfrmTestePadrao& f) { f.Carrega(2); },
                   {true, true, false, false, true, true, true}},
        TStateCase{"Edit", [](TfrmTestePadrao& f) { f.Carrega(2); f.cds->Edit(); },
                   {false, false, true, true, false, false, true}},
        TStateCase{"Insert", [](TfrmTestePadrao& f) { f.Carrega(0); f.cds->Insert(); },
                   {false, false, true, true, false, false, true}},
        // A change the server has not accepted (this screen has none to send to): the
        // save command stays there to send it again.
        TStateCase{"LastRecordDeletedNotSent", [](TfrmTestePadrao& f) { f.Carrega(1); f.cds->Delete(); },
                   {true, false, true, false, false, true, true}}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(FrmPadrao, CommandsRunTheDataSetOperations)
{
    Frm->Carrega(2);
    Frm->Chamadas.clear();
    Frm->sbtIncluir->Click();
    EXPECT_EQ(Frm->cds->GetState(), dsInsert);
    Frm->sbtCancelar->Click();
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    EXPECT_EQ(Frm->cds->GetChangeCount(), 0);
    EXPECT_EQ(Frm->cds->GetRecordCount(), 2);
    Frm->sbtAlterar->Click();
    EXPECT_EQ(Frm->cds->GetState(), dsEdit);
    Frm->cds->FieldByName(QStringLiteral("NM"))->SetAsString(QStringLiteral("Novo"));
    Frm->sbtGravar->Click();
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    EXPECT_EQ(Frm->cds->GetChangeCount(), 1);
    Frm->sbtVerificar->Click();
    EXPECT_EQ(Frm->Chamadas, QStringList({QStringLiteral("state:3"), QStringLiteral("state:1"), QStringLiteral("state:2"),
                                          QStringLiteral("state:1"), QStringLiteral("verificar")}));
}

TEST_F(FrmPadrao, DeleteAsksFirst)
{
    Frm->Carrega(2);
    TesteHost::Responde(mrNo);
    Frm->sbtExcluir->Click();
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_EQ(TesteHost::Mensagens()[0].Text, QStringLiteral("Confirma a exclusão do registro?"));
    EXPECT_EQ(TesteHost::Mensagens()[0].Buttons, mbYesNo);
    EXPECT_EQ(Frm->cds->GetRecordCount(), 2);

    // The navigator's delete goes through the same command.
    TesteHost::Responde(mrYes);
    Frm->dbnPadrao->BtnClick(nbDelete);
    EXPECT_EQ(TesteHost::Mensagens().size(), 2u);
    EXPECT_EQ(Frm->cds->GetRecordCount(), 1);
}

TEST_F(FrmPadrao, NavigatorRefreshRunsTheScreensRefresh)
{
    Frm->Carrega(1);
    Frm->Chamadas.clear();
    Frm->dbnPadrao->BtnClick(nbRefresh);
    EXPECT_EQ(Frm->Chamadas, QStringList{QStringLiteral("verificar")});
}

TEST_F(FrmPadrao, ShortcutsRunTheCommands)
{
    Frm->Carrega(2);
    QWidget* window = TesteHost::Principal()->Window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Frm->dbgPadrao->SetFocus();
    QWidget* grid = Frm->dbgPadrao->FocusWidget();
    ASSERT_EQ(QApplication::focusWidget(), grid);
    QTest::keyClick(grid, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(Frm->cds->GetState(), dsInsert);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : grid, Qt::Key_Escape);
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    QTest::keyClick(grid, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(Frm->cds->GetState(), dsEdit);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : grid, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    TesteHost::Responde(mrYes);
    QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Frm->cds->GetRecordCount(), 1);
    Frm->Chamadas.clear();
    QTest::keyClick(grid, Qt::Key_F5);
    EXPECT_EQ(Frm->Chamadas, QStringList{QStringLiteral("verificar")});
}

struct TCancelCase {
    const char* Name;
    std::function<void(TfrmTestePadrao&)> Begin; // starts an insert or an edit, and may type
    bool Asks;
};

class CancelDiscards : public FrmPadrao, public ::testing::WithParamInterface<TCancelCase> {};

// Cancel (Esc, the button, the navigator) drops a record with nothing typed at
// once, and asks first, "Não" by default, when something was typed.
TEST_P(CancelDiscards, AtOnceOrAfterAskingWhenSomethingWasTyped)
{
    Frm->Carrega(2);
    GetParam().Begin(*Frm);
    const TDataSetState state = Frm->cds->GetState();
    TesteHost::Responde(mrNo);
    Frm->sbtCancelar->Click();
    if (!GetParam().Asks) {
        EXPECT_TRUE(TesteHost::Mensagens().empty());
        EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
        return;
    }
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_EQ(TesteHost::Mensagens()[0].Text, QStringLiteral("Deseja descartar as alterações feitas neste registro?"));
    EXPECT_EQ(TesteHost::Mensagens()[0].Buttons, mbYesNo);
    EXPECT_EQ(TesteHost::Mensagens()[0].Default, mrNo);
    EXPECT_EQ(Frm->cds->GetState(), state);
    TesteHost::Responde(mrYes);
    Frm->dbnPadrao->BtnClick(nbCancel);
    EXPECT_EQ(TesteHost::Mensagens().size(), 2u);
    EXPECT_EQ(Frm->cds->GetState(), dsBrowse);
    EXPECT_EQ(Frm->cds->GetChangeCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Typing, CancelDiscards,
    ::testing::Values(
        TCancelCase{"InsertUntouched", [](TfrmTestePadrao& f) { f.sbtIncluir->Click(); }, false},
        TCancelCase{"EditUntouched", [](TfrmTestePadrao& f) { f.sbtAlterar->Click(); }, false},
        TCancelCase{"InsertTyped",
                    [](TfrmTestePadrao& f) {
                        f.sbtIncluir->Click();
                        f.cds->FieldByName(QStringLiteral("CD"))->SetAsString(QStringLiteral("9"));
                    },
                    true},
        TCancelCase{"EditTyped",
                    [](TfrmTestePadrao& f) {
                        f.sbtAlterar->Click();
                        f.cds->FieldByName(QStringLiteral("NM"))->SetAsString(QStringLiteral("Outro"));
                    },
                    true}),
    [](const auto& p) { return std::string(p.param.Name); });


TEST_F(FrmPadrao, ExportWritesTheListAsShownToTheFileAsked)
{
    Frm->cds->SetData(TesteHost::Pacote({{"CD", 10}, {"NM", 30}}, {{"1", "Avária; \"grave\""},
                                                                   {"2", "Extravio"},
                                                                   {"3", "Linha\nquebrada"}}));
    Frm->dbgPadrao->SortByColumn(1, true); // as shown: descending by NM
    QTemporaryDir dir;
    QStringList asked;
    String answer = dir.filePath(QStringLiteral("lista")); // no suffix: .csv is added
    DefineEscolhaArquivoExportacao([&](const String& suggested) {
        asked << suggested;
        return answer;
    });
    QWidget* window = TesteHost::Principal()->Window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Frm->dbgPadrao->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(asked, QStringList{Frm->GetCaption() + QStringLiteral(".csv")});
    QFile file(dir.filePath(QStringLiteral("lista.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBF"
                                         "CD;NM\r\n"
                                         "3;\"Linha\nquebrada\"\r\n"
                                         "2;Extravio\r\n"
                                         "1;\"Avária; \"\"grave\"\"\"\r\n"));
    EXPECT_EQ(Frm->cds->GetRowText(0, 1), QStringLiteral("Avária; \"grave\"")); // the dataset's order stays

    // Given up in the dialog: nothing written. A folder that is not there: a message, no file.
    answer.clear();
    Frm->mniExportar->Click();
    answer = dir.filePath(QStringLiteral("nada/lista.csv"));
    Frm->mniExportar->Click();
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_TRUE(TesteHost::Mensagens()[0].Text.startsWith(QStringLiteral("Não foi possível gravar o arquivo")));
    EXPECT_FALSE(QFile::exists(answer));
    EXPECT_EQ(Screen->GetCursor(), crDefault);

    // Only while browsing.
    Frm->cds->Edit();
    EXPECT_FALSE(Frm->mniExportar->GetEnabled());
    Frm->cds->Cancel();
    EXPECT_TRUE(Frm->mniExportar->GetEnabled());
    DefineEscolhaArquivoExportacao(nullptr);
}

TEST_F(FrmPadrao, CloseWithNothingPendingFreesTheScreen)
{
    Frm->Carrega(1);
    Frm->Close();
    EXPECT_TRUE(TesteHost::Mensagens().empty());
    EXPECT_TRUE(Frm->Chamadas.contains(QStringLiteral("FormClose")));
    TesteHost::Processa();
    EXPECT_FALSE(Alive());
}

struct TPendingCase {
    const char* Name;
    std::function<void(TfrmTestePadrao&)> Setup;
    // The question: a record being typed is given up or kept (Sim/Não); changes
    // the server has not accepted are sent, given up or kept (Enviar/Descartar/Voltar).
    int Keep;
    int Discard;
};

class CloseAsks : public FrmPadrao, public ::testing::WithParamInterface<TPendingCase> {};

TEST_P(CloseAsks, BeforeDiscardingAndStaysWhenTheAnswerKeeps)
{
    Frm->Carrega(2);
    GetParam().Setup(*Frm);
    const TDataSetState state = Frm->cds->GetState();
    const int changes = Frm->cds->GetChangeCount();

    TesteHost::Responde(GetParam().Keep);
    Frm->Close();
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_EQ(TesteHost::Mensagens()[0].Default, GetParam().Keep) << "Enter keeps the work";
    EXPECT_FALSE(Frm->Chamadas.contains(QStringLiteral("FormClose")));
    TesteHost::Processa();
    ASSERT_TRUE(Alive());
    EXPECT_EQ(Frm->cds->GetState(), state);
    EXPECT_EQ(Frm->cds->GetChangeCount(), changes);

    TesteHost::Responde(GetParam().Discard);
    Frm->Close();
    EXPECT_EQ(TesteHost::Mensagens().size(), 2u);
    EXPECT_TRUE(Frm->Chamadas.contains(QStringLiteral("FormClose")));
    TesteHost::Processa();
    EXPECT_FALSE(Alive());
}

INSTANTIATE_TEST_SUITE_P(
    Pending, CloseAsks,
    ::testing::Values(TPendingCase{"Editing", [](TfrmTestePadrao& f) { f.cds->Edit(); }, mrNo, mrYes},
                      TPendingCase{"Inserting", [](TfrmTestePadrao& f) { f.cds->Insert(); }, mrNo, mrYes},
                      TPendingCase{"ChangesNotAccepted",
                                   [](TfrmTestePadrao& f) {
                                       f.cds->Edit();
                                       f.cds->FieldByName(QStringLiteral("NM"))->SetAsString(QStringLiteral("X"));
                                       f.cds->Post();
                                   },
                                   mrCancel, mrNo}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(FrmPadrao, ExtraCommandFollowsTheStateUntilTheScreenDisablesIt)
{
    Frm->Carrega(1);
    EXPECT_TRUE(Frm->ctlComandoExtra->GetEnabled());
    EXPECT_TRUE(Frm->mniComandoExtra->GetEnabled());
    Frm->cds->Edit();
    EXPECT_FALSE(Frm->ctlComandoExtra->GetEnabled());
    EXPECT_FALSE(Frm->mniComandoExtra->GetEnabled());
}

} // namespace
