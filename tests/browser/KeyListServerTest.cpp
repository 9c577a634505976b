#include "BrowserTestSupport.h"

#include "browser/KeyContentContainer.h"
#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dravo {
namespace {

using test::RecordingRedis;

// A key list over a real server, with the outline shown offscreen.
class KeyListServer : public ::testing::Test {
protected:
    void startServer(vantor::test::RedisServerOptions options = {})
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>(std::move(options));
    }

    void makeList(std::shared_ptr<RecordingRedis> connection)
    {
        redis = std::move(connection);
        ASSERT_TRUE(redis);
        controller = std::make_unique<KeyListController>(alerts);
        controller->setSeparator(":");
        controller->setFoldLevel(5);
        view = std::make_unique<KeyListOutlineView>();
        view->resize(300, 400);
        view->setModel(&controller->model());
        view->show();
        controller->setOutline(view.get());
        controller->setContentHost(&content);
    }

    bool idle() { return test::waitUntil([&] { return !controller->scanManager()->scanning(); }); }

    std::vector<qint64> scanCounts()
    {
        std::vector<qint64> counts;
        for (const auto& s : redis->sentNamed("SCAN"))
            counts.push_back(s.args.value(4).toLongLong());
        return counts;
    }

    test::ScopedBrowserSettings settings;
    test::RecordingAlerts alerts;
    KeyContentContainer content;
    std::unique_ptr<vantor::test::RedisServer> server;
    std::shared_ptr<RecordingRedis> redis;
    std::unique_ptr<KeyListController> controller;
    std::unique_ptr<KeyListOutlineView> view;
};

TEST_F(KeyListServer, ScanCycleCountsPausesScanMoreAndStop)
{
    startServer();
    test::populateKeys(*server, 1500, "k:");
    settings.store().setValue(SettingsKeys::defaultScanCount, 300);
    makeList(test::connectTo(*server));
    controller->setRedis(redis, QStringLiteral("no-such-config"));
    ASSERT_TRUE(idle());

    // COUNT 200 first, then the scan count; paused once 100 keys were found.
    const auto first = scanCounts();
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first[0], 200);
    EXPECT_EQ(first[1], 300);
    EXPECT_EQ(redis->sentNamed("SCAN")[0].args, (QStringList{"0", "MATCH", "*", "COUNT", "200"}));
    EXPECT_FALSE(controller->scanManager()->complete());
    EXPECT_TRUE(redis->sentNamed("SELECT").empty()) << "database 0 needs no SELECT";
    const qint64 paused = controller->scanManager()->keyCount();
    EXPECT_GE(paused, 100);

    // Scan More runs one round per request from here on.
    const auto roundsBefore = redis->sentNamed("SCAN").size();
    controller->scanMoreOrStop();
    ASSERT_TRUE(idle());
    EXPECT_EQ(redis->sentNamed("SCAN").size(), roundsBefore + 1);

    // Stop drops the answer of the round in flight; the next round repeats its cursor.
    const QString cursorBefore = controller->scanManager()->cursor().value_or("");
    // What the pause left for later turns (a turn that ran long, or a page
    // read ahead that was waiting) is filed first.
    controller->flushPendingKeys();
    const qint64 listed = qint64(controller->model().root().keyLeafMap().size());
    controller->scanMoreOrStop();
    ASSERT_TRUE(controller->scanManager()->scanning());
    controller->scanMoreOrStop();
    EXPECT_FALSE(controller->scanManager()->scanning());
    QTest::qWait(100);
    EXPECT_EQ(qint64(controller->model().root().keyLeafMap().size()), listed);
    controller->scanMoreOrStop();
    EXPECT_EQ(redis->sentNamed("SCAN").back().args.first(), cursorBefore);

    // Scan more until the walk is done: every key exactly once.
    while (!controller->scanManager()->complete()) {
        ASSERT_TRUE(idle());
        controller->scanMoreOrStop();
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(controller->model().root().keyLeafMap().size(), 1500u);
    EXPECT_EQ(controller->model().root().childFolder("k")->leafCount(), 1500);
    EXPECT_EQ(controller->model().indexOf(KeyListMarker::scanMoreButton), QModelIndex());
}

TEST_F(KeyListServer, RestartDropsTheOldScanAndSearchesWithThePattern)
{
    startServer();
    test::populateKeys(*server, 3000, "k:");
    server->cli({"SET", "user", "1"});
    server->cli({"SET", "user:1", "1"});
    makeList(test::connectTo(*server));
    controller->setRedis(redis, QStringLiteral("none"));
    // Restart while the first round may still be in flight.
    const std::size_t scansBefore = redis->sentNamed("SCAN").size();
    controller->setSearchText("user");
    controller->search();
    EXPECT_EQ(controller->searchText(), "user*");
    const auto types = redis->sentNamed("TYPE");
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].args, QStringList{"user"});
    // The old scan's next round may leave from the connection's loop while
    // the restart happens; its page is dropped (the keys listed below).
    const auto scansAfter = redis->sentNamed("SCAN");
    EXPECT_TRUE(std::any_of(scansAfter.begin() + qsizetype(scansBefore), scansAfter.end(), [](const auto& s) {
        return s.args.value(0) == "0" && s.args.mid(1, 2) == QStringList{"MATCH", "user*"};
    }));

    while (!controller->scanManager()->complete()) {
        ASSERT_TRUE(idle());
        controller->scanMoreOrStop();
    }
    ASSERT_TRUE(idle());
    // The probe's reply came before the scan's (one connection): what is
    // left is filing the keys found.
    const auto listed = [&] {
        const auto names = controller->model().root().allKeyNames();
        return QSet<QByteArray>(names.begin(), names.end());
    };
    ASSERT_TRUE(test::waitUntil([&] {
        return controller->model().plannedKeyCount() == 0 && listed() == QSet<QByteArray>{"user", "user:1"};
    })) << listed().values().join(' ').toStdString();
    const auto names = controller->model().root().allKeyNames();
    EXPECT_EQ(names.size(), 2) << "the probe's copy and the scan's copy are one row";

    // Return twice on the same glob restarts once (a scan's later rounds
    // may leave from the connection's loop meanwhile: only starts count).
    const auto starts = [&] {
        const auto scans = redis->sentNamed("SCAN");
        return std::count_if(scans.begin(), scans.end(), [](const auto& s) {
            return s.args.value(0) == "0" && s.args.mid(1, 2) == QStringList{"MATCH", "user:*"};
        });
    };
    controller->setSearchText("user:*");
    controller->search();
    EXPECT_EQ(starts(), 1);
    controller->search();
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(controller->searchText(), "user:*");
}

// A walk of the whole database tells the tree how many keys the server
// counted (its name tables grow in fewer steps); a search, which lists some
// of them, does not, and a walk started again does once more.
TEST_F(KeyListServer, AWalkOfTheWholeDatabaseExpectsTheKeysTheServerCounted)
{
    startServer();
    test::populateKeys(*server, 3000, "k:");
    makeList(test::connectTo(*server));
    controller->setRedis(redis, QStringLiteral("none"));
    ASSERT_TRUE(test::waitUntil([&] { return !controller->dbItems().isEmpty(); }));
    struct Step {
        const char* search;
        std::size_t expected;
    };
    const Step steps[] = {{"", 3000}, {"k:1", 0}, {"", 3000}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.search);
        if (controller->searchText() != QString::fromUtf8(step.search)) {
            controller->setSearchText(QString::fromUtf8(step.search));
            controller->search();
        }
        EXPECT_EQ(controller->model().root().keyLeafMap().expected(), step.expected);
    }
}

TEST_F(KeyListServer, DatabaseSelection)
{
    startServer();
    server->cli({"-n", "3", "SET", "in3", "x"});
    makeList(test::connectTo(*server));
    controller->setInitDB(3);
    controller->setRedis(redis, QStringLiteral("none"));
    ASSERT_TRUE(test::waitUntil([&] { return controller->currentDB() == 3; }));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(test::waitUntil([&] { return controller->model().root().keyLeafMap().contains("in3"); }));
    EXPECT_EQ(redis->sentNamed("SELECT").size(), 1u);
    EXPECT_EQ(controller->dbSelectedIndex(), 3);
    ASSERT_TRUE(test::waitUntil([&] { return controller->dbItems().size() == 16; }));
    EXPECT_EQ(controller->dbItems()[3], "DB 3 (1)");
    EXPECT_EQ(controller->dbItems()[0], "DB 0 (EMPTY)");

    // Choosing the current database sends nothing.
    controller->dbSelectorAction(3);
    QTest::qWait(50);
    EXPECT_EQ(redis->sentNamed("SELECT").size(), 1u);

    // A refused SELECT: one alert, everything stays on database 3.
    controller->dbSelectorAction(20);
    ASSERT_TRUE(test::waitUntil([&] { return alerts.shown.size() == 1; }));
    EXPECT_EQ(alerts.shown[0].messageText, "Unable to Select DB 20");
    EXPECT_TRUE(alerts.shown[0].informativeText.startsWith("(Redis) ERR")) << alerts.shown[0].informativeText.toStdString();
    EXPECT_EQ(controller->currentDB(), 3);
    EXPECT_EQ(controller->dbSelectedIndex(), 3);
    EXPECT_TRUE(controller->model().root().keyLeafMap().contains("in3"));

    // With the fall-back the list goes to database 0; a refused 0 does not fall back again.
    controller->selectDB(20, true, false);
    ASSERT_TRUE(test::waitUntil([&] { return controller->currentDB() == 0; }));
    EXPECT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(redis->sentNamed("SELECT").back().args, QStringList{"0"});
}

TEST_F(KeyListServer, SelectOnAClosedConnectionIsSilent)
{
    startServer();
    std::shared_ptr<vantor::RedisConnection> connection;
    makeList(test::connectTo(*server, &connection));
    controller->setRedis(redis, QStringLiteral("none"));
    ASSERT_TRUE(idle());
    (void)connection->close().wait();
    controller->dbSelectorAction(2);
    QTest::qWait(200);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(controller->currentDB(), 0);
}

TEST_F(KeyListServer, TypesLoadForRowsVisibleTwoTicksAndAFailedTypeMarksOnlyItsRow)
{
    // A user that may read the "ok:" keys only: TYPE of "secret" fails.
    vantor::test::RedisServerOptions options;
    options.aclUsers.push_back({"viewer", "pw", "~ok:* +@all"});
    startServer(options);
    server->cli({"SET", "secret", "s"});
    for (int i = 0; i < 60; ++i)
        server->cli({"RPUSH", "ok:" + std::to_string(i), "x"});
    makeList(test::connectTo(*server, nullptr, "viewer", "pw"));
    controller->setFoldLevel(0); // one flat list, so rows scroll
    controller->setRedis(redis, QStringLiteral("none"));
    while (!controller->scanManager()->complete()) {
        ASSERT_TRUE(idle());
        controller->scanMoreOrStop();
    }
    ASSERT_TRUE(idle());
    QTest::qWait(50);
    redis->clear();

    // The first tick after a tick without such rows asks for all visible rows at once.
    controller->loadVisibleKeyTypes();
    const auto firstTick = redis->sentNamed("type");
    ASSERT_FALSE(firstTick.empty());
    EXPECT_LT(firstTick.size(), 61u) << "only visible rows";
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& s : firstTick)
            if (auto* leaf = controller->model().root().keyLeafMap().find(s.args.first().toUtf8());
                !leaf || leaf->key.type == RedisKeyType::loading)
                return false;
        return true;
    }));
    for (const auto& s : firstTick) {
        const auto* leaf = controller->model().root().keyLeafMap().find(s.args.first().toUtf8());
        EXPECT_EQ(leaf->key.type, s.args.first() == "secret" ? RedisKeyType::unknown : RedisKeyType::list)
            << s.args.first().toStdString();
    }

    // Rows that scroll into view are asked for only at their second tick.
    view->scrollToBottom();
    redis->clear();
    controller->loadVisibleKeyTypes();
    EXPECT_TRUE(redis->sentNamed("type").empty());
    controller->loadVisibleKeyTypes();
    EXPECT_FALSE(redis->sentNamed("type").empty());
}

TEST_F(KeyListServer, ExactNameSearchProbesOnly)
{
    startServer();
    server->cli({"HSET", "k1", "f", "v"});
    makeList(test::connectTo(*server));
    settings.store().setValue(SettingsKeys::fuzzySearch, 3);
    controller->setRedis(redis, QStringLiteral("none"));
    ASSERT_TRUE(idle());
    redis->clear();
    controller->setSearchText("k1");
    controller->search();
    ASSERT_TRUE(test::waitUntil([&] { return controller->alreadyFetched(); }));
    EXPECT_TRUE(redis->sentNamed("SCAN").empty());
    EXPECT_EQ(controller->model().root().keyLeafMap().find("k1")->key.type, RedisKeyType::hash);

    controller->setSearchText("missing");
    controller->search();
    ASSERT_TRUE(test::waitUntil([&] { return controller->alreadyFetched(); }));
    EXPECT_FALSE(controller->model().root().hasChildren());
    // Nothing found, no cursor: the empty notice and the scan-more row.
    EXPECT_TRUE(controller->model().indexOf(KeyListMarker::empty).isValid());
    EXPECT_TRUE(controller->model().indexOf(KeyListMarker::scanMoreButton).isValid());
}


TEST_F(KeyListServer, SavedConnectionSettingsShapeTheStart)
{
    startServer();
    server->cli({"SET", "user:1", "x"});
    server->cli({"SET", "other", "x"});
    auto config = std::make_shared<Config>(Config::makeId(), QStringLiteral("Saved"), QStringLiteral("127.0.0.1"),
                                           server->port(), QString(), false, QString(), SSLMode::disabled);
    config->defaultDB = 20; // beyond the server's databases: falls back to 0
    config->defaultKeyPattern = QStringLiteral("user:*");
    config->scanCount = 50;
    config->favoritesPerDB = FavoritesPerDB{{0, {QByteArray("fav:a"), QByteArray("fav:b")}}};
    ConfigManager::shared().update(config);

    makeList(test::connectTo(*server));
    controller->setRedis(redis, config->id);
    ASSERT_TRUE(test::waitUntil([&] { return alerts.shown.size() == 1 && controller->alreadyFetched(); }));
    EXPECT_EQ(alerts.shown[0].messageText, "Unable to Select DB 20");
    EXPECT_EQ(controller->currentDB(), 0);
    EXPECT_EQ(controller->scanManager()->iterSize(), 50);
    EXPECT_EQ(controller->searchText(), "user:*");
    EXPECT_EQ(redis->sentNamed("SCAN").front().args.mid(1, 2), (QStringList{"MATCH", "user:*"}));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(controller->model().root().keyLeafMap().contains("user:1"));
    EXPECT_FALSE(controller->model().root().keyLeafMap().contains("other"));

    // The favourites section, and its folded state kept in the saved connection.
    const QModelIndex favorites = controller->model().indexOf(KeyListMarker::favorites);
    ASSERT_TRUE(favorites.isValid());
    EXPECT_EQ(controller->model().rowCount(favorites), 2);
    EXPECT_TRUE(view->isExpanded(favorites));
    controller->favoritesExpansionChanged(false);
    EXPECT_EQ(ConfigManager::shared().find(config->id)->hideFavoriteSection, true);
    controller->favoritesExpansionChanged(true);
    EXPECT_FALSE(ConfigManager::shared().find(config->id)->hideFavoriteSection);
    EXPECT_FALSE(Config::encodeList(ConfigManager::shared().configs(), Config::Secrets::omit).contains("hideFavoriteSection"));
}

// A reconnect selects the saved default database as it is now, unless the
// user chose another database meanwhile, which it keeps.
TEST_F(KeyListServer, ReconnectFollowsTheSavedDefaultDatabaseAndKeepsAChosenOne)
{
    startServer();
    auto config = std::make_shared<Config>(Config::makeId(), QStringLiteral("Saved"), QStringLiteral("127.0.0.1"),
                                           server->port(), QString(), false, QString(), SSLMode::disabled);
    config->defaultDB = 2;
    ConfigManager::shared().update(config);
    auto setDefault = [&](qint64 db) {
        auto changed = std::make_shared<Config>(*ConfigManager::shared().find(config->id));
        changed->defaultDB = db;
        ASSERT_TRUE(ConfigManager::shared().update(changed));
    };
    // The database a new connection selects.
    auto reconnect = [&]() -> QStringList {
        auto fresh = test::connectTo(*server);
        if (!fresh)
            return {};
        controller->setRedis(fresh, config->id);
        if (!test::waitUntil([&] { return !fresh->sentNamed("SELECT").empty(); }))
            return {};
        return fresh->sentNamed("SELECT").front().args;
    };

    makeList(test::connectTo(*server));
    controller->setRedis(redis, config->id);
    ASSERT_TRUE(test::waitUntil([&] { return controller->currentDB() == 2; }));
    setDefault(3);
    EXPECT_EQ(reconnect(), QStringList{"3"});
    ASSERT_TRUE(test::waitUntil([&] { return controller->currentDB() == 3; }));

    controller->dbSelectorAction(5);
    ASSERT_TRUE(test::waitUntil([&] { return controller->currentDB() == 5; }));
    setDefault(4);
    EXPECT_EQ(reconnect(), QStringList{"5"});
    ASSERT_TRUE(test::waitUntil([&] { return controller->currentDB() == 5; }));
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(KeyListServer, WindowOpenedForOneKeyProbesItAndSelectsIt)
{
    startServer();
    server->cli({"SET", "a:b:target", "x"});
    server->cli({"SET", "a:b:other", "x"});
    makeList(test::connectTo(*server));
    controller->setInitKey(QByteArray("a:b:target"));
    controller->setRedis(redis, QStringLiteral("none"));
    EXPECT_EQ(controller->searchText(), "a:b:target");
    ASSERT_TRUE(test::waitUntil([&] { return !view->selectedRows().isEmpty(); }));
    EXPECT_TRUE(redis->sentNamed("SCAN").empty());
    EXPECT_EQ(view->selectedRows().first().data(KeyListModel::KeyNameRole).toByteArray(), "a:b:target");
    EXPECT_TRUE(view->isExpanded(controller->model().indexOf(controller->model().root().childFolder("a"))));
    EXPECT_FALSE(controller->initKey());
    controller->openSelection(); // the pane's selection signal
    ASSERT_TRUE(content.currentKey());
    EXPECT_EQ(content.currentKey()->name, "a:b:target");
    EXPECT_EQ(content.currentKey()->type, RedisKeyType::string);
}

} // namespace
} // namespace dravo
