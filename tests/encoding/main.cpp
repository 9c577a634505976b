#include <gtest/gtest.h>

#include "support/ListTests.h"

#include <QCoreApplication>

// Encoder scripts run as child processes fed and drained by the event loop.
int main(int argc, char** argv)
{
    vantor::test::listTestsAndLeaveIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
