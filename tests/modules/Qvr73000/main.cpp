// One application for the whole run: the screens, the host's main window and the
// platform's event guard all live in it.
#include "platform/app/Application.h"
#include <QtGlobal>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs the binary without the test environment: no display there.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    Application->SetTitle(QStringLiteral("Sistema de Gestão Logística"));
    return RUN_ALL_TESTS();
}
