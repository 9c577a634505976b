#include <gtest/gtest.h>

#include "support/ListTests.h"

#include <QCoreApplication>
#include <QThreadPool>

// Notifications, main-thread dispatch and keychain jobs need an application
// object and its event loop.
int main(int argc, char** argv) {
    vantor::test::listTestsAndLeaveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work still running on the pool posts its replies to the application
    // object: let it end while that object stands (its own wait for the
    // pool comes once it is gone, when a reply can only be dropped on the
    // pool's thread).
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
