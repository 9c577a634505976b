#include "browser/KeyListController.h"
#include "browser/KeyListModel.h"
#include "browser/KeyListOutlineView.h"
#include "model/Alert.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include "support/Patience.h"

using namespace dravo;

namespace {

QList<RedisKey> keysNamed(const QList<QByteArray>& names)
{
    QList<RedisKey> keys;
    for (const auto& n : names)
        keys << RedisKey{n, std::nullopt};
    return keys;
}

QStringList topLevel(const KeyListModel& model)
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r)
        rows << model.index(r, 0).data().toString();
    return rows;
}

KeyListStatus scanStatus(bool scanning, std::optional<QString> cursor = std::nullopt, bool fetched = false)
{
    KeyListStatus s;
    s.hasScanner = true;
    s.scanning = scanning;
    s.cursor = std::move(cursor);
    s.alreadyFetched = fetched;
    return s;
}

// Every row below the top level, depth-first: indentation and text.
QStringList treeRows(const KeyListModel& model, const QModelIndex& parent = {}, const QString& indent = {})
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex i = model.index(r, 0, parent);
        if (!parent.isValid() && std::holds_alternative<KeyListMarker>(model.itemAt(i)))
            continue;
        rows << indent + i.data().toString() + " " + i.data(KeyListModel::FolderMetadataRole).toString();
        rows << treeRows(model, i, indent + "  ");
    }
    return rows;
}

class NoAlerts : public AlertPresenter {
public:
    void present(const Alert& alert, QObject*) override { shown << alert; }
    QList<Alert> shown;
};

// A key list that files names by ":" down to five levels, alone (no views).
struct FilingController {
    FilingController()
    {
        controller.setSeparator(":");
        controller.setFoldLevel(5);
    }
    NoAlerts alerts;
    KeyListController controller{alerts};
};

// The names "k:from" up to "k:to - 1".
QList<QByteArray> numberedNames(int from, int to)
{
    QList<QByteArray> names;
    for (int i = from; i < to; ++i)
        names << "k:" + QByteArray::number(i);
    return names;
}

} // namespace

TEST(KeyListModel, SpecialRowsFollowTheScanState)
{
    KeyListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    EXPECT_EQ(topLevel(model), (QStringList{"Command Query", "KEYS"}));

    KeyListStatus scanning = scanStatus(true);
    model.setStatus(scanning);
    EXPECT_EQ(topLevel(model), (QStringList{"Command Query", "KEYS", "Stop Scanning"}));
    EXPECT_TRUE(model.index(1, 0).data(KeyListModel::LoadingRole).toBool());

    // A finished scan of an empty database.
    KeyListStatus done = scanStatus(false, QString("0"), true);
    model.setStatus(done);
    EXPECT_EQ(topLevel(model), (QStringList{"Command Query", "KEYS", "Empty"}));
    done.searchText = "user:*";
    model.setStatus(done);
    EXPECT_EQ(topLevel(model).last(), "No results for \"user:*\"");

    // An exact-name search that found nothing: no cursor was ever set.
    KeyListStatus exact = scanStatus(false, std::nullopt, true);
    model.setStatus(exact);
    EXPECT_EQ(topLevel(model), (QStringList{"Command Query", "KEYS", "Empty", "Scan More"}));

    model.setFavorites({"fav:1", "fav:2"});
    EXPECT_EQ(topLevel(model)[1], "FAVORITES (2)");
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 2);
    model.setFavorites({});
    EXPECT_EQ(topLevel(model)[1], "KEYS");
}

TEST(KeyListModel, RowAnswers)
{
    KeyListModel model;
    model.insertKeys(keysNamed({"a:b", "c"}), ":", 5);
    TreeFolder* folder = model.root().childFolder("a");
    TreeLeaf* leaf = model.root().keyLeafMap().find("c");
    struct Row {
        KeyListItem item;
        bool select, expandable, group, outlineCell;
        int height;
    };
    const Row rows[] = {
        {KeyListMarker::command, true, false, false, false, 24},
        {KeyListMarker::favorites, false, true, true, true, 24},
        {KeyListMarker::keys, false, false, true, true, 24},
        {KeyListMarker::empty, false, false, false, false, 40},
        {KeyListMarker::scanMoreButton, false, false, false, true, 34},
        {folder, true, true, false, true, 22},
        {leaf, true, false, false, true, 24},
    };
    for (const Row& r : rows) {
        const QString kind = model.indexOf(r.item).isValid() ? model.textOf(r.item) : QString();
        EXPECT_EQ(KeyListModel::shouldSelectItem(r.item), r.select) << kind.toStdString();
        EXPECT_EQ(model.isItemExpandable(r.item), r.expandable) << kind.toStdString();
        EXPECT_EQ(KeyListModel::isGroupItem(r.item), r.group) << kind.toStdString();
        EXPECT_EQ(KeyListModel::shouldShowOutlineCell(r.item), r.outlineCell) << kind.toStdString();
        EXPECT_EQ(KeyListModel::rowHeight(r.item), r.height) << kind.toStdString();
    }
}

TEST(KeyListModel, TextsOfKeysFoldersAndBadges)
{
    KeyListModel model;
    model.insertKeys({RedisKey{"a:b:c", RedisKeyType::rejson}, RedisKey{"line\nfeed", std::nullopt},
                      RedisKey{QByteArray("\xff\xfe", 2), RedisKeyType::notfound}},
                     ":", 5);
    TreeLeaf* json = model.root().keyLeafMap().find("a:b:c");
    EXPECT_EQ(model.textOf(json), "a:b:c");
    EXPECT_EQ(KeyListModel::badgeText(*json), "JSON");
    EXPECT_EQ(KeyListModel::typeColorName(*json), "REJSON-RL");
    TreeLeaf* pending = model.root().keyLeafMap().find("line\nfeed");
    EXPECT_EQ(model.textOf(pending), "line feed");
    EXPECT_EQ(KeyListModel::badgeText(*pending), "LOADING");
    EXPECT_EQ(KeyListModel::typeColorName(*pending), "UNKNOWN");
    TreeLeaf* binary = model.root().keyLeafMap().find(QByteArray("\xff\xfe", 2));
    EXPECT_TRUE(model.textOf(binary).startsWith("BINARY HEX"));
    EXPECT_EQ(KeyListModel::badgeText(*binary), "NONE");

    KeyListStatus status = scanStatus(true);
    model.setStatus(status);
    EXPECT_EQ(model.folderMetadata(*model.root().childFolder("a")), ">= 1 key");
    status = scanStatus(false, QString("0"));
    status.showOnlyLastPart = true;
    model.setStatus(status);
    EXPECT_EQ(model.folderMetadata(*model.root().childFolder("a")), "1 key");
    EXPECT_EQ(model.textOf(json), "c");
    EXPECT_EQ(model.textOf(pending), "line feed"); // top level: whole name
    EXPECT_EQ(topLevel(model)[1], "KEYS (3 SCANNED)");
}

// Batches, removals and state changes in varied orders, checked by the model tester.
TEST(KeyListModel, IncrementalChangesPassTheModelTester)
{
    KeyListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    KeyListOutlineView view;
    view.setModel(&model);
    view.expandAll();

    std::mt19937 random(42);
    QList<QByteArray> inserted;
    const QList<QByteArray> prefixes{"user", "user:1", "order", "", "a:b:c:d:e:f"};
    for (int batch = 0; batch < 20; ++batch) {
        QList<RedisKey> keys;
        const int size = int(random() % 40);
        for (int i = 0; i < size; ++i) {
            QByteArray name = prefixes[int(random() % prefixes.size())];
            name += (name.isEmpty() ? "" : ":") + QByteArray::number(int(random() % 200));
            keys << RedisKey{name, std::nullopt};
        }
        model.insertKeys(keys, ":", 1 + batch % 5);
        for (const auto& k : keys)
            inserted << k.name;
        view.expandAll();
        for (int r = 0; r < 5 && !inserted.isEmpty(); ++r)
            model.removeKey(inserted.takeAt(int(random() % inserted.size())));
        model.setStatus(scanStatus(batch % 3 == 0, std::nullopt, true));
        if (batch % 7 == 6)
            model.setFavorites({"f:" + QByteArray::number(batch)});
    }
    // Every listed key is reachable through the model with its own name.
    for (const auto& name : inserted) {
        TreeLeaf* leaf = model.root().keyLeafMap().find(name);
        if (!leaf)
            continue; // removed as a duplicate of a removed one
        const QModelIndex index = model.indexOf(leaf);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(index.data(KeyListModel::KeyNameRole).toByteArray(), name);
    }
    while (!inserted.isEmpty())
        model.removeKey(inserted.takeLast());
    EXPECT_FALSE(model.root().hasChildren());
    model.resetTree();
}

// Keys removed in a group leave the same rows as removed one by one: runs
// of adjacent rows, folders that go as a whole (with the folders above them
// that they leave empty), names listed twice or not at all.
struct GroupRemovalCase {
    const char* name;
    QList<QByteArray> removed;
};

const QList<QByteArray>& groupRemovalTree()
{
    static const QList<QByteArray> tree = [] {
        QList<QByteArray> keys;
        for (int i = 0; i < 300; ++i)
            keys << "big:" + QByteArray::number(i);
        // A folder of thousands: rows are found and ordered by places of more
        // than one radix digit (11 bits).
        for (int i = 0; i < 2500; ++i)
            keys << "huge:" + QByteArray::number(i);
        keys << QList<QByteArray>{"a:b:c:1", "a:b:c:2", "a:x", "top", "top2", "d:e:1", "d:2"};
        return keys;
    }();
    return tree;
}

std::vector<GroupRemovalCase> groupRemovalCases()
{
    QList<QByteArray> everyThird, tail;
    for (int i = 0; i < 300; i += 3)
        everyThird << "big:" + QByteArray::number(i);
    for (int i = 150; i < 300; ++i)
        tail << "big:" + QByteArray::number(i);
    // Every 23rd, not every key nor every third: each name leaves as a run of
    // its own and the item-model checker walks the whole tree after each, so
    // a hundred runs spread over the folder show the same as eight hundred
    // would, in a time a loaded machine keeps to.
    QList<QByteArray> hugeSpread;
    for (int i = 2499; i >= 0; i -= 23)
        hugeSpread << "huge:" + QByteArray::number(i);
    return {
        {"every third key of a big folder", everyThird},
        {"keys spread over a folder of thousands, in reverse", hugeSpread},
        {"a run at the end, in reverse", QList<QByteArray>(tail.rbegin(), tail.rend())},
        {"a whole folder and its empty parents", {"a:b:c:2", "a:b:c:1"}},
        {"a folder whose child folder goes too", {"d:e:1", "d:2"}},
        {"keys at the top, twice and unknown", {"top", "nope", "top", "top2"}},
        {"everything", groupRemovalTree()},
    };
}

// One process per case: the item-model checker makes the big ones slow.
class KeyListModelGroupRemoval : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(KeyListModelGroupRemoval, KeysRemovedInAGroupLeaveTheRowsOfOneByOne)
{
    const QList<QByteArray>& tree = groupRemovalTree();
    const GroupRemovalCase c = groupRemovalCases().at(GetParam());
    {
        KeyListModel grouped, single, timed;
        QAbstractItemModelTester tester(&grouped, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QAbstractItemModelTester timedTester(&timed, QAbstractItemModelTester::FailureReportingMode::Fatal);
        KeyListOutlineView view, timedView;
        view.setModel(&grouped);
        timedView.setModel(&timed);
        for (KeyListModel* m : {&grouped, &single, &timed})
            m->insertKeys(keysNamed(tree), ":", 5);
        view.expandAll();
        timedView.expandAll();
        // A current row below the keys that go: the big folder's runs go
        // one by one, the last first.
        view.selectionModel()->setCurrentIndex(grouped.indexOf(grouped.root().keyLeafMap().find("huge:2498")),
                                               QItemSelectionModel::NoUpdate);
        // Part of the names in one group, the rest in a second.
        const qsizetype half = c.removed.size() / 2;
        qsizetype listed = grouped.removeKeys(c.removed, 0, half);
        listed += grouped.removeKeys(c.removed, half, c.removed.size());
        // With no time left: each call takes a few names and tells where the
        // next one starts.
        qsizetype timedListed = 0;
        for (qsizetype from = 0; from < c.removed.size();) {
            qsizetype to = c.removed.size();
            timedListed += timed.removeKeys(c.removed, from, to, QDeadlineTimer(0));
            ASSERT_GT(to, from) << c.name << ": a call takes one name at least";
            from = to;
        }
        qsizetype expected = 0;
        for (const QByteArray& name : c.removed)
            expected += single.removeKey(name);
        for (KeyListModel* m : {&grouped, &timed}) {
            const char* how = m == &grouped ? "in two groups" : "on time";
            EXPECT_EQ(m == &grouped ? listed : timedListed, expected) << c.name << ", " << how;
            EXPECT_EQ(treeRows(*m), treeRows(single)) << c.name << ", " << how;
            EXPECT_EQ(topLevel(*m), topLevel(single)) << c.name << ", " << how;
            EXPECT_EQ(m->root().keyLeafMap().size(), single.root().keyLeafMap().size()) << c.name << ", " << how;
            for (const QByteArray& name : c.removed)
                EXPECT_FALSE(m->root().keyLeafMap().find(name)) << c.name << ", " << how;
            EXPECT_EQ(m->root().leafCount(), qsizetype(single.root().keyLeafMap().size())) << c.name << ", " << how;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachCase, KeyListModelGroupRemoval,
                         ::testing::Range(std::size_t(0), groupRemovalCases().size()));

// Keys planned in steps (between event-loop turns) show as if they had come
// in one batch: the same rows in the same order, every name once.
TEST(KeyListModel, KeysPlannedInStepsShowAsOneBatch)
{
    struct Case {
        const char* name;
        QList<QList<QByteArray>> steps;
        QString separator;
        qint64 foldLevel;
    };
    const Case cases[] = {
        {"new folders across steps", {{"a:1", "b:x:1"}, {"a:2", "b:x:2", "b:y"}, {"c", "a:3"}}, ":", 5},
        {"repeats within and across steps", {{"k:1", "k:1", "k:2"}, {"k:2", "k:3"}, {"k:1"}}, ":", 5},
        {"listed before", {{"pre:1", "pre:2"}, {"pre:3"}}, ":", 5},
        {"fold level and empty pieces", {{"a::b:c:d", "a:b"}, {":lead", "a:b:c:d"}}, ":", 2},
        {"a separator of two characters", {{"u--1--x", "u--2"}, {"u--1--y"}}, "--", 5},
        {"names that are not UTF-8", {{QByteArray("\xff:1", 3), "x:1"}, {QByteArray("\xff:2", 3)}}, ":", 5},
    };
    for (const Case& c : cases) {
        KeyListModel stepped, whole;
        QAbstractItemModelTester tester(&stepped, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // A key listed before the planning starts, in both models.
        for (KeyListModel* m : {&stepped, &whole})
            m->insertKeys(keysNamed({"pre:1"}), c.separator, c.foldLevel);
        const QStringList rowsBefore = treeRows(stepped);
        const QStringList headerBefore = topLevel(stepped);

        QList<RedisKey> all;
        qsizetype handedIn = 0;
        for (const QList<QByteArray>& step : c.steps) {
            const QList<RedisKey> keys = keysNamed(step);
            // Planned in two calls of a half each, as the key list slices a batch.
            stepped.planKeys(keys, 0, keys.size() / 2, c.separator, c.foldLevel);
            stepped.planKeys(keys, keys.size() / 2, keys.size(), c.separator, c.foldLevel);
            handedIn += keys.size();
            all += keys;
        }
        EXPECT_EQ(stepped.plannedKeyCount(), handedIn) << c.name;
        // Nothing shows before the rows are inserted, and no planned leaf is found.
        EXPECT_EQ(treeRows(stepped), rowsBefore) << c.name;
        EXPECT_EQ(topLevel(stepped), headerBefore) << c.name;
        for (const RedisKey& key : all) {
            if (key.name != "pre:1") {
                EXPECT_FALSE(stepped.root().keyLeafMap().find(key.name)) << c.name;
            }
        }

        EXPECT_FALSE(stepped.showPlannedKeys()) << c.name;
        whole.insertKeys(all, c.separator, c.foldLevel);
        EXPECT_EQ(treeRows(stepped), treeRows(whole)) << c.name;
        EXPECT_EQ(topLevel(stepped), topLevel(whole)) << c.name;
        EXPECT_EQ(stepped.plannedKeyCount(), 0) << c.name;
        const QList<QByteArray> names = stepped.root().allKeyNames();
        EXPECT_EQ(QSet<QByteArray>(names.begin(), names.end()).size(), names.size()) << c.name;
        for (const RedisKey& key : all) {
            TreeLeaf* leaf = stepped.root().keyLeafMap().find(key.name);
            ASSERT_TRUE(leaf) << c.name;
            EXPECT_EQ(stepped.indexOf(leaf).data(KeyListModel::KeyNameRole).toByteArray(), key.name) << c.name;
        }
    }

    // A removal shows what is planned first; a new tree drops it.
    KeyListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.insertKeys(keysNamed({"a:1"}), ":", 5);
    model.planKeys(keysNamed({"a:2", "b:1"}), 0, 2, ":", 5);
    EXPECT_TRUE(model.removeKey("a:1"));
    EXPECT_EQ(treeRows(model), (QStringList{"a 1 key", "  a:2 ", "b 1 key", "  b:1 "}));
    model.planKeys(keysNamed({"c:1"}), 0, 1, ":", 5);
    model.resetTree();
    EXPECT_TRUE(model.showPlannedKeys());
    EXPECT_FALSE(model.root().hasChildren());
}

// A later plan finds the folders of earlier ones without looking them up
// again: a folder that went in between (by a removal or a new tree) is made
// anew for the keys below it, not found where it was.
TEST(KeyListModel, FoldersThatWentBetweenPlansAreMadeAnew)
{
    struct Case {
        const char* name;
        std::function<void(KeyListModel&)> takeFolderAway;
        QStringList rows;
    };
    const Case cases[] = {
        {"removed key by key",
         [](KeyListModel& m) {
             m.removeKey("a:x:1");
             m.removeKey("a:x:2");
         },
         {"b 2 keys", "  b:1 ", "  b:2 ", "a 1 key", "  x 1 key", "    a:x:3 "}},
        {"removed in a group",
         [](KeyListModel& m) { m.removeKeys({"a:x:2", "a:x:1"}, 0, 2); },
         {"b 2 keys", "  b:1 ", "  b:2 ", "a 1 key", "  x 1 key", "    a:x:3 "}},
        {"a new tree", [](KeyListModel& m) { m.resetTree(); }, {"a 1 key", "  x 1 key", "    a:x:3 ", "b 1 key", "  b:2 "}},
    };
    for (const Case& c : cases) {
        KeyListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.insertKeys(keysNamed({"a:x:1", "b:1"}), ":", 5);
        model.insertKeys(keysNamed({"a:x:2"}), ":", 5);
        c.takeFolderAway(model);
        model.insertKeys(keysNamed({"a:x:3", "b:2"}), ":", 5);
        EXPECT_EQ(treeRows(model), c.rows) << c.name;
        TreeLeaf* leaf = model.root().keyLeafMap().find("a:x:3");
        ASSERT_TRUE(leaf) << c.name;
        EXPECT_EQ(model.indexOf(leaf).data(KeyListModel::KeyNameRole).toByteArray(), "a:x:3") << c.name;
    }
}

// Plans far bigger than a folder's first list of new leaves, shown one after
// the other (a later plan takes over the lists an earlier show emptied): each
// folder lists every key once, in the order the keys were handed in.
struct BigPlansCase {
    const char* name;
    int folders; // 0: names without a separator, at the top level
    QList<qsizetype> shows; // keys per show, across the folders
    qsizetype step;         // keys per planKeys call
};

// A folder's new leaves wait in lists of 8,192: the big shows below fill two
// or more per folder, and a later one more than the emptied ones it takes
// over, while the item-model checker's walks of every row after each change
// stay within a loaded machine's time.
const BigPlansCase bigPlansCases[] = {
    {"one folder, big shows", 1, {20000, 26000, 9000}, 32},
    {"the top level", 0, {17000, 17000}, 1000},
    {"interleaved folders", 3, {27000, 9000}, 500},
    {"a small show after a big one", 1, {20000, 100, 9000}, 777},
};

// One process per case: the item-model checker makes each of them slow.
class KeyListModelBigPlans : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(KeyListModelBigPlans, ListKeysOnceInOrder)
{
    const BigPlansCase& c = bigPlansCases[GetParam()];
    KeyListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::map<QByteArray, QList<QByteArray>> expected; // folder name ("" top level) -> its keys in order
    qsizetype made = 0;
    for (const qsizetype count : c.shows) {
        QList<RedisKey> keys;
        for (qsizetype i = 0; i < count; ++i, ++made) {
            const QByteArray folder = c.folders == 0 ? QByteArray() : "f" + QByteArray::number(made % c.folders);
            const QByteArray name = (folder.isEmpty() ? "k" : folder + ":k") + QByteArray::number(made);
            keys.append(RedisKey{name, std::nullopt});
            expected[folder].append(name);
            // Now and then a name handed in again, which lists nothing.
            if (i % 5000 == 4999)
                keys.append(RedisKey{name, std::nullopt});
        }
        for (qsizetype from = 0; from < keys.size(); from += c.step)
            model.planKeys(keys, from, std::min(keys.size(), from + c.step), ":", 5);
        model.showPlannedKeys();
    }
    TreeFolder& root = model.root();
    EXPECT_EQ(root.leafCount(), made) << c.name;
    EXPECT_EQ(qsizetype(root.keyLeafMap().size()), made) << c.name;
    for (const auto& [folderName, names] : expected) {
        TreeFolder* folder = &root;
        if (!folderName.isEmpty()) {
            folder = root.childFolder(QString::fromUtf8(folderName));
            ASSERT_TRUE(folder) << c.name << ", " << folderName.constData();
        }
        const QModelIndex index = folder == &root ? QModelIndex() : model.indexOf(folder);
        ASSERT_EQ(folder->childCount() - folder->folderCount(), names.size()) << c.name << ", " << folderName.constData();
        if (folder != &root) {
            EXPECT_EQ(model.rowCount(index), names.size()) << c.name << ", " << folderName.constData();
        }
        qsizetype wrong = 0;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const auto child = folder->child(folder->folderCount() + i);
            const auto* leaf = std::get_if<TreeLeaf*>(&child);
            if (!leaf || (*leaf)->key.name != names[i])
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << c.name << ", " << folderName.constData() << ": keys out of place";
    }
}

INSTANTIATE_TEST_SUITE_P(EachCase, KeyListModelBigPlans, ::testing::Range(std::size_t(0), std::size(bigPlansCases)));

// A show may stop after any folder and go on later: between its parts the rows told of are all there is, and once
// it is done (or a new plan or a removal ended it) the rows are those of one
// show, in the same order.
TEST(KeyListModel, AShowInPartsListsWhatOneShowLists)
{
    struct Case {
        const char* name;
        QList<QByteArray> listed;  // shown before the plan
        QList<QByteArray> planned; // planned, then shown in parts
        QString separator;
        const char* interruption; // "": none; "plan": more keys planned after a part; "remove": a removal
    };
    QList<QByteArray> many, big, listedMany{"n0:x0:k-1"};
    for (int i = 0; i < 40; i += 2)
        listedMany << "f" + QByteArray::number(i) + ":k-1";
    for (int i = 0; i < 600; ++i) {
        many << "f" + QByteArray::number(i % 40) + ":k" + QByteArray::number(i);
        if (i % 7 == 0)
            many << "n" + QByteArray::number(i % 3) + ":x" + QByteArray::number(i % 2) + ":k" + QByteArray::number(i);
        if (i % 50 == 0)
            many << "t" + QByteArray::number(i);
    }
    for (int i = 0; i < 20000; ++i)
        big << (i % 100 == 0 ? "small:k" : i % 100 == 1 ? "mid:k" : "big:k") + QByteArray::number(i);
    const Case cases[] = {
        {"new and listed folders, nested, top level", listedMany, many, ":", ""},
        {"a folder of several runs", {"big:k-1", "mid:k-1", "small:k-1"}, big, ":", ""},
        {"names that are not UTF-8, a separator of two characters",
         {"u--0", "u--1--z", QByteArray("\xff--1--z", 7)},
         {QByteArray("\xff--1--a", 7), "u--1--b", QByteArray("\xff--1--c", 7), "u--2", "v--1--a", "u--1--b"},
         "--",
         ""},
        {"more keys planned after a part", listedMany, many, ":", "plan"},
        {"a removal after a part", listedMany, many, ":", "remove"},
    };
    const QList<QByteArray> later{"f1:later", "fresh:later", "n0:x1:later", "f1:k3"};
    for (const Case& c : cases) {
        KeyListModel parts, whole;
        QAbstractItemModelTester tester(&parts, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QList<bool> signalled;
        QObject::connect(&parts, &KeyListModel::showPartDone, [&](bool moreToCome) { signalled << moreToCome; });
        for (KeyListModel* m : {&parts, &whole})
            m->insertKeys(keysNamed(c.listed), c.separator, 5);
        const QList<RedisKey> keys = keysNamed(c.planned);
        for (qsizetype from = 0; from < keys.size(); from += 100)
            parts.planKeys(keys, from, std::min(keys.size(), from + 100), c.separator, 5);
        whole.insertKeys(keys, c.separator, 5);

        int stops = 0;
        while (!parts.showPlannedKeysUntil([] { return true; })) {
            ++stops;
            ASSERT_TRUE(parts.showUnderway()) << c.name;
            ASSERT_GT(parts.plannedKeyCount(), 0) << c.name;
            if (stops == 2 && QByteArray(c.interruption) == "plan") {
                parts.planKeys(keysNamed(later), 0, later.size(), c.separator, 5);
                EXPECT_FALSE(parts.showUnderway()) << c.name << ": the part shown before goes on first";
                whole.insertKeys(keysNamed(later), c.separator, 5);
            }
            if (stops == 2 && QByteArray(c.interruption) == "remove") {
                EXPECT_TRUE(parts.removeKey("f2:k-1")) << c.name;
                EXPECT_FALSE(parts.showUnderway()) << c.name;
                EXPECT_TRUE(whole.removeKey("f2:k-1")) << c.name;
            }
        }
        EXPECT_GE(stops, 2) << c.name << ": the show stopped part way";
        EXPECT_FALSE(parts.showUnderway()) << c.name;
        EXPECT_EQ(parts.plannedKeyCount(), 0) << c.name;
        EXPECT_EQ(treeRows(parts), treeRows(whole)) << c.name;
        EXPECT_EQ(topLevel(parts), topLevel(whole)) << c.name;
        EXPECT_EQ(parts.root().keyLeafMap().size(), whole.root().keyLeafMap().size()) << c.name;
        EXPECT_EQ(parts.root().leafCount(), qsizetype(whole.root().keyLeafMap().size())) << c.name;
        for (const QByteArray& name : whole.root().allKeyNames())
            EXPECT_TRUE(parts.root().keyLeafMap().find(name)) << c.name << ", " << name.constData();
        ASSERT_FALSE(signalled.isEmpty()) << c.name;
        EXPECT_FALSE(signalled.last()) << c.name << ": the end of the show is told";
        // Once per show that stopped part way (the new plan is a show of its own).
        EXPECT_EQ(signalled.count(false), QByteArray(c.interruption) == "plan" ? 2 : 1) << c.name;
    }
}

// The automatic unfolding after the first batch of a scan.
TEST(KeyListController, ExpandAfterFirstBatch)
{
    struct Case {
        const char* name;
        QList<QByteArray> keys;
        bool scanContinues;
        QStringList expanded; // folder paths
    };
    QList<QByteArray> hundredUsers, fiveThousand, tenUsers, withTopKey;
    for (int i = 0; i < 100; ++i)
        hundredUsers << "user:" + QByteArray::number(i) + ":name";
    for (int i = 0; i < 5000; ++i)
        fiveThousand << "user:" + QByteArray::number(i);
    for (int i = 0; i < 10; ++i)
        tenUsers << "user:" + QByteArray::number(i) + ":x";
    withTopKey = hundredUsers.mid(0, 99) << "top";
    QList<QByteArray> thirty;
    for (int i = 0; i < 30; ++i)
        thirty << "f" + QByteArray::number(i % 3) + ":k" + QByteArray::number(i);

    const Case cases[] = {
        {"three keys, done", {"a:b:c", "a:b:d", "x"}, false, {"a", "a/b"}},
        {"three keys in two branches", {"a:b:1", "a:c:2", "d"}, false, {"a", "a/b", "a/c"}},
        {"hundred under one folder", hundredUsers, false, {"user"}},
        {"one key at the top", withTopKey, false, {}},
        {"ten while scanning", tenUsers, true, {"user"}},
        {"five thousand", fiveThousand, false, {}},
        {"thirty, done", thirty, false, {"f0", "f1", "f2"}},
        {"thirty, scanning", thirty, true, {}},
    };
    for (const Case& c : cases) {
        NoAlerts alerts;
        KeyListController controller(alerts);
        controller.setSeparator(":");
        controller.setFoldLevel(5);
        KeyListOutlineView view;
        view.setModel(&controller.model());
        controller.setOutline(&view);
        controller.didScanKeys(c.scanContinues, keysNamed(c.keys));
        QCoreApplication::processEvents(); // the unfolding is queued

        QStringList expanded;
        std::function<void(const QModelIndex&, const QString&)> walk = [&](const QModelIndex& parent,
                                                                            const QString& path) {
            for (int r = 0; r < controller.model().rowCount(parent); ++r) {
                const QModelIndex i = controller.model().index(r, 0, parent);
                if (!folderOf(controller.model().itemAt(i)))
                    continue;
                const QString p = path.isEmpty() ? i.data().toString() : path + "/" + i.data().toString();
                if (view.isExpanded(i)) {
                    expanded << p;
                    walk(i, p);
                }
            }
        };
        walk({}, {});
        EXPECT_EQ(expanded, c.expanded) << c.name;
    }
}

TEST(KeyListController, InitKeyIsSelectedOnlyFromTheFirstBatch)
{
    NoAlerts alerts;
    KeyListController controller(alerts);
    KeyListOutlineView view;
    view.setModel(&controller.model());
    controller.setOutline(&view);
    controller.setSeparator(":");
    controller.setFoldLevel(5);
    controller.setInitKey(QByteArray("s:x"));
    controller.didScanKeys(true, keysNamed({"s:x", "s:y"}));
    QCoreApplication::processEvents();
    ASSERT_EQ(view.selectedRows().size(), 1);
    EXPECT_EQ(view.selectedRows().first().data(KeyListModel::KeyNameRole).toByteArray(), "s:x");
    EXPECT_FALSE(controller.initKey());

    controller.setInitKey(QByteArray("late"));
    controller.didScanKeys(true, keysNamed({"other"}));
    // Shown as a batch of its own, which ends the wait for the initial key.
    // A show waits longer on a loaded machine (a slow show spaces the next
    // one out), so wait for that rather than for a fixed time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.initKey(); }, vantor::test::patienceMs));
    controller.didScanKeys(false, keysNamed({"late"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.selectedRows().first().data(KeyListModel::KeyNameRole).toByteArray(), "s:x");
}

// While a scan streams, its batches are filed over several turns of the
// event loop and their rows inserted together; a pause files at once.
TEST(KeyListController, StreamedBatchesShowTogetherAndAPauseShowsAtOnce)
{
    QList<QByteArray> names;
    for (int i = 0; i < 3000; ++i)
        names << "k:" + QByteArray::number(i);
    const QList<RedisKey> keys = keysNamed(names);
    // A show that seems to cost this much spaces the next one out to the
    // longest gap; planning both batches fits well inside it. On a machine
    // so loaded that the gap had passed before both were planned, showing
    // the first alone was right: that try proves nothing and goes again.
    // When both were planned is seen while the test waits, as the planned
    // and shown keys of the two batches first add up to all of them (the
    // wait for the last key itself always takes the gap: no measure of it).
    constexpr qint64 longestGapMs = KeyListController::batchFlushMilliseconds * 5;
    QElapsedTimer patience;
    patience.start();
    for (;;) {
        NoAlerts alerts;
        KeyListController controller(alerts);
        controller.setSeparator(":");
        controller.setFoldLevel(5);
        KeyListModel& model = controller.model();
        const KeyLeafMap& listed = model.root().keyLeafMap();
        QElapsedTimer sinceFirstShow;
        sinceFirstShow.start();
        controller.didScanKeys(true, keysNamed({"k:first"}));
        EXPECT_TRUE(listed.contains("k:first")) << "the first batch shows at once";

        int insertions = 0;
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
        QTest::qSleep(150);
        controller.didScanKeys(true, keys.mid(0, 2000));
        controller.didScanKeys(true, keys.mid(2000));
        EXPECT_FALSE(listed.contains("k:0"));
        const TreeFolder* folder = model.root().childFolder("k");
        ASSERT_TRUE(folder);
        qint64 bothPlannedMs = -1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (bothPlannedMs < 0 && model.plannedKeyCount() + folder->leafCount() - 1 == keys.size())
                    bothPlannedMs = sinceFirstShow.elapsed();
                return listed.contains("k:2999");
            },
            vantor::test::patienceMs));
        if (insertions != 1 && bothPlannedMs >= longestGapMs) {
            ASSERT_LT(patience.elapsed(), vantor::test::patienceMs) << "no try planned both batches within the gap";
            continue;
        }
        EXPECT_TRUE(listed.contains("k:0"));
        EXPECT_EQ(insertions, 1) << "one insertion for the leaves of both batches";
        EXPECT_EQ(model.root().childFolder("k")->leafCount(), 3001);

        controller.didScanKeys(true, keysNamed({"k:a", "k:0"}));
        controller.didScanKeys(false, keysNamed({"k:b"}));
        EXPECT_TRUE(listed.contains("k:a") && listed.contains("k:b"));
        EXPECT_EQ(model.root().childFolder("k")->leafCount(), 3003);
        break;
    }
}

// A pause files what waits at once only when that fits in its slice; a big
// backlog goes on in turns of the event loop while more pages arrive
// (streamed ones, further pauses, names listed before, an empty last page).
// However the filing is spread over turns, every key is listed once, in the
// order the pages brought it, and the rows the views were told of add up.
TEST(KeyListController, KeysArrivingWhileAPauseIsFiledInTurnsAreListedOnceInOrder)
{
    struct Page {
        bool scanContinues;
        int from, to; // the keys "k:from" up to "k:to - 1"
        int passes; // passes of the event loop run after it
    };
    // Backlogs of tens of thousands of keys: far more than a pause files in
    // its 30 ms or a turn in its slice, and more than a show takes before it
    // has been timed (20,000).
    const struct {
        const char* name;
        std::vector<Page> pages;
    } cases[] = {
        {"a pause behind a big streamed backlog, pages while it is filed",
         {{true, 0, 1, 0}, {true, 1, 60000, 0}, {false, 60000, 60100, 2}, {true, 60100, 70000, 1},
          {false, 70000, 70010, 3}, {false, 70010, 70010, 0}}},
        {"a big page at a pause, then names listed or planned before",
         {{true, 0, 1, 0}, {false, 1, 80000, 1}, {true, 40000, 80500, 2}, {false, 0, 10, 0},
          {false, 80500, 80500, 0}}},
        {"pauses in a row without a turn between them",
         {{false, 0, 1, 0}, {false, 1, 50000, 0}, {false, 50000, 50001, 0}, {false, 25000, 55000, 0}}},
    };
    for (const auto& c : cases) {
        FilingController filing;
        KeyListController& controller = filing.controller;
        KeyListModel& model = controller.model();
        qsizetype announced = 0; // rows of the folder "k" the views were told of
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex& parent, int first, int last) {
                             if (parent.isValid() && parent.data().toString() == "k")
                                 announced += last - first + 1;
                         });
        QList<QByteArray> expected;
        std::vector<bool> seen; // by the key's number
        for (const Page& page : c.pages) {
            const QList<QByteArray> names = numberedNames(page.from, page.to);
            seen.resize(std::max(seen.size(), std::size_t(page.to)));
            for (int i = page.from; i < page.to; ++i)
                if (!seen[std::size_t(i)]) {
                    seen[std::size_t(i)] = true;
                    expected << names[i - page.from];
                }
            controller.didScanKeys(page.scanContinues, keysNamed(names));
            for (int p = 0; p < page.passes; ++p)
                QCoreApplication::processEvents();
        }
        const KeyLeafMap& listed = model.root().keyLeafMap();
        // The map holds planned names too; the leaf count only shown ones.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.root().leafCount() >= expected.size(); }, vantor::test::patienceMs)) << c.name;
        for (int p = 0; p < 3; ++p)
            QCoreApplication::processEvents();
        EXPECT_EQ(listed.size(), std::size_t(expected.size())) << c.name;
        const TreeFolder* k = model.root().childFolder("k");
        ASSERT_TRUE(k) << c.name;
        ASSERT_EQ(k->childCount(), expected.size()) << c.name;
        EXPECT_EQ(announced, expected.size() - 1) << c.name << ": the first key came with its folder";
        qsizetype outOfOrder = 0;
        for (qsizetype row = 0; row < expected.size(); ++row) {
            const TreeFolder::TreeFolderChild child = k->child(row);
            const auto* leaf = std::get_if<TreeLeaf*>(&child);
            if (!leaf || (*leaf)->key.name != expected[row])
                ++outOfOrder;
        }
        EXPECT_EQ(outOfOrder, 0) << c.name;
        EXPECT_TRUE(controller.alreadyFetched()) << c.name;
    }
}

// While pages stream, shows are spaced out so that the rows of several
// pages are inserted together; once the scan has paused or ended nothing
// more comes, and the last of a backlog filed in turns shows as soon as it
// is planned. Turns of the event loop alone get every key shown: nothing
// waits for a timer.
TEST(KeyListController, TheLastOfABacklogFiledInTurnsShowsOnceItIsPlanned)
{
    const struct {
        const char* name;
        int streamed; // keys of streamed pages before the stop
        int atStop;   // keys of the page that stops the scan
    } cases[] = {
        {"a big page at a pause", 0, 150000},
        {"a streamed backlog, then an empty last page", 150000, 0},
    };
    for (const auto& c : cases) {
        FilingController filing;
        KeyListController& controller = filing.controller;
        KeyListModel& model = controller.model();
        auto page = [](int from, int to) { return keysNamed(numberedNames(from, to)); };
        controller.didScanKeys(true, page(0, 1)); // shown at once
        if (c.streamed > 0)
            controller.didScanKeys(true, page(1, 1 + c.streamed));
        controller.didScanKeys(false, page(1 + c.streamed, 1 + c.streamed + c.atStop));
        const qsizetype expected = 1 + c.streamed + c.atStop;
        for (int turn = 0; turn < 200000 && model.root().leafCount() < expected; ++turn)
            QCoreApplication::sendPostedEvents();
        EXPECT_EQ(model.root().leafCount(), expected) << c.name;
    }
}

TEST(KeyListController, AddKeyFoldsByTheSeparatorAndSkipsListedKeys)
{
    NoAlerts alerts;
    KeyListController controller(alerts);
    controller.setSeparator(":");
    controller.setFoldLevel(1);
    controller.addKey("a:b:c", std::nullopt);
    controller.addKey("a:b:c", RedisKeyType::hash);
    TreeFolder* a = controller.model().root().childFolder("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->childCount(), 1);
    TreeLeaf* leaf = controller.model().root().keyLeafMap().find("a:b:c");
    EXPECT_EQ(leaf->displayName(), QString("b:c"));
    EXPECT_FALSE(leaf->key.type);
}

// Keys deleted by console commands leave the tree as rows the views are
// told of, also while streamed keys wait to be filed or shown.
TEST(KeyListController, ConsoleDeletionsRemoveRowsWithTheirSignals)
{
    const struct {
        const char* name;
        QList<QByteArray> command;
        bool planned; // a streamed batch waits to be shown
        QStringList rows;
    } cases[] = {
        {"DEL of a listed key", {"DEL", "a:1"}, false, {"a 1 key", "  a:2 ", "b 1 key", "  b:1 "}},
        {"UNLINK of a folder's last key", {"UNLINK", "b:1"}, false, {"a 2 keys", "  a:1 ", "  a:2 "}},
        {"GETDEL of an unknown key", {"GETDEL", "nope"}, false, {"a 2 keys", "  a:1 ", "  a:2 ", "b 1 key", "  b:1 "}},
        {"DEL while keys wait", {"DEL", "a:1"}, true,
         {"a 2 keys", "  a:2 ", "  a:3 ", "b 1 key", "  b:1 ", "c 1 key", "  c:1 "}},
    };
    for (const auto& c : cases) {
        NoAlerts alerts;
        KeyListController controller(alerts);
        controller.setSeparator(":");
        controller.setFoldLevel(5);
        KeyListModel& model = controller.model();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        KeyListOutlineView view;
        view.setModel(&model);
        controller.setOutline(&view);
        controller.didScanKeys(true, keysNamed({"a:1", "a:2", "b:1"}));
        if (c.planned) {
            controller.didScanKeys(true, keysNamed({"a:3", "c:1"}));
            QCoreApplication::processEvents(); // planned, not shown yet
        }
        view.expandAll();
        int removals = 0;
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removals; });
        const auto listedBefore = model.root().keyLeafMap().size();
        controller.syncWithExecutedCommands({c.command});
        controller.flushPendingKeys(); // what waited is filed after the deletion
        EXPECT_EQ(treeRows(model), c.rows) << c.name;
        EXPECT_EQ(removals > 0, c.command[1] != "nope") << c.name;
        EXPECT_FALSE(model.root().keyLeafMap().find(c.command[1])) << c.name;
        if (!c.planned) {
            EXPECT_EQ(model.root().keyLeafMap().size(), listedBefore - (c.command[1] != "nope")) << c.name;
        }
        controller.setOutline(nullptr);
    }
}
