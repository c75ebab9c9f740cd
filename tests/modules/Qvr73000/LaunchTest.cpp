// Opening the module's screens: one maintenance screen per open, the display
// rule, a new screen after a close, the report screen at each Print.
#include "ScreenFixture.h"

#include "host/app/MainWindow.h"
#include "host/services/Relatorios.h"
#include "platform/core/Library.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

namespace screentest {
namespace {

using LaunchTest = ScreenTest;

TEST_F(LaunchTest, SecondIniProcShowsTheSameScreenWithoutNewConnectionOrLoad)
{
    TfrmMotivoDev* first = Open();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(boStCriado);
    EXPECT_EQ(H.ConnectChecks(), 1);
    EXPECT_EQ(H.Calls(QStringLiteral("GetMotivoDev")), 1);

    ActivateOtherWindow();
    IniProc();
    Pump();

    EXPECT_EQ(frmMotivoDev, first);
    EXPECT_EQ(ScreenHarness::MainWindow()->GetActiveMDIChild(), first) << "shown and brought forward again";
    EXPECT_EQ(H.ConnectChecks(), 1);
    EXPECT_EQ(H.Calls(QStringLiteral("GetMotivoDev")), 1);
    int screens = 0;
    for (int i = 0; i < ScreenHarness::MainWindow()->GetMDIChildCount(); ++i)
        screens += dynamic_cast<TfrmMotivoDev*>(ScreenHarness::MainWindow()->GetMDIChild(i)) ? 1 : 0;
    EXPECT_EQ(screens, 1);
}

struct TDisplayCase {
    int Width, Height;
    int ExpectedState;
};
void PrintTo(const TDisplayCase& c, std::ostream* os)
{
    *os << c.Width << "x" << c.Height;
}

class DisplaySizeTest : public ScreenTest, public ::testing::WithParamInterface<TDisplayCase> {};

// Maximised only on a display of exactly 640 by 480, at every launch.
TEST_P(DisplaySizeTest, WindowStateAtEveryLaunch)
{
    const TDisplayCase c = GetParam();
    Screen->SetTestSize(c.Width, c.Height);
    TfrmMotivoDev* f = Open();
    EXPECT_EQ(f->GetWindowState(), c.ExpectedState) << "first launch";

    f->SetWindowState(wsNormal);
    IniProc();
    Pump();
    EXPECT_EQ(f->GetWindowState(), c.ExpectedState) << "second launch";
    EXPECT_EQ(Screen->GetCursor(), crDefault);
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplaySizeTest,
                         ::testing::Values(TDisplayCase{640, 480, wsMaximized}, TDisplayCase{800, 600, wsNormal},
                                           TDisplayCase{640, 400, wsNormal}, TDisplayCase{1024, 480, wsNormal}));

TEST_F(LaunchTest, CursorIsDefaultAfterLaunch)
{
    Screen->SetCursor(crHourGlass);
    Open();
    EXPECT_EQ(Screen->GetCursor(), crDefault);
}

TEST_F(LaunchTest, AfterCloseIniProcCreatesNewScreenWithNewConnectionAndLoad)
{
    Open();
    CloseScreen();
    EXPECT_FALSE(boStCriado);

    H.InsertMotivo(Motivo(QStringLiteral("0000000007"), QStringLiteral("Avaria")));
    TfrmMotivoDev* second = Open();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(boStCriado);
    EXPECT_EQ(H.ConnectChecks(), 2);
    EXPECT_EQ(H.Calls(QStringLiteral("GetMotivoDev")), 2);
    EXPECT_EQ(ListCodes(), QStringList{QStringLiteral("0000000007")}) << "the new screen loaded the list again";
}

TEST_F(LaunchTest, HostLoadsTheModuleThroughTheLibraryLoader)
{
    // As the host does: the module's file in the module folder, IniProc resolved by name.
    TLibrary lib;
    const String file = ScreenHarness::MainWindow()->GetLoader()->FileOf(QStringLiteral("pkg_Qvr73000"));
    ASSERT_FALSE(file.isEmpty()) << "no module in " << ServerProcess::BinDir().toStdString();
    lib.Load(file);
    TLibrary::TProc entry = lib.ResolveProc("IniProc");
    ASSERT_NE(entry, nullptr);
    entry();
    ASSERT_TRUE(WaitUntil([] { return boStCriado && !boPrimVez; }));
    EXPECT_EQ(ScreenHarness::MainWindow()->GetActiveMDIChild(), frmMotivoDev);
    EXPECT_EQ(H.Calls(QStringLiteral("GetMotivoDev")), 1);

    // The host's menu entry opens the same screen again.
    EXPECT_TRUE(ScreenHarness::MainWindow()->AbreModulo(QStringLiteral("pkg_Qvr73000")));
    EXPECT_EQ(H.ConnectChecks(), 1);
}

// Print opens the report screen modally, a new one each time, left in the normal
// state once it closes.
TEST_F(LaunchTest, EachPrintCreatesANewReportScreen)
{
    Open();
    struct TSeen {
        TfrmRelMotivoDev* Form = nullptr;
        String Caption, CodTela, CodRel;
        bool Created = false;
        int StateAtRelease = -1;
    };
    std::vector<TSeen> seen;
    ModalHook = [&](TForm* form) {
        auto* rel = dynamic_cast<TfrmRelMotivoDev*>(form);
        ASSERT_NE(rel, nullptr);
        seen.push_back(
            {rel, rel->GetCaption(), rel->lblCodTela->GetCaption(), rel->lblCodRel->GetCaption(), boIdCriado});
        EXPECT_EQ(Screen->GetCursor(), crDefault) << "no busy cursor while the report screen waits on the user";
        rel->SetWindowState(wsMaximized);
        const size_t index = seen.size() - 1;
        auto previous = rel->OnDestroy;
        rel->OnDestroy = [&seen, index, rel, previous](TObject* Sender) {
            seen[index].StateAtRelease = rel->GetWindowState();
            if (previous)
                previous(Sender);
        };
    };

    for (int print = 0; print < 2; ++print) {
        Screen->SetCursor(crHourGlass);
        Press(frmMotivoDev->sbtImprimir);
        EXPECT_FALSE(boIdCriado) << "print " << print;
        EXPECT_EQ(Screen->GetCursor(), crDefault) << "print " << print;
        ASSERT_TRUE(WaitUntil([&] { return seen.size() == size_t(print + 1) && seen.back().StateAtRelease >= 0; }))
            << "the report screen was shown and released";
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const TSeen& s : seen) {
        EXPECT_TRUE(s.Created);
        EXPECT_EQ(s.Caption, QStringLiteral("Motivo de Devolução de Transferência de Operador Logístico"));
        EXPECT_EQ(s.CodTela, QStringLiteral("Qvr73001"));
        EXPECT_EQ(s.CodRel, QStringLiteral("Qvr730"));
        EXPECT_EQ(s.StateAtRelease, wsNormal);
    }
    EXPECT_EQ(ModalCount, 2);
}

// The host's "Relatórios" menu names the module's report by its title and opens the
// report screen modally over the main window, with no maintenance screen open.
TEST_F(LaunchTest, ReportMenuOpensTheReportScreenByItsTitle)
{
    TfrmPrincipal* main = ScreenHarness::MainWindow();
    TMenuItem* item = nullptr;
    for (int i = 0; i < main->mniRelatorios->Count(); ++i)
        if (main->mniRelatorios->Items(i)->GetName() == u"mniRel_pkg_Qvr73000")
            item = main->mniRelatorios->Items(i);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetCaption(), QStringLiteral("Motivo de Devolução de Transferência de Operador Logístico"));
    EXPECT_EQ(String(main->mniRelatorios->GetCaption()).remove(u'&'), QStringLiteral("Relatórios"));

    String shown;
    ModalHook = [&](TForm* form) {
        if (auto* rel = dynamic_cast<TfrmRelMotivoDev*>(form))
            shown = rel->lblCodTela->GetCaption();
    };
    ScreenHarness::ActivateMainWindow();
    item->Click();
    EXPECT_EQ(shown, QStringLiteral("Qvr73001"));
    EXPECT_FALSE(boIdCriado) << "closed again";
    EXPECT_FALSE(boStCriado) << "the report needs no maintenance screen";
    EXPECT_EQ(Screen->GetCursor(), crDefault);
}

// Opened from the menu with no maintenance screen following the server, the
// report still lists what the server holds now: another user's insert made after
// the local copy was last brought up to date is there.
TEST_F(LaunchTest, ReportListsWhatTheServerHoldsNow)
{
    H.RefreshLocalCache();
    const int before = LeRelatorio(QStringLiteral("Qvr730"), 0).GetRowCount();
    ASSERT_TRUE(
        H.SaveThroughServer(Motivo(QStringLiteral("0000000777"), QStringLiteral("Inserido por outro usuário"))));
    EXPECT_EQ(LeRelatorio(QStringLiteral("Qvr730"), 0).GetRowCount(), before + 1);
}

// What the module exports, as the dynamic linker sees it: IniProc under its plain
// name, the host's other menu entries (TituloMenu, IniRelatorio, TituloRelatorio)
// beside it, and every other name of its own inside its unit's namespace. Weak
// symbols are the inline code of the layers below, copied in where used.
TEST(ModuleExports, EveryNameButIniProcCarriesItsUnitsNamespace)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"),
             {QStringLiteral("-DC"), QStringLiteral("--defined-only"), QStringLiteral(QVR_BIN_DIR "/pkg_Qvr73000.so")});
    ASSERT_TRUE(nm.waitForFinished(30000)) << "nm (binutils) runs";
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    const QRegularExpression line(QStringLiteral("^[0-9a-f]+ (\\S) (.*)$"));
    const QRegularExpression ownName(QStringLiteral("^((typeinfo|typeinfo name|vtable) for )?cli_Qvr7300[01]::"));
    QStringList outside;
    QStringList seen;
    for (const QString& l : lines) {
        const auto m = line.match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        const QString kind = m.captured(1), name = m.captured(2);
        // Marks of the linker and of the sanitizers' instrumentation, not names of the module.
        const bool linkerMark = name == u"_edata" || name == u"_end" || name == u"__bss_start" || name == u"_init" ||
                                name == u"_fini" || name.startsWith(QStringLiteral("__odr_asan")) ||
                                name.startsWith(QStringLiteral("__asan"));
        const bool weak = kind == u"W" || kind == u"V" || kind == u"u";
        if (ownName.match(name).hasMatch())
            seen << name;
        else if (!QStringList{"IniProc", "TituloMenu", "IniRelatorio", "TituloRelatorio"}.contains(name) &&
                 !linkerMark && !weak)
            outside << name;
    }
    EXPECT_TRUE(outside.isEmpty()) << outside.join(u'\n').toStdString();
    for (const char* expected :
         {"cli_Qvr73000::CriaMotivoDev()", "cli_Qvr73000::frmMotivoDev", "cli_Qvr73000::boStCriado",
          "cli_Qvr73000::boPrimVez", "cli_Qvr73001::CriaRelMotivoDev()", "cli_Qvr73001::frmRelMotivoDev",
          "cli_Qvr73001::boIdCriado", "typeinfo for cli_Qvr73000::TfrmMotivoDev",
          "typeinfo for cli_Qvr73001::TfrmRelMotivoDev", "cli_Qvr73000::TfrmMotivoDev::Vd_Codigo(bool)"})
        EXPECT_TRUE(seen.contains(QString::fromLatin1(expected))) << expected;
}

} // namespace
} // namespace screentest
