/*
 * Drives the quick-open window against a real redis-server, from typed keystrokes to the key
 * selected in the key list or the tab added beside the page. Each test seeds the server, saves a
 * connection to its port, opens a key browser page and waits until the page's list holds the
 * seeded number of keys, because the page loads them asynchronously. The first test filters
 * without the typing pause; the other two keep the pause, since the moment at which Return arrives
 * is what they examine. The shared WindowHoldingService outlives a test, so teardown releases
 * whatever it still holds.
 */
#include "ManagerFixture.h"

#include "app/ArrowKeyableTextField.h"
#include "app/BrowserKeyListPane.h"
#include "app/FilterWindowController.h"
#include "app/ItemsViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "app/OpenAnything.h"
#include "app/WindowHoldingService.h"
#include "browser/KeyListOutlineView.h"
#include "browser/TreeFolder.h"
#include "support/RedisServer.h"

#include <QDir>
#include <QLabel>
#include <QTest>

namespace dravo {
namespace {

// Runs the filter action inside start, so the list is already filtered when the key event returns
// and a test can press the next key without waiting. Nothing is ever pending, which is why cancel
// has nothing to do.
class NoPause : public FilterTimer {
public:
    void start(int, std::function<void()> action) override { action(); }
    void cancel() override {}
};

class OpenAnythingTest : public test::manager::ManagerFixture {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs afterwards,
        // so it must cope with a test that opened no window.
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
    }
    void TearDown() override
    {
        WindowHoldingService::shared().hold(std::nullopt);
        // Without a running event loop, deleteLater requests stay queued. A null receiver flushes
        // them for all objects, before the fixture's members are destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Null when the page shows something other than a key browser, such as the server information
    // page: a failed cast at either step falls through to the null result, so callers assert on
    // it.
    static KeyListViewController* keyList(ManagerWindow* page)
    {
        auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
        auto* pane = main ? dynamic_cast<BrowserKeyListPane*>(main->keyListViewController()) : nullptr;
        return pane ? pane->view() : nullptr;
    }

    // Down and Return follow the phrase with no wait between, so the window must have been opened
    // with NoPause; with the real pause the list could still belong to an earlier phrase.
    static void pick(FilterWindowController* window, const QString& phrase)
    {
        auto* field = window->filterViewController()->filterTextField();
        QTest::keyClicks(field, phrase);
        QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(field, Qt::Key_Return);
    }
};

TEST_F(OpenAnythingTest, KeysAndConnectionsOfAKeyBrowserPage)
{
    vantor::test::RedisServer server;
    server.cli({"MSET", "user:1:name", "ada", "config:mode", "dark"});
    const ConfigPtr prod = addConfig(QStringLiteral("prod"), server.port());
    const ConfigPtr other = addConfig(QStringLiteral("other server"), server.port());
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(prod, std::nullopt, std::nullopt));
    ASSERT_TRUE(page);
    KeyListViewController* list = keyList(page);
    ASSERT_TRUE(list);
    // MSET wrote two keys, so two leaves mean that loading is complete.
    ASSERT_TRUE(test::manager::waitFor([&] { return list->controller().model().root().keyLeafMap().size() == 2; }));

    FilterWindowController* window = openAnything(page, std::make_unique<NoPause>());
    ASSERT_TRUE(window);
    QStringList titles;
    for (const auto& item : window->itemsViewController()->items())
        titles << item.title;
    // Before anything is typed the list offers no keys, just the command item and the connections
    // in the order they were added.
    EXPECT_EQ(titles, (QStringList{"Command Query", "prod", "other server"}));

    // A key: the list reveals and selects it.
    pick(window, "config:mode");
    ASSERT_TRUE(test::manager::waitFor([&] { return list->outlineView()->selectedRows().size() == 1; }));
    const TreeLeaf* leaf = leafOf(list->controller().model().itemAt(list->outlineView()->selectedRows().first()));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->key.name, "config:mode");
    // The pick may leave deletions queued; they run here so that isHolding is asked about the
    // settled state.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(WindowHoldingService::shared().isHolding()) << "a pick closes the window";

    // A saved connection: a new tab after this page.
    window = openAnything(page, std::make_unique<NoPause>());
    pick(window, "other");
    ManagerTabHost* host = page->tabHost();
    ASSERT_EQ(host->pageCount(), 2);
    EXPECT_EQ(host->page(1)->contentViewController()->config(), other);

    // The menu command opens it for the current page; the server
    // information page has none.
    page->contentViewController()->openServerInfo();
    ASSERT_EQ(host->pageCount(), 3);
    ManagerWindow* info = nullptr;
    // The information page is recognised by its content not being a split view, so the test does
    // not depend on where the new tab was inserted.
    for (int i = 0; i < host->pageCount(); ++i) {
        if (!qobject_cast<MainSplitViewController*>(host->page(i)->contentViewController()))
            info = host->page(i);
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(openAnything(info), nullptr);
    EXPECT_FALSE(WindowHoldingService::shared().isHolding());
}

// Typing a phrase selects its best match, so the hint "Return ↵ to open"
// shows and Return opens that match, with no arrow key between.
TEST_F(OpenAnythingTest, ReturnOpensTheBestMatchOfTheTypedPhrase)
{
    vantor::test::RedisServer server;
    // The -n 3 option writes to database 3, and the page below is opened with database 3 too; on
    // another database the wait for three keys would time out.
    server.cli({"-n", "3", "ZADD", "zset:scores", "1", "ada"});
    server.cli({"-n", "3", "MSET", "user:1", "ada", "plain", "text"});
    const ConfigPtr config = addConfig(QStringLiteral("prod"), server.port());
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, 3, std::nullopt));
    ASSERT_TRUE(page);
    KeyListViewController* list = keyList(page);
    ASSERT_TRUE(list);
    ASSERT_TRUE(test::manager::waitFor([&] { return list->controller().model().root().keyLeafMap().size() == 3; }));

    for (const auto& [phrase, key] : {std::pair{"zs", "zset:scores"}, {"user", "user:1"}, {"plain", "plain"}}) {
        SCOPED_TRACE(phrase);
        // The window as the menu opens it, with its pause in typing.
        QPointer<FilterWindowController> window = openAnything(page);
        ASSERT_TRUE(window);
        auto* field = window->filterViewController()->filterTextField();
        ItemsViewController* items = window->itemsViewController();
        QTest::keyClicks(field, QString::fromLatin1(phrase));
        // The typing pause has to elapse first, so the test waits for the expected key to reach
        // the top row.
        ASSERT_TRUE(test::manager::waitFor(
            [&] { return !items->items().isEmpty() && items->items().first().title == QLatin1String(key); }));
        EXPECT_TRUE(items->returnLabel()->isVisibleTo(window));
        EXPECT_EQ(items->selectedRows(), QList<int>{0});
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_FALSE(window && window->isVisible()) << "Return left the window open";
        // The same page serves every round, so a row may still be selected from the round before.
        // Comparing the key's name, not just the number of rows, tells the new selection from the
        // old one.
        EXPECT_TRUE(test::manager::waitFor([&] {
            const QModelIndexList rows = list->outlineView()->selectedRows();
            const TreeLeaf* leaf = rows.size() == 1 ? leafOf(list->controller().model().itemAt(rows.first())) : nullptr;
            return leaf && leaf->key.name == key;
        })) << "the key list did not select the key";
    }
}

// Return acts on the phrase as typed at that moment, however fast: typed
// within the pause after a phrase whose list is shown, or before any typed
// phrase had a list.
TEST_F(OpenAnythingTest, ReturnActsOnThePhraseAsTypedHoweverFast)
{
    vantor::test::RedisServer server;
    server.cli({"-n", "3", "MSET", "con:bs", "1", "con:quote", "2", "con:hash", "3"});
    const ConfigPtr config = addConfig(QStringLiteral("prod"), server.port());
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, 3, std::nullopt));
    ASSERT_TRUE(page);
    KeyListViewController* list = keyList(page);
    ASSERT_TRUE(list);
    ASSERT_TRUE(test::manager::waitFor([&] { return list->controller().model().root().keyLeafMap().size() == 3; }));

    // In the first case "con:" lists con:bs at the top, then "q" and Return follow at once. The
    // phrase is now "con:q", so con:quote must open; acting on the list still shown would open
    // con:bs instead. The last case presses Return before any typed phrase has been waited for.
    const struct {
        const char* waited; // typed, then its list waited for; empty: none
        const char* fast;   // typed with Return straight after
        const char* opened;
    } cases[] = {
        {"con:", "q", "con:quote"},
        {"con:", "h", "con:hash"},
        {"", "con:quote", "con:quote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.waited) + "|" + c.fast);
        // The window as the menu opens it, with its pause in typing.
        QPointer<FilterWindowController> window = openAnything(page);
        ASSERT_TRUE(window);
        auto* field = window->filterViewController()->filterTextField();
        ItemsViewController* items = window->itemsViewController();
        if (*c.waited) {
            QTest::keyClicks(field, QString::fromLatin1(c.waited));
            ASSERT_TRUE(test::manager::waitFor(
                [&] { return !items->items().isEmpty() && items->items().first().title == "con:bs"; }));
        }
        // No event is handled between the keys, so the pause cannot come.
        QTest::keyClicks(field, QString::fromLatin1(c.fast));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_FALSE(window && window->isVisible()) << "the Return was lost";
        EXPECT_TRUE(test::manager::waitFor([&] {
            const QModelIndexList rows = list->outlineView()->selectedRows();
            const TreeLeaf* leaf = rows.size() == 1 ? leafOf(list->controller().model().itemAt(rows.first())) : nullptr;
            return leaf && leaf->key.name == c.opened;
        })) << "the key list did not select " << c.opened;
        // Writes one picture, for the "q" case, and only when the variable names a folder. The
        // folder must already exist, because save does not create it.
        if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty() && *c.fast == 'q') {
            EXPECT_TRUE(page->window()->grab().save(QDir(folder).filePath(QStringLiteral("open-anything-fast.png"))));
        }
    }
}

} // namespace
} // namespace dravo
