#include "host/localcopy/LocalTables.h"
#include "modules/Qvr73000/Contract.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

// QProcess and Qt SQL's drivers want an application object.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // What loading the module does in the host: its tables join the local copy.
    LocalTables::RegisterCached(Qvr73000::kTables);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
