#include <QApplication>

#include <gtest/gtest.h>

#include "support/ListTests.h"

// The pages' widgets and the main-thread hop need an application object.
int main(int argc, char** argv)
{
    vantor::test::listTestsAndLeaveIfAsked(argc, argv);
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
