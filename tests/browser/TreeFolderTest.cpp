#include "browser/SlotList.h"
#include "browser/TreeFolder.h"
#include "browser/TreeMemory.h"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <numeric>
#include <random>
#include <set>

using namespace dravo;

namespace {

// A readable picture of a tree: folders as "name/", leaves by display name or full name.
QString describe(const TreeFolder& folder)
{
    QStringList parts;
    for (const auto& child : folder.children()) {
        if (auto* f = std::get_if<TreeFolder*>(&child))
            parts << (*f)->name() + "/(" + describe(**f) + ")";
        else {
            auto* leaf = std::get<TreeLeaf*>(child);
            parts << leaf->displayName().value_or(QString::fromUtf8(leaf->key.name));
        }
    }
    return parts.join(' ');
}

QList<QByteArray> names(const QList<RedisKey>& keys)
{
    QList<QByteArray> result;
    for (const auto& k : keys)
        result << k.name;
    return result;
}

} // namespace

TEST(TreeFolder, KeepsFoldersBeforeLeavesInOrderOfCreation)
{
    auto root = TreeFolder::makeRoot();
    root->insert({"a", "b", "k"}, "a:b:k", std::nullopt);
    root->insert({"a", "x"}, "a:x", std::nullopt);
    EXPECT_EQ(describe(*root), "a/(b/(k) x)");
    root->insert({"c"}, "c", std::nullopt);
    root->insert({"d", "y"}, "d:y", RedisKeyType::hash);
    EXPECT_EQ(describe(*root), "a/(b/(k) x) d/(y) c");
    EXPECT_EQ(root->leafCount(), 4);
    EXPECT_EQ(root->childFolder("a")->leafCount(), 2);
    EXPECT_EQ(root->keyLeafMap().size(), 4u);
    EXPECT_EQ(root->keyLeafMap().find("d:y")->key.type, RedisKeyType::hash);

    // Display names: none directly under the root, the last component inside a folder.
    EXPECT_FALSE(root->keyLeafMap().find("c")->displayName());
    EXPECT_EQ(root->keyLeafMap().find("a:x")->displayName(), QString("x"));

    EXPECT_EQ(names(root->allKeys()), (QList<QByteArray>{"a:b:k", "a:x", "d:y", "c"}));
    root->insert({}, "nothing", std::nullopt);
    EXPECT_EQ(root->leafCount(), 4);
}

TEST(TreeFolder, DisplayNameThatIsNotTheTailOfTheName)
{
    auto root = TreeFolder::makeRoot();
    root->insert({"a", "b"}, "a:b:", std::nullopt);
    root->insert({"a", "other"}, "a:c", std::nullopt);
    EXPECT_EQ(root->keyLeafMap().find("a:b:")->displayName(), QString("b"));
    EXPECT_EQ(root->keyLeafMap().find("a:c")->displayName(), QString("other"));
}

TEST(TreeFolder, SearchStopsOncePastTheLimitAndMatchesBytesExactly)
{
    auto root = TreeFolder::makeRoot();
    for (int i = 0; i < 10; ++i)
        root->insert({QString::number(i)}, QByteArray::number(i), std::nullopt);
    EXPECT_EQ(root->search({}, 3).size(), 4);

    auto users = TreeFolder::makeRoot();
    for (const char* name : {"user:1", "superuser", "USER:2"})
        users->insert(QString(name).split(':'), name, std::nullopt);
    EXPECT_EQ(names(users->search("user", 10)), (QList<QByteArray>{"user:1", "superuser"}));
    EXPECT_TRUE(users->search("nobody", 10).isEmpty());
}

TEST(TreeFolder, RemovingTheLastLeafPrunesFoldersButNeverTheRoot)
{
    auto root = TreeFolder::makeRoot();
    root->insert({"a", "b", "k"}, "a:b:k", std::nullopt);
    root->insert({"top"}, "top", std::nullopt);
    root->keyLeafMap().find("a:b:k")->removeFromParent();
    EXPECT_EQ(describe(*root), "top");
    EXPECT_EQ(root->childFolder("a"), nullptr);
    root->keyLeafMap().find("top")->removeFromParent();
    EXPECT_FALSE(root->hasChildren());
    EXPECT_EQ(root->keyLeafMap().size(), 0u);
    EXPECT_EQ(root->leafCount(), 0);
}

TEST(TreeFolder, ClearForgetsNamesSoTheyCanBeInsertedAgain)
{
    auto root = TreeFolder::makeRoot();
    root->insert({"a", "1"}, "a:1", std::nullopt);
    root->insert({"a", "b", "2"}, "a:b:2", std::nullopt);
    root->insert({"3"}, "3", std::nullopt);
    TreeFolder* a = root->childFolder("a");
    a->clear();
    EXPECT_FALSE(root->keyLeafMap().contains("a:1"));
    EXPECT_FALSE(root->keyLeafMap().contains("a:b:2"));
    EXPECT_TRUE(root->keyLeafMap().contains("3"));
    EXPECT_EQ(root->leafCount(), 1);
    root->insert({"a", "1"}, "a:1", std::nullopt);
    EXPECT_EQ(describe(*root), "a/(1) 3");
}

TEST(TreeFolder, DuplicateNamesAreAllRemovedByEither)
{
    auto root = TreeFolder::makeRoot();
    root->insert({"f", "k"}, "k", std::nullopt);
    root->insert({"f", "k"}, "k", std::nullopt);
    root->insert({"f", "other"}, "other", std::nullopt);
    TreeFolder* f = root->childFolder("f");
    ASSERT_EQ(f->directLeafCount(), 3);
    std::get<TreeLeaf*>(f->child(0))->removeFromParent();
    EXPECT_EQ(describe(*root), "f/(other)");
    EXPECT_FALSE(root->keyLeafMap().contains("k"));
}

TEST(TreeFolder, RemoveChildFolderRemovesByNameAndPrunes)
{
    auto root = TreeFolder::makeRoot();
    root->insert({"a", "b", "1"}, "a:b:1", std::nullopt);
    root->insert({"a", "c", "2"}, "a:c:2", std::nullopt);
    TreeFolder* a = root->childFolder("a");
    a->removeChildFolder(a->childFolder("b"));
    EXPECT_EQ(describe(*root), "a/(c/(2))");
    EXPECT_FALSE(root->keyLeafMap().contains("a:b:1"));
    a->removeChildFolder(a->childFolder("c"));
    EXPECT_FALSE(root->hasChildren());
}

// Many removals in random order keep rows, lookups and order consistent.
TEST(TreeFolder, RowsStayConsistentThroughRandomRemovals)
{
    auto root = TreeFolder::makeRoot();
    constexpr int count = 3000;
    for (int i = 0; i < count; ++i)
        root->insert({"k", QString::number(i)}, "k:" + QByteArray::number(i), std::nullopt);
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::set<int> alive(order.begin(), order.end());
    TreeFolder* k = root->childFolder("k");
    for (int n = 0; n < count - 1; ++n) {
        root->keyLeafMap().find("k:" + QByteArray::number(order[n]))->removeFromParent();
        alive.erase(order[n]);
        if (n % 97 == 0) {
            ASSERT_EQ(k->childCount(), qsizetype(alive.size()));
            qsizetype row = 0;
            for (int i : alive) {
                auto* leaf = std::get<TreeLeaf*>(k->child(row));
                ASSERT_EQ(leaf->key.name, "k:" + QByteArray::number(i));
                ASSERT_EQ(k->rowOf(leaf), row);
                ++row;
            }
        }
    }
    root->keyLeafMap().find("k:" + QByteArray::number(order.back()))->removeFromParent();
    EXPECT_FALSE(root->hasChildren());
}

// A folder big enough that its rows span many chunks and their index grows
// (chunks emptied and freed, sparse ones merged into the one before): rows
// follow insertion order through growth, removals and growth after holes.
TEST(TreeFolder, BigFolderKeepsItsRowsThroughGrowthAndCompaction)
{
    auto root = TreeFolder::makeRoot();
    int next = 0;
    std::vector<int> listed;
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i, ++next) {
            root->insert({"k", QString::number(next)}, "k:" + QByteArray::number(next), std::nullopt);
            listed.push_back(next);
        }
    };
    auto check = [&](const char* stage) {
        TreeFolder* k = root->childFolder("k");
        ASSERT_TRUE(k) << stage;
        ASSERT_EQ(k->childCount(), qsizetype(listed.size())) << stage;
        const qsizetype stride = std::max<qsizetype>(1, k->childCount() / 997);
        for (qsizetype row = 0; row < k->childCount(); row += stride) {
            auto* leaf = std::get<TreeLeaf*>(k->child(row));
            ASSERT_EQ(leaf->key.name, "k:" + QByteArray::number(listed[std::size_t(row)])) << stage << " row " << row;
            ASSERT_EQ(k->rowOf(leaf), row) << stage;
        }
    };
    // 30,000 rows fill over a hundred chunks of 256; keeping 100 of them
    // empties most chunks and merges the sparse rest.
    add(30000);
    check("grown");
    std::mt19937 random(5);
    std::shuffle(listed.begin(), listed.end(), random);
    const std::vector<int> gone(listed.begin(), listed.end() - 100);
    listed.erase(listed.begin(), listed.end() - 100);
    std::sort(listed.begin(), listed.end());
    for (int i : gone)
        root->keyLeafMap().find("k:" + QByteArray::number(i))->removeFromParent();
    check("compacted");
    add(20000);
    check("grown again");
}

TEST(TreeFolder, RowsAndSearchStayConsistentWhileKeysComeAndGo)
{
    // Appends after removals grow the folder's list while it has holes;
    // rows, row lookups and the search's order must follow insertion order.
    auto root = TreeFolder::makeRoot();
    std::vector<QByteArray> listed; // in insertion order
    std::mt19937 random(11);
    int next = 0;
    for (int step = 0; step < 6000; ++step) {
        if (listed.empty() || random() % 3 != 0) {
            const QByteArray name = "k:" + QByteArray::number(next);
            root->insert({"k", QString::number(next++)}, name, std::nullopt);
            listed.push_back(name);
        } else {
            const std::size_t at = random() % listed.size();
            root->keyLeafMap().find(listed[at])->removeFromParent();
            listed.erase(listed.begin() + std::ptrdiff_t(at));
        }
        if (step % 211 != 0 || listed.empty())
            continue;
        TreeFolder* k = root->childFolder("k");
        ASSERT_EQ(k->childCount(), qsizetype(listed.size()));
        for (qsizetype row = 0; row < k->childCount(); ++row) {
            auto* leaf = std::get<TreeLeaf*>(k->child(row));
            ASSERT_EQ(leaf->key.name, listed[std::size_t(row)]);
            ASSERT_EQ(k->rowOf(leaf), row);
        }
        for (const QByteArray& query : {QByteArray("1"), QByteArray("k:2"), QByteArray("99"), QByteArray()}) {
            QList<QByteArray> expected;
            for (const QByteArray& name : listed)
                if (name.contains(query) && expected.size() < 7)
                    expected << name;
            ASSERT_EQ(names(root->search(query, 6)), expected) << query.constData();
        }
    }
}

// The key map finds every listed name and no removed one while its tables
// grow (tables that start out zeroed, never cleared: small ones from the
// heap, bigger ones cut from blocks made ready on pool threads), with names
// removed and listed again, and whether it was told how many names to
// expect (right, far too many: a walk stopped early, or too few). Once the
// tree goes, every block of its tables is given back.
TEST(TreeFolder, KeyMapFindsNamesThroughGrowthRemovalAndReuse)
{
    struct Case {
        int count;
        std::size_t expected; // KeyLeafMap::expect (0: not told)
    };
    // 200,000 names grow each of the 256 shards' tables from the heap's
    // (under 8 KiB) into the pool's, over more than one of its 2 MiB blocks.
    const Case cases[] = {{20000, 0}, {200000, 0}, {200000, 200000}, {20000, 200000}, {200000, 50000}};
    QThreadPool::globalInstance()->waitForDone();
    const std::size_t mappedBefore = treememory::mappedBytesInUse();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " names, " << c.expected << " expected");
        auto root = TreeFolder::makeRoot();
        KeyLeafMap& map = root->keyLeafMap();
        map.expect(c.expected);
        TreeFolder* folder = root->createChildFolder(QStringLiteral("k"));
        auto nameOf = [](int i) { return "k:" + QByteArray::number(i); };
        // The lookups spell names in a buffer of their own, allocating nothing.
        char text[16] = "k:";
        auto textOf = [&text](int i) { return QByteArrayView(text, std::to_chars(text + 2, std::end(text), i).ptr); };
        for (int i = 0; i < c.count; ++i)
            folder->appendLeaf(nameOf(i), std::nullopt, 2);
        for (int i = 0; i < c.count; i += 3)
            map.find(textOf(i))->removeFromParent();
        // Names removed, then listed again: their erased slots are reused.
        for (int i = 0; i < c.count; i += 9)
            folder->appendLeaf(nameOf(i), std::nullopt, 2);
        std::size_t listed = 0;
        for (int i = 0; i < c.count; ++i) {
            const bool present = i % 3 != 0 || i % 9 == 0;
            listed += present;
            TreeLeaf* leaf = map.find(textOf(i));
            ASSERT_EQ(leaf != nullptr, present) << i;
            if (leaf) {
                EXPECT_EQ(QByteArrayView(leaf->key.name), textOf(i));
            }
        }
        EXPECT_EQ(map.size(), listed);
        EXPECT_FALSE(map.find(nameOf(c.count)));
        EXPECT_FALSE(folder->mayHoldDuplicateLeaves());
        EXPECT_EQ(root->leafCount(), qsizetype(listed));
        root.reset();
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(treememory::mappedBytesInUse(), mappedBefore);
    }
}

// Whole huge-page blocks of leaves are mapped and faulted in on pool threads
// ahead of their use: every leaf lands in memory of the tree, and a tree
// dropped while blocks are on their way, or with blocks it never took,
// gives every one of them back.
TEST(TreeFolder, LeafBlocksMadeAheadHoldTheLeavesAndGoWithTheTree)
{
    struct Case {
        const char* name;
        int keys; // the first whole huge-page block is taken after about 65,000 leaves
        bool settle; // the blocks asked for are ready before the tree goes
    };
    const Case cases[] = {
        {"dropped while its next blocks are made", 70000, false},
        {"dropped with ready blocks it never took", 70000, true},
        {"several blocks taken", 260000, false},
    };
    QThreadPool::globalInstance()->waitForDone();
    const std::size_t mappedBefore = treememory::mappedBytesInUse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto root = TreeFolder::makeRoot();
            TreeFolder* folder = root->createChildFolder(QStringLiteral("k"));
            auto nameOf = [](int i) { return "k:" + QByteArray::number(i); };
            for (int i = 0; i < c.keys; ++i) {
                folder->appendLeaf(nameOf(i), std::nullopt, 2);
                if (c.settle && i % 20000 == 0)
                    QThreadPool::globalInstance()->waitForDone();
            }
            EXPECT_GE(root->keyLeafMap().leafBlockBytes(), treememory::hugePage);
            const qsizetype stride = 997;
            for (int i = 0; i < c.keys; i += stride) {
                TreeLeaf* leaf = root->keyLeafMap().find(nameOf(i));
                ASSERT_TRUE(leaf) << i;
                EXPECT_EQ(leaf->key.name, nameOf(i));
                EXPECT_EQ(folder->rowOf(leaf), i);
            }
            if (c.settle)
                QThreadPool::globalInstance()->waitForDone();
        }
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(treememory::mappedBytesInUse(), mappedBefore);
    }
}

namespace {

struct Item {
    std::uint32_t slot_ = 0;
    int value = 0;
};

// Rows, row lookups and both walks agree with the expected values in order.
void expectRows(const SlotList<Item>& list, const std::vector<int>& expected, const char* stage)
{
    ASSERT_EQ(list.size(), expected.size()) << stage;
    for (std::size_t row = 0; row < expected.size(); ++row) {
        Item* item = list.at(row);
        ASSERT_EQ(item->value, expected[row]) << stage << " row " << row;
        ASSERT_EQ(list.rowOf(item), row) << stage << " row " << row;
    }
    std::vector<int> walked, run;
    list.forEach([&](Item* item) { walked.push_back(item->value); });
    list.forEachRun([&](Item* const* items, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (items[i])
                run.push_back(items[i]->value);
    });
    EXPECT_EQ(walked, expected) << stage;
    EXPECT_EQ(run, expected) << stage;
}

} // namespace

// Removing most of a long list frees its chunks and moves sparse ones into
// the chunk before them, a chunk at a time: rows keep the order of
// insertion through removal in each pattern and appends after it, and the
// chunks left in use are few.
TEST(SlotList, RemovalPatternsKeepOrderAndGiveChunksBack)
{
    constexpr int count = 40000; // about 156 chunks
    struct Case {
        const char* name;
        std::function<bool(int, std::mt19937&)> removed;
        std::size_t mostChunksLeft;
    };
    const std::vector<Case> cases = {
        {"front 90%", [](int i, std::mt19937&) { return i < count * 9 / 10; }, count / 10 / 256 + 2},
        {"back 90%", [](int i, std::mt19937&) { return i >= count / 10; }, count / 10 / 256 + 2},
        {"a middle run", [](int i, std::mt19937&) { return i > 1000 && i < count - 1000; }, 2000 / 256 + 3},
        {"every other", [](int i, std::mt19937&) { return i % 2 == 1; }, count / 256 + 1},
        {"all but every 100th", [](int i, std::mt19937&) { return i % 100 != 0; }, count / 100 / 64 + 2},
        {"99% at random", [](int, std::mt19937& r) { return r() % 100 != 0; }, count / 100 / 16 + 2},
        {"all", [](int, std::mt19937&) { return true; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotList<Item> list;
        std::vector<Item*> items;
        for (int i = 0; i < count; ++i)
            items.push_back(list.append(std::make_unique<Item>(Item{0, i})));
        std::mt19937 random(3);
        std::vector<int> kept;
        std::vector<Item*> gone;
        for (int i = 0; i < count; ++i)
            (c.removed(i, random) ? gone.push_back(items[std::size_t(i)]) : kept.push_back(i));
        // Removed in an order of their own, not the order of the rows.
        std::shuffle(gone.begin(), gone.end(), random);
        for (Item* item : gone)
            list.take(item); // destroyed here
        expectRows(list, kept, "removed");
        EXPECT_LE(list.chunksInUse(), c.mostChunksLeft);
        for (int i = count; i < count + 3000; ++i) {
            list.append(std::make_unique<Item>(Item{0, i}));
            kept.push_back(i);
        }
        expectRows(list, kept, "appended after");
    }
}
