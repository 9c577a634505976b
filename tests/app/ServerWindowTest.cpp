/*
 * Runs the server window and the Pub/Sub window against a real Redis server started by each test.
 * The first test follows the page host: it waits for the server page to load, switches to another
 * section, reconnects and expects the old page destroyed and the first section back. The second
 * opens a Pub/Sub window through the opener's services and follows it in the static collection of
 * open windows.
 */
#include "app/ManagerFixture.h"

#include "app/ManagerWindow.h"
#include "app/ServerViewController.h"
#include "server/PubSubWindowController.h"
#include "server/ServerContainerViewController.h"
#include "server/ServerInformationViewControllers.h"
#include "server/ServerMasterViewController.h"
#include "support/RedisServer.h"

#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include "support/Patience.h"

namespace dravo::test::manager {
namespace {

using ServerWindowTest = ManagerFixture;

// Null while another page is shown or the rows are still empty, so it can be polled. Reconnecting
// replaces the page, so call it again instead of keeping the pointer.
ServerServerInformationViewController* loadedServerPage(ServerViewController& view)
{
    auto* page = qobject_cast<ServerServerInformationViewController*>(view.pageHost()->contentViewController());
    return page && !page->rows().isEmpty() ? page : nullptr;
}

TEST_F(ServerWindowTest, ConnectShowsTheServerPageAndReconnectReplacesTheShownPage)
{
    vantor::test::RedisServer server;
    ConfigPtr config = addConfig(QStringLiteral("info"), server.port());
    ManagerWindow* page = opener.openServerInfoWindow(config);
    auto* view = qobject_cast<ServerViewController*>(page->contentViewController());
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitFor([&] { return loadedServerPage(*view) != nullptr; })) << server.log();
    EXPECT_EQ(view->sectionList()->tableView()->currentRow(), 0);

    // Not a check: the whole window for the documentation when
    // DRAVO_SCREENSHOT_DIR names a folder.
    if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QWidget* window = page->window();
        window->resize(1000, 640);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The result is ignored: the titles matter only to the picture.
        waitFor([&] { return view->windowTitle().contains('7') || page->title().contains('.'); }, 2000);
        QTest::qWait(200);
        EXPECT_TRUE(window->grab().save(QDir(folder).filePath(QStringLiteral("server-info-window.png"))));
    }

    view->sectionList()->tableView()->setCurrentRow(5);
    ASSERT_TRUE(qobject_cast<ServerClientsViewController*>(view->pageHost()->contentViewController()));
    // The QPointer turns null when the page is deleted, which tells a replaced page from a hidden
    // one.
    QPointer<QWidget> clients = view->pageHost()->contentViewController();

    view->reconnect();
    ASSERT_TRUE(waitFor([&] { return clients.isNull() && loadedServerPage(*view) != nullptr; }));
    EXPECT_EQ(view->sectionList()->tableView()->currentRow(), 0);
    EXPECT_TRUE(waitFor([&] { return loadedServerPage(*view)->refreshButton()->isEnabled(); }));
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(ServerWindowTest, ThePubSubItemOpensAPubSubWindow)
{
    vantor::test::RedisServer server;
    ConfigPtr config = addConfig(QStringLiteral("events"), server.port());
    ASSERT_TRUE(opener.services().openPubSub);
    opener.services().openPubSub(config);
    // The collection is shared by the whole process, so exactly one entry also requires that no
    // earlier test left a window open.
    ASSERT_EQ(PubSubWindowController::pubSubWindowControllers().size(), 1u);
    PubSubWindowController* window = *PubSubWindowController::pubSubWindowControllers().begin();
    EXPECT_EQ(window->config(), config);
    EXPECT_TRUE(window->isVisible());
    delete window;
    EXPECT_TRUE(PubSubWindowController::pubSubWindowControllers().empty());
}

} // namespace
} // namespace dravo::test::manager
