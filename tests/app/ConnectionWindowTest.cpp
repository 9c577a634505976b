#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QMainWindow>
#include <QMenuBar>
#include <QStyle>
#include <QToolButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/AppDelegate.h"
#include "app/ManagerTabHost.h"
#include "app/WindowPlacement.h"
#include "app/preferences/PreferencesWindowController.h"
#include "connections/FavoriteItemModel.h"
#include "connections/FavoriteOutlineView.h"
#include "connections/ListFixture.h"
#include "connections/ScriptedConfirmer.h"
#include "connections/WindowOpener.h"
#include "support/Patience.h"
#include "support/UnreachableKeyring.h"

namespace dravo {
namespace {

// Records what would be opened; makes no window when told so.
class RecordingOpener : public WindowOpener {
  public:
    QWidget* openConnectionWindow(const ConfigPtr& config, std::optional<qint64> db,
                                  std::optional<QByteArray>) override {
        opened.push_back(config);
        databases.push_back(db);
        if (!makesWindows) return nullptr;
        // Deleted with the other top-level widgets at the end of the test.
        return new QWidget;
    }
    bool makesWindows = true;
    std::vector<ConfigPtr> opened;
    std::vector<std::optional<qint64>> databases;
};

class RecordingSheets : public ConnectionSheets {
  public:
    void newServer(QWidget*) override { ++newServers; }
    void editConnection(const ConfigPtr& config, QWidget*, std::function<void()>) override {
        edited.push_back(config);
    }
    void exportConnection(const ConfigPtr& config, QWidget*) override { exported.push_back(config); }
    int newServers = 0;
    std::vector<ConfigPtr> edited;
    std::vector<ConfigPtr> exported;
};

class ConnectionWindowTest : public test::ListFixture {
  protected:
    ConnectionWindowTest()
        : delegate(*settings, *manager, FavoriteServices{opener, sheets, confirmer, alerts, keychain},
                   QStringLiteral("421")) {}

    ~ConnectionWindowTest() override {
        // Menus and sheets are owned by their windows.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows << w;
        for (const auto& w : windows) {
            if (w && !w->parent() && w != delegateOwned) delete w;
        }
    }

    // A window the delegate deletes itself.
    QPointer<QWidget> delegateOwned;

    FavoriteViewController* listOf(QWidget* window) {
        return window->findChild<FavoriteViewController*>(QStringLiteral("favoriteView"));
    }

    QAction* action(QWidget* window, const char* name) {
        return listOf(window)->findChild<QAction*>(QString::fromLatin1(name));
    }

    // Runs a context-menu command as if the menu had opened on that row.
    void runMenu(QWidget* window, std::optional<FavoriteRow> row, const char* name) {
        listOf(window)->prepareMenu(row);
        QAction* a = action(window, name);
        ASSERT_TRUE(a && a->isEnabled()) << name;
        a->trigger();
    }

    // The group sheet that is open now; types the name and presses "Create".
    void answerGroupSheet(const QString& name) {
        QWidget* sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((sheet = findTopLevel("groupEditDialog")) != nullptr, vantor::test::patienceMs);
        sheet->findChild<QLineEdit*>(QStringLiteral("textField"))->setText(name);
        sheet->findChild<QPushButton*>(QStringLiteral("createButton"))->click();
    }

    static QWidget* findTopLevel(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
        }
        return nullptr;
    }

    RecordingOpener opener;
    RecordingSheets sheets;
    test::ScriptedConfirmer confirmer;
    test::RecordingAlerts alerts;
    AppDelegate delegate;
};

TEST_F(ConnectionWindowTest, TwoWindowsShareOneList) {
    addAll(QStringLiteral("A,B,C"));
    QWidget* first = delegate.newConnectionWindow();
    QWidget* second = delegate.newConnectionWindow();
    QAbstractItemModelTester tester(&delegate.favoriteModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("New Connection"));

    runMenu(first, FavoriteRow{0}, "newMenuAction");
    listOf(first)->showGroupEditor(FavoriteRow{1}, false, first);
    answerGroupSheet(QStringLiteral("Work"));
    EXPECT_EQ(layout(delegate.savedConnections().items())
                  .section(QLatin1Char(','), 1, 1)
                  .endsWith(QStringLiteral("[B]")),
              true);

    // The second window shows the change, and its own change keeps the first one's.
    auto* secondView = listOf(second)->outlineView();
    ASSERT_EQ(secondView->model()->rowCount(), 3);
    EXPECT_EQ(secondView->model()->index(1, 0).data().toString(), QStringLiteral("Work"));
    EXPECT_TRUE(secondView->isExpanded(secondView->model()->index(1, 0)));
    confirmer.answers = {true};
    runMenu(second, FavoriteRow{0}, "deleteAction");
    EXPECT_EQ(ConnectionItem::load(*settings).size(), 2u);
    EXPECT_EQ(ConnectionItem::load(*settings)[0].folder()->name, QStringLiteral("Work"));
    EXPECT_EQ(listOf(first)->outlineView()->model()->rowCount(), 2);

    // File > New opens another window on the same list.
    first->findChild<QAction*>(QStringLiteral("newWindowAction"))->trigger();
    QWidget* third = findTopLevel("connectionWindow");
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += w->objectName() == QLatin1String("connectionWindow") && w->isVisible();
    EXPECT_EQ(windows, 3);
    ASSERT_TRUE(third);
    EXPECT_EQ(listOf(third)->outlineView()->model(), listOf(first)->outlineView()->model());
}

TEST_F(ConnectionWindowTest, ReopenedWindowKeepsItsPlaceAndABesideOneStepsAside) {
    QWidget* first = delegate.newConnectionWindow();
    // A place where the whole window fits on the test screen: one that
    // does not is moved inside it when the window opens again.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QMargins frame = expectedFrameMargins(first);
    first->move(available.x() + std::max(0, (available.width() - first->width() - frame.left() - frame.right()) / 2),
                available.y() + std::max(0, (available.height() - first->height() - frame.top() - frame.bottom()) / 2));
    const QPoint placed = first->pos();
    QWidget* beside = delegate.newConnectionWindow();
    EXPECT_NE(beside->pos(), placed);
    beside->close();
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Shown again and again, the window opens where it was closed.
    for (int round = 0; round < 3; ++round) {
        QWidget* again = delegate.newConnectionWindow();
        EXPECT_EQ(again->pos(), placed) << "round " << round;
        again->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The test screen (800×600) is smaller than several windows ask to be.
TEST_F(ConnectionWindowTest, WindowsOpenInsideTheScreenAndASecondOneStepsAside) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect available = screen->availableGeometry();
    QWidget* first = delegate.newConnectionWindow();
    QWidget* second = delegate.newConnectionWindow();
    first->findChild<QAction*>(QStringLiteral("sendFeedbackAction"))->trigger();
    QWidget* feedback = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String("feedbackWindow")) feedback = w;
    ManagerTabHost host(*settings, {});
    PreferencesWindowController& preferences = delegate.preferencesWindowController();
    delegateOwned = &preferences;
    preferences.showWindow(std::nullopt);
    const QList<QPair<const char*, QWidget*>> windows{
        {"connection window", first}, {"second connection window", second}, {"feedback", feedback},
        {"browser window", &host}, {"preferences", &preferences}};
    for (const auto& [name, window] : windows) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(window);
        EXPECT_TRUE(available.contains(window->geometry()))
            << window->geometry().x() << "," << window->geometry().y() << " " << window->width() << "×"
            << window->height();
    }
    EXPECT_NE(second->geometry().topLeft(), first->geometry().topLeft()) << "the second one steps aside";
}

// Key-browser windows all open at the place the last one was closed; one
// opened while another is there steps aside so that both stay in view, and
// a third steps past both, whatever the saved size: one that fills the
// screen is made smaller to stand aside.
TEST_F(ConnectionWindowTest, ASecondKeyBrowserWindowStepsAside) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* name;
        QRect saved;
        bool keepsItsSize;
    } cases[] = {
        {"a small window", QRect(available.x() + 40, available.y() + 60, 400, 300), true},
        // The frame a window that was never shown is given.
        {"a window that fills the screen", available.marginsRemoved(QMargins(4, 32, 4, 4)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setValue(QStringLiteral("managerWindow"), c.saved);
        std::vector<std::unique_ptr<ManagerTabHost>> windows;
        for (int i = 0; i < 3; ++i) {
            windows.push_back(std::make_unique<ManagerTabHost>(*settings, std::function<void()>()));
            windows.back()->setAttribute(Qt::WA_DeleteOnClose, false);
            windows.back()->show();
        }
        EXPECT_EQ(windows[0]->geometry(), c.saved);
        for (int i = 1; i < 3; ++i) {
            const QRect placed = windows[i]->geometry();
            EXPECT_EQ(placed.topLeft(), c.saved.topLeft() + QPoint(i * windowCascadeStep, i * windowCascadeStep))
                << "window " << i;
            EXPECT_TRUE(available.contains(placed)) << "window " << i;
            if (c.keepsItsSize) EXPECT_EQ(placed.size(), c.saved.size());
        }
        // Alone, a window opens at the saved place again.
        windows.clear();
        ManagerTabHost alone(*settings, {});
        alone.setAttribute(Qt::WA_DeleteOnClose, false);
        alone.show();
        EXPECT_EQ(alone.geometry(), c.saved);
    }
}

TEST_F(ConnectionWindowTest, AKeyBrowserWindowReachesTheSavedConnections) {
    auto* browser = new ManagerTabHost(*settings, {});
    QAction* open = browser->findChild<QAction*>(QStringLiteral("newConnectionWindowAction"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->shortcut(), QKeySequence(QKeySequence::New));
    open->trigger();
    EXPECT_TRUE(findTopLevel("connectionWindow"));
    // The connection window keeps its own New, with the same shortcut.
    EXPECT_FALSE(findTopLevel("connectionWindow")->findChild<QAction*>(QStringLiteral("newConnectionWindowAction")));
}

TEST_F(ConnectionWindowTest, DeletingAConnectionAsksFirst) {
    addAll(QStringLiteral("A,B"));
    QWidget* window = delegate.newConnectionWindow();
    confirmer.answers = {false};
    runMenu(window, FavoriteRow{0}, "deleteAction");
    ASSERT_EQ(confirmer.asked.size(), 1);
    EXPECT_TRUE(confirmer.asked[0].messageText.contains(QStringLiteral("A")));
    EXPECT_TRUE(manager->find(QStringLiteral("A")));

    confirmer.answers = {true};
    runMenu(window, FavoriteRow{0}, "deleteAction");
    EXPECT_FALSE(manager->find(QStringLiteral("A")));
    EXPECT_EQ(layout(delegate.savedConnections().items()), QStringLiteral("B"));

    // A group dissolves without a question; its connections stay.
    delegate.savedConnections().setItems(items(QStringLiteral("g[B]")));
    runMenu(window, FavoriteRow{0}, "deleteAction");
    EXPECT_EQ(confirmer.asked.size(), 2);
    EXPECT_EQ(layout(delegate.savedConnections().items()), QStringLiteral("B"));
}

TEST_F(ConnectionWindowTest, MenuCommandsActOnTheClickedRow) {
    addAll(QStringLiteral("A,B"));
    ConnectionItem::store(*settings, items(QStringLiteral("g[A],B")));
    QWidget* window = delegate.newConnectionWindow();

    struct Expect {
        std::optional<FavoriteRow> row;
        std::vector<const char*> enabled;
    } cases[] = {
        {std::nullopt, {"newMenuAction"}},
        {FavoriteRow{0}, {"newMenuAction", "editAction", "deleteAction"}},
        {FavoriteRow{0, 0},
         {"connectAction", "newMenuAction", "editAction", "duplicateAction", "exportAction", "deleteAction"}},
    };
    const char* all[] = {"connectAction",   "newMenuAction", "editAction",
                         "duplicateAction", "exportAction",  "deleteAction"};
    for (const auto& c : cases) {
        listOf(window)->prepareMenu(c.row);
        for (const char* name : all) {
            const bool want = std::find_if(c.enabled.begin(), c.enabled.end(), [&](const char* n) {
                                  return QByteArray(n) == name;
                              }) != c.enabled.end();
            EXPECT_EQ(action(window, name)->isEnabled(), want) << name;
        }
    }

    runMenu(window, FavoriteRow{0, 0}, "duplicateAction");
    EXPECT_EQ(layout(delegate.savedConnections().items()).count(QLatin1Char(',')), 2);
    EXPECT_TRUE(manager->configs().back()->name.endsWith(QStringLiteral(" copy")));
    runMenu(window, FavoriteRow{0, 0}, "editAction");
    runMenu(window, FavoriteRow{0, 0}, "exportAction");
    ASSERT_EQ(sheets.edited.size(), 1u);
    EXPECT_EQ(sheets.edited[0]->id, QStringLiteral("A"));
    EXPECT_EQ(sheets.exported.size(), 1u);

    // "Edit..." on a group renames it.
    runMenu(window, FavoriteRow{0}, "editAction");
    answerGroupSheet(QString());
    EXPECT_EQ(delegate.savedConnections().items()[0].folder()->name, QString());
    EXPECT_EQ(listOf(window)->outlineView()->model()->index(0, 0).data().toString(),
              QStringLiteral("Untitled"));

    // Connect opens the connection and closes the list's window.
    runMenu(window, FavoriteRow{0, 0}, "connectAction");
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0]->id, QStringLiteral("A"));
    EXPECT_FALSE(window->isVisible());
}

// A connection whose saved password the keyring cannot give is not copied
// without it: the sidebar's Duplicate says why, and nothing is saved.
TEST_F(ConnectionWindowTest, DuplicateRefusesWhenTheKeyringCannotGiveThePassword) {
    test::UnreachableKeyring keyring;
    const QString reason = keyring.readFailure();
    ASSERT_FALSE(reason.isEmpty()) << "a keyring answered on a bus that does not exist";
    ConfigPtr vault = add(QStringLiteral("A"));
    vault->storePassword = true;
    vault->passwordKeychainId = Config::passwordItemKey(vault->id);
    manager->update(vault);
    ConnectionItem::store(*settings, items(QStringLiteral("A")));
    AppDelegate unreachable(*settings, *manager, FavoriteServices{opener, sheets, confirmer, alerts, keyring},
                            QStringLiteral("421"));
    // Goes before the delegate whose list it shows.
    std::unique_ptr<QWidget> window(unreachable.newConnectionWindow());

    runMenu(window.get(), FavoriteRow{0}, "duplicateAction");
    EXPECT_EQ(manager->configs().size(), 1u);
    EXPECT_EQ(layout(unreachable.savedConnections().items()), QStringLiteral("A"));
    EXPECT_EQ(keyring.writes, 0);
    ASSERT_EQ(alerts.shown.size(), 1);
    const QString words = alerts.shown[0].messageText + u'\n' + alerts.shown[0].informativeText;
    EXPECT_TRUE(words.contains(QStringLiteral("not duplicated"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("keyring"))) << words.toStdString();
    EXPECT_TRUE(words.contains(reason)) << words.toStdString();
}

TEST_F(ConnectionWindowTest, QuickConnectFromTheFields) {
    QWidget* window = delegate.newConnectionWindow();
    auto* host = window->findChild<QLineEdit*>(QStringLiteral("quickConnectHostTextField"));
    auto* port = window->findChild<QLineEdit*>(QStringLiteral("quickConnectPortTextField"));
    auto* button = window->findChild<QPushButton*>(QStringLiteral("quickConnectButton"));

    // Empty list: the notice instead of the tree.
    EXPECT_FALSE(listOf(window)->outlineView()->isVisibleTo(window));
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("emptyTextField"))->isVisibleTo(window));

    port->setText(QStringLiteral("70000"));
    button->click();
    EXPECT_TRUE(opener.opened.empty());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(window->isVisible());

    opener.makesWindows = false;
    host->setText(QStringLiteral("cache.local"));
    port->setText(QStringLiteral("7002"));
    QTest::keyClick(port, Qt::Key_Return);
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0]->host, QStringLiteral("cache.local"));
    EXPECT_EQ(opener.opened[0]->port, 7002);
    // No window was made, so the list's window stays.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(delegate.savedConnections().items().empty());
}

TEST_F(ConnectionWindowTest, LinksAskBeforeConnecting) {
    // Not ours: nothing asked, nothing opened.
    EXPECT_FALSE(delegate.openUrls({QStringLiteral("DRAVO://h")}));
    EXPECT_FALSE(delegate.openUrls({}));
    EXPECT_TRUE(confirmer.asked.isEmpty());

    // Refused with a message.
    EXPECT_FALSE(delegate.openUrls({QStringLiteral("dravo://h/-2")}));
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(confirmer.asked.isEmpty());

    // The user says no: nothing is saved or opened.
    confirmer.answers = {false};
    EXPECT_FALSE(delegate.openUrls({QStringLiteral("dravos://ann:pw@h:7000/3")}));
    EXPECT_TRUE(manager->configs().empty());
    ASSERT_EQ(confirmer.asked.size(), 1);
    EXPECT_FALSE(confirmer.asked[0].informativeText.contains(QStringLiteral("pw")));

    // Yes: only the first link opens, as a temporary connection that is never stored.
    confirmer.answers = {true};
    EXPECT_TRUE(delegate.openUrls({QStringLiteral("dravo://h:7000/?db=4"), QStringLiteral("dravo://other")}));
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0]->displayName(), QStringLiteral("h:7000"));
    EXPECT_EQ(opener.opened[0]->defaultDB, 4);
    EXPECT_EQ(opener.databases[0], std::nullopt);
    EXPECT_TRUE(manager->find(opener.opened[0]->id));
    ConfigManager reloaded(*settings, keychain);
    EXPECT_TRUE(reloaded.configs().empty());
}

TEST_F(ConnectionWindowTest, SidebarButtonsReachTheList) {
    addAll(QStringLiteral("A"));
    QWidget* window = delegate.newConnectionWindow();
    window->findChild<QPushButton*>(QStringLiteral("addFavoriteButton"))->click();
    EXPECT_EQ(sheets.newServers, 1);
    window->findChild<QPushButton*>(QStringLiteral("addGroupButton"))->click();
    answerGroupSheet(QStringLiteral("Staging"));
    ASSERT_EQ(delegate.savedConnections().items().size(), 2u);
    EXPECT_EQ(delegate.savedConnections().items()[1].folder()->name, QStringLiteral("Staging"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("buildVersionLabel"))->text(),
              QStringLiteral("Build 421"));

    // Double-clicking a group opens nothing.
    auto* view = listOf(window)->outlineView();
    emit view->doubleClicked(view->model()->index(1, 0));
    EXPECT_TRUE(opener.opened.empty());
    emit view->doubleClicked(view->model()->index(0, 0));
    EXPECT_EQ(opener.opened.size(), 1u);
}

// The launch's review event is written after the first window has painted, so
// the settings file is not flushed to disk before the user sees a window; a
// program that ends at once (before that paint) still counts it, and only once.
TEST_F(ConnectionWindowTest, LaunchIsCountedOnceAfterTheFirstPaint) {
    const auto level = [&] { return settings->integer(QStringLiteral("reviewWorthyLevel")); };
    const struct {
        const char* name;
        bool painted;
    } cases[] = {{"painted first", true}, {"ended at once", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = level();
        {
            AppDelegate launched(*settings, *manager, FavoriteServices{opener, sheets, confirmer, alerts, keychain},
                                 QStringLiteral("421"));
            launched.applicationWillFinishLaunching();
            launched.applicationDidFinishLaunching();
            QWidget* window = findTopLevel("connectionWindow");
            ASSERT_TRUE(window);
            EXPECT_EQ(level(), before) << "no settings write before the first paint";
            if (c.painted) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return level() == before + 3; }, vantor::test::patienceMs));
                QCoreApplication::processEvents();
                EXPECT_EQ(level(), before + 3);
            }
            delete window;
        }
        EXPECT_EQ(level(), before + 3);
    }
}

// The first window's menu bar is made without Qt's image plugins: its overflow
// button still shows the style's icon, and the plugin folders are back after it
// (an SVG, read by a plugin, still reads).
TEST_F(ConnectionWindowTest, FirstMenuBarKeepsItsIconAndThePlugins) {
    const QStringList folders = QCoreApplication::libraryPaths();
    auto* window = static_cast<QMainWindow*>(delegate.newConnectionWindow());
    EXPECT_EQ(QCoreApplication::libraryPaths(), folders);

    QMenuBar* bar = window->menuBar();
    auto* overflow = bar->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    ASSERT_TRUE(overflow);
    const QImage shown = overflow->icon().pixmap(16, 16).toImage();
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(shown,
              bar->style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, bar).pixmap(16, 16).toImage());

    QByteArray svg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="3"><rect width="4" height="3"/></svg>)");
    QBuffer device(&svg);
    QImageReader reader(&device, "svg");
    EXPECT_EQ(reader.read().size(), QSize(4, 3)) << reader.errorString().toStdString();
}

}  // namespace
}  // namespace dravo
