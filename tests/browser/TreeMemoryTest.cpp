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

// Tables cut from a pool's ready huge-page blocks read as zero and are each
// handed out once, while tables given back have their pages dropped on pool
// threads (never another table's); sizes the pool does not serve come from
// pages of their own. Once the pool and its jobs are done, every block is
// unmapped: the mapped bytes are back where they were.
TEST(TreeMemory, PoolTablesReadAsZeroAreHandedOutOnceAndGoWithThePool)
{
    const std::size_t kib = 1024;
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
        int giveBackEvery; // every n-th table is given back before the next is made (0: none)
    };
    const Case cases[] = {
        {"growing tables, the old ones given back", {8 * kib, 64 * kib, 8 * kib, 64 * kib, 512 * kib, 64 * kib, 8 * kib}, 2},
        {"a block's rest too small for the next table", {1536 * kib, 1024 * kib, 2048 * kib, 16 * kib}, 3},
        {"sizes the pool leaves to pages of their own", {4 * kib, 4096 * kib, 12 * kib, 24 * kib}, 0},
    };
    QThreadPool::globalInstance()->waitForDone();
    const std::size_t mappedBefore = treememory::mappedBytesInUse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            treememory::TablePool pool;
            std::vector<treememory::ZeroedArray<std::uint64_t>> tables;
            for (int round = 0; round < 4; ++round) {
                for (const std::size_t bytes : c.sizes) {
                    treememory::ZeroedArray<std::uint64_t> table(bytes / sizeof(std::uint64_t), &pool);
                    std::size_t nonZero = 0;
                    for (std::size_t i = 0; i < table.size(); ++i)
                        nonZero += table[i] != 0;
                    ASSERT_EQ(nonZero, 0u) << bytes;
                    for (std::size_t i = 0; i < table.size(); ++i)
                        table[i] = tables.size() << 32 | i;
                    tables.push_back(std::move(table));
                    if (c.giveBackEvery && tables.size() % std::size_t(c.giveBackEvery) == 0)
                        tables[tables.size() - 2].releaseElsewhere();
                }
            }
            QThreadPool::globalInstance()->waitForDone(); // the dropping jobs ran
            std::set<const void*> distinct;
            std::size_t live = 0;
            for (std::size_t t = 0; t < tables.size(); ++t) {
                if (tables[t].empty())
                    continue;
                ++live;
                distinct.insert(tables[t].begin());
                std::size_t wrong = 0;
                for (std::size_t i = 0; i < tables[t].size(); ++i)
                    wrong += tables[t][i] != (t << 32 | i);
                EXPECT_EQ(wrong, 0u) << "table " << t;
            }
            EXPECT_EQ(distinct.size(), live);
            for (auto& table : tables)
                table.dropIntoPool();
        }
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(treememory::mappedBytesInUse(), mappedBefore);
    }
}
