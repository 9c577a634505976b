/*
 * Tests the window toolbar and the window handling around it, mostly without a reachable server.
 * Toolbar tests trigger items, post notifications or feed in statuses, then read the effect from a
 * recording delegate, the fixture's recorders or the toolbar itself. The tests on closing pages
 * count how often the fixture was asked for a connection window. The rest check smaller parts by
 * themselves: the adaptive space, the container with one child and the service that holds a
 * window. Widgets that Qt deletes later are waited for or flushed before their absence is checked.
 */
#include "ManagerFixture.h"

#include "app/AdaptiveSpaceItem.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/MainToolbar.h"
#include "app/WindowHoldingService.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "connect/ConnectionStatus.h"
#include "connect/SSHPasswordAsker.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "connections/AppNotifications.h"
#include "model/ConnectionItem.h"
#include "model/DravoError.h"
#include "model/SessionSecrets.h"

#include "app/KeyListPane.h"

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QMenu>
#include <QSplitter>
#include "support/Patience.h"

namespace dravo {
namespace {

using test::manager::waitFor;

class MainToolbarTest : public test::manager::ManagerFixture {};

// Counts hidden hosts as well, and hosts left from earlier steps, so compare two counts instead of
// expecting a fixed number.
int hostCount()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return int(std::count_if(windows.cbegin(), windows.cend(),
                             [](QWidget* w) { return qobject_cast<ManagerTabHost*>(w) != nullptr; }));
}

// Counts what the toolbar asks of its window.
class RecordingDelegate : public MainToolbarDelegate {
public:
    void performItemAction(QAction* item) override { performed << item->objectName(); }
    void showServerInfo() override { ++serverInfo; }
    void reconnect() override { ++reconnects; }
    // Refusing one item alone shows that the toolbar asks about items one by one: "back" goes grey
    // and the others stay usable.
    bool validateItem(QAction* item) override { return item->objectName() != QLatin1String("back"); }
    QStringList performed;
    int serverInfo = 0;
    int reconnects = 0;
};

TEST_F(MainToolbarTest, ItemsInToolbarOrder)
{
    MainToolbar toolbar(QStringLiteral("MainSplitViewController"), configs, *settings);
    QStringList ids;
    for (QAction* item : toolbar.toolbarItems())
        ids << item->objectName();
    EXPECT_EQ(ids, (QStringList{"sidebar", "back", "forward", "config", "alert", "history", "pubsub", "rightSidebar"}));
    EXPECT_EQ(toolbar.backItem()->toolTip(), QStringLiteral("Back"));
    EXPECT_EQ(toolbar.historyItem()->toolTip(), QStringLiteral("Command History"));
    // With no protection notification received yet, the lock starts out closed.
    EXPECT_EQ(toolbar.alertImageName(), QStringLiteral("lock.fill"));
    for (QAction* item : toolbar.toolbarItems())
        EXPECT_FALSE(item->icon().isNull()) << item->objectName().toStdString();
}

TEST_F(MainToolbarTest, WithoutADelegateEverythingIsEnabledAndNothingActs)
{
    MainToolbar toolbar(QStringLiteral("t"), configs, *settings);
    toolbar.validateVisibleItems();
    for (QAction* item : toolbar.toolbarItems()) {
        EXPECT_TRUE(item->isEnabled()) << item->objectName().toStdString();
        // Nothing is there to receive these triggers; the test passes if they and the info
        // button's click below do no harm.
        item->trigger();
    }
    toolbar.statusView()->infoButton()->click();

    RecordingDelegate delegate;
    toolbar.setActionDelegate(&delegate);
    // The items were enabled by the validation without a delegate, so they are validated again now
    // that one can refuse "back".
    toolbar.validateVisibleItems();
    EXPECT_FALSE(toolbar.backItem()->isEnabled());
    toolbar.configItem()->trigger();
    // The earlier triggers came before this delegate was set, so the list holds just the one from
    // after it.
    EXPECT_EQ(delegate.performed, QStringList{QStringLiteral("config")});
}

TEST_F(MainToolbarTest, InfoButtonByStatus)
{
    MainToolbar toolbar(QStringLiteral("t"), configs, *settings);
    RecordingDelegate delegate;
    toolbar.setActionDelegate(&delegate);
    QStringList logsShown;
    // Takes the log text in place of a window, so the test can compare what would be shown.
    toolbar.setSSHLogPresenter([&](const QString& logs) { logsShown << logs; });

    toolbar.statusView()->updateStatus(ConnectionStatus::Kind::connected);
    // The same call has three outcomes, depending on the status: server information when
    // connected, the log for an SSH error that carries text, and a reconnect for the timeout
    // without text below.
    toolbar.showSSHLogs();
    EXPECT_EQ(delegate.serverInfo, 1);

    toolbar.statusView()->updateStatus(
        ConnectionStatus::sshError(SSHError{SSHError::Kind::authFailed, QStringLiteral("Permission denied")}));
    toolbar.showSSHLogs();
    EXPECT_EQ(logsShown, QStringList{QStringLiteral("Permission denied")});
    EXPECT_EQ(delegate.reconnects, 0);

    toolbar.statusView()->updateStatus(ConnectionStatus::Kind::idle);
    // No text comes with this error, so there is no log to present and the call reconnects
    // instead.
    toolbar.statusView()->updateStatus(ConnectionStatus::sshError(SSHError{SSHError::Kind::timedOut, std::nullopt}));
    toolbar.showSSHLogs();
    EXPECT_EQ(delegate.reconnects, 1);
}

struct LockCase {
    const char* name;
    UserInfo info;
    QString expectedImage;
};

// The lock opens for one combination alone: the toolbar's own configId together with a boolean
// false for alertMode. A foreign or missing id, or a missing or mistyped mode, leaves it closed.
TEST_F(MainToolbarTest, ProtectionLockFollowsItsOwnConnectionOnly)
{
    const QString mine = QStringLiteral("mine");
    // One toolbar runs through the cases in order, so the image carries over. The first three must
    // leave the initial closed lock alone, normalMode opens it, alertMode has to close it again,
    // and missingConfigId must not reopen it. With alertMode ahead of normalMode, its check would
    // hold without any change.
    const std::vector<LockCase> cases{
        {"otherConnection", UserInfo().set("configId", "other").set("alertMode", false), "lock.fill"},
        {"missingAlertMode", UserInfo().set("configId", mine), "lock.fill"},
        {"alertModeNotABoolean", UserInfo().set("configId", mine).set("alertMode", "no"), "lock.fill"},
        {"normalMode", UserInfo().set("configId", mine).set("alertMode", false), "lock.open.fill"},
        {"alertMode", UserInfo().set("configId", mine).set("alertMode", true), "lock.fill"},
        {"missingConfigId", UserInfo().set("alertMode", false), "lock.fill"},
    };
    MainToolbar toolbar(QStringLiteral("t"), configs, *settings);
    toolbar.setConfigId(mine);
    for (const LockCase& c : cases) {
        // The sender is null, so the toolbar can match on the configId in the user info alone. The
        // image is read straight after the post, which needs delivery to be synchronous.
        NotificationCenter::defaultCenter().post(AppNotifications::protectionLevelChanged, nullptr, c.info);
        EXPECT_EQ(toolbar.alertImageName(), c.expectedImage) << c.name;
    }
}

TEST_F(MainToolbarTest, SwitchMenuWithoutSavedConnections)
{
    MainToolbar toolbar(QStringLiteral("t"), configs, *settings);
    QMenu* menu = toolbar.buildConnectionMenu(false);
    // An empty list still gives one entry, disabled, so the menu has something to show.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("No saved connections"));
    EXPECT_FALSE(menu->actions().first()->isEnabled());
}

TEST_F(MainToolbarTest, SwitchMenuOpensATabOrASeparateWindow)
{
    const ConfigPtr current = addConfig(QStringLiteral("current"), 1);
    const ConfigPtr other = addConfig(QStringLiteral("other"), 2);
    // The menu follows this stored order, which puts the window's own connection at index 0 and
    // the other at 1.
    ConnectionItem::store(*settings, {ConnectionItem::config(current->id), ConnectionItem::config(other->id)});

    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(current, std::nullopt, std::nullopt));
    MainToolbar* toolbar = page->contentViewController()->toolbar();
    QMenu* menu = toolbar->buildConnectionMenu(false);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_FALSE(menu->actions()[0]->isEnabled()) << "the window's own connection";
    EXPECT_TRUE(menu->actions()[1]->isEnabled());

    // The second argument chooses the place: false adds a tab to this window's host, true opens a
    // host of its own.
    toolbar->handleConnectionMenuSelection(other->id, false);
    ASSERT_EQ(page->tabHost()->pageCount(), 2);
    EXPECT_EQ(page->tabHost()->page(1)->contentViewController()->config(), other);

    // Taken just before the selection, so the difference of one below comes from that selection.
    const int hosts = hostCount();
    toolbar->handleConnectionMenuSelection(other->id, true);
    // The existing host keeps its two pages; the connection went to the new host and not to a
    // third tab.
    EXPECT_EQ(page->tabHost()->pageCount(), 2);
    EXPECT_EQ(hostCount(), hosts + 1);

    // A connection that no longer exists opens nothing.
    toolbar->handleConnectionMenuSelection(QStringLiteral("gone"), false);
    EXPECT_EQ(page->tabHost()->pageCount(), 2);
}

TEST_F(MainToolbarTest, ConfigAndAlertItemsNeedAConnection)
{
    // Stands alone, without a connection, so its config and alert items have nothing to act on.
    MainSplitViewController controller(opener.services(), nullptr);
    controller.toolbar()->configItem()->trigger();
    controller.toolbar()->alertItem()->trigger();
    EXPECT_TRUE(sheets.configShown.empty());
    EXPECT_TRUE(alerts.shown.empty());

    // The settings window, not the connection form.
    const ConfigPtr config = addConfig(QStringLiteral("x"), 1);
    controller.connect(config);
    controller.toolbar()->configItem()->trigger();
    ASSERT_EQ(sheets.configShown.size(), 1u);
    EXPECT_EQ(sheets.configShown.front(), config);
    EXPECT_TRUE(sheets.edited.empty());
}

TEST_F(MainToolbarTest, HeldBackDisconnectIsShownAfterTheGracePeriod)
{
    MainSplitViewController controller(opener.services(), nullptr);
    // A disconnect that follows a connection attempt is held back for this time before it is
    // shown. Fifty milliseconds keep the test short.
    controller.setStaleStatusGrace(std::chrono::milliseconds(50));
    ConnectionStatusToolbarView* status = controller.toolbar()->statusView();

    controller.connectionStatusChanged(ConnectionStatus::Kind::connecting);
    controller.connectionStatusChanged(ConnectionStatus::Kind::disconnected);
    // Checked before the event loop runs again, so the grace timer cannot have fired yet.
    EXPECT_EQ(status->status().kind(), ConnectionStatus::Kind::connecting);
    EXPECT_TRUE(waitFor([&] { return status->status().kind() == ConnectionStatus::Kind::disconnected; }, vantor::test::patienceMs));

    // A report in time keeps the disconnect off the screen.
    controller.connectionStatusChanged(ConnectionStatus::Kind::resolving);
    controller.connectionStatusChanged(ConnectionStatus::Kind::disconnected);
    controller.connectionStatusChanged(ConnectionStatus::Kind::connecting);
    // Three times the grace period: a held disconnect that had not been dropped would have
    // appeared by now.
    QTest::qWait(150);
    EXPECT_EQ(status->status().kind(), ConnectionStatus::Kind::connecting);
}

TEST_F(MainToolbarTest, ClosingTheLastVisiblePageBringsBackAConnectionWindow)
{
    const ConfigPtr config = addConfig(QStringLiteral("nowhere"), 1);
    auto* first = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    // The new page joins the same host as a second tab, so closing one page below still leaves a
    // key browser open.
    first->newWindowForTab();
    ManagerTabHost* host = first->tabHost();
    ASSERT_EQ(host->pageCount(), 2);
    EXPECT_NE(first->windowId(), host->page(1)->windowId());

    host->closePage(host->page(1));
    EXPECT_EQ(connectionWindowsOpened, 0);
    // Closing the last page destroys the host, so it is watched through a QPointer, which turns
    // null; the raw pointer must not be used after that.
    QPointer<ManagerTabHost> watched(host);
    host->closePage(first);
    EXPECT_EQ(connectionWindowsOpened, 1);
    EXPECT_TRUE(settings->text(QStringLiteral("managerWindowFrame")).startsWith(QStringLiteral("{{")));
    EXPECT_TRUE(waitFor([&] { return watched.isNull(); }, vantor::test::patienceMs)) << "an empty host closes";

    // Another visible window: closing the only page leaves the user that one.
    QWidget other;
    // Has to be visible before the close, since a visible window is what makes the connection
    // window unnecessary.
    other.show();
    auto* alone = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    alone->tabHost()->close();
    EXPECT_EQ(connectionWindowsOpened, 1);
    // Hidden again, or it would also keep the connection window away in the next step.
    other.hide();

    // Closing a window with two tabs closes both; only the last one reopens.
    auto* a = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    a->newWindowForTab();
    a->tabHost()->close();
    // Up from 1 to 2, not 3: two pages closed together ask for one connection window.
    EXPECT_EQ(connectionWindowsOpened, 2);
}

// A message or a question left open is no window: closing the last key
// browser with one on screen brings back the connection window as without it.
TEST_F(MainToolbarTest, AMessageOrQuestionLeftOpenIsNoWindow)
{
    const ConfigPtr config = addConfig(QStringLiteral("nowhere"), 1);
    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"the passphrase not kept notice",
         [] {
             // Session secrets are shared by the whole process, so they are cleared before the
             // notice and again at the end of each case.
             SessionSecrets::shared().clear();
             tellSSHPassphraseNotKept(QStringLiteral("The keyring is locked."));
         }},
        {"the SSH password question",
         [] { askSSHPassword(QStringLiteral("user@host's password:"), [](std::optional<QString>) {}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
        // The host may be destroyed once closed, so it is held by a QPointer.
        QPointer<ManagerTabHost> host(page->tabHost());
        c.open();
        // Whatever it is, the message or question stands on its own on screen.
        QPointer<QWidget> shown;
        // Looks for a visible top-level dialog other than the host, since neither function called
        // above returns its widget. The search repeats because the dialog may come up only after
        // events have run.
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && widget != host && qobject_cast<QDialog*>(widget)) shown = widget;
            return !shown.isNull();
        }));
        // The counter runs on across the cases, so each one compares with its own starting value.
        const int before = connectionWindowsOpened;
        host->close();
        EXPECT_EQ(connectionWindowsOpened, before + 1);
        // The QPointer is tested first: had the dialog gone with the host, isVisible would be
        // called on null.
        EXPECT_TRUE(shown && shown->isVisible()) << "the message stays for its answer";
        // Removed by hand, or the next case would find this dialog and take it for its own.
        delete shown.data();
        SessionSecrets::shared().clear();
    }

}

// The space gets the width that puts the item after it in the middle of the container. An item 300
// wide in 1100 starts at 550 - 150 = 400; with the space starting at 200, it has to be 200 wide.
// In the second case 500 - 150 - 500 gives -150, which becomes 0. A next width of -1 stands for no
// next item; then, and at x 0, the current width is kept.
TEST(AdaptiveSpaceItem, WidthCentresTheNextItem)
{
    struct Case {
        const char* name;
        int x, nextWidth, containerWidth, current, expected;
    };
    const Case cases[] = {
        {"centres", 200, 300, 1100, 1, 200},
        {"negativeBecomesZero", 500, 300, 1000, 40, 0},
        {"noNextItemKeepsWidth", 200, -1, 1100, 37, 37},
        {"atTheLeftEdgeKeepsWidth", 0, 300, 1100, 37, 37},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdaptiveSpaceItem::adaptiveWidth(c.x, c.nextWidth, c.containerWidth, c.current), c.expected) << c.name;
}

TEST_F(MainToolbarTest, SidebarItemTogglesTheKeyList)
{
    MainSplitViewController controller(opener.services(), nullptr);
    controller.splitView()->addWidget(new QWidget);
    controller.resize(900, 500);
    controller.show();
    // Sizes are given after the controller has been resized and shown, so the splitter has a real
    // width to divide.
    controller.splitView()->setSizes({300, 600});
    controller.connect(addConfig(QStringLiteral("side"), 1));

    controller.toolbar()->sidebarItem()->trigger();
    EXPECT_EQ(controller.splitView()->sizes().first(), 0);
    controller.toolbar()->sidebarItem()->trigger();
    // The key list has to come back, but its exact width is left open.
    EXPECT_GT(controller.splitView()->sizes().first(), 0);
}

TEST(ContainerViewController, ShowsExactlyOneChildThatFillsIt)
{
    ContainerViewController container;
    container.resize(300, 200);
    container.show();
    container.setContentViewController(new EmptyStatusViewController);
    container.setContentViewController(new EmptyStatusViewController);
    // The replaced child may be waiting for deferred deletion, which no event loop carries out
    // here. It is flushed by hand so that the count sees the children that remain.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(container.findChildren<EmptyStatusViewController*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_EQ(container.contentViewController()->geometry(), container.rect());

    // The child has to follow later resizes too, not just take the size at the time it was put in.
    container.resize(500, 400);
    EXPECT_EQ(container.contentViewController()->geometry(), QRect(0, 0, 500, 400));

    // Null is allowed and leaves the container empty, with no placeholder child.
    container.setContentViewController(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(container.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
}

} // namespace
} // namespace dravo

namespace dravo {
namespace {

// A held window goes, with its disposable, when another takes its place or when it is closed. The
// test keeps a QPointer to each window and a weak_ptr to the first disposable, so it can see them
// go without keeping them alive.
TEST(WindowHoldingService, HoldsOneWindowUntilItClosesOrIsReplaced)
{
    WindowHoldingService service;
    auto firstDisposable = std::make_shared<int>(1);
    std::weak_ptr<int> firstAlive = firstDisposable;
    QPointer<QWidget> first = new QWidget;
    first->show();
    // The disposable is moved in: a shared_ptr left in the test would keep it alive, and
    // firstAlive could not expire.
    service.hold(WindowHoldingService::Payload{first, std::move(firstDisposable)});

    QPointer<QWidget> second = new QWidget;
    second->show();
    service.hold(WindowHoldingService::Payload{second, std::make_shared<int>(2)});
    // Windows are deleted later rather than at once, so the pending deletions are run before the
    // pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the replaced window goes";
    EXPECT_TRUE(firstAlive.expired());
    EXPECT_EQ(service.heldWindow(), second.data());

    // The user's way out: closing the window has to make the service let go of it without a
    // further call.
    second->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(service.isHolding());
    EXPECT_TRUE(second.isNull());
}

} // namespace
} // namespace dravo
