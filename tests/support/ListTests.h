#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vantor::test {

// CTest lists a binary's tests before it runs them, on a busy machine too.
// A listing needs no application object and no orderly exit: leaving at once
// skips the static destructors and the leak checker's scan of the heap,
// which are most of a sanitizer build's listing time.
inline void listTestsAndLeaveIfAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--gtest_list_tests") {
            ::testing::InitGoogleTest(&argc, argv);
            const int status = RUN_ALL_TESTS();
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(status);
        }
    }
}

}  // namespace vantor::test
