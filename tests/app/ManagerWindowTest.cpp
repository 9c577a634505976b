/*
 * Drives manager windows against real redis-server processes and checks what a user would see:
 * titles, toolbar status, listed keys, tabs, alerts and history. A typical test saves a connection
 * through the fixture, has the opener build a window for it, then polls with waitFor, because
 * connecting and listing keys finish while the event loop runs. Helpers read the toolbar and the
 * key list rather than the connector, so a wait ends when the window has caught up. Tests that
 * bring a server back reuse its port, which keeps the saved connection valid. The screenshot tests
 * write pictures and skip unless the environment names a folder.
 */
#include "ManagerFixture.h"

#include "app/ConnectionStatusGate.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "app/BrowserKeyListPane.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "connect/RedisConnector.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "model/BookmarkJson.h"
#include "server/RedisInfoItem.h"
#include "support/RedisServer.h"

#include <QAction>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTabWidget>
#include "support/Patience.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dravo {
namespace {

using test::manager::waitFor;
using Kind = ConnectionStatus::Kind;

// Asks the running server for its own version, so the expected titles hold for whichever
// redis-server is installed. Without a redis_version line the result is an empty string.
QString serverVersion(const vantor::test::RedisServer& server)
{
    for (const RedisInfoItem& item : parseInfoReply(QString::fromStdString(server.cli({"INFO", "server"})))) {
        if (item.key == QLatin1String("redis_version"))
            return item.value;
    }
    return {};
}

// Stores six keys: four strings from MSET, one list and one hash. Tests wait for exactly this
// count, so adding a key here means changing each comparison with 6, and the 16 in the screenshot
// test.
void seed(const vantor::test::RedisServer& server)
{
    server.cli({"MSET", "user:1:name", "ada", "user:2:name", "bob", "config:mode", "dark", "counter", "1"});
    server.cli({"RPUSH", "queue:jobs", "a", "b"});
    server.cli({"HSET", "session:9", "user", "1"});
}

// Counts the leaves in the key list's tree, that is keys and not folders: user:1:name and
// user:2:name count as two however they are grouped. A page whose content is not the key browser
// gives 0 instead of crashing, so a waiting test just keeps polling.
std::size_t listedKeys(ManagerWindow* page)
{
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = main ? dynamic_cast<BrowserKeyListPane*>(main->keyListViewController()) : nullptr;
    return pane ? pane->view()->controller().model().root().keyLeafMap().size() : 0;
}

// Reads the status from the toolbar's view, so a test that waits on it also proves that the change
// reached the display. The page must already have its content controller and toolbar; nothing here
// checks for null.
Kind shownStatus(ManagerWindow* page)
{
    return page->contentViewController()->toolbar()->statusView()->status().kind();
}

// A plain redis-server on a given loopback port (the fixture draws its own
// ports), ready once it answers PING.
bool startRedisOn(QProcess& redis, int port, const QString& folder)
{
    // Snapshots and the append-only file are both turned off, so the server starts without keys
    // and leaves no data behind. The reconnect tests rely on that when they expect exactly one key
    // after a restart.
    redis.start(QStringLiteral("redis-server"),
                {QStringLiteral("--port"), QString::number(port), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                 QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"), QStringLiteral("no"),
                 QStringLiteral("--dir"), folder});
    // This only tells that the process was launched. The port may not be open yet, which is why
    // the PING loop follows.
    if (!redis.waitForStarted())
        return false;
    // While the port is still closed, redis-cli prints no PONG and the next round tries again.
    // Each round blocks until redis-cli ends; the event loop runs between rounds, so windows of
    // the test keep working meanwhile.
    return waitFor(
        [&] {
            QProcess ping;
            ping.start(QStringLiteral("redis-cli"), {QStringLiteral("-p"), QString::number(port), QStringLiteral("PING")});
            return ping.waitForFinished() && ping.readAllStandardOutput().startsWith("PONG");
        }, vantor::test::patienceMs);
}

// Skips in SetUp, before the test body runs, so the tests of this class need no check of their
// own. That includes the ones that use port 1 and never start a server.
class ManagerWindowTest : public test::manager::ManagerFixture {
protected:
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
    }
};

TEST_F(ManagerWindowTest, OpeningASavedConnectionShowsVersionStatusAndKeys)
{
    // Declared before the window is opened and alive until the body ends; the window itself is
    // deleted later, by the fixture's destructor.
    vantor::test::RedisServer server;
    seed(server);
    const ConfigPtr config = addConfig(QStringLiteral("prod"), server.port());

    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ASSERT_NE(page, nullptr);
    ManagerTabHost* host = page->tabHost();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->isVisible());
    // No event loop has run since the window was opened, so the title is still the bare connection
    // name. The version is added once the server has answered.
    EXPECT_EQ(host->windowTitle(), QStringLiteral("prod"));

    // For a server reporting version X.Y.Z this is "prod (Redis X.Y.Z)".
    const QString expected = QStringLiteral("prod (Redis %1)").arg(serverVersion(server));
    ASSERT_TRUE(waitFor([&] { return page->title() == expected; })) << page->title().toStdString();
    EXPECT_EQ(host->windowTitle(), expected);
    // The tab keeps its own title.
    EXPECT_EQ(page->tabTitle(), QStringLiteral("prod"));
    EXPECT_EQ(page->contentViewController()->toolbar()->statusView()->infoButton()->text(),
              QStringLiteral("Redis %1").arg(serverVersion(server)));
    EXPECT_EQ(shownStatus(page), Kind::connected);
    // Keys are listed separately from the status, so being connected does not mean that the list
    // is filled yet. On a failure the count reached is printed.
    EXPECT_TRUE(waitFor([&] { return listedKeys(page) == 6; })) << listedKeys(page);

    // The content area starts empty.
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    EXPECT_EQ(main->contentContainer()->contentViewController()->objectName(), QStringLiteral("emptyStatus"));
}

// Uses a split view controller without a window, to record each status in the order the toolbar
// shows it.
TEST_F(ManagerWindowTest, StatusSequenceReachesTheToolbar)
{
    vantor::test::RedisServer server;
    const ConfigPtr config = addConfig(QStringLiteral("local"), server.port());
    MainSplitViewController controller(opener.services(), nullptr);
    std::vector<Kind> shown;
    // Connected before connect() is called, so the first status is not missed. The handler reads
    // the toolbar's view instead of a signal argument, which shows that the view is already up to
    // date when statusShown arrives.
    QObject::connect(&controller, &TopLevelSplitViewController::statusShown, &controller,
                     [&] { shown.push_back(controller.toolbar()->statusView()->status().kind()); });

    EXPECT_FALSE(controller.toolbar()->historyItem()->isEnabled());
    controller.connect(config);
    // The check for empty comes first because back() on an empty vector is undefined.
    ASSERT_TRUE(waitFor([&] { return !shown.empty() && shown.back() == Kind::connected; }));
    // Compares the whole sequence, so a repeated, missing or swapped status fails the test, not
    // just a wrong final one.
    EXPECT_EQ(shown, (std::vector<Kind>{Kind::resolving, Kind::connecting, Kind::authenticating, Kind::connected}));
    EXPECT_TRUE(controller.toolbar()->historyItem()->isEnabled());
    EXPECT_TRUE(controller.toolbar()->pubsubItem()->isEnabled());
    // Connecting enables the history and pubsub items, but no key has been opened yet, so there is
    // nothing to go back to.
    EXPECT_FALSE(controller.toolbar()->backItem()->isEnabled());
}

TEST_F(ManagerWindowTest, FailedConnectionShowsTheErrorAndCanReconnect)
{
    // A port nobody listens on: draw one from a server that is then stopped.
    int port = 0;
    {
        // The probe stops its server at the end of this block. The port number outlives it and now
        // refuses connections.
        vantor::test::RedisServer probe;
        port = probe.port();
    }
    const ConfigPtr config = addConfig(QStringLiteral("down"), port);
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitFor([&] { return shownStatus(page) == Kind::error; }));
    MainToolbar* toolbar = page->contentViewController()->toolbar();
    EXPECT_FALSE(toolbar->historyItem()->isEnabled());
    // The gate turns the shown status into what the info button does; for this error that is a
    // reconnect, which the click below relies on.
    EXPECT_EQ(toolbar->statusGate().infoButtonAction(toolbar->statusView()->status()), InfoButtonAction::reconnect);

    QProcess redis;
    // Starts on the very port that was refused before, so the unchanged saved connection can now
    // succeed.
    ASSERT_TRUE(startRedisOn(redis, port, dir.path()));
    // The info button ("Reconnect") connects again.
    toolbar->statusView()->infoButton()->click();
    EXPECT_TRUE(waitFor([&] { return shownStatus(page) == Kind::connected; }));
    EXPECT_TRUE(waitFor([&] { return page->title().startsWith(QStringLiteral("down (Redis ")); }));
    // Ends the process before the QProcess goes out of scope; destroying one that still runs kills
    // it with a warning.
    redis.terminate();
    redis.waitForFinished();
}

TEST_F(ManagerWindowTest, ReconnectsAfterTheServerRestarts)
{
    // Held by pointer so the server can be stopped in the middle of the test with reset().
    auto server = std::make_unique<vantor::test::RedisServer>();
    seed(*server);
    // Read now, because the server object is gone by the time the port is needed for the restart.
    const int port = server->port();
    const ConfigPtr config = addConfig(QStringLiteral("restart"), port);
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitFor([&] { return listedKeys(page) == 6; }));

    server.reset();
    // Losing an established connection shows as disconnected, unlike the error shown when a
    // connection could not be made at all.
    ASSERT_TRUE(waitFor([&] { return shownStatus(page) == Kind::disconnected; }));
    EXPECT_FALSE(page->contentViewController()->toolbar()->historyItem()->isEnabled());

    QProcess redis;
    ASSERT_TRUE(startRedisOn(redis, port, dir.path()));
    QProcess cli;
    cli.start(QStringLiteral("redis-cli"), {QStringLiteral("-p"), QString::number(port), QStringLiteral("SET"),
                                            QStringLiteral("after"), QStringLiteral("restart")});
    // The new key must be stored before the reconnect. The list then goes from 6 keys to 1, a
    // count that the old content cannot satisfy by accident.
    ASSERT_TRUE(cli.waitForFinished());

    page->contentViewController()->reconnectIfNeeded();
    EXPECT_TRUE(waitFor([&] { return shownStatus(page) == Kind::connected; }));
    // The key list browses the restarted server: its one key.
    EXPECT_TRUE(waitFor([&] { return listedKeys(page) == 1; })) << listedKeys(page);
    redis.terminate();
    redis.waitForFinished();
}

// Covers two meanings of refreshing: with the connection lost it connects again, and with the
// connection up it lists the keys anew.
TEST_F(ManagerWindowTest, RefreshAfterADisconnectReconnectsAndF5RefreshesTheList)
{
    auto server = std::make_unique<vantor::test::RedisServer>();
    seed(*server);
    const int port = server->port();
    const ConfigPtr config = addConfig(QStringLiteral("refresh"), port);
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitFor([&] { return listedKeys(page) == 6; }));
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    KeyListViewController* list = dynamic_cast<BrowserKeyListPane*>(main->keyListViewController())->view();
    // Looked up by object name, so renaming the button in the key list breaks this test at the
    // check below and not at compile time.
    auto* refreshButton = list->findChild<QToolButton*>(QStringLiteral("refreshButton"));
    ASSERT_NE(refreshButton, nullptr);

    server.reset();
    ASSERT_TRUE(waitFor([&] { return shownStatus(page) == Kind::disconnected; }));
    QProcess redis;
    ASSERT_TRUE(startRedisOn(redis, port, dir.path()));
    QProcess cli;
    cli.start(QStringLiteral("redis-cli"), {QStringLiteral("-p"), QString::number(port), QStringLiteral("SET"),
                                            QStringLiteral("after"), QStringLiteral("restart")});
    ASSERT_TRUE(cli.waitForFinished());

    // Refresh while the toolbar shows the lost connection connects again.
    ASSERT_TRUE(waitFor([&] { return refreshButton->isEnabled(); }));
    // A click on a disabled button does nothing, hence the wait for it to be enabled.
    refreshButton->click();
    EXPECT_TRUE(waitFor([&] { return shownStatus(page) == Kind::connected; }));
    EXPECT_TRUE(waitFor([&] { return listedKeys(page) == 1; })) << listedKeys(page);

    // F5 in the key list with no row selected refreshes the list.
    cli.start(QStringLiteral("redis-cli"), {QStringLiteral("-p"), QString::number(port), QStringLiteral("SET"),
                                            QStringLiteral("second"), QStringLiteral("key")});
    // The restarted server now holds "after" and "second", so the list must grow from 1 to 2. The
    // list does not show the second key until it is refreshed.
    ASSERT_TRUE(cli.waitForFinished());
    // Keyboard focus takes effect in an active window, so the window is activated before the
    // outline gets the focus and the key press.
    page->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    list->outlineView()->setFocus();
    list->outlineView()->clearSelection();
    QTest::keyClick(list->outlineView(), Qt::Key_F5);
    EXPECT_TRUE(waitFor([&] { return listedKeys(page) == 2; })) << listedKeys(page);
    redis.terminate();
    redis.waitForFinished();
}

// An alert of the connection (here: the SSH config file is gone) names the
// file and opens over the window whose connection raised it, once that
// window is on screen, never under it.
TEST_F(ManagerWindowTest, AConnectionFileAlertNamesTheFileAndOpensOverItsWindow)
{
    // A path inside the test's temporary folder where no file is ever created, so reading it must
    // fail.
    const QString gone = dir.filePath(QStringLiteral("gone_config"));
    setSshConfigFileBookmark(*settings, Bookmark::fromFilePath(gone));
    const ConfigPtr config = addConfig(QStringLiteral("tunnelled"), 1);
    config->overSSH = true;
    config->sshHost = QStringLiteral("127.0.0.1");
    config->sshPort = 1;
    // addConfig stored the connection before the SSH fields were set, so it is stored again with
    // them.
    configs.update(config);
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return !alerts.shown.empty(); }));
    // The full path is part of the expected text, so the user can tell which file is meant.
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Failed to read the SSH config file \"%1\".").arg(gone));
    auto* over = qobject_cast<QWidget*>(alerts.windows[0].data());
    ASSERT_TRUE(over);
    // The alert may be raised over a widget inside the window, so the top-level windows are
    // compared.
    EXPECT_EQ(over->window(), page->window());
    // Visibility was recorded at the moment the alert was presented. Asking the window now would
    // prove nothing, as it may have been shown later.
    EXPECT_TRUE(alerts.overShownWindow[0]) << "the window was on screen when its alert opened";
}

// The toolbar's protection item opens the connection's protection sheet.
TEST_F(ManagerWindowTest, TheProtectionItemOpensTheProtectionSheet)
{
    const ConfigPtr config = addConfig(QStringLiteral("guarded"), 1);
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    // A bare action stands in for the toolbar's item. It carries nothing but an object name, so
    // that name is what selects the action to perform.
    QAction item;
    item.setObjectName(QStringLiteral("alert"));
    page->contentViewController()->performItemAction(&item);
    // Checked without waiting: the sheet is requested within the call, and it does not need a
    // working connection.
    ASSERT_EQ(sheets.protectionShown.size(), 1u);
    EXPECT_EQ(sheets.protectionShown[0], config);
    EXPECT_TRUE(alerts.shown.empty());
}

// Tab order is the point here: a new tab goes directly after the one that asked for it, not at the
// end, and becomes current.
TEST_F(ManagerWindowTest, NewTabsOpenAfterTheCurrentOneWithTheirOwnIds)
{
    vantor::test::RedisServer server;
    const ConfigPtr config = addConfig(QStringLiteral("tabs"), server.port());
    auto* first = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ManagerTabHost* host = first->tabHost();

    first->newWindowForTab();
    ASSERT_EQ(host->pageCount(), 2);
    ManagerWindow* second = host->page(1);
    EXPECT_EQ(host->currentPage(), second);

    // From the first tab again: the new one goes between the two.
    first->newWindowForTab();
    // The order goes from first, second to first, third, second, so index 1 now holds the new page
    // and the second has moved to index 2.
    ASSERT_EQ(host->pageCount(), 3);
    ManagerWindow* third = host->page(1);
    EXPECT_NE(third, second);
    EXPECT_EQ(host->page(2), second);
    EXPECT_EQ(host->currentPage(), third);

    // Each tab has its own connection and toolbar.
    EXPECT_NE(first->contentViewController()->connector(), third->contentViewController()->connector());
    EXPECT_NE(first->contentViewController()->toolbar(), third->contentViewController()->toolbar());
    EXPECT_EQ(third->contentViewController()->config(), config);
    EXPECT_TRUE(waitFor([&] { return third->title().startsWith(QStringLiteral("tabs (Redis ")); }));
    // The window takes its title from the current tab, here the third.
    EXPECT_EQ(host->windowTitle(), third->title());

    // A separate window keeps to itself.
    auto* alone = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    // Opening through the opener makes a new host even for a connection that already has one;
    // newWindowForTab is what adds to an existing host.
    EXPECT_NE(alone->tabHost(), host);
    EXPECT_EQ(host->pageCount(), 3);
}

TEST_F(ManagerWindowTest, ServerInfoTabOpensAKeyBrowserTabOfTheSameConnection)
{
    vantor::test::RedisServer server;
    const ConfigPtr config = addConfig(QStringLiteral("info"), server.port());
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    page->contentViewController()->openServerInfo();
    ManagerTabHost* host = page->tabHost();
    ASSERT_EQ(host->pageCount(), 2);
    ManagerWindow* info = host->page(1);
    EXPECT_EQ(info->title(), QStringLiteral("Database Information"));

    // Asking for a new tab from the information page gives a key browser, not a second information
    // page, and it lands after that page at index 2.
    info->newWindowForTab();
    ASSERT_EQ(host->pageCount(), 3);
    ManagerWindow* browser = host->page(2);
    EXPECT_TRUE(qobject_cast<MainSplitViewController*>(browser->contentViewController()));
    EXPECT_EQ(browser->contentViewController()->config(), config);
}

} // namespace
} // namespace dravo

namespace dravo {
namespace {

// Not a check: renders a manager window with keys for the documentation when
// DRAVO_SCREENSHOT_DIR names a folder (run under Xvfb for real fonts).
class ManagerScreenshot : public test::manager::ManagerFixture {};

TEST_F(ManagerScreenshot, ManagerWindowWithKeys)
{
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    vantor::test::RedisServer server;
    seed(server);
    // Eight more strings, a sorted set and a set join the six seeded keys: 6 + 8 + 1 + 1 = 16, the
    // count awaited below.
    for (int i = 0; i < 8; ++i)
        server.cli({"SET", "cache:page:" + std::to_string(i), "<html>"});
    server.cli({"ZADD", "leaderboard", "10", "ada", "7", "bob"});
    server.cli({"SADD", "tags", "redis", "qt"});
    const ConfigPtr config = addConfig(QStringLiteral("orders-primary"), server.port());
    config->colorName = QStringLiteral("blue");

    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ManagerTabHost* host = page->tabHost();
    host->resize(1100, 640);
    // The window must be on screen before it is grabbed, so that its layout has the size set
    // above.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    ASSERT_TRUE(waitFor([&] { return listedKeys(page) == 16 && page->title().contains(QStringLiteral("Redis")); }));
    page->newWindowForTab();
    // The second tab is there to be seen in the picture. It became current when it opened, so the
    // first is selected again.
    host->tabWidget()->setCurrentIndex(0);
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = dynamic_cast<BrowserKeyListPane*>(main->keyListViewController());
    KeyListOutlineView* outline = pane->view()->outlineView();
    // Goes from the key's name to its leaf in the tree and from there to its row. This works
    // because all 16 keys were awaited first.
    const QModelIndex counter = pane->view()->controller().model().indexOf(
        KeyListItem(pane->view()->controller().model().root().keyLeafMap().find("counter")));
    outline->selectRows({counter});
    // A fixed pause for the selected key's content to arrive and be painted; no condition is
    // polled here.
    QTest::qWait(400);
    // The file extension decides the image format. Saving fails, and with it the test, when the
    // folder does not exist.
    EXPECT_TRUE(host->grab().save(QDir(folder).filePath(QStringLiteral("manager-window.png"))));
}

// The first start of scripts/run.sh: a window on the sample keys it loads.
TEST_F(ManagerScreenshot, FirstRunOnTheSampleKeys)
{
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    vantor::test::RedisServer server;
    QProcess load;
    // Without a command on its command line, redis-cli reads commands from standard input, here
    // from the file whose path is compiled in as DRAVO_SAMPLE_KEYS.
    load.setStandardInputFile(QStringLiteral(DRAVO_SAMPLE_KEYS));
    load.start(QStringLiteral("redis-cli"), {QStringLiteral("-p"), QString::number(server.port())});
    ASSERT_TRUE(load.waitForFinished(30000));
    // Stops early if the file was loaded only in part. The number must follow the sample file, as
    // must the 18 awaited in the key list below.
    ASSERT_EQ(std::stoi(server.cli({"DBSIZE"})), 18);
    const ConfigPtr config = addConfig(QStringLiteral("localhost"), server.port(), QStringLiteral("localhost"));

    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ManagerTabHost* host = page->tabHost();
    host->resize(1100, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    ASSERT_TRUE(waitFor([&] { return listedKeys(page) == 18 && page->title().contains(QStringLiteral("Redis")); }));
    QTest::qWait(400);
    EXPECT_TRUE(host->grab().save(QDir(folder).filePath(QStringLiteral("first-run-sample-keys.png"))));
}

// A server that takes the connection and never answers: the window says so
// once the opening's time is up, with Reconnect.
TEST_F(ManagerScreenshot, ASilentServer)
{
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    // A bare socket plays the server. Nothing ever calls accept or writes a reply.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, which lets the system pick a free one at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here the system completes incoming connections by itself, up to the backlog, so the
    // client connects and then waits for an answer that never comes.
    ASSERT_EQ(::listen(listener, 16), 0);
    // Reads back the port that was picked. It is in network byte order, hence ntohs when the
    // connection is saved.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const ConfigPtr config = addConfig(QStringLiteral("silent"), ntohs(address.sin_port));

    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ManagerTabHost* host = page->tabHost();
    host->resize(1100, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    // The opening's own time-out, as a user meets it.
    EXPECT_TRUE(waitFor([&] { return shownStatus(page) == Kind::error; }, vantor::test::patienceMs));
    QTest::qWait(400);
    EXPECT_TRUE(host->grab().save(QDir(folder).filePath(QStringLiteral("silent-server-error.png"))));
    ::close(listener);
}

} // namespace
} // namespace dravo

namespace dravo {
namespace {

// Null when the page shows something other than the key browser, such as the server information.
KeyListViewController* keyListOf(ManagerWindow* page)
{
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = main ? dynamic_cast<BrowserKeyListPane*>(main->keyListViewController()) : nullptr;
    return pane ? pane->view() : nullptr;
}

// Selects through the outline view, as a user's click would, so the usual consequences follow: the
// key opens, the tab is renamed and history grows. The key must already be listed, so wait for the
// keys first.
void selectKey(KeyListViewController* list, const QByteArray& name)
{
    KeyListModel& model = list->controller().model();
    list->outlineView()->selectRows({model.indexOf(KeyListItem(model.root().keyLeafMap().find(name)))});
}

// Empty unless exactly one row is selected and that row is a key. A folder row gives an empty name
// too.
QByteArray selectedKey(KeyListViewController* list)
{
    const QModelIndexList rows = list->outlineView()->selectedRows();
    if (rows.size() != 1)
        return {};
    const TreeLeaf* leaf = leafOf(list->controller().model().itemAt(rows.first()));
    return leaf ? leaf->key.name : QByteArray();
}

// Has no skip in a SetUp, because one of its tests runs without a server; the other checks for
// redis-server itself.
class ManagerHistoryTest : public test::manager::ManagerFixture {};

TEST_F(ManagerHistoryTest, OpenedKeysAreStepsThatBackAndForwardRevisit)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    vantor::test::RedisServer server;
    seed(server);
    const ConfigPtr config = addConfig(QStringLiteral("steps"), server.port());
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitFor([&] { return listedKeys(page) == 6; }));
    KeyListViewController* list = keyListOf(page);
    TopLevelSplitViewController* content = page->contentViewController();

    selectKey(list, "counter");
    selectKey(list, "config:mode");
    EXPECT_EQ(page->tabTitle(), QStringLiteral("config:mode"));
    // The steps are now counter at 0 and config:mode at 1, with the second one current: back is
    // possible, forward is not.
    EXPECT_EQ(content->history().size(), 2u);
    EXPECT_TRUE(content->toolbar()->backItem()->isEnabled());
    EXPECT_FALSE(content->toolbar()->forwardItem()->isEnabled());

    content->toolbar()->backItem()->trigger();
    // Going back moves the selection in the key list as well, although that selection must not be
    // recorded as a new step.
    EXPECT_EQ(selectedKey(list), QByteArray("counter"));
    EXPECT_EQ(page->tabTitle(), QStringLiteral("counter"));
    EXPECT_EQ(content->history().size(), 2u) << "going back records nothing";
    EXPECT_FALSE(content->toolbar()->backItem()->isEnabled());
    EXPECT_TRUE(content->toolbar()->forwardItem()->isEnabled());

    content->goForward();
    EXPECT_EQ(selectedKey(list), QByteArray("config:mode"));

    // The next step after going back is recorded.
    content->goBack();
    selectKey(list, "queue:jobs");
    // After going back to step 0, the new step does not cut off the one ahead: cutting would leave
    // size 2 and index 1, while the history keeps all three and moves to index 2.
    EXPECT_EQ(content->history().size(), 3u);
    EXPECT_EQ(content->history().index(), 2);

    // Another database empties the content area, and the tab is named after
    // the connection again.
    EXPECT_EQ(page->tabTitle(), QStringLiteral("queue:jobs"));
    list->controller().dbSelectorAction(1);
    // Waited for, since the change of database is not finished when dbSelectorAction returns.
    EXPECT_TRUE(waitFor([&] { return page->tabTitle() == QStringLiteral("steps"); })) << page->tabTitle().toStdString();
}

TEST_F(ManagerHistoryTest, OpenInNewWindowHandsDatabaseAndKeyToTheKeyList)
{
    const ConfigPtr config = addConfig(QStringLiteral("initial"), 1);
    // The byte 0xff is not valid in UTF-8, so a key passed through text on its way to the list
    // would come out changed and fail the comparison. Port 1 suffices, as nothing here waits for a
    // connection.
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, 3, QByteArray("user:\xff")));
    KeyListViewController* list = keyListOf(page);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->controller().initKey(), std::optional<QByteArray>(QByteArray("user:\xff")));

    auto* plain = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    // Without a key to open, the optional stays unset instead of holding an empty name, which
    // Redis would accept as a key.
    EXPECT_FALSE(keyListOf(plain)->controller().initKey().has_value());
}

} // namespace
} // namespace dravo
