#include <gtest/gtest.h>

#include "support/ListTests.h"

#include <QApplication>

#include "network/QtNetworkModule.h"

int main(int argc, char* argv[]) {
    vantor::test::listTestsAndLeaveIfAsked(argc, argv);
    // Test discovery runs the binary outside CTest's environment too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The network code is linked in; the program loads it from its module.
    dravo::network::useModule(&dravo::qtNetworkModule());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
