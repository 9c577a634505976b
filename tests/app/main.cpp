#include <gtest/gtest.h>

#include "support/ListTests.h"

#include <QApplication>
#include <QTextStream>

#include "app/InstanceChannel.h"
#include "network/QtNetworkModule.h"
#include <QThreadPool>

// `app_tests --forward-link <socket> <link>` plays a second start of the
// program: it hands the link to the running one and reports whether it was taken.
int main(int argc, char* argv[]) {
    vantor::test::listTestsAndLeaveIfAsked(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--forward-link") {
        QCoreApplication app(argc, argv);
        dravo::InstanceChannel channel(QString::fromLocal8Bit(argv[2]));
        return channel.forward(QString::fromLocal8Bit(argv[3])) ? 0 : 3;
    }
    // Test discovery runs the binary outside CTest's environment too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The network code is linked in; the program loads it from its module.
    dravo::network::useModule(&dravo::qtNetworkModule());
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work still running on the pool posts its replies to the application
    // object: let it end while that object stands (its own wait for the
    // pool comes once it is gone, when a reply can only be dropped on the
    // pool's thread).
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
