#include <gtest/gtest.h>

#include "support/ListTests.h"

#include <QCoreApplication>

// Notifications, main-thread dispatch and keychain jobs need an application
// object and its event loop.
int main(int argc, char** argv) {
    vantor::test::listTestsAndLeaveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
