/*
 * Runs connection windows against a real Redis server, closes their connections from the server
 * side and checks that a refresh inside one view brings the window back. Each test waits for the
 * first load, kills the clients, waits until the loss is shown, and changes data on the server
 * before refreshing. Because the change is made while the window is disconnected, seeing it
 * afterwards proves a new read. The helpers at the top read what the window currently shows and
 * are polled through waitFor, as loading and reconnecting finish later.
 */
#include "ManagerFixture.h"

#include "app/BrowserKeyListPane.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "app/ServerViewController.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "connect/RedisConnector.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "server/ServerContainerViewController.h"
#include "server/ServerContentViewController.h"
#include "support/RedisServer.h"
#include "values/KeyContentView.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QPushButton>

namespace dravo {
namespace {

using test::manager::waitFor;
using Kind = ConnectionStatus::Kind;

// Reads the status from the toolbar, so the tests wait on what the user sees and not on the
// connector's own state.
Kind shownStatus(ManagerWindow* page)
{
    return page->contentViewController()->toolbar()->statusView()->status().kind();
}

// Null when the page's content is not the split view or its list is another kind of pane.
KeyListViewController* keyListOf(ManagerWindow* page)
{
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = main ? dynamic_cast<BrowserKeyListPane*>(main->keyListViewController()) : nullptr;
    return pane ? pane->view() : nullptr;
}

// Gives 0 while there is no key list yet, so it can be polled from the moment the window opens.
std::size_t listedKeys(ManagerWindow* page)
{
    KeyListViewController* list = keyListOf(page);
    return list ? list->controller().model().root().keyLeafMap().size() : 0;
}

// Looked up anew on each call, because the container's content changes with the selection; null
// while something other than a key is shown.
KeyContentView* shownKey(ManagerWindow* page)
{
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    return main ? qobject_cast<KeyContentView*>(main->contentContainer()->contentViewController()) : nullptr;
}

// A window whose connection was closed under it (here: killed by another
// client, as a server that stalled past the deadline closes it too).
class WindowReconnectTest : public test::manager::ManagerFixture {
protected:
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
    }
    // SKIPME yes spares the connection that sends the command, so the kill can still report back
    // while the window's normal connections are closed.
    void killClients() { server->cli({"CLIENT", "KILL", "TYPE", "normal", "SKIPME", "yes"}); }
    // Title and detail are joined so the phrase is found in either one; the match is
    // case-sensitive.
    bool alertSaysClosed() const
    {
        for (const Alert& alert : alerts.shown)
            if ((alert.messageText + alert.informativeText).contains(QStringLiteral("closed connection")))
                return true;
        return false;
    }

    // googletest builds a new fixture for each test, so every test has its own server, and keys or
    // kills in one cannot affect another.
    std::unique_ptr<vantor::test::RedisServer> server = std::make_unique<vantor::test::RedisServer>();
};

TEST_F(WindowReconnectTest, AValueViewsRefreshAfterTheConnectionClosedReconnectsTheWindow)
{
    server->cli({"SET", "greeting", "hello"});
    server->cli({"HSET", "profile", "name", "ada"});
    const ConfigPtr config = addConfig(QStringLiteral("values"), server->port());
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitFor([&] { return listedKeys(page) == 2; }));
    KeyListViewController* list = keyListOf(page);

    // An empty result means that no string view or value is there yet. This works as a "not
    // loaded" mark because the stored values, "hello" and then "changed", are never empty.
    const auto stringValue = [&] {
        KeyContentView* view = shownKey(page);
        auto* string = view ? view->findChild<StringKeyView*>() : nullptr;
        const auto& value = string ? string->controller()->value() : std::nullopt;
        return value ? *value : QByteArray();
    };
    // A busy model or one without rows counts as not loaded. The hash has the single field "name",
    // so the first row is the one that changes.
    const auto hashValue = [&] {
        KeyContentView* view = shownKey(page);
        auto* hash = view ? view->findChild<PagedCollectionView*>() : nullptr;
        if (!hash || hash->model()->busy() || hash->model()->rows().empty())
            return QByteArray();
        return hash->model()->rows().front().content;
    };
    const struct {
        const char* key;
        const char* change;
        std::function<QByteArray()> shown;
        // The view's own refresh: the string view's button, the collection view's F5.
        std::function<void()> refresh;
    } cases[] = {
        {"greeting", "SET greeting changed", stringValue,
         [&] { shownKey(page)->findChild<StringKeyView*>()->findChild<QPushButton*>(QStringLiteral("refreshButton"))->click(); }},
        {"profile", "HSET profile name changed", hashValue,
         [&] { shownKey(page)->findChild<PagedCollectionView*>()->refreshPage(); }},
    };
    // The second case starts from the window that the first one reconnected, so it also covers a
    // repeated loss in the same window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        KeyListModel& model = list->controller().model();
        ASSERT_TRUE(waitFor([&] { return model.root().keyLeafMap().contains(c.key); }));
        list->outlineView()->selectRows({model.indexOf(KeyListItem(model.root().keyLeafMap().find(c.key)))});
        ASSERT_TRUE(waitFor([&] { return !c.shown().isEmpty(); }));
        // A QPointer turns null if the view is destroyed, so a reconnect that replaced the view
        // fails the checks below instead of leaving a dangling pointer.
        const QPointer<KeyContentView> view = shownKey(page);

        killClients();
        // The loss must be shown first; otherwise the later wait for connected could pass at once
        // on the old status.
        ASSERT_TRUE(waitFor([&] { return shownStatus(page) == Kind::disconnected; }));
        // Splitting at spaces turns "SET greeting changed" into three arguments, so no key or
        // value in the table may contain a space.
        const QStringList change = QString::fromLatin1(c.change).split(u' ');
        std::vector<std::string> command;
        for (const QString& word : change)
            command.push_back(word.toStdString());
        server->cli(command);

        c.refresh();
        EXPECT_TRUE(waitFor([&] { return shownStatus(page) == Kind::connected; })) << "the window reconnected";
        // The view held "hello" or "ada" before, so "changed" can only come from a read after the
        // reconnect.
        EXPECT_TRUE(waitFor([&] { return c.shown() == "changed"; })) << c.shown().toStdString();
        EXPECT_EQ(shownKey(page), view.data()) << "the key stays shown across the reconnect";
        ASSERT_TRUE(view);
        // A kept view is not enough: its context must also hold a live client, or its next command
        // would fail.
        EXPECT_TRUE(view->context().redis && view->context().redis->isConnected());
        EXPECT_FALSE(alertSaysClosed());
    }
}

TEST_F(WindowReconnectTest, AReconnectInOneTabReconnectsTheOtherTabsOfTheConnection)
{
    server->cli({"SET", "k", "v"});
    const ConfigPtr config = addConfig(QStringLiteral("tabs"), server->port());
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ASSERT_TRUE(waitFor([&] { return listedKeys(page) == 1; }));
    page->contentViewController()->openServerInfo();
    ManagerTabHost* host = page->tabHost();
    ASSERT_EQ(host->pageCount(), 2);
    ManagerWindow* info = host->page(1);
    auto* server_ = qobject_cast<ServerViewController*>(info->contentViewController());
    ASSERT_TRUE(server_);
    // Asks the host each time, so the checks follow whichever page it shows now.
    const auto shownPage = [&] {
        return qobject_cast<ServerContentViewController*>(server_->pageHost()->contentViewController());
    };
    // Both the status and some rows are awaited, so the first load is over before the connections
    // are killed.
    ASSERT_TRUE(waitFor([&] { return shownStatus(info) == Kind::connected && shownPage() && shownPage()->rows().size() > 0; }));

    killClients();
    // Both tabs must show the loss, or the key browser's later connected status could be the old
    // one and prove nothing.
    ASSERT_TRUE(waitFor([&] { return shownStatus(page) == Kind::disconnected && shownStatus(info) == Kind::disconnected; }));
    // Added while both tabs are disconnected: the list held one key, so a count of 2 at the end
    // shows that it was loaded again.
    server->cli({"SET", "k2", "v"});

    // The information tab's Refresh reconnects its window, and the key
    // browser tab of the same connection follows.
    ASSERT_TRUE(waitFor([&] { return shownPage()->refreshButton()->isEnabled(); }));
    shownPage()->refreshButton()->click();
    EXPECT_TRUE(waitFor([&] { return shownStatus(info) == Kind::connected; }));
    EXPECT_TRUE(waitFor([&] { return shownStatus(page) == Kind::connected; }));
    // The connector's client is checked as well, since the toolbar status alone does not prove
    // that the tab has a working connection.
    EXPECT_TRUE(waitFor([&] {
        auto client = page->contentViewController()->connector()->redis();
        return client && client->isConnected();
    }));
    EXPECT_TRUE(waitFor([&] { return listedKeys(page) == 2; })) << listedKeys(page);
    EXPECT_TRUE(waitFor([&] { return shownPage() && shownPage()->rows().size() > 0; }));
    EXPECT_FALSE(alertSaysClosed());
}

} // namespace
} // namespace dravo
