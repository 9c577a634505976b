/*
 * Exercises the key list's actions against a real standalone Redis server: deleting, creating,
 * renaming, favourites, the context menu and file import. The KeyActions fixture wires a recording
 * connection, a controller, a view and the actions together, and recorders stand in for the
 * dialogs. A deletion runs from the question through DEL to a keyDeleted notification, from which
 * the list drops its rows; many tests post such notifications directly to check the list alone.
 * Work finishes on later event-loop turns, so tests create their signal spies first and then wait.
 */
#include "KeyActionsTestSupport.h"

#include "browser/KeyActionNotifications.h"
#include "browser/KeyContentContainer.h"
#include "browser/KeyDeletion.h"
#include "browser/KeyDeletionText.h"
#include "browser/KeyListActions.h"
#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "model/DravoError.h"
#include "model/KeySlot.h"
#include "platform/MainThreadExecutor.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <set>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

using test::RecordingRedis;
namespace N = KeyActionNotifications;

// One server for the key action tests; each test starts from an empty one.
class KeyActions : public ::testing::Test {
protected:
    // Runs once for each suite that uses the fixture, so KeyActionsManyKeys starts a server of its
    // own. The pointer stays null without redis-server, which SetUp takes as the sign to skip. The
    // user `reader` may run everything except DEL, which gives the tests a deletion that the
    // server refuses.
    static void SetUpTestSuite()
    {
        if (vantor::test::redisServerAvailable())
            server = new vantor::test::RedisServer(
                {.aclUsers = {{"reader", "secret", "~* &* +@all -del"}}});
    }
    static void TearDownTestSuite()
    {
        delete server;
        // The static is shared with the derived suite, so it must not keep pointing at the deleted
        // server.
        server = nullptr;
    }

    void SetUp() override
    {
        if (!server)
            GTEST_SKIP() << "redis-server is not installed";
        // FLUSHALL clears all databases, not only 0; one test also fills database 1.
        server->cli({"FLUSHALL"});
        KeyActionServices::setShared(&services);
    }
    void TearDown() override
    {
        // The order matters: the actions refer to both the view and the controller and are a child
        // of the view, and the view shows the controller's model. After a skipped SetUp these are
        // all null and the resets do nothing.
        actions.reset();
        view.reset();
        controller.reset();
        KeyActionServices::setShared(nullptr);
    }

    // A key list on database 0 of the server, scanned to the end.
    void makeList(std::shared_ptr<RecordingRedis> connection, const QString& configId = QStringLiteral("C1"))
    {
        redis = std::move(connection);
        ASSERT_TRUE(redis);
        controller = std::make_unique<KeyListController>(alerts);
        // The colon splits names into folders, so "a:1" is listed as a leaf in folder "a".
        controller->setSeparator(":");
        controller->setFoldLevel(5);
        view = std::make_unique<KeyListOutlineView>();
        view->resize(300, 600);
        view->setModel(&controller->model());
        view->show();
        controller->setOutline(view.get());
        controller->setContentHost(&content);
        actions = std::make_unique<KeyListActions>(*controller, view.get(), view.get());
        actions->setWindowIdProvider([this] { return windowId; });
        // Starts the walk of the keys, so the view, the content host and the actions are wired up
        // before it.
        controller->setRedis(redis, configId);
        // Both conditions are needed: before the first page is fetched, "not scanning" alone could
        // already be true.
        ASSERT_TRUE(test::waitUntil([&] { return controller->alreadyFetched() && !controller->scanManager()->scanning(); }));
        // Scanned keys wait in a queue before they become rows. Filing them now lets a test look
        // up rows as soon as makeList returns.
        controller->flushPendingKeys();
    }

    // Gives an invalid index for a name that is not listed, so `rowOf(name).isValid()` is how the
    // tests ask whether a key has a row.
    QModelIndex rowOf(const QByteArray& name)
    {
        TreeLeaf* leaf = controller->model().root().keyLeafMap().find(name);
        return leaf ? controller->model().indexOf(leaf) : QModelIndex();
    }
    // Also selects the key, which is why tests can call deleteSelected() straight after it.
    void reveal(const QByteArray& name) { controller->revealKey(name); }
    QList<QByteArray> selectedNames()
    {
        // Sorted because the rows follow the order of SCAN, which Redis does not promise.
        QList<QByteArray> names = actions->getSelectedKeyNames();
        std::sort(names.begin(), names.end());
        return names;
    }
    // Returns the text redis-cli prints, newline included: "1\n" for a key that exists and "0\n"
    // for one that does not.
    std::string exists(const std::string& key) { return server->cli({"EXISTS", key}); }

    static inline vantor::test::RedisServer* server = nullptr;
    test::ScopedBrowserSettings settings;
    test::RecordingAlerts alerts;
    test::RecordingKeyActionServices services;
    KeyContentContainer content;
    std::shared_ptr<RecordingRedis> redis;
    std::unique_ptr<KeyListController> controller;
    std::unique_ptr<KeyListOutlineView> view;
    std::unique_ptr<KeyListActions> actions;
    // Deletions carry this ID in their notification, and a created key is selected here only when
    // its notification names the same ID.
    std::optional<qint64> windowId = 7;
};

// ---- deletion ----

TEST(KeyDeletionText, NamesWhatGoes)
{
    using Folder = KeyDeletionSelection::Folder;
    // Ten names are more than the detail text lists: it shows seven and sums up the other three as
    // "and 3 more".
    QList<QByteArray> many;
    for (int i = 1; i <= 10; ++i)
        many << "k:" + QByteArray::number(i);
    // In a selection the folders come first and the single keys second. Binary names and names
    // with spaces or quotes are shown quoted and escaped. A name of 1,000 characters is cut to its
    // first 80, an ellipsis and its last 39, which makes 120.
    const struct {
        const char* name;
        KeyDeletionSelection selection;
        QString detail;
    } cases[] = {
        {"one key", {{}, {"cl:item:3"}}, QStringLiteral("cl:item:3")},
        {"several keys", {{}, {"a", "b", "c"}}, QStringLiteral("a\nb\nc")},
        {"a folder", {{Folder{QStringLiteral("cl:item"), 12}}, {}}, QStringLiteral("Folder “cl:item” and the 12 keys in it")},
        {"a folder of one key", {{Folder{QStringLiteral("x"), 1}}, {}}, QStringLiteral("Folder “x” and the key in it")},
        {"a folder and a key", {{Folder{QStringLiteral("a"), 2}}, {"b"}},
         QStringLiteral("Folder “a” and the 2 keys in it\nb")},
        {"a binary name", {{}, {QByteArray("bin\xfe\x01 key", 9)}}, QStringLiteral("\"bin\\xfe\\x01 key\"")},
        {"quotes and spaces", {{}, {"my \"key\""}}, QStringLiteral("\"my \\\"key\\\"\"")},
        {"many keys", {{}, many}, QStringLiteral("k:1\nk:2\nk:3\nk:4\nk:5\nk:6\nk:7\nand 3 more")},
        {"a very long name", {{}, {QByteArray(1000, 'x')}},
         QString(80, u'x') + QChar(0x2026) + QString(39, u'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyDeletionDetail(c.selection), c.detail) << c.name;
}

TEST_F(KeyActions, DeletingAFolderSendsOneDelAndPostsEveryName)
{
    server->cli({"MSET", "a:1", "x", "a:2", "y", "a:3", "z", "b", "w"});
    makeList(test::connectTo(*server));
    const QModelIndex folder = controller->model().indexOf(controller->model().root().childFolder("a"));
    ASSERT_TRUE(folder.isValid());
    reveal("b");
    view->selectRows({folder, rowOf("b")});
    // The selected folder counts as the three keys in it, so the selection is four names although
    // only two rows are selected.
    EXPECT_EQ(selectedNames(), (QList<QByteArray>{"a:1", "a:2", "a:3", "b"}));

    std::vector<Notification> posted;
    ObserverHandle observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                N::keyDeleted, [&](const Notification& n) { posted.push_back(n); }));
    // Drops what the scan sent, so that the record holds only the commands of the deletion.
    redis->clear();
    // Created before the deletion starts; a spy does not see signals sent before it exists.
    QSignalSpy finished(&actions->keyMenuItems(), &KeyMenuItems::deletionFinished);
    actions->deleteSelected();
    ASSERT_TRUE(test::waitUntil([&] { return finished.size() == 1; }));
    // The question counts keys, not rows: three in the folder and one beside it.
    EXPECT_EQ(services.deleteQuestions, (std::vector<qint64>{4}));
    // The question names the folder and the key chosen beside it.
    EXPECT_EQ(services.deleteDetails, (std::vector<QString>{QStringLiteral("Folder “a” and the 3 keys in it\nb")}));
    // A standalone server has no slots to respect, so all four names travel in a single DEL.
    ASSERT_EQ(redis->sentNamed("DEL").size(), 1u);
    EXPECT_EQ(redis->sentNamed("DEL")[0].args.size(), 4);
    EXPECT_EQ(server->cli({"DBSIZE"}), "0\n");
    ASSERT_EQ(posted.size(), 1u);
    // The order of the names in the notification follows the selection, so they are sorted before
    // they are compared.
    auto names = *posted[0].userInfo.get<QList<QByteArray>>("name");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (QList<QByteArray>{"a:1", "a:2", "a:3", "b"}));
    EXPECT_EQ(posted[0].userInfo.text("configId"), QStringLiteral("C1"));
    EXPECT_EQ(posted[0].userInfo.integer("db"), 0);
    EXPECT_EQ(N::windowIdOf(posted[0].userInfo), 7);
    // Every leaf left the tree, the emptied folder with them.
    EXPECT_EQ(controller->model().root().leafCount(), 0);
    EXPECT_FALSE(controller->model().root().childFolder("a"));
}

TEST_F(KeyActions, DeclinedOrSwitchedOffQuestion)
{
    server->cli({"SET", "k", "v"});
    makeList(test::connectTo(*server));
    reveal("k");
    ASSERT_EQ(actions->getSelectedKeyNames(), (QList<QByteArray>{"k"}));
    // Stays false for the rest of the test. In the second half a question asked by mistake would
    // be declined and the wait for deletionFinished would time out.
    services.answerDelete = false;
    redis->clear();
    actions->deleteSelected();
    // No wait is needed here: the question is put and answered within deleteSelected().
    EXPECT_EQ(services.deleteQuestions, (std::vector<qint64>{1}));
    EXPECT_EQ(services.deleteDetails, (std::vector<QString>{QStringLiteral("k")}));
    EXPECT_TRUE(redis->sentNamed("DEL").empty());

    // A saved connection that turned the question off deletes at once.
    auto config = std::make_shared<Config>(QStringLiteral("C1"), QStringLiteral("one"), QStringLiteral("127.0.0.1"),
                                           6379, QString(), false, QString(), SSLMode::disabled);
    // The configuration has the ID "C1" that makeList gave the controller, which is how the
    // deletion finds this setting.
    config->deleteConfirmation = false;
    ConfigManager::shared().update(config);
    // Forgets the declined question, so that an empty list afterwards shows that the second
    // deletion asked nothing.
    services.deleteQuestions.clear();
    QSignalSpy finished(&actions->keyMenuItems(), &KeyMenuItems::deletionFinished);
    actions->deleteSelected();
    ASSERT_TRUE(test::waitUntil([&] { return finished.size() == 1; }));
    EXPECT_TRUE(services.deleteQuestions.empty());
    EXPECT_EQ(exists("k"), "0\n");
}

// In alert mode deleting a key is one question: the delete question when it
// is on, alert mode's confirmation when it is off.
TEST_F(KeyActions, AlertModeDeletionAsksOnce)
{
    server->cli({"MSET", "k", "v", "j", "w"});
    // The underlying connection is fetched as well, because the alert-mode answers are attached to
    // it and not to the recording wrapper.
    std::shared_ptr<vantor::RedisConnection> connection;
    makeList(test::connectTo(*server, &connection));
    test::AlertModeAnswers alertMode(connection);
    // One spy serves both deletions, so the waits look for a count of 1 and then 2.
    QSignalSpy finished(&actions->keyMenuItems(), &KeyMenuItems::deletionFinished);

    reveal("k");
    actions->deleteSelected();
    ASSERT_TRUE(test::waitUntil([&] { return finished.size() == 1; }));
    EXPECT_EQ(services.deleteQuestions, (std::vector<qint64>{1}));
    // The user has already agreed to the delete question, so alert mode must not ask a second time
    // for the same DEL.
    EXPECT_EQ(alertMode.count(), 0u);
    EXPECT_EQ(exists("k"), "0\n");

    auto config = std::make_shared<Config>(QStringLiteral("C1"), QStringLiteral("one"), QStringLiteral("127.0.0.1"),
                                           6379, QString(), false, QString(), SSLMode::disabled);
    config->deleteConfirmation = false;
    ConfigManager::shared().update(config);
    services.deleteQuestions.clear();
    reveal("j");
    actions->deleteSelected();
    ASSERT_TRUE(test::waitUntil([&] { return finished.size() == 2; }));
    EXPECT_TRUE(services.deleteQuestions.empty());
    // With the delete question off, alert mode's own confirmation is the one that remains.
    EXPECT_EQ(alertMode.count(), 1u);
    EXPECT_EQ(exists("j"), "0\n");
}

TEST_F(KeyActions, AFailedDelIsReportedAndKeepsTheKeys)
{
    server->cli({"SET", "k", "v"});
    // Connects as the user without DEL, so the scan works and only the deletion is refused.
    makeList(test::connectTo(*server, nullptr, "reader", "secret"));
    reveal("k");
    QSignalSpy finished(&actions->keyMenuItems(), &KeyMenuItems::deletionFinished);
    actions->deleteSelected();
    ASSERT_TRUE(test::waitUntil([&] { return finished.size() == 1; }));
    // The first argument of deletionFinished tells whether the deletion succeeded. The signal also
    // comes after a failure, so waiting for it alone proves nothing about the outcome.
    EXPECT_FALSE(finished[0][0].toBool());
    ASSERT_EQ(services.alertLog.shown.size(), 1u);
    EXPECT_EQ(services.alertLog.shown[0].messageText, QStringLiteral("No Permission"))
        << services.alertLog.shown[0].informativeText.toStdString();
    EXPECT_TRUE(rowOf("k").isValid()) << "a DEL that failed shows nothing as deleted";
    EXPECT_EQ(exists("k"), "1\n");
}

TEST_F(KeyActions, DeletingTheSelectedKeySelectsItsNeighbour)
{
    server->cli({"MSET", "k1", "v", "k2", "v", "k3", "v"});
    makeList(test::connectTo(*server));
    // The tree keeps the scan's order: take the rows as shown.
    std::vector<std::pair<qsizetype, QByteArray>> rows;
    for (const QByteArray name : {"k1", "k2", "k3"})
        rows.emplace_back(view->shownRowNumber(rowOf(name)), name);
    // Pairs sort by their first member, the row number, so rows[0] is the topmost key whatever its
    // name.
    std::sort(rows.begin(), rows.end());
    // The three keys must lie on neighbouring rows, or the row numbers expected below would not
    // hold.
    ASSERT_EQ(rows[2].first - rows[0].first, 2);
    // Returns an empty name unless exactly one key row is selected. The wait below therefore does
    // not end in the moment when the old row is gone and the new one is not yet selected.
    auto selectedName = [&]() -> QByteArray {
        if (view->selectedRowCount() != 1)
            return {};
        const TreeLeaf* leaf = leafOf(controller->model().itemAt(view->selectedRows().first()));
        return leaf ? leaf->key.name : QByteArray();
    };
    auto deleteSelected = [&](const QByteArray& name) {
        view->selectRows({rowOf(name)});
        // Only the notification is posted; the server keeps the key. What is tested is how the
        // list reacts, not the DEL.
        N::postKeyDeleted({name}, "C1", 0, std::nullopt);
        return test::waitUntil([&] { return !selectedName().isEmpty() && selectedName() != name; });
    };

    // The middle key: the key below moves up into its row and is selected.
    ASSERT_TRUE(deleteSelected(rows[1].second));
    EXPECT_EQ(selectedName(), rows[2].second);
    // With keys on rows r, r+1 and r+2, removing the one on r+1 moves the last key up to r+1, so
    // the selected row number stays the same.
    EXPECT_EQ(view->shownRowNumber(view->selectedRows().first()), rows[1].first);
    // The last key: no row at its place any more, the one above is selected.
    ASSERT_TRUE(deleteSelected(rows[2].second));
    EXPECT_EQ(selectedName(), rows[0].second);
    // Now only r and r+1 are left. Removing r+1 leaves nothing at that place, so the selection
    // falls back to r.
    EXPECT_EQ(view->shownRowNumber(view->selectedRows().first()), rows[0].first);
}

// A client that says it is a cluster, over a standalone server (every key
// lives there), recording what the audited path is told.
class ClusterLikeRedis : public AuditableRedis {
public:
    explicit ClusterLikeRedis(std::shared_ptr<AuditableRedis> inner) : inner_(std::move(inner)) {}
    bool isConnected() const override { return true; }
    bool isCluster() const override { return true; }
    vantor::EventLoop& eventLoop() const override { return inner_->eventLoop(); }
    // One command as the audited path saw it: its number of arguments, how many other commands it
    // announced, and whether it asked to pass without a question. `pending` is 0 both for no list
    // and for an empty one.
    struct Call {
        qsizetype argCount;
        std::size_t pending;
        bool skip;
    };
    std::vector<Call> calls;
    // Guards `calls`: a deletion of many keys is prepared on a pool thread, so commands may arrive
    // from there.
    std::mutex mutex;
    bool refuse = false;

protected:
    vantor::Future<vantor::RESPValue> sendCommand(const QString& command, RedisArgs args,
                                                  std::optional<std::vector<PendingCommand>> pending,
                                                  bool skip) override
    {
        {
            std::lock_guard lock(mutex);
            // Recorded before the refusal below, so a refused command still counts as a call.
            calls.push_back({qsizetype(args.size()), pending ? pending->size() : 0, skip});
        }
        // Only a command that would raise the question can be refused. Those sent with `skip`
        // belong to an action that has already been agreed to, and they go through.
        if (refuse && !skip)
            return vantor::makeFailedFuture<vantor::RESPValue>(eventLoop(), DravoError::userCanceled());
        return inner_->send(command, std::move(args), std::move(pending), skip);
    }

private:
    std::shared_ptr<AuditableRedis> inner_;
};

TEST(KeyDeletionGroups, OneDelPerHashSlotOnAClusterOneOnAServer)
{
    const QList<QByteArray> names{"{user}a", "other", "{user}b"};
    // Without a cluster the names stay in one group and in their given order, whatever their
    // slots.
    EXPECT_EQ(deleteCommandGroups(names, false), (std::vector<QList<QByteArray>>{names}));
    const auto groups = deleteCommandGroups(names, true);
    ASSERT_EQ(groups.size(), 2u);
    for (const auto& group : groups) {
        const auto slot = keyHashSlot(group.first().toStdString());
        for (const QByteArray& name : group)
            EXPECT_EQ(keyHashSlot(name.toStdString()), slot);
    }
    // The order of the groups is not part of what is promised, so the tagged pair is found by its
    // size.
    const auto& tagged = groups[0].size() == 2 ? groups[0] : groups[1];
    EXPECT_EQ(tagged, (QList<QByteArray>{"{user}a", "{user}b"})) << "selection order within a slot";
    // No names give no groups, and so no DEL without arguments, which Redis would reject.
    EXPECT_TRUE(deleteCommandGroups({}, true).empty());
}

TEST_F(KeyActions, ClusterDeletionAsksOnceForAllSlotGroups)
{
    server->cli({"MSET", "{user}a", "1", "{user}b", "2", "other", "3", "more", "4"});
    auto inner = test::connectTo(*server);
    auto cluster = std::make_shared<ClusterLikeRedis>(inner);
    const QList<QByteArray> names{"{user}a", "other", "{user}b", "more"};
    const std::size_t groups = deleteCommandGroups(names, true).size();
    // The two {user} names share one slot, while "other" and "more" have one each: four names,
    // three groups.
    ASSERT_EQ(groups, 3u);
    ASSERT_TRUE(deleteKeysOnServer(cluster, names).wait().ok());
    ASSERT_EQ(cluster->calls.size(), groups);
    // Three groups make the first DEL list two pending ones, so that a single question can show
    // the whole action. The later DELs are marked to skip it.
    EXPECT_EQ(cluster->calls[0].pending, groups - 1) << "the first DEL lists the others";
    EXPECT_FALSE(cluster->calls[0].skip);
    for (std::size_t i = 1; i < groups; ++i)
        EXPECT_TRUE(cluster->calls[i].skip);
    EXPECT_EQ(server->cli({"DBSIZE"}), "0\n");

    // A refused question sends nothing at all.
    server->cli({"MSET", "{user}a", "1", "other", "3"});
    cluster->calls.clear();
    cluster->refuse = true;
    auto refused = deleteKeysOnServer(cluster, {"{user}a", "other"}).wait();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(DravoError::wrap(refused.error()).isUserCanceled());
    // Two groups were due, but only the first DEL was tried. The second must not follow once the
    // question is refused, and both keys are still there.
    EXPECT_EQ(cluster->calls.size(), 1u);
    EXPECT_EQ(server->cli({"DBSIZE"}), "2\n");
}

// Deleting more keys than a pool thread is used for (50,000 names) ends as
// deleting a few does: the same keys gone, the same failures, one question
// for every DEL of a cluster, nothing sent after a refusal.
struct ManyKeysCase {
    // Shown in the trace of a failing case.
    const char* what;
    int keys;
    bool reader; // a user without DEL
    bool cluster;
    // Only has an effect together with `cluster`, since ClusterLikeRedis is what does the
    // refusing.
    bool refuse;
    // The expected outcome, checked twice: as the result of the call and as the number of keys
    // left on the server.
    bool deleted;
};

// 50,000 names: the fewest that a pool thread prepares the deletion of.
const ManyKeysCase manyKeysCases[] = {
    {"a few keys", 3, false, false, false, true},
    {"many keys", 50000, false, false, false, true},
    {"a few keys without permission", 3, true, false, false, false},
    {"many keys without permission", 50000, true, false, false, false},
    {"many keys on a cluster", 50000, false, true, false, true},
    {"many keys on a cluster, the question refused", 50000, false, true, true, false},
};

// One process per case: tens of thousands of names cost seconds in a loaded
// sanitizer build.
class KeyActionsManyKeys : public KeyActions, public ::testing::WithParamInterface<std::size_t>
{
};

TEST_P(KeyActionsManyKeys, AreDeletedAsAFewAre)
{
    const ManyKeysCase& c = manyKeysCases[GetParam()];
    SCOPED_TRACE(c.what);
    server->cli({"FLUSHALL"});
    // The script fills the server in one call instead of one per key. The tag in braces is i % 7,
    // so key 8 is "{1}k:8" and the names fall into seven groups.
    server->cli({"EVAL", "for i = 1, tonumber(ARGV[1]) do redis.call('SET', '{' .. (i % 7) .. '}k:' .. i, 'v') end",
                 "0", std::to_string(c.keys)});
    QList<QByteArray> names;
    // Must build the same names as the script above, or the DEL would miss keys and DBSIZE would
    // not reach 0.
    for (int i = 1; i <= c.keys; ++i)
        names << "{" + QByteArray::number(i % 7) + "}k:" + QByteArray::number(i);
    // A local that hides the fixture's `redis`: this test calls deleteKeysOnServer directly and
    // makes no key list.
    std::shared_ptr<AuditableRedis> redis =
        c.reader ? test::connectTo(*server, nullptr, "reader", "secret") : test::connectTo(*server);
    ASSERT_TRUE(redis);
    std::shared_ptr<ClusterLikeRedis> cluster;
    if (c.cluster) {
        cluster = std::make_shared<ClusterLikeRedis>(redis);
        cluster->refuse = c.refuse;
        redis = cluster;
    }
    const auto result = deleteKeysOnServer(redis, names).wait();
    EXPECT_EQ(result.ok(), c.deleted);
    if (c.refuse) {
        EXPECT_TRUE(!result.ok() && DravoError::wrap(result.error()).isUserCanceled());
    }
    // The outcome is all or nothing: "0\n" after a success, the full count after a refusal or a
    // missing permission.
    EXPECT_EQ(server->cli({"DBSIZE"}), (c.deleted ? "0" : std::to_string(c.keys)) + "\n");
    if (cluster) {
        std::lock_guard lock(cluster->mutex);
        ASSERT_FALSE(cluster->calls.empty());
        // The seven tags, 0 to 6, give seven DELs. A refusal stops after the first, which by then
        // has already listed the other six.
        EXPECT_EQ(cluster->calls.size(), c.refuse ? 1u : 7u) << "one DEL per hash slot";
        EXPECT_EQ(cluster->calls[0].pending, 6u) << "the first DEL lists the others";
        EXPECT_FALSE(cluster->calls[0].skip);
        qsizetype sent = 0;
        for (const auto& call : cluster->calls)
            sent += call.argCount;
        // Over the seven DELs the arguments must add up to the 50,000 names, so no group drops a
        // name or sends one twice.
        EXPECT_EQ(sent, c.refuse ? cluster->calls[0].argCount : c.keys);
    }
}

// The parameter is an index into the table, so a case added there is run without a change here.
INSTANTIATE_TEST_SUITE_P(EachCase, KeyActionsManyKeys, ::testing::Range(std::size_t(0), std::size(manyKeysCases)));

// A big deletion leaves the tree over several event-loop turns; a second
// deletion or a new walk that comes meanwhile still ends with exactly the
// server's keys as rows, counted right.
TEST_F(KeyActions, ABigRemovalMeetsASecondDeletionOrANewWalk)
{
    enum class Then { secondDeletion, newWalk, both };
    const std::pair<const char*, Then> cases[] = {
        {"a second deletion", Then::secondDeletion},
        {"a new walk", Then::newWalk},
        {"a second deletion and a new walk", Then::both},
    };
    constexpr int keys = 30000;
    for (const auto& [what, then] : cases) {
        SCOPED_TRACE(what);
        server->cli({"FLUSHALL"});
        server->cli({"EVAL", "for i = 0, tonumber(ARGV[1]) - 1 do redis.call('SET', 'k:' .. i, 'v') end", "0",
                     std::to_string(keys)});
        server->cli({"MSET", "other:1", "v", "other:2", "v", "lone", "v"});
        // Set before makeList so that the first scan already uses it. With 30,003 keys the walk
        // then takes several pages and pauses.
        settings.store().setValue(SettingsKeys::defaultScanCount, 5000);
        makeList(test::connectTo(*server));
        // The whole walk, Scan More at each pause.
        auto walkAll = [&] {
            // Waits for the page to end, files its keys and asks for the next until the walk is
            // complete. scanMoreOrStop() is called only when no scan is running. A timeout gives
            // false.
            for (;;) {
                if (!test::waitUntil([&] { return !controller->scanManager()->scanning(); }))
                    return false;
                controller->flushPendingKeys();
                if (controller->scanManager()->complete())
                    return true;
                controller->scanMoreOrStop();
            }
        };
        ASSERT_TRUE(walkAll());
        // The 30,000 numbered keys and the three others; the counts below start from this.
        ASSERT_EQ(controller->model().root().leafCount(), keys + 3);

        // Every second key of the big folder, then (while those still go)
        // names of the first deletion again, a folder's last keys and a key
        // that is not there.
        QList<QByteArray> first, second{"other:1", "other:2", "k:0", "k:2", "k:1", "absent"};
        for (int i = 0; i < keys; i += 2)
            first << "k:" + QByteArray::number(i);
        std::set<std::string> gone;
        std::vector<std::string> del{"DEL"};
        for (const QList<QByteArray>* list : {&first, &second})
            for (const QByteArray& name : *list) {
                // The insert has to run for both lists, so it stands first in the condition. Only
                // names that `second` adds go into the DEL: other:1, other:2, k:1 and absent,
                // while k:0 and k:2 are already in `gone` from the first list.
                if (gone.insert(name.toStdString()).second && list == &second)
                    del.push_back(name.toStdString());
            }
        // The even keys are deleted by a script, so their 15,000 names need not be passed on a
        // command line.
        server->cli({"EVAL", "for i = 0, tonumber(ARGV[1]) - 1, 2 do redis.call('DEL', 'k:' .. i) end", "0",
                     std::to_string(keys)});
        server->cli(del);
        N::postKeyDeleted(first, "C1", 0, std::nullopt);
        if (then != Then::newWalk)
            N::postKeyDeleted(second, "C1", 0, std::nullopt);
        if (then != Then::secondDeletion) {
            // One turn lets the removal begin without finishing, so the new walk starts in the
            // middle of it.
            QCoreApplication::processEvents(); // the removal under way
            controller->startOver(false);
            ASSERT_TRUE(walkAll());
        }
        // These keys were gone from the server before the new walk began, so the walk did not list
        // them. Announcing them afterwards must not change the count.
        if (then == Then::newWalk)
            N::postKeyDeleted(second, "C1", 0, std::nullopt);

        // `gone` holds 15,000 even names and four more, one of them never listed: 30,003 - 15,004
        // + 1 = 15,000. Those are the 14,999 odd keys other than k:1, and "lone".
        const qsizetype left = keys + 3 - qsizetype(gone.size()) + 1; // "absent" was never there
        ASSERT_TRUE(test::waitUntil([&] { return controller->model().root().leafCount() == left; }))
            << controller->model().root().leafCount() << " keys listed, " << left << " expected";
        // One more turn, so that a removal still queued would show as a count that is too low.
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->model().root().leafCount(), left);
        // The map and the leaf count are read separately, as a name removed twice could lower one
        // and not the other.
        EXPECT_EQ(qsizetype(controller->model().root().keyLeafMap().size()), left);
        TreeFolder* folder = controller->model().root().childFolder("k");
        ASSERT_TRUE(folder);
        // The folder holds keys and no subfolders, so its rows in the model and its leaf count
        // must be equal.
        EXPECT_EQ(controller->model().rowCount(controller->model().indexOf(folder)), folder->leafCount());
        EXPECT_EQ(folder->leafCount(), keys / 2 - 1);
        EXPECT_FALSE(controller->model().root().childFolder("other")) << "the emptied folder goes";
        // Checks a sample of 31 names. The step is odd, so the sample alternates between even
        // numbers, which were deleted, and odd ones, which were kept.
        for (int i = 0; i < keys; i += 997) {
            const QByteArray name = "k:" + QByteArray::number(i);
            EXPECT_EQ(rowOf(name).isValid(), !gone.count(name.toStdString())) << name.toStdString();
        }
        EXPECT_TRUE(rowOf("lone").isValid());
        // Taken down in the order TearDown uses, before makeList builds the next case's list.
        actions.reset();
        view.reset();
        controller.reset();
    }
}

// ---- notifications ----

TEST_F(KeyActions, NotificationsApplyOnlyToTheirConnectionAndDatabase)
{
    makeList(test::connectTo(*server));
    struct Case {
        QString configId;
        qint64 db;
        bool applies;
    };
    // An empty connection ID matches nothing; it does not stand for all connections.
    const Case cases[] = {{"C1", 0, true}, {"C2", 0, false}, {"C1", 1, false}, {"", 0, false}};
    int i = 0;
    for (const Case& c : cases) {
        // Each case has a name of its own, so a row from an earlier case cannot be taken for this
        // one's.
        const QByteArray name = "created" + QByteArray::number(i++);
        N::postKeyCreated({name, RedisKeyType::hash}, c.configId, c.db, std::nullopt);
        EXPECT_EQ(rowOf(name).isValid(), c.applies) << c.configId.toStdString() << " db " << c.db;
    }
    // A wrongly typed entry is ignored.
    UserInfo wrong;
    // Here "db" is the text "0" instead of a number, while the connection and the key would fit.
    wrong.set("configId", "C1").set("db", "0").setObject("key", RedisKey{"typed", std::nullopt});
    NotificationCenter::defaultCenter().post(N::keyCreated, nullptr, wrong);
    EXPECT_FALSE(rowOf("typed").isValid());
}

TEST_F(KeyActions, CreationsAndDeletionsRefreshTheDatabaseMenusCounts)
{
    server->cli({"SET", "one", "1"});
    makeList(test::connectTo(*server));
    // The menu may still be empty while the counts are being read; an empty text then keeps the
    // wait going.
    const auto firstItem = [&] { return controller->dbItems().isEmpty() ? QString() : controller->dbItems()[0]; };
    ASSERT_TRUE(test::waitUntil([&] { return firstItem() == "DB 0 (1)"; })) << firstItem().toStdString();
    server->cli({"SET", "two", "2"});
    // The key was written by another client, so this notification is the only thing that tells the
    // window to count again.
    N::postKeyCreated({"two", RedisKeyType::string}, "C1", 0, std::nullopt);
    EXPECT_TRUE(test::waitUntil([&] { return firstItem() == "DB 0 (2)"; })) << firstItem().toStdString();
    server->cli({"DEL", "one", "two"});
    N::postKeyDeleted({"one", "two"}, "C1", 0, std::nullopt);
    EXPECT_TRUE(test::waitUntil([&] { return firstItem() == "DB 0 (EMPTY)"; })) << firstItem().toStdString();
}

TEST_F(KeyActions, KeysDeletedMeanwhileStayOutOfPagesThatWaitToBeFiled)
{
    server->cli({"MSET", "a", "1", "b", "2"});
    makeList(test::connectTo(*server));
    // Deleted from the menu (any window) or from the console of this one.
    const std::vector<std::function<void(const QList<QByteArray>&)>> deletions = {
        [](const QList<QByteArray>& names) { N::postKeyDeleted(names, "C1", 0, std::nullopt); },
        [this](const QList<QByteArray>& names) {
            // The console path takes commands as lists of words with the command name first, here
            // DEL, gone:x0 and gone:y0 in the first round.
            QList<QByteArray> words{"DEL"};
            words += names;
            controller->syncWithExecutedCommands({words});
        },
    };
    for (std::size_t i = 0; i < deletions.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray n = QByteArray::number(i);
        // A page of the walk read before the deletion, not filed yet.
        controller->didScanKeys(true, {RedisKey{"gone:x" + n, std::nullopt}, RedisKey{"kept" + n, std::nullopt},
                                       RedisKey{"gone:y" + n, std::nullopt}});
        // The deletion falls between reading the page and filing it. The names must leave the
        // waiting page as well, or the flush below would list them again; the kept key between
        // them must survive.
        deletions[i]({"gone:x" + n, "gone:y" + n});
        controller->flushPendingKeys();
        EXPECT_TRUE(rowOf("kept" + n).isValid());
        EXPECT_FALSE(rowOf("gone:x" + n).isValid());
        EXPECT_FALSE(rowOf("gone:y" + n).isValid());
    }
}

TEST_F(KeyActions, PagesReadAheadBeforeADeletionLeaveTheDeletedKeysOut)
{
    test::populateKeys(*server, 3000, "k:");
    // Pages this small leave most of the 3,000 keys unread after the first one, so there is
    // something to read ahead.
    settings.store().setValue(SettingsKeys::defaultScanCount, 150);
    makeList(test::connectTo(*server));
    ScanManager* scan = controller->scanManager();
    // Quick continuations until the most pages are read ahead and wait.
    for (int i = 0; i < 12 && scan->pagesReadAhead() < ScanManager::maxPagesAhead; ++i) {
        controller->scanMoreOrStop();
        ASSERT_TRUE(test::waitUntil([&] { return !scan->scanning(); }));
        // If the walk were already complete, there would be no pages ahead to test.
        ASSERT_FALSE(scan->complete());
        // Waits until the pages to be read ahead have arrived, so the next continuation meets a
        // full stock and not a request on its way.
        ASSERT_TRUE(test::waitUntil([&] { return scan->pagesReadAhead() == scan->pagesAhead(); }));
    }
    ASSERT_EQ(scan->pagesReadAhead(), ScanManager::maxPagesAhead);
    // Files what the walk has delivered so far. The pages read ahead are not listed yet, so rowOf
    // tells the two apart.
    controller->flushPendingKeys();
    // A second client deletes every key not listed yet; the deletion is
    // announced as the menu announces it.
    QList<QByteArray> unlisted;
    std::vector<std::string> del{"DEL"};
    for (int i = 0; i < 3000; ++i) {
        const QByteArray name = "k:" + QByteArray::number(i);
        if (!rowOf(name).isValid()) {
            unlisted << name;
            del.push_back(name.toStdString());
        }
    }
    ASSERT_FALSE(unlisted.isEmpty());
    server->cli(del);
    // The announcement is what must clean the waiting pages: they were read while these keys still
    // existed.
    N::postKeyDeleted(unlisted, "C1", 0, std::nullopt);
    while (!scan->complete()) {
        controller->scanMoreOrStop();
        ASSERT_TRUE(test::waitUntil([&] { return !scan->scanning(); }));
    }
    controller->flushPendingKeys();
    for (const QByteArray& name : unlisted)
        ASSERT_FALSE(rowOf(name).isValid()) << name.toStdString() << " came back";
}

TEST_F(KeyActions, PagesReadAheadAreReadAgainAfterALongPause)
{
    test::populateKeys(*server, 3000, "k:");
    settings.store().setValue(SettingsKeys::defaultScanCount, 150);
    makeList(test::connectTo(*server));
    ScanManager* scan = controller->scanManager();
    for (int i = 0; i < 12 && scan->pagesReadAhead() < ScanManager::maxPagesAhead; ++i) {
        controller->scanMoreOrStop();
        ASSERT_TRUE(test::waitUntil([&] { return !scan->scanning(); }));
        ASSERT_TRUE(test::waitUntil([&] { return scan->pagesReadAhead() == scan->pagesAhead(); }));
    }
    ASSERT_EQ(scan->pagesReadAhead(), ScanManager::maxPagesAhead);
    controller->flushPendingKeys();
    // Meanwhile a second client deletes every key not listed yet, and the
    // user waits longer than a quick continuation.
    std::vector<std::string> del{"DEL"};
    for (int i = 0; i < 3000; ++i)
        if (!rowOf("k:" + QByteArray::number(i)).isValid())
            del.push_back("k:" + std::to_string(i));
    // Unlike in the test before, the deletion is not announced, so the list has no word of it.
    server->cli(del);
    QElapsedTimer paused;
    paused.start();
    // One and a half times the limit for a quick continuation, so the pages read ahead count as
    // too old.
    ASSERT_TRUE(test::waitUntil([&] { return paused.elapsed() > ScanManager::quickContinueMilliseconds * 3 / 2; }));
    // All keys without a row have been deleted, so a page read again can bring only keys already
    // listed. A higher count afterwards can come only from an old page.
    const qsizetype listed = controller->model().root().leafCount();
    controller->scanMoreOrStop();
    ASSERT_TRUE(test::waitUntil([&] { return !scan->scanning(); }));
    controller->flushPendingKeys();
    EXPECT_EQ(controller->model().root().leafCount(), listed) << "a page read before the deletion was filed";
}

TEST_F(KeyActions, ADeletionIsAnnouncedForTheDatabaseItWasSentTo)
{
    server->cli({"SET", "k", "1"});
    // The window's database changes while the DEL is on its way.
    struct Window : KeyUIActionDelegate {
        QWidget* getWindow() const override { return widget; }
        std::optional<QString> getConfigId() const override { return QStringLiteral("C1"); }
        std::optional<qint64> getWindowId() const override { return 3; }
        std::optional<RedisKey> getCurrentKey() const override { return std::nullopt; }
        QList<QByteArray> getSelectedKeyNames() const override { return {"k"}; }
        std::shared_ptr<AuditableRedis> getRedis() const override { return redis; }
        // Reads the member at the time of the call, so a deletion that asked again after the DEL
        // would get the changed database.
        std::optional<qint64> getDB() const override { return db; }
        QWidget* widget = nullptr;
        std::shared_ptr<AuditableRedis> redis;
        qint64 db = 0;
    };
    QWidget widget;
    Window window;
    window.widget = &widget;
    window.redis = test::connectTo(*server);
    ASSERT_TRUE(window.redis);
    KeyMenuItems items(&widget);
    items.setDelegate(WeakKeyUIActionDelegate(&widget, &window));
    std::vector<Notification> posted;
    ObserverHandle observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                N::keyDeleted, [&](const Notification& n) { posted.push_back(n); }));
    QSignalSpy finished(&items, &KeyMenuItems::deletionFinished);
    items.deleteKeys();
    // No event-loop turn has run since deleteKeys(), so the database changes before the completion
    // is handled. The notification must still carry 0, or a window showing database 1 would drop a
    // key that it still has.
    window.db = 1;
    ASSERT_TRUE(test::waitUntil([&] { return finished.size() == 1; }));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].userInfo.integer("db"), 0);
}

TEST_F(KeyActions, ADatabaseSwitchRightAfterABigDeletionLeavesTheNewDatabaseAlone)
{
    // The same 60,000 names in databases 0 and 1: a deletion that big is made
    // ready on a pool thread, and the switch asked for meanwhile must not
    // send its SELECT before the DEL, whether the DEL goes through the
    // window's client or through the key list's, bound to the database it
    // shows (which would refuse a DEL sent after the SELECT).
    const char* fill = "for i = 0, 59999 do redis.call('SET', 'k:' .. i, 'v') end";
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "the key list's client" : "the window's client");
        server->cli({"FLUSHALL"});
        server->cli({"EVAL", fill, "0"});
        // The same names in database 1, so a DEL that ran after the SELECT would find all of its
        // keys there and empty the wrong database.
        server->cli({"-n", "1", "EVAL", fill, "0"});
        actions.reset(); // a child of the view makeList replaces
        makeList(test::connectTo(*server));
        QList<QByteArray> names;
        for (int i = 0; i < 60000; ++i)
            names << "k:" + QByteArray::number(i);
        bool deleted = false;
        // The completion is moved to the main thread, which also does the waiting, so `deleted`
        // needs no lock.
        hopToMainThread(deleteKeysOnServer(bound ? actions->getRedis() : redis, names))
            .whenComplete([&](const vantor::Result<void>& r) {
                EXPECT_TRUE(r.ok()) << r.error().message();
                deleted = true;
            });
        // Asked for straight after the deletion, without a wait, while the names are still being
        // prepared.
        controller->selectDB(1, false, false);
        ASSERT_TRUE(test::waitUntil([&] { return deleted && controller->currentDB() == 1; }, vantor::test::patienceMs));
        EXPECT_EQ(server->cli({"DBSIZE"}), "0\n");
        // The two counts would be swapped if the SELECT had overtaken the DEL.
        EXPECT_EQ(server->cli({"-n", "1", "DBSIZE"}), "60000\n");
    }
}

TEST_F(KeyActions, CreatedKeyIsSelectedOnlyInItsOwnWindow)
{
    makeList(test::connectTo(*server));
    // Window 99 is not this one (7): the key is listed here because connection and database match,
    // but the selection stays as it is.
    N::postKeyCreated({"w:other", RedisKeyType::string}, "C1", 0, 99);
    EXPECT_TRUE(test::waitUntil([&] { return rowOf("w:other").isValid(); }));
    EXPECT_EQ(view->selectedRowCount(), 0);
    N::postKeyCreated({"w:mine", RedisKeyType::string}, "C1", 0, 7);
    ASSERT_TRUE(test::waitUntil([&] { return view->selectedRowCount() == 1; }));
    EXPECT_EQ(view->selectedRows().first(), rowOf("w:mine"));
    // Listed once even when announced twice.
    N::postKeyCreated({"w:mine", RedisKeyType::string}, "C1", 0, 7);
    // The leaves are w:other and w:mine; the second announcement of w:mine added no row.
    EXPECT_EQ(controller->model().root().leafCount(), 2);
}

TEST_F(KeyActions, RenameRefilesAndRevealsTheSelectedKey)
{
    server->cli({"MSET", "a:b", "1", "z", "2"});
    makeList(test::connectTo(*server));
    reveal("a:b");
    ASSERT_EQ(view->selectedRows().first(), rowOf("a:b"));
    // Only the notification is posted, with no RENAME on the server. The list refiles the key from
    // the two names alone.
    N::postKeyRenamed("a:b", "c:d", "C1", 0, std::nullopt);
    EXPECT_FALSE(controller->model().root().childFolder("a")) << "the emptied folder goes";
    TreeFolder* c = controller->model().root().childFolder("c");
    ASSERT_TRUE(c);
    // The new folder is opened because the key was selected before; a selected row in a closed
    // folder would not be seen.
    EXPECT_TRUE(view->isExpanded(controller->model().indexOf(c)));
    ASSERT_EQ(view->selectedRowCount(), 1);
    EXPECT_EQ(view->selectedRows().first(), rowOf("c:d"));

    // A name that is not UTF-8 is filed by its bytes.
    const QByteArray binary("\xff\xfe:k", 4);
    // "z" is not the selected key. It still moves to its new name, whose bytes could not survive a
    // conversion to text and back.
    N::postKeyRenamed("z", binary, "C1", 0, std::nullopt);
    EXPECT_TRUE(rowOf(binary).isValid());
    EXPECT_FALSE(rowOf("z").isValid());
}

TEST_F(KeyActions, TypeChangeReadsTheTypeTextOfVisibleRows)
{
    server->cli({"SET", "t", "1"});
    makeList(test::connectTo(*server));
    struct Case {
        QByteArray text;
        RedisKeyType type;
    };
    // "none" is what Redis answers for a key that does not exist. Texts that match no type,
    // including a byte that is not UTF-8, become unknown. The hash case stands between the two
    // unknown ones, so the last one is a real change.
    for (const Case& c : {Case{"json", RedisKeyType::rejson}, Case{"none", RedisKeyType::notfound},
                          Case{"bogus", RedisKeyType::unknown}, Case{"hash", RedisKeyType::hash},
                          Case{QByteArray("\xff", 1), RedisKeyType::unknown}}) {
        UserInfo info;
        // The type travels as bytes and not as a string, which lets the last case pass a byte that
        // is not valid text.
        info.set("name", QByteArray("t")).set("type", c.text).set("configId", "C1").set("db", qint64(0));
        NotificationCenter::defaultCenter().post(N::keyTypeChanged, nullptr, info);
        EXPECT_EQ(controller->model().root().keyLeafMap().find("t")->key.type, c.type) << c.text.toStdString();
    }
}

// The favourites section follows the saved connection's list for this
// database when another view announces a change; known key types stay, and
// only the first favourite decides whether the section opens.
TEST_F(KeyActions, FavouritesFollowTheSavedListOfTheirConnectionAndDatabase)
{
    server->cli({"SET", "a", "1"});
    server->cli({"HSET", "h", "f", "v"});
    // Saved before the list is made, under the ID "C1" that the controller gets.
    auto config = std::make_shared<Config>(QStringLiteral("C1"), QStringLiteral("one"), QStringLiteral("127.0.0.1"),
                                           6379, QString(), false, QString(), SSLMode::disabled);
    ConfigManager::shared().update(config);
    makeList(test::connectTo(*server));
    KeyListModel& model = controller->model();
    const auto favourites = [&] {
        QList<QByteArray> names;
        for (const auto& child : model.favorites().children())
            if (auto* leaf = std::get_if<TreeLeaf*>(&child))
                names << (*leaf)->key.name;
        return names;
    };
    // Gives no value both for a name that is not a favourite and for a favourite whose type is not
    // known yet. The tests therefore check the list of names first.
    const auto favouriteType = [&](const QByteArray& name) -> std::optional<RedisKeyType> {
        for (const auto& child : model.favorites().children())
            if (auto* leaf = std::get_if<TreeLeaf*>(&child); leaf && (*leaf)->key.name == name)
                return (*leaf)->key.type;
        return std::nullopt;
    };
    const auto save = [&](const QList<QByteArray>& names, bool hide = false) {
        // Changes a copy and hands that to the manager, so the configuration already stored is not
        // altered behind its back.
        auto saved = std::make_shared<Config>(*ConfigManager::shared().find(QStringLiteral("C1")));
        saved->setFavorites(0, names);
        if (hide)
            saved->hideFavoriteSection = true;
        else
            saved->hideFavoriteSection.reset();
        ConfigManager::shared().update(saved);
    };
    const auto post = [&](const UserInfo& info) {
        NotificationCenter::defaultCenter().post(N::favoriteChanged, nullptr, info);
        // The section's opening is decided on a later turn; this runs after it.
        bool settled = false;
        // Zero timers run on a later turn of the event loop. This one is queued after the
        // notification, hence after whatever the notification queued itself.
        QTimer::singleShot(0, [&] { settled = true; });
        ASSERT_TRUE(test::waitUntil([&] { return settled; }));
    };
    const UserInfo mine = UserInfo().set("configId", "C1").set("db", qint64(0));
    const auto sectionOpen = [&] {
        const QModelIndex header = model.indexOf(KeyListMarker::favorites);
        // Without a header row there is nothing to expand, so a missing section counts as closed.
        return header.isValid() && view->isExpanded(header);
    };
    ASSERT_TRUE(favourites().isEmpty());

    // The first favourite opens the section.
    save({"h"});
    post(mine);
    ASSERT_EQ(favourites(), (QList<QByteArray>{"h"}));
    EXPECT_TRUE(sectionOpen());

    // A second one keeps the known type of the first and leaves a section the
    // user closed closed.
    for (const auto& child : model.favorites().children())
        if (auto* leaf = std::get_if<TreeLeaf*>(&child))
            (*leaf)->key.type = RedisKeyType::hash;
    // Stands for the user closing the section, which a second favourite must not undo.
    view->collapse(model.indexOf(KeyListMarker::favorites));
    save({"h", "a"});
    post(mine);
    EXPECT_EQ(favourites(), (QList<QByteArray>{"h", "a"}));
    EXPECT_EQ(favouriteType("h"), RedisKeyType::hash);
    // "a" is new in the section and nothing has read its type, while "h" kept the one it was given
    // above.
    EXPECT_EQ(favouriteType("a"), std::nullopt);
    EXPECT_FALSE(sectionOpen());

    // Removed in another window: gone here too, the rest keeps its type.
    save({"h"});
    post(mine);
    EXPECT_EQ(favourites(), (QList<QByteArray>{"h"}));
    EXPECT_EQ(favouriteType("h"), RedisKeyType::hash);

    // Another connection or database, a missing or wrongly typed "db", or
    // no connection at all: ignored.
    save({});
    // The saved list is already empty at this point, so a notification applied by mistake would
    // clear the section. That "h" stays shows that each one was ignored.
    for (const UserInfo& other : {UserInfo().set("configId", "C2").set("db", qint64(0)),
                                  UserInfo().set("configId", "C1").set("db", qint64(1)),
                                  UserInfo().set("configId", "C1"), UserInfo().set("configId", "C1").set("db", "0"),
                                  UserInfo().set("db", qint64(0))}) {
        post(other);
        EXPECT_EQ(favourites(), (QList<QByteArray>{"h"}));
    }

    // Emptied, then a first favourite of a connection that keeps the section
    // hidden: listed, with the section closed.
    post(mine);
    // The same empty list now takes effect, because this notification names the right connection
    // and database.
    EXPECT_TRUE(favourites().isEmpty());
    save({"a"}, true);
    post(mine);
    EXPECT_EQ(favourites(), (QList<QByteArray>{"a"}));
    EXPECT_FALSE(sectionOpen());
}

// ---- menu ----

TEST_F(KeyActions, MenuItemsFollowTheSelection)
{
    server->cli({"SET", "s", "v"});
    server->cli({"HSET", "h", "f", "v"});
    makeList(test::connectTo(*server));
    QMenu menu;
    // Writes the menu as text, with "-" for a separator and "(off)" after a disabled item, so one
    // comparison covers order, titles and state.
    auto titles = [&] {
        QStringList t;
        for (QAction* a : menu.actions())
            t << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : "(off)"));
        return t;
    };
    // An empty index means that no row was clicked. With nothing selected the items that need a
    // key are off, but "Copy to" stays on with its submenu.
    actions->menuNeedsUpdate(&menu, {});
    EXPECT_EQ(titles(), (QStringList{"Open in New Window(off)", "Open in New Tab(off)", "-", "Copy Key Name(off)",
                                     "Refresh(off)", "-", "Save to File(off)", "Copy to", "-", "Duplicate...(off)",
                                     "Rename...(off)", "Delete 0 Keys"}));
    // No saved connections: one disabled notice.
    QMenu* copyTo = actions->keyMenuItems().copyToMenuItem()->menu();
    ASSERT_EQ(copyTo->actions().size(), 1);
    EXPECT_EQ(copyTo->actions()[0]->text(), QStringLiteral("No saved connections"));

    // A right-click on an unselected key selects it alone.
    const auto types = controller->model().root().keyLeafMap().find("s");
    // The type is set by hand so that the test does not depend on when the list reads it from the
    // server.
    types->key.type = RedisKeyType::string;
    reveal("h");
    controller->model().root().keyLeafMap().find("h")->key.type = RedisKeyType::hash;
    menu.clear();
    actions->menuNeedsUpdate(&menu, rowOf("s"));
    EXPECT_EQ(view->selectedRows(), (QModelIndexList{rowOf("s")}));
    EXPECT_EQ(menu.actions().last()->text(), QStringLiteral("Delete Key"));
    KeyMenuItems& items = actions->keyMenuItems();
    // The items for saving to a file depend on the key's type: a string offers the raw file and a
    // hash the JSON file.
    EXPECT_TRUE(items.dumpFileMenuItem()->isVisible());
    EXPECT_TRUE(items.rawFileMenuItem()->isVisible());
    EXPECT_FALSE(items.jsonFileMenuItem()->isVisible());
    actions->menuNeedsUpdate(&menu, rowOf("h"));
    EXPECT_FALSE(items.rawFileMenuItem()->isVisible());
    EXPECT_TRUE(items.jsonFileMenuItem()->isVisible());

    // A header row gives an empty menu.
    actions->menuNeedsUpdate(&menu, controller->model().indexOf(KeyListMarker::keys));
    EXPECT_TRUE(menu.actions().isEmpty());

    // Single-key actions reach the sheets with the key's context.
    view->selectRows({rowOf("h")});
    items.renameKey();
    items.duplicateKey();
    ASSERT_EQ(services.renamed.size(), 1u);
    EXPECT_EQ(services.renamed[0].name, "h");
    EXPECT_EQ(services.renamed[0].configId, "C1");
    ASSERT_EQ(services.duplicated.size(), 1u);
    // The double click names its own row: "s" is renamed although "h" is the selected key.
    actions->doubleClick(rowOf("s"));
    ASSERT_EQ(services.renamed.size(), 2u);
    EXPECT_EQ(services.renamed[1].name, "s");
    actions->doubleClick(controller->model().indexOf(KeyListMarker::keys));
    EXPECT_EQ(services.renamed.size(), 2u) << "only a key row renames";
}

TEST_F(KeyActions, ImportChecksTheFileBeforeTheSheetOpens)
{
    makeList(test::connectTo(*server));
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty");
    // Opening for writing creates the file, and the temporary QFile closes it at once, leaving a
    // file of zero bytes. An empty file is a valid import.
    QFile(empty).open(QIODevice::WriteOnly);
    services.openPath = empty;
    actions->importKeyFile(false);
    ASSERT_EQ(services.created.size(), 1u);
    EXPECT_EQ(services.created[0].kind, CreateKeyType::Kind::raw);
    EXPECT_TRUE(services.created[0].bytes.isEmpty());

    // A folder cannot be read as a file, so the import must end in an alert. The count of opened
    // sheets stays at 1.
    services.openPath = dir.path();
    actions->importKeyFile(true);
    EXPECT_EQ(services.created.size(), 1u);
    ASSERT_EQ(services.alertLog.shown.size(), 1u);
    EXPECT_EQ(services.alertLog.shown[0].messageText, QStringLiteral("Failed to import"));
    EXPECT_EQ(services.alertLog.shown[0].informativeText,
              QStringLiteral("The selected file is not readable. Please try another file."));

    // No file is involved here: the sheet gets only the type, which shows as the kind rawType
    // instead of raw.
    actions->createKey(RedisKeyType::zset);
    ASSERT_EQ(services.created.size(), 2u);
    EXPECT_EQ(services.created[1].kind, CreateKeyType::Kind::rawType);
    EXPECT_EQ(services.created[1].type, RedisKeyType::zset);
}

} // namespace
} // namespace dravo

namespace dravo {
namespace {

// Not a check: the key list with its create button, and its context menu,
// for the documentation when DRAVO_SCREENSHOT_DIR names a folder.
TEST_F(KeyActions, Screenshots)
{
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    server->cli({"MSET", "user:1042", "a", "user:1043", "b", "session:9", "c", "counter", "1"});
    // "user:1042" is now both a key and a folder holding "profile", so the picture shows the two
    // side by side.
    server->cli({"HSET", "user:1042:profile", "name", "Ada"});
    makeList(test::connectTo(*server));
    reveal("user:1042:profile");
    controller->model().root().keyLeafMap().find("user:1042:profile")->key.type = RedisKeyType::hash;
    QMenu menu;
    actions->menuNeedsUpdate(&menu, rowOf("user:1042:profile"));
    // popup() returns at once, unlike exec(), which would block until the menu is closed.
    menu.popup(view->mapToGlobal(QPoint(40, 60)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    // Leaves time for the menu to be painted in full before it is grabbed.
    QTest::qWait(200);
    EXPECT_TRUE(menu.grab().save(QDir(folder).filePath("key-context-menu.png")));
    menu.hide();
}

} // namespace
} // namespace dravo
