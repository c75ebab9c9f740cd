#include "platform/app/Application.h"
#include <QtGlobal>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Test discovery (ctest -N, and ctest itself) runs the binary without the test
    // environment: with no platform named, the widgets draw off screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Teste"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
