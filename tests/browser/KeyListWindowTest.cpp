#include "BrowserTestSupport.h"

#include "browser/KeyContentContainer.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QToolButton>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// Seeds a few thousand keys in folders, of several types.
void seed(const vantor::test::RedisServer& server)
{
    for (int start = 0; start < 3000; start += 500) {
        std::vector<std::string> args{"MSET"};
        for (int i = start; i < start + 500; ++i) {
            args.push_back("user:" + std::to_string(i) + ":name");
            args.push_back("n");
        }
        server.cli(args);
    }
    for (int i = 0; i < 40; ++i)
        server.cli({"HSET", "session:" + std::to_string(1000 + i), "user", std::to_string(i)});
    for (int i = 0; i < 12; ++i)
        server.cli({"RPUSH", "queue:jobs:" + std::to_string(i), "job"});
    server.cli({"ZADD", "leaderboard", "1", "a"});
    server.cli({"SADD", "tags", "x"});
    server.cli({"XADD", "events", "*", "k", "v"});
    server.cli({"SET", "config:feature:dark-mode", "on"});
}

TEST(KeyListWindow, BrowsesARealServer)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    settings.store().setValue(SettingsKeys::defaultScanCount, 5000);
    vantor::test::RedisServer server;
    seed(server);
    auto redis = test::connectTo(server);
    ASSERT_TRUE(redis);

    test::RecordingAlerts alerts;
    QSplitter window;
    window.setWindowTitle(QStringLiteral("Dravo"));
    auto* keyList = new KeyListViewController(alerts, &window);
    auto* content = new KeyContentContainer(&window);
    keyList->setContentHost(content);
    window.addWidget(keyList);
    window.addWidget(content);
    window.setSizes({340, 560});
    window.resize(900, 620);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* search = window.findChild<QLineEdit*>(QStringLiteral("searchField"));
    auto* refresh = window.findChild<QToolButton*>(QStringLiteral("refreshButton"));
    auto* databases = window.findChild<QComboBox*>(QStringLiteral("dbSelector"));
    ASSERT_TRUE(search && refresh && databases);
    EXPECT_FALSE(search->isEnabled());

    keyList->setRedis(redis, QStringLiteral("none"));
    EXPECT_TRUE(search->isEnabled());
    KeyListController& controller = keyList->controller();
    while (!controller.scanManager()->complete()) {
        ASSERT_TRUE(test::waitUntil([&] { return !controller.scanManager()->scanning(); }));
        controller.scanMoreOrStop();
    }
    ASSERT_TRUE(test::waitUntil([&] { return !controller.scanManager()->scanning(); }));
    EXPECT_EQ(controller.model().root().keyLeafMap().size(), 3000u + 40 + 12 + 4);
    ASSERT_TRUE(test::waitUntil([&] { return databases->count() == 16; }));
    EXPECT_TRUE(databases->itemText(0).startsWith("DB 0 ("));

    // Unfold a few folders and select a key: the content area shows it.
    KeyListOutlineView* outline = keyList->outlineView();
    KeyListModel& model = controller.model();
    // SCAN's order follows the server's hash seed: when the first batch holds
    // only "user" keys, the list unfolds that lone folder on its own, and its
    // 3000 rows would push the others out of sight.
    outline->collapse(model.indexOf(model.root().childFolder("user")));
    for (const char* folder : {"queue", "queue/jobs", "config", "config/feature"}) {
        TreeFolder* f = &model.root();
        for (const QString& part : QString(folder).split('/'))
            f = f->childFolder(part);
        ASSERT_TRUE(f) << folder;
        outline->expand(model.indexOf(f));
    }
    const QModelIndex session = model.indexOf(model.root().keyLeafMap().find("queue:jobs:3"));
    outline->selectRows({session});
    outline->scrollToTop();
    auto* label = content->findChild<QLabel*>(QStringLiteral("contentLabel"));
    EXPECT_TRUE(label->text().startsWith("queue:jobs:3"));
    EXPECT_EQ(content->currentKey()->db, 0);

    // The type timer fills in the types of visible rows.
    ASSERT_TRUE(test::waitUntil([&] {
        return model.root().keyLeafMap().find("queue:jobs:3")->key.type == RedisKeyType::list;
    }));
    ASSERT_TRUE(test::waitUntil([&] {
        for (const QModelIndex& row : outline->visibleRows())
            if (auto* leaf = leafOf(model.itemAt(row)); leaf && (!leaf->key.type || leaf->key.type == RedisKeyType::loading))
                return false;
        return true;
    }));

    // A mouse-down on a key prepares its opening and the selection it makes
    // uses that; a press that changes no selection leaves it waiting, and it
    // is not used for another key.
    TreeLeaf* other = model.root().keyLeafMap().find("queue:jobs:5");
    const QPoint otherRow = outline->visualRect(model.indexOf(other)).center();
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, otherRow);
    EXPECT_TRUE(label->text().startsWith("queue:jobs:5"));
    EXPECT_FALSE(controller.preloadedKeyContent());
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, otherRow);
    ASSERT_TRUE(controller.preloadedKeyContent());
    EXPECT_EQ(controller.preloadedKeyContent()->leaf, other);
    EXPECT_EQ(controller.preloadedKeyContent()->context.name, "queue:jobs:5");
    outline->selectRows({session});
    EXPECT_TRUE(label->text().startsWith("queue:jobs:3"));
    EXPECT_FALSE(controller.preloadedKeyContent());

    // A click on a folder's row folds or unfolds it, on its text or on its arrow.
    const QModelIndex user = model.indexOf(model.root().childFolder("user"));
    const QRect row = outline->visualRect(user);
    ASSERT_FALSE(outline->isExpanded(user));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_TRUE(outline->isExpanded(user));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(user).center());
    EXPECT_FALSE(outline->isExpanded(user));
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {},
                      QPoint(outline->visualRect(user).left() - outline->indentation() / 2, row.center().y()));
    EXPECT_TRUE(outline->isExpanded(user));
    outline->collapse(user);

    // Select all takes folders and keys, never the special rows.
    outline->selectAll();
    for (const QModelIndex& row : outline->selectedRows()) {
        const KeyListItem item = model.itemAt(row);
        EXPECT_TRUE(leafOf(item) || folderOf(item));
    }
    outline->selectRows({session});

    const QByteArray dir = qgetenv("DRAVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QTest::qWait(300);
        const QString path = QString::fromLocal8Bit(dir) + QStringLiteral("/keylist.png");
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }
}

// A scan the server stops part way (here the user loses SCAN) says why in
// full above the keys, wrapped at the sidebar's default width, and the
// keys read so far stay; a scan that goes through again takes it away.
TEST(KeyListWindow, AStoppedScanSaysWhyInFullAtTheDefaultSidebarWidth)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    settings.store().setValue(SettingsKeys::defaultScanCount, 50);
    vantor::test::RedisServer server;
    seed(server);
    server.cli({"ACL", "SETUSER", "viewer", "on", ">pw", "~*", "+@all"});
    auto redis = test::connectTo(server, nullptr, "viewer", "pw");
    ASSERT_TRUE(redis);

    test::RecordingAlerts alerts;
    QSplitter window;
    auto* keyList = new KeyListViewController(alerts, &window);
    auto* content = new KeyContentContainer(&window);
    keyList->setContentHost(content);
    window.addWidget(keyList);
    window.addWidget(content);
    window.setSizes({280, 620});
    window.resize(900, 560);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLabel* stopped = keyList->scanStoppedLabel();
    EXPECT_FALSE(stopped->isVisible());
    const int paneWidth = keyList->width();

    keyList->setRedis(redis, QStringLiteral("none"));
    KeyListController& controller = keyList->controller();
    ASSERT_TRUE(test::waitUntil([&] { return !controller.scanManager()->scanning(); }));
    ASSERT_FALSE(controller.scanManager()->complete());
    const std::size_t before = controller.model().root().keyLeafMap().size();
    ASSERT_GT(before, 0u);
    EXPECT_FALSE(stopped->isVisible());

    server.cli({"ACL", "SETUSER", "viewer", "-scan"});
    // Pages read ahead may still come; the first round sent from now on fails.
    ASSERT_TRUE(test::waitUntil([&] {
        if (controller.model().status().scanError)
            return true;
        if (!controller.scanManager()->scanning() && !controller.scanManager()->complete())
            controller.scanMoreOrStop();
        return false;
    }));
    const QString reason = *controller.model().status().scanError;
    EXPECT_TRUE(reason.contains(QStringLiteral("NOPERM"))) << reason.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return stopped->isVisible(); }));
    EXPECT_EQ(stopped->text(), QStringLiteral("Scan stopped: ") + reason);
    EXPECT_GE(controller.model().root().keyLeafMap().size(), before);
    // All of it shows: the label keeps the pane's width and takes as many
    // lines as the text needs.
    const auto needed = [&] {
        return stopped->fontMetrics().boundingRect(stopped->contentsRect(), Qt::TextWordWrap, stopped->text());
    };
    ASSERT_TRUE(test::waitUntil([&] { return needed().height() <= stopped->contentsRect().height(); }));
    EXPECT_EQ(keyList->width(), paneWidth);
    EXPECT_LE(stopped->width(), keyList->width());
    EXPECT_GT(needed().height(), stopped->fontMetrics().height()) << "one line would be cut at this width";
    EXPECT_LE(needed().width(), stopped->contentsRect().width());

    if (const QByteArray dir = qgetenv("DRAVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QTest::qWait(300);
        const QString path = QString::fromLocal8Bit(dir) + QStringLiteral("/keylist-scan-stopped.png");
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }

    server.cli({"ACL", "SETUSER", "viewer", "+scan"});
    controller.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return !stopped->isVisible(); }));
    EXPECT_FALSE(controller.model().status().scanError);
}

// A connection that cannot browse (the server wants a password that was not
// given, or it went away) leaves nothing enabled that would do nothing.
TEST(KeyListWindow, ControlsGoOffWhenTheConnectionCannotBrowse)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    vantor::test::RedisServerOptions options;
    options.requirePass = "pw";
    vantor::test::RedisServer locked(options);
    vantor::test::RedisServer open;
    open.cli({"SET", "alpha", "1"});

    struct Case {
        const char* name;
        const vantor::test::RedisServer* server;
        bool closeFirst;
    };
    for (const Case& c : {Case{"without the password", &locked, false}, Case{"closed", &open, true}}) {
        SCOPED_TRACE(c.name);
        test::RecordingAlerts alerts;
        KeyListViewController keyList(alerts);
        std::shared_ptr<vantor::RedisConnection> connection;
        auto redis = test::connectTo(*c.server, &connection);
        ASSERT_TRUE(redis);
        if (c.closeFirst) {
            ASSERT_TRUE(connection->close().wait().ok());
        }
        keyList.setRedis(redis, QStringLiteral("none"));
        KeyListController& controller = keyList.controller();
        ASSERT_TRUE(test::waitUntil([&] { return !controller.controlsEnabled(); }));
        EXPECT_FALSE(keyList.findChild<QLineEdit*>(QStringLiteral("searchField"))->isEnabled());
        EXPECT_FALSE(keyList.findChild<QComboBox*>(QStringLiteral("dbSelector"))->isEnabled());
        EXPECT_FALSE(controller.model().indexOf(KeyListMarker::scanMoreButton).isValid());
        // Refresh stays: it is how the user starts over.
        EXPECT_TRUE(keyList.findChild<QToolButton*>(QStringLiteral("refreshButton"))->isEnabled());
    }
}

TEST(KeyListWindow, ClearingTheSearchFieldListsEveryKeyAgain)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    vantor::test::RedisServer server;
    server.cli({"MSET", "alpha", "1", "beta", "2"});
    test::RecordingAlerts alerts;
    KeyListViewController keyList(alerts);
    keyList.setRedis(test::connectTo(server), QStringLiteral("none"));
    KeyListController& controller = keyList.controller();
    auto* search = keyList.findChild<QLineEdit*>(QStringLiteral("searchField"));
    ASSERT_TRUE(test::waitUntil([&] { return controller.model().root().keyLeafMap().size() == 2; }));

    search->setText(QStringLiteral("nothing-like-this"));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return controller.scanManager()->complete(); }));
    EXPECT_EQ(controller.model().root().keyLeafMap().size(), 0u);

    // The clear button empties the field without an edit.
    search->clear();
    EXPECT_TRUE(controller.searchText().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return controller.model().root().keyLeafMap().size() == 2; }));
}

// The type timer asks TYPE of the keys that come into view and rests once
// every visible key has its type, so an idle window does not wake for it;
// scrolling other keys into view sets it going again.
TEST(KeyListWindow, TheTypeTimerRestsWhileEveryVisibleKeyHasItsType)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    vantor::test::RedisServer server;
    std::vector<std::string> mset{"MSET"};
    for (int i = 0; i < 300; ++i) {
        mset.push_back("item" + std::to_string(i));
        mset.push_back("v");
    }
    server.cli(mset);
    test::RecordingAlerts alerts;
    KeyListViewController keyList(alerts);
    keyList.resize(340, 400);
    keyList.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&keyList));
    keyList.setRedis(test::connectTo(server), QStringLiteral("none"));
    KeyListController& controller = keyList.controller();
    KeyListModel& model = controller.model();
    KeyListOutlineView* outline = keyList.outlineView();
    ASSERT_TRUE(test::waitUntil([&] { return model.root().keyLeafMap().size() == 300; }));

    auto visibleKeys = [&] {
        std::vector<const TreeLeaf*> leaves;
        for (const QModelIndex& row : outline->visibleRows())
            if (auto* leaf = leafOf(model.itemAt(row)))
                leaves.push_back(leaf);
        return leaves;
    };
    auto allTyped = [&] {
        for (const TreeLeaf* leaf : visibleKeys())
            if (leaf->key.type != RedisKeyType::string)
                return false;
        return true;
    };
    outline->scrollToTop();
    ASSERT_FALSE(visibleKeys().empty());
    ASSERT_TRUE(test::waitUntil([&] { return allTyped() && !keyList.typeTimerActive(); }))
        << "the timer still ticks with every visible key typed";

    outline->scrollToBottom();
    const TreeLeaf* last = visibleKeys().back();
    EXPECT_FALSE(last->key.type) << "a key scrolled into view has no type yet";
    EXPECT_TRUE(keyList.typeTimerActive());
    ASSERT_TRUE(test::waitUntil([&] { return allTyped() && !keyList.typeTimerActive(); }));
    EXPECT_EQ(last->key.type, RedisKeyType::string);
}

} // namespace
} // namespace dravo
