// The server dies in the middle of each of the screen's calls: frozen when the
// call's wait indicator comes up, then killed while the call waits on it. The user
// sees one message naming the server, the wait indicator goes away, the list is
// left as the screen's failure rules leave it, and once the server is back on the
// same address and file the next call of the same kind works on the same screen.
#include "ScreenFixture.h"

#include "host/services/Settings.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/ServerControl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace screentest {
namespace {

constexpr int kReadTimeoutMs = 1500;

const QString kA = QStringLiteral("0000000010");
const QString kB = QStringLiteral("0000000020");
const QString kC = QStringLiteral("0000000030");
const QString kNomeA = QStringLiteral("Avaria na entrega");

using servercontrol::ServerPid;
using servercontrol::WaitUntilRequestWaits;
using servercontrol::WaitUntilStopped;

// Once the indicator of the given kind is up, just before the call it announces
// goes out: the server frozen (every thread seen stopped) and killed once the
// call's request waits, unread, at its socket. The indicator's show is told as it is
// recorded, before anything is painted and before the request is written.
class TKillDuringCall {
public:
    TKillDuringCall(int kind, int port) : FKind(kind), FPort(port)
    {
        SetShowAviWatcher([this](const TShowAviRecord& r) { Shown(r); });
    }
    ~TKillDuringCall()
    {
        SetShowAviWatcher(nullptr);
        Join();
    }
    TKillDuringCall(const TKillDuringCall&) = delete;
    TKillDuringCall& operator=(const TKillDuringCall&) = delete;

    bool Fired() const { return FFired; }
    bool Frozen() const { return FFrozen; }
    // Killed with the call's request waiting at the server (read after Join).
    bool CallSent() const { return FCallSent; }
    void Join()
    {
        if (FKiller.joinable())
            FKiller.join();
    }

private:
    // The call's indicator is up and its request not yet sent: the server stops.
    void Shown(const TShowAviRecord& r)
    {
        if (FFired || r.Kind != FKind)
            return;
        FFired = true;
        const qint64 pid = ServerPid();
        if (pid <= 0)
            return;
        ::kill(static_cast<pid_t>(pid), SIGSTOP);
        FFrozen = WaitUntilStopped(pid);
        FKiller = std::thread([this, pid] {
            FCallSent = WaitUntilRequestWaits(FPort, kReadTimeoutMs);
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
    }

    int FKind;
    int FPort;
    bool FFired = false;
    bool FFrozen = false;
    bool FCallSent = false;
    std::thread FKiller;
};

class ClientFaultScreenTest;
using TStep = std::function<void(ClientFaultScreenTest&)>;

struct TFaultCase {
    const char* Name;
    TStep Prepare;        // the screen brought to just before the call
    TStep Call;           // what the user does that makes the call
    std::vector<int> Avi; // indicators the call shows
    int Questions;        // confirmations asked before the call
    bool Save;            // a save: its outcome is unknown, so the list is fetched again (and fails)
    TStep AfterFailure;   // the dataset as the failure rules leave it
    TStep Again;          // the next call of the same kind, the server back
    TStep AfterSuccess;
};

void PrintTo(const TFaultCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ClientFaultScreenTest : public ScreenTest, public ::testing::WithParamInterface<TFaultCase> {
public:
    void SetUp() override
    {
        ScreenTest::SetUp();
        if (HasFatalFailure())
            return;
        // A short read time-out for the screen's connection, read when it connects.
        QSettings ini(HostSettings::ConfigFile(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Servidor/ReadTimeoutMs"), kReadTimeoutMs);
        ini.sync();
        H.InsertMotivo(Motivo(kA, kNomeA));
        H.InsertMotivo(Motivo(kB, QStringLiteral("Endereço não localizado")));
        H.RefreshLocalCache();
        ModalHook = [this](TForm* form) {
            if (auto* list = dynamic_cast<TfrmPesquisa*>(form)) {
                ++ListsOpened;
                list->SetCurrentRow(1);
                list->Escolhe();
            }
        };
    }

    TfrmMotivoDev& F() { return *frmMotivoDev; }

    // Messages other than questions.
    QStringList Errors() const
    {
        QStringList out;
        for (const TMessageRequest& m : H.Messages())
            if (m.Buttons == mbOK)
                out << m.Text;
        return out;
    }

    void EditDescription(const QString& more)
    {
        ClickOn(F().dbeDescricao);
        PressKey(F().dbeDescricao, Qt::Key_End);
        TypeText(F().dbeDescricao, more);
    }

    int ListsOpened = 0;
    String LotNameBefore;
};

const TFaultCase kCases[] = {
    {"load",
     [](ClientFaultScreenTest&) {},
     // The screen connects when created, then loads at its first activation.
     [](ClientFaultScreenTest& t) { t.Open(false); },
     {aviConectando, aviBuscando},
     0,
     false,
     [](ClientFaultScreenTest& t) {
         EXPECT_TRUE(boPrimVez) << "the first load is still due";
         EXPECT_EQ(t.Cds()->GetState(), dsInactive);
     },
     [](ClientFaultScreenTest& t) {
         t.ActivateOtherWindow();
         t.ActivateScreen();
         EXPECT_TRUE(WaitUntil([] { return !boPrimVez; }));
     },
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.ListCodes(), (QStringList{kA, kB}));
     }},

    {"refresh",
     [](ClientFaultScreenTest& t) {
         t.Open();
         t.H.InsertMotivo(Motivo(kC, QStringLiteral("Recusado")));
     },
     [](ClientFaultScreenTest& t) { t.Verificar(); },
     {aviBuscando},
     0,
     false,
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.ListCodes(), (QStringList{kA, kB}));
         EXPECT_EQ(t.Cds()->GetState(), dsBrowse);
     },
     [](ClientFaultScreenTest& t) { t.Verificar(); },
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.ListCodes(), (QStringList{kA, kB, kC}));
     }},

    {"save after post",
     [](ClientFaultScreenTest& t) {
         t.Open();
         t.GoTo(kA);
         t.Alterar();
         t.EditDescription(QStringLiteral(" (revisado)"));
     },
     [](ClientFaultScreenTest& t) { t.Gravar(); },
     {aviGravando},
     0,
     true,
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.Cds()->GetState(), dsBrowse) << "the record stays posted locally";
         EXPECT_EQ(t.FieldText("NMMOTIVODEV"), kNomeA + QStringLiteral(" (revisado)"));
         EXPECT_GT(t.Cds()->GetChangeCount(), 0) << "its change is still pending";
         EXPECT_EQ(t.H.ServerMotivos().value(0).value(1), kNomeA);
     },
     // The pending change travels with the next save.
     [](ClientFaultScreenTest& t) {
         t.GoTo(kA);
         t.AlteraDescricao(QStringLiteral("!"));
     },
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.Cds()->GetChangeCount(), 0);
         EXPECT_EQ(t.H.ServerMotivos().value(0).value(1), kNomeA + QStringLiteral(" (revisado)!"));
     }},

    {"save after delete",
     [](ClientFaultScreenTest& t) {
         t.Open();
         t.GoTo(kA);
     },
     [](ClientFaultScreenTest& t) { t.Excluir(); },
     {aviGravando},
     1,
     true,
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.ListCodes(), (QStringList{kA, kB})) << "the record is back";
         EXPECT_EQ(t.Cds()->GetChangeCount(), 0) << "every pending change cancelled";
         EXPECT_EQ(ScreenTest::Codes(t.H.ServerMotivos()), (QStringList{kA, kB}));
     },
     [](ClientFaultScreenTest& t) {
         t.GoTo(kA);
         t.Excluir();
     },
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.ListCodes(), (QStringList{kB}));
         EXPECT_EQ(t.Cds()->GetChangeCount(), 0);
         EXPECT_EQ(ScreenTest::Codes(t.H.ServerMotivos()), (QStringList{kB}));
     }},

    {"lot lookup",
     [](ClientFaultScreenTest& t) {
         t.Open();
         t.GoTo(kA);
         t.Alterar();
         t.TypeInto(t.F().dbeLotePedPri, QStringLiteral("1"));
         t.LotNameBefore = t.FieldText("NMLOTENVITOLPRI");
     },
     [](ClientFaultScreenTest&) {
         PressTab();
         Pump();
     },
     {aviBuscando},
     0,
     false,
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(FocusName(), NameOf(t.F().dbeLotePedPri));
         EXPECT_EQ(t.FieldText("NMLOTENVITOLPRI"), t.LotNameBefore);
         EXPECT_EQ(t.Cds()->GetState(), dsEdit);
     },
     [](ClientFaultScreenTest&) {
         PressTab();
         Pump();
     },
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.FieldText("CDLOTEENVPEDPRI"), kLote1);
         EXPECT_EQ(t.FieldText("NMLOTENVITOLPRI"), kLote1Nome);
         EXPECT_NE(FocusName(), NameOf(t.F().dbeLotePedPri));
     }},

    {"lot search",
     [](ClientFaultScreenTest& t) {
         t.Open();
         t.GoTo(kA);
         t.Alterar();
         t.LotNameBefore = t.FieldText("NMLOTENVITOLPRI");
     },
     [](ClientFaultScreenTest& t) { t.Press(t.F().btpLotePedPri); },
     {aviBuscando},
     0,
     false,
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.ListsOpened, 0) << "no list opened";
         EXPECT_EQ(t.FieldText("CDLOTEENVPEDPRI"), QStringLiteral(" ")) << "nothing picked";
         EXPECT_EQ(t.FieldText("NMLOTENVITOLPRI"), t.LotNameBefore);
     },
     [](ClientFaultScreenTest& t) { t.Press(t.F().btpLotePedPri); },
     [](ClientFaultScreenTest& t) {
         EXPECT_EQ(t.ListsOpened, 1);
         EXPECT_EQ(t.FieldText("CDLOTEENVPEDPRI"), kLote2);
         EXPECT_EQ(t.FieldText("NMLOTENVITOLPRI"), kLote2Nome);
     }},
};

TEST_P(ClientFaultScreenTest, ServerKilledDuringTheCallThenBack)
{
    const TFaultCase& c = GetParam();
    c.Prepare(*this);
    ASSERT_FALSE(HasFailure()) << "the screen was not ready for the call";
    ASSERT_TRUE(H.MessageTexts().isEmpty()) << Said();

    ClearShowAviLog();
    TKillDuringCall kill(c.Avi.back(), H.Server().Port());
    QElapsedTimer clock;
    clock.start();
    c.Call(*this);
    ASSERT_TRUE(kill.Fired()) << "the call's indicator was never shown";
    ASSERT_TRUE(kill.Frozen()) << "the server did not stop";
    const qint64 ms = clock.elapsed();
    kill.Join();
    EXPECT_TRUE(kill.CallSent()) << "killed before the call's request reached the server";
    std::cout << "client_fault_screen: call=\"" << c.Name << "\" ended_after_ms=" << ms
              << " read_timeout_ms=" << kReadTimeoutMs << std::endl;

    const QStringList errors = Errors();
    ASSERT_EQ(errors.size(), 1) << Said();
    EXPECT_EQ(static_cast<int>(H.Messages().size()), 1 + c.Questions) << Said();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("servidor de aplicação em ") + H.Server().Address()))
        << errors[0].toStdString();
    std::vector<int> avi = c.Avi;
    if (c.Save) {
        // The request went out: the server may have kept it, so the user is not
        // told it was refused, and the list is read to check (the server is gone).
        EXPECT_TRUE(errors[0].contains(QStringLiteral("não confirmou a gravação"))) << errors[0].toStdString();
        avi.push_back(aviBuscando);
    }
    EXPECT_EQ(H.AviKindsShown(), avi);
    EXPECT_TRUE(H.AviBalanced()) << "every indicator shown was hidden";
    c.AfterFailure(*this);

    // Back on the same address and file; the screen stays open.
    ASSERT_TRUE(H.RestartServer()) << H.LastError().toStdString();
    H.ClearMessages();
    ClearShowAviLog();
    ListsOpened = 0;
    c.Again(*this);
    EXPECT_TRUE(H.MessageTexts().size() == c.Questions && Errors().isEmpty()) << Said();
    EXPECT_TRUE(H.AviBalanced());
    c.AfterSuccess(*this);
}

INSTANTIATE_TEST_SUITE_P(EachCall, ClientFaultScreenTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TFaultCase>& param) {
                             std::string name = param.param.Name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

// The server answers a save as of unknown outcome (its disk refused the log's
// sync after writing it): the user is not told it was refused; the server's list
// is read and says whether the change is there, and the screen agrees with it.
TEST_F(ScreenTest, SaveOfUnknownOutcomeIsCheckedInTheServersList)
{
    QTemporaryDir dir;
    const QString trigger = dir.filePath(QStringLiteral("recusar-sync"));
    H.InsertMotivo(Motivo(kA, kNomeA));
    ASSERT_TRUE(H.RestartServer(FaultVfsEnvironment(trigger))) << H.LastError().toStdString();
    Open();
    GoTo(kA);
    Alterar();
    ClickOn(frmMotivoDev->dbeDescricao);
    PressKey(frmMotivoDev->dbeDescricao, Qt::Key_End);
    TypeText(frmMotivoDev->dbeDescricao, QStringLiteral(" (revisado)"));
    {
        QFile f(trigger);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ClearShowAviLog();
    Gravar();

    const QStringList said = H.MessageTexts();
    ASSERT_EQ(said.size(), 1) << Said();
    EXPECT_TRUE(said[0].contains(QStringLiteral("não confirmou a gravação"))) << said[0].toStdString();
    EXPECT_EQ(H.AviKindsShown(), (std::vector<int>{aviGravando, aviBuscando}));
    EXPECT_TRUE(H.AviBalanced());
    EXPECT_EQ(Cds()->GetState(), dsBrowse);
    const bool kept = H.ServerMotivos().value(0).value(1) == kNomeA + QStringLiteral(" (revisado)");
    if (kept) {
        EXPECT_TRUE(said[0].contains(QStringLiteral("a gravação foi feita"))) << said[0].toStdString();
        EXPECT_EQ(Cds()->GetChangeCount(), 0) << "nothing kept is left to send again";
    } else {
        EXPECT_TRUE(said[0].contains(QStringLiteral("não foi feita"))) << said[0].toStdString();
        EXPECT_EQ(Cds()->GetChangeCount(), 1) << "what was not kept stays to be sent again";
    }
    EXPECT_EQ(FieldText("NMMOTIVODEV"), kNomeA + QStringLiteral(" (revisado)"));
    EXPECT_EQ(ListCodes(), QStringList{kA});
}

} // namespace
} // namespace screentest
