#include "app/NavigationHistory.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace dravo {
namespace {

// Steps are numbered 0, 1, 2… in the order the user makes them. Operations:
// "pN" records N new steps, "b" goes back, "f" goes forward.
struct HistoryCase {
    const char* name;
    const char* operations;
    // Whether navigating reports the reached entry as a step again (the key
    // is still listed) or reports nothing (the key was deleted).
    bool navigationEchoes;
    std::size_t size;
    int index;
    std::vector<int> entries; // the whole list when given
    std::vector<int> navigatedTo;
};

void PrintTo(const HistoryCase& c, std::ostream* out)
{
    *out << c.name;
}

class NavigationHistoryTable : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(NavigationHistoryTable, Runs)
{
    const HistoryCase& c = GetParam();
    NavigationHistory history;
    int nextStep = 0;
    std::vector<int> navigated;
    auto navigate = [&](const std::any& item) {
        navigated.push_back(std::any_cast<int>(item));
        if (c.navigationEchoes) {
            EXPECT_FALSE(history.push(item)) << "an echo must not be recorded";
        }
    };

    std::istringstream ops(c.operations);
    std::string op;
    while (ops >> op) {
        if (op[0] == 'p') {
            const int count = op.size() > 1 ? std::stoi(op.substr(1)) : 1;
            for (int i = 0; i < count; ++i)
                history.push(nextStep++);
        } else if (op == "b") {
            history.goBack(navigate);
        } else if (op == "f") {
            history.goForward(navigate);
        }
        EXPECT_FALSE(history.ignoresNext()) << "after " << op;
    }

    EXPECT_EQ(history.size(), c.size);
    EXPECT_EQ(history.index(), c.index);
    if (!c.entries.empty()) {
        std::vector<int> entries;
        for (std::size_t i = 0; i < history.size(); ++i)
            entries.push_back(std::any_cast<int>(history.at(i)));
        EXPECT_EQ(entries, c.entries);
    }
    EXPECT_EQ(navigated, c.navigatedTo);
}

std::vector<int> range(int first, int last)
{
    std::vector<int> values;
    for (int i = first; i <= last; ++i)
        values.push_back(i);
    return values;
}

std::vector<int> capped120()
{
    auto values = range(0, 99);
    values.push_back(119);
    return values;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationHistoryTable,
    ::testing::Values(
        HistoryCase{"empty", "", true, 0, -1, {}, {}},
        HistoryCase{"backAndForwardOnEmptyDoNothing", "b f", true, 0, -1, {}, {}},
        HistoryCase{"backAtFirstDoesNothing", "p1 b", true, 1, 0, {0}, {}},
        HistoryCase{"forwardAtLastDoesNothing", "p3 f", true, 3, 2, {0, 1, 2}, {}},
        HistoryCase{"backThenForward", "p3 b b f", true, 3, 1, {0, 1, 2}, {1, 0, 1}},
        // Below the cap a step after going back is appended; what was ahead
        // stays reachable with back.
        HistoryCase{"stepAfterGoingBackIsAppended", "p5 b b b p1 b", true, 6, 4, {0, 1, 2, 3, 4, 5}, {3, 2, 1, 4}},
        HistoryCase{"capKeepsOneHundredAndOne", "p101", true, 101, 100, range(0, 100), {}},
        // At the cap each further step replaces the last entry.
        HistoryCase{"stepsPastTheCapReplaceTheLast", "p120", true, 101, 100, capped120(), {}},
        // At the cap a step after going back drops the current entry and
        // everything ahead of it.
        HistoryCase{"stepAfterGoingBackAtTheCap", "p101 b b p1", true, 99, 98, [] {
                        auto values = range(0, 97);
                        values.push_back(101);
                        return values;
                    }(),
                    {99, 98}},
        // The entry's key is gone: nothing is reported, and the user's next
        // step must still be recorded.
        HistoryCase{"stepAfterNavigatingToAMissingKeyIsRecorded", "p3 b p1", false, 4, 3, {0, 1, 2, 3}, {1}},
        HistoryCase{"forwardToAMissingKeyThenStep", "p3 b b f p1", false, 4, 3, {0, 1, 2, 3}, {1, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dravo
