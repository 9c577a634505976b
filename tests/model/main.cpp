/*
 * The listing helper sees the arguments before InitGoogleTest strips gtest's own flags.
 */
#include <gtest/gtest.h>

#include "support/ListTests.h"

int main(int argc, char** argv) {
    vantor::test::listTestsAndLeaveIfAsked(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
