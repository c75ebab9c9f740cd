#include "platform/Application.h"
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    app.SetTitle(QStringLiteral("Teste"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
