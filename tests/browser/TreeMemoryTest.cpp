#include "browser/TreeMemory.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

using namespace dravo;

// Name tables read as zero (from 64 KiB on, pages of their own made without
// a clearing pass) and each is handed out once, also while the sizes asked
// for go back and forth (shards that grow to two sizes at once) or jump, and
// while tables given back are unmapped on pool threads.
TEST(TreeMemory, ZeroedTablesReadAsZeroAndAreHandedOutOnce)
{
    const std::size_t kib = 1024;
    const std::size_t sizes[] = {64 * kib, 128 * kib, 64 * kib, 128 * kib, 256 * kib, 64 * kib, 1024 * kib,
                                 8192 * kib, 100 * kib, 128 * kib};
    struct Table {
        std::uint64_t* words;
        std::size_t count;
    };
    std::vector<Table> tables;
    for (int round = 0; round < 3; ++round) {
        for (const std::size_t bytes : sizes) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", " << bytes << " bytes");
            auto* words = static_cast<std::uint64_t*>(treememory::allocateZeroed(bytes));
            const std::size_t count = bytes / sizeof(std::uint64_t);
            std::size_t nonZero = 0;
            for (std::size_t i = 0; i < count; ++i)
                nonZero += words[i] != 0;
            EXPECT_EQ(nonZero, 0u);
            // Marked as its own: a table handed out twice would show another's marks.
            for (std::size_t i = 0; i < count; ++i)
                words[i] = tables.size() << 32 | i;
            tables.push_back({words, count});
            if (round == 1 && tables.size() % 3 == 0) { // a table given back before the next is asked for
                const Table given = tables.back();
                tables.pop_back();
                treememory::releaseZeroedElsewhere(given.words, given.count * sizeof(std::uint64_t));
            }
        }
    }
    std::set<const void*> distinct;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        distinct.insert(tables[t].words);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < tables[t].count; ++i)
            wrong += tables[t].words[i] != (t << 32 | i);
        EXPECT_EQ(wrong, 0u) << "table " << t;
    }
    EXPECT_EQ(distinct.size(), tables.size());
    for (const Table& table : tables)
        treememory::releaseZeroed(table.words, table.count * sizeof(std::uint64_t));
    QThreadPool::globalInstance()->waitForDone();
}
