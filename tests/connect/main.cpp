#include <gtest/gtest.h>

#include "support/ListTests.h"

#include <QApplication>
#include <QThreadPool>

int main(int argc, char* argv[]) {
    vantor::test::listTestsAndLeaveIfAsked(argc, argv);
    // Test discovery runs the binary outside CTest's environment too.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Host-name lookups run on the global pool; let them end before the
    // application object goes.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
