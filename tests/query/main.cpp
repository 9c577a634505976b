#include <QApplication>

#include <gtest/gtest.h>

#include "support/ListTests.h"
#include <QThreadPool>

// The console widgets need an application object.
int main(int argc, char** argv)
{
    vantor::test::listTestsAndLeaveIfAsked(argc, argv);
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Work still running on the pool posts its replies to the application
    // object: let it end while that object stands (its own wait for the
    // pool comes once it is gone, when a reply can only be dropped on the
    // pool's thread).
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
