/*
 * Drives the host's main window through its menus and its module loader, using two modules from
 * the module folder: pkg_TesteHost, which opens a screen and a report, and pkg_SemEntrada, which
 * lacks the IniProc entry. Opening something shows up as a further MDI child of the window, and a
 * refusal as a message that TesteHost collects. TearDown closes the children, so that tests
 * sharing the window do not see each other's screens.
 */
#include "TestHost.h"
#include "host/app/MainWindow.h"
#include "host/services/Settings.h"
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ModuleLoader : public ::testing::Test {
protected:
    void SetUp() override { TesteHost::Limpa(); }
    void TearDown() override
    {
        // The loop asks for the first child anew each time and ends only because deleting a child
        // also takes it out of the window's list.
        TfrmPrincipal* main = TesteHost::Principal();
        while (main->GetMDIChildCount() > 0)
            delete main->GetMDIChild(0);
    }
};

TEST_F(ModuleLoader, CadastrosListsTheModulesOfTheFolder)
{
    TfrmPrincipal* main = TesteHost::Principal();
    EXPECT_EQ(main->GetLoader()->Modules(),
              QStringList({QStringLiteral("pkg_SemEntrada"), QStringLiteral("pkg_TesteHost")}));
    // Each item names the module's screen when the module tells it, else the module.
    ASSERT_EQ(main->mniCadastros->Count(), 2);
    EXPECT_EQ(main->mniCadastros->Items(0)->GetCaption(), QStringLiteral("pkg_SemEntrada"));
    EXPECT_EQ(main->mniCadastros->Items(1)->GetCaption(), QStringLiteral("Módulo de teste"));
    // Being listed in the menu does not count as loaded; a module gets there by being opened.
    EXPECT_FALSE(main->GetLoader()->IsLoaded(QStringLiteral("pkg_SemEntrada")));
    // The ampersand marks the shortcut letter in the caption and is removed before comparing.
    EXPECT_EQ(String(main->mniCadastros->GetCaption()).remove(u'&'), QStringLiteral("Cadastros"));
}

TEST_F(ModuleLoader, MenuItemLoadsTheModuleOnceAndCallsIniProcEachTime)
{
    TfrmPrincipal* main = TesteHost::Principal();
    const int before = main->GetMDIChildCount();
    // Index 1 is pkg_TesteHost, following the order of Modules() checked in the test above.
    main->mniCadastros->Items(1)->Click();
    EXPECT_TRUE(main->GetLoader()->IsLoaded(QStringLiteral("pkg_TesteHost")));
    ASSERT_EQ(main->GetMDIChildCount(), before + 1);
    // The module's screen lives in the host's main window: one application for both.
    EXPECT_TRUE(main->GetActiveMDIChild()->GetCaption().startsWith(QStringLiteral("Módulo de teste")));

    // The name may carry the .so suffix. The module is loaded by now, yet a second child must
    // appear, because IniProc runs again on each opening.
    EXPECT_TRUE(main->AbreModulo(QStringLiteral("pkg_TesteHost.so")));
    EXPECT_EQ(main->GetMDIChildCount(), before + 2);
    EXPECT_TRUE(TesteHost::Mensagens().empty());
}

// "Relatórios" lists the reports the modules offer, by their titles; a module
// without one is not there, and asking it for a report is a clear message.
TEST_F(ModuleLoader, RelatoriosListsTheModulesReportsAndOpensThem)
{
    TfrmPrincipal* main = TesteHost::Principal();
    // Two modules are in the folder but one item is expected, since pkg_SemEntrada offers no
    // report.
    ASSERT_EQ(main->mniRelatorios->Count(), 1);
    TMenuItem* item = main->mniRelatorios->Items(0);
    EXPECT_EQ(item->GetCaption(), QStringLiteral("Relatório de teste"));
    EXPECT_EQ(String(main->mniRelatorios->GetCaption()).remove(u'&'), QStringLiteral("Relatórios"));
    const int before = main->GetMDIChildCount();
    item->Click();
    ASSERT_EQ(main->GetMDIChildCount(), before + 1);
    EXPECT_TRUE(main->GetActiveMDIChild()->GetCaption().startsWith(QStringLiteral("Relatório de teste")));

    // Asking for the title is silent and gives an empty string; trying to open the report is what
    // tells the user, with one message naming the module.
    EXPECT_EQ(main->GetLoader()->ReportCaption(QStringLiteral("pkg_SemEntrada")), String());
    EXPECT_FALSE(main->AbreRelatorio(QStringLiteral("pkg_SemEntrada")));
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_TRUE(TesteHost::Mensagens()[0].Text.contains(QStringLiteral("pkg_SemEntrada")));
}

struct TFailCase {
    const char* Name;
    const char* Module;
    const char* Message; // part of what the user is told
};

// Deriving from ModuleLoader gives each case the same SetUp and TearDown as the plain tests.
class ModuleFailure : public ModuleLoader, public ::testing::WithParamInterface<TFailCase> {};

TEST_P(ModuleFailure, IsAClearMessageNotACrash)
{
    TfrmPrincipal* main = TesteHost::Principal();
    const int before = main->GetMDIChildCount();
    EXPECT_FALSE(main->AbreModulo(QString::fromUtf8(GetParam().Module)));
    ASSERT_EQ(TesteHost::Mensagens().size(), 1u);
    EXPECT_TRUE(TesteHost::Mensagens()[0].Text.contains(QString::fromUtf8(GetParam().Message)))
        << TesteHost::Mensagens()[0].Text.toStdString();
    // A failed opening must not leave a half-made screen behind.
    EXPECT_EQ(main->GetMDIChildCount(), before);
}

// The last argument names each case after its Name field, so a failure reads as Missing or NoEntry
// instead of an index. GoogleTest wants these names unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Failures, ModuleFailure,
                         ::testing::Values(TFailCase{"Missing", "pkg_Inexistente",
                                                     "Módulo pkg_Inexistente não encontrado"},
                                           TFailCase{"NoEntry", "pkg_SemEntrada", "não exporta a entrada IniProc"}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(ModuleLoader, FileThatIsNotALibraryIsReported)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("pkg_Quebrado.so")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("isto não é uma biblioteca");
    // Closing flushes the bytes to disk before the loader looks at the file.
    f.close();
    TModuleLoader loader(dir.path());
    // Modules() goes by the file name, so even a file that cannot be loaded is listed.
    EXPECT_EQ(loader.Modules(), QStringList{QStringLiteral("pkg_Quebrado")});
    // Open throws, whereas AbreModulo in the tests above answers false and shows a message.
    EXPECT_THROW(loader.Open(QStringLiteral("pkg_Quebrado")), Exception);
    EXPECT_FALSE(loader.IsLoaded(QStringLiteral("pkg_Quebrado")));
}

TEST_F(ModuleLoader, StatusBarShowsTheServerAddress)
{
    HostSettings::SetServerOverride(QStringLiteral("127.0.0.1"), 9123);
    TesteHost::Principal()->AtualizaStatus();
    EXPECT_TRUE(TesteHost::Principal()->GetStatusText().contains(QStringLiteral("127.0.0.1:9123")));
    // The override would otherwise stay for later tests. The check above is an EXPECT, which does
    // not leave the function on failure, so this line is still reached.
    HostSettings::ClearServerOverride();
}

} // namespace
