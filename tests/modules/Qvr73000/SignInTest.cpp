// A server with users: the desk signs in before anything else, a read-only role
// finds the commands that write disabled, an expired session asks again and loses
// nothing, the history and the conflict dialog name who changed the record. The
// real server, users made by its own command, the real dialogs typed at.
#include "ScreenFixture.h"

#include "host/app/HostSignIn.h"
#include "host/data/Autenticacao.h"
#include "host/services/Sessao.h"
#include "host/services/Settings.h"

#include <QAccessible>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace screentest {
namespace {

struct TUser {
    const char* Login;
    const char* Name;
    const char* Role;
    const char* Password;
};
const TUser kMaria{"maria", "Maria Souza", "cadastro", "senha-da-maria"};
const TUser kAna{"ana", "Ana Dias", "cadastro", "senha-da-ana"};
const TUser kJoao{"joao", "João Lima", "consulta", "senha-do-joao"};

class SignInTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        for (const TUser& u : {kMaria, kAna, kJoao})
            AddUser(u);
        // The sessions last a few seconds: long enough for a step, short enough to expire in a test.
        QFile config(H.DbPath() + QStringLiteral(".ini"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QByteArray("[Autenticacao]\nSessaoMaximaSeg=") + QByteArray::number(kLifetimeSec) + '\n');
        config.close();
        ASSERT_TRUE(H.RestartServer({{QStringLiteral("QVR_CONFIG"), config.fileName()}}))
            << H.LastError().toStdString();
        HostSignIn::Follow(ScreenHarness::MainWindow());
        WatchForUnansweredDialogs();
    }

    // A dialog nobody answers would hold the test forever in its own event loop
    // (a session that ended sooner than a slow machine expected asks once more):
    // one open for long is a failure, and closed.
    void WatchForUnansweredDialogs()
    {
        FWatchdog = new QTimer(qApp);
        QObject::connect(FWatchdog, &QTimer::timeout, FWatchdog, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != FModal) {
                FModal = modal;
                FModalSince.start();
            } else if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && FModalSince.elapsed() > 20000) {
                ADD_FAILURE() << "a dialog nobody answered: " << dialog->objectName().toStdString();
                dialog->reject();
            }
        });
        FWatchdog->start(200);
    }
    void TearDown() override
    {
        delete FEveryTimer;
        FEveryTimer = nullptr;
        delete FWatchdog;
        FWatchdog = nullptr;
        ScreenTest::TearDown();
        HostSignIn::AtExit();
    }

    void AddUser(const TUser& u)
    {
        QProcess add;
        add.start(ServerProcess::ServerPath(),
                  {QStringLiteral("user"), QStringLiteral("add"), QString::fromUtf8(u.Login), QStringLiteral("--name"),
                   QString::fromUtf8(u.Name), QStringLiteral("--role"), QString::fromUtf8(u.Role),
                   QStringLiteral("--password-fd"), QStringLiteral("0"), QStringLiteral("--db"), H.DbPath()});
        ASSERT_TRUE(add.waitForStarted());
        add.write(QByteArray(u.Password) + '\n');
        add.closeWriteChannel();
        ASSERT_TRUE(add.waitForFinished(30000));
        ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
    }

    static void SignIn(const TUser& u)
    {
        Sessao::Inicia(Autenticacao::Entra(QString::fromUtf8(u.Login), QString::fromUtf8(u.Password)));
    }

    // Runs step on the modal dialog named name once it is up (it must come within
    // the wait); steps queue one after another.
    void OnDialog(const char* name, std::function<void(QDialog*)> step)
    {
        FSteps.push_back({QString::fromLatin1(name), std::move(step)});
        if (FSteps.size() == 1)
            NextStep();
    }
    void NextStep()
    {
        auto* timer = new QTimer(qApp);
        auto* deadline = new QElapsedTimer();
        deadline->start();
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, deadline] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Up and with the focus inside: on a slow machine a dialog is active a
            // moment before its first field takes the focus.
            const bool ready = !FSteps.empty() && dialog && dialog->objectName() == FSteps.front().first &&
                               dialog->isAncestorOf(QApplication::focusWidget());
            if (FSteps.empty() || deadline->elapsed() > 10000 || ready) {
                timer->stop();
                timer->deleteLater();
                delete deadline;
                if (FSteps.empty())
                    return;
                auto step = std::move(FSteps.front().second);
                FSteps.erase(FSteps.begin());
                if (dialog && step)
                    step(dialog);
                else
                    ADD_FAILURE() << "the dialog did not come";
                if (!FSteps.empty())
                    NextStep();
            }
        });
        timer->start(20);
    }
    bool StepsDone() const { return FSteps.empty(); }

    // Answers with step every sign-in dialog that comes from now on (null: stops),
    // however many calls the session's end refuses: the local copy's check before
    // a save and the save itself may each ask, depending on when it ended.
    void OnEverySignIn(std::function<void(QDialog*)> step)
    {
        FEverySignIn = std::move(step);
        if (FEveryTimer)
            return;
        FEveryTimer = new QTimer(qApp);
        QObject::connect(FEveryTimer, &QTimer::timeout, FEveryTimer, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!FEverySignIn || !dialog || dialog->objectName() != QStringLiteral("dlgEntrar") ||
                dialog->property("answered").toBool())
                return;
            dialog->setProperty("answered", true);
            ++FSignInsAnswered;
            FEverySignIn(dialog);
        });
        FEveryTimer->start(20);
    }
    int FSignInsAnswered = 0;

    // Types into the dialog's focused field, then presses a key there.
    static void Type(const QString& text, Qt::Key then = Qt::Key_unknown)
    {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        if (!text.isEmpty())
            QTest::keyClicks(w, text);
        if (then != Qt::Key_unknown)
            QTest::keyClick(w, then);
    }
    static QString FocusedName()
    {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    }

    static constexpr int kLifetimeSec = 5;
    std::vector<std::pair<QString, std::function<void(QDialog*)>>> FSteps;
    std::function<void(QDialog*)> FEverySignIn;
    QTimer* FEveryTimer = nullptr;
    QTimer* FWatchdog = nullptr;
    QWidget* FModal = nullptr;
    QElapsedTimer FModalSince;
};

TEST_F(SignInTest, TheDialogTakesTheKeyboardTellsARefusalAndRemembersTheLogin)
{
    // A wrong password: the server's sentence in the dialog, the password emptied
    // and the focus back in it; then the right one signs in.
    QString refusal, focusAfterRefusal, passwordAfterRefusal, echo;
    OnDialog("dlgEntrar", [&](QDialog* d) {
        EXPECT_EQ(FocusedName(), QStringLiteral("edtUsuario")); // nothing remembered yet
        Type(QStringLiteral("maria"), Qt::Key_Tab);
        Type(QStringLiteral("errada"));
        echo = d->findChild<QLineEdit*>(QStringLiteral("edtSenha"))->displayText();
        Type(QString(), Qt::Key_Return);
        refusal = d->findChild<QLabel*>(QStringLiteral("lblErro"))->text();
        // What a screen reader is told: each field named and tied to its label, the
        // refusal an alert, the password's value never its text.
        for (const char* name : {"edtUsuario", "edtSenha"}) {
            QAccessibleInterface* field = QAccessible::queryAccessibleInterface(d->findChild<QLineEdit*>(name));
            ASSERT_NE(field, nullptr);
            const auto labels = field->relations(QAccessible::Label);
            ASSERT_EQ(labels.size(), 1) << name;
            EXPECT_EQ(labels[0].first->text(QAccessible::Name).remove(u'&').remove(u':'),
                      field->text(QAccessible::Name));
        }
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(
            d->findChild<QLabel*>(QStringLiteral("lblErro")));
        EXPECT_EQ(alert->role(), QAccessible::Notification); // a notice, announced as it shows
        EXPECT_EQ(alert->text(QAccessible::Name), QStringLiteral("Usuário ou senha inválidos."));
        focusAfterRefusal = FocusedName();
        passwordAfterRefusal = d->findChild<QLineEdit*>(QStringLiteral("edtSenha"))->text();
        Type(QString::fromUtf8(kMaria.Password), Qt::Key_Return);
    });
    EXPECT_TRUE(HostSignIn::BeforeFirstScreen());
    EXPECT_TRUE(StepsDone());
    EXPECT_EQ(refusal, QStringLiteral("Usuário ou senha inválidos."));
    EXPECT_EQ(focusAfterRefusal, QStringLiteral("edtSenha"));
    EXPECT_TRUE(passwordAfterRefusal.isEmpty());
    EXPECT_FALSE(echo.contains(QStringLiteral("errada"))) << echo.toStdString();
    ASSERT_TRUE(Sessao::Ativa());
    EXPECT_EQ(Sessao::Atual().Nome, QStringLiteral("Maria Souza"));
    EXPECT_EQ(Sessao::Atual().Papel, QStringLiteral("cadastro"));
    EXPECT_TRUE(
        ScreenHarness::MainWindow()->GetStatusText().contains(QStringLiteral("Usuário: Maria Souza (cadastro)")))
        << ScreenHarness::MainWindow()->GetStatusText().toStdString();
    // The login is remembered in the user's file beside its other settings, never the password.
    const QString ini = [] {
        QFile f(HostSettings::ConfigFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    EXPECT_TRUE(ini.contains(QStringLiteral("UltimoLogin=maria"))) << ini.toStdString();
    EXPECT_TRUE(ini.contains(QStringLiteral("WebPort="))) << ini.toStdString();
    EXPECT_FALSE(ini.contains(QString::fromUtf8(kMaria.Password)));

    // The next start offers it and starts in the password; Esc gives up.
    HostSignIn::AtExit();
    EXPECT_FALSE(Sessao::Ativa());
    QString login;
    OnDialog("dlgEntrar", [&](QDialog* d) {
        login = d->findChild<QLineEdit*>(QStringLiteral("edtUsuario"))->text();
        EXPECT_EQ(FocusedName(), QStringLiteral("edtSenha"));
        Type(QString(), Qt::Key_Escape);
    });
    EXPECT_FALSE(HostSignIn::BeforeFirstScreen());
    EXPECT_EQ(login, QStringLiteral("maria"));
    EXPECT_FALSE(Sessao::Ativa());
    EXPECT_EQ(H.Calls(QStringLiteral("GetMotivoDev")), 0);
}

// Too many failures: the server's lockout is told in the dialog as any refusal,
// and the right password is refused too until it ends.
TEST_F(SignInTest, ALockoutIsToldInTheDialog)
{
    QStringList refusals;
    OnDialog("dlgEntrar", [&](QDialog* d) {
        Type(QStringLiteral("joao"), Qt::Key_Tab);
        for (int i = 0; i < 6; ++i) {
            Type(i < 5 ? QStringLiteral("errada") : QString::fromUtf8(kJoao.Password), Qt::Key_Return);
            refusals << d->findChild<QLabel*>(QStringLiteral("lblErro"))->text();
        }
        Type(QString(), Qt::Key_Escape);
    });
    EXPECT_FALSE(HostSignIn::BeforeFirstScreen());
    ASSERT_EQ(refusals.size(), 6);
    EXPECT_EQ(refusals.first(), QStringLiteral("Usuário ou senha inválidos."));
    EXPECT_TRUE(refusals.last().startsWith(QStringLiteral("Muitas tentativas sem sucesso.")))
        << refusals.last().toStdString();
    EXPECT_FALSE(Sessao::Ativa());
}

TEST_F(SignInTest, AReadOnlyRoleFindsEveryWritingCommandDisabled)
{
    H.InsertMotivo(Motivo(QStringLiteral("0000000001"), QStringLiteral("Avaria")));
    SignIn(kJoao);
    TfrmMotivoDev* f = Open();
    ASSERT_EQ(ListCodes(), QStringList{QStringLiteral("0000000001")}); // reading works
    const auto writing = [f] {
        return std::vector<bool>{f->sbtIncluir->GetEnabled(),
                                 f->sbtAlterar->GetEnabled(),
                                 f->sbtExcluir->GetEnabled(),
                                 f->sbtGravar->GetEnabled(),
                                 f->dbnPadrao->GetButtonEnabled(nbInsert),
                                 f->dbnPadrao->GetButtonEnabled(nbEdit),
                                 f->dbnPadrao->GetButtonEnabled(nbDelete)};
    };
    EXPECT_EQ(writing(), std::vector<bool>(7, false));
    // The other commands keep the state table's answer.
    EXPECT_TRUE(f->sbtVerificar->GetEnabled());
    EXPECT_TRUE(f->dbnPadrao->GetButtonEnabled(nbRefresh));
    EXPECT_TRUE(f->mniHistorico->GetEnabled());
    // Their keys do nothing either.
    for (const auto& [key, mods] : {std::pair{Qt::Key_N, Qt::ControlModifier},
                                    {Qt::Key_E, Qt::ControlModifier},
                                    {Qt::Key_Delete, Qt::ControlModifier}}) {
        PressKey(f->dbgPadrao, key, mods);
        Pump();
        EXPECT_EQ(State(), dsBrowse) << key;
    }
    EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), 0);

    // A sign-in with a role that writes opens them again, as the state says.
    SignIn(kMaria);
    EXPECT_EQ(writing(), (std::vector<bool>{true, true, true, false, true, true, true}));
}

TEST_F(SignInTest, AnExpiredSessionAsksAgainKeepsTheWorkAndSendsTheSaveOnce)
{
    H.InsertMotivo(Motivo(QStringLiteral("0000000001"), QStringLiteral("Avaria")));
    SignIn(kMaria);
    TfrmMotivoDev* f = Open();
    Alterar();
    TypeText(f->dbeDescricao, QStringLiteral(" no caminho"));
    QThread::msleep(kLifetimeSec * 1000 + 300); // the session ends while the user types

    // Given up: nothing was sent, the change stays pending on the screen.
    QString aviso, login;
    OnEverySignIn([&](QDialog* d) {
        if (aviso.isEmpty()) {
            aviso = d->findChild<QLabel*>(QStringLiteral("lblAviso"))->text();
            login = d->findChild<QLineEdit*>(QStringLiteral("edtUsuario"))->text();
        }
        // At the dialog itself, not at whatever has the focus: on a slow machine
        // the dialog may be up before its field takes the focus.
        QTest::keyClick(d, Qt::Key_Escape);
    });
    Gravar();
    ASSERT_TRUE(WaitUntil([this] { return FSignInsAnswered > 0; }));
    EXPECT_TRUE(aviso.startsWith(QStringLiteral("Sessão expirada ou inexistente. Entre novamente.")))
        << aviso.toStdString();
    EXPECT_EQ(login, QStringLiteral("maria"));
    EXPECT_TRUE(H.MessageTexts().join(u' ').contains(QStringLiteral("Você não entrou novamente"))) << Said();
    EXPECT_EQ(H.ServerMotivos().value(0).value(1), QStringLiteral("Avaria"));
    EXPECT_EQ(Cds()->GetChangeCount(), 1);
    EXPECT_TRUE(f->lblPendente->GetVisible());
    EXPECT_TRUE(f->sbtGravar->GetEnabled());

    // Signed in again: the refused save goes out again, once, and is kept under her name.
    OnEverySignIn([&](QDialog* d) {
        auto* senha = d->findChild<QLineEdit*>(QStringLiteral("edtSenha"));
        QTest::keyClicks(senha, QString::fromUtf8(kMaria.Password));
        QTest::keyClick(senha, Qt::Key_Return);
    });
    const int sent = H.Calls(QStringLiteral("SetMotivoDev"));
    Gravar();
    ASSERT_TRUE(WaitUntil([this] { return Cds()->GetChangeCount() == 0; })) << Said();
    OnEverySignIn(nullptr);
    EXPECT_EQ(H.ServerMotivos().value(0).value(1), QStringLiteral("Avaria no caminho"));
    // The refused calls never reached the module (refused at the door, logged as 401).
    EXPECT_EQ(H.Calls(QStringLiteral("SetMotivoDev")), sent + 1);
    EXPECT_GE(H.Server().AccessLog().count(QStringLiteral(" 401 ")), 2) << H.Server().AccessLog().toStdString();
    const QString audit = [this] {
        QString rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("auditoria"));
            db.setDatabaseName(H.DbPath());
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(QStringLiteral("SELECT LOGIN, OPERACAO FROM AUDITORIA WHERE TABELA = 'MOTIVODEV'"), db);
                while (q.next())
                    rows += q.value(0).toString() + u'|' + q.value(1).toString() + u';';
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("auditoria"));
        return rows;
    }();
    EXPECT_EQ(audit, QStringLiteral("maria|Alteração;"));
    EXPECT_FALSE(f->lblPendente->GetVisible());
}

TEST_F(SignInTest, TheHistoryAndTheConflictNameWhoChangedTheRecord)
{
    const TRow avaria = Motivo(QStringLiteral("0000000001"), QStringLiteral("Avaria"));
    H.InsertMotivo(avaria);
    SignIn(kMaria);
    TfrmMotivoDev* f = Open();
    Alterar();
    TypeText(f->dbeDescricao, QStringLiteral(" leve"));
    Gravar();
    ASSERT_EQ(Cds()->GetChangeCount(), 0) << Said();

    // Ctrl+H on the list: her change, newest first, the field it changed first and marked.
    QStringList first, fields;
    QString changed;
    OnDialog("dlgHistorico", [&](QDialog* d) {
        auto* list = d->findChild<QTableWidget*>(QStringLiteral("tblHistorico"));
        auto* campos = d->findChild<QTableWidget*>(QStringLiteral("tblCampos"));
        for (int c = 0; c < list->columnCount() - 1; ++c)
            first << list->item(0, c)->text();
        for (int c = 0; c < 3; ++c)
            fields << campos->item(0, c)->text();
        changed = campos->item(0, 0)->data(Qt::AccessibleDescriptionRole).toString();
        EXPECT_EQ(FocusedName(), QStringLiteral("tblHistorico"));
        Type(QString(), Qt::Key_Escape);
    });
    f->pgcPadrao->SetActivePage(f->tshFolhaDados);
    f->dbgPadrao->SetFocus();
    PressKey(f->dbgPadrao, Qt::Key_H, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([this] { return StepsDone(); }));
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(first.mid(1), (QStringList{QStringLiteral("Maria Souza (maria)"), QStringLiteral("Alteração")}));
    EXPECT_EQ(fields,
              (QStringList{QStringLiteral("Descrição"), QStringLiteral("Avaria"), QStringLiteral("Avaria leve")}));
    EXPECT_EQ(changed, QStringLiteral("alterado"));

    // Ana saves over it; Maria's next save is refused, and the dialog names Ana.
    const TSessaoUsuario ana = Autenticacao::Entra(QString::fromUtf8(kAna.Login), QString::fromUtf8(kAna.Password));
    TRow stored = avaria;
    stored[1] = QStringLiteral("Avaria leve");
    TRow hers = stored;
    hers[1] = QStringLiteral("Avaria da Ana");
    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Update, stored, hers, ana.Token)) << H.LastError().toStdString();
    ConflictChoice = TEscolhaConflito::UsarGravados;
    Alterar();
    TypeText(f->dbeDescricao, QStringLiteral(" e mais"));
    Gravar();
    ASSERT_EQ(Conflicts.size(), 1u) << Said();
    EXPECT_EQ(Conflicts[0].GravadoPor, QStringLiteral("Ana Dias"));
    ASSERT_TRUE(Conflicts[0].GravadoEm.isValid());
    EXPECT_LE(std::abs(Conflicts[0].GravadoEm.secsTo(QDateTime::currentDateTimeUtc())), 60);
}

} // namespace
} // namespace screentest
