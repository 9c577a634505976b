#include "ManagerFixture.h"
#include "WindowParts.h"

#include "app/AppKeyActionServices.h"
#include "app/BrowserKeyListPane.h"
#include "app/ConnectionStatusGate.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/MainToolbar.h"
#include "app/ManagerWindow.h"
#include "app/MessageBoxConfirmer.h"
#include "browser/KeyListActions.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "dialogs/ExpireKeyViewController.h"
#include "support/RedisServer.h"
#include "values/KeyContentView.h"
#include "values/KeyMetadataModel.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QToolButton>

namespace dravo {
namespace {

using test::manager::waitFor;
using test::manager::mainOf;
using test::manager::keyListOf;

// A key-browser window on a real server whose writes the user makes through
// the window: an expiry of 0 or less from the value view's expiry sheet, and
// Delete Key from the key list, also when the server refuses them.
class KeyRemovalWindow : public test::manager::ManagerFixture {
protected:
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        // Its folder may be changed (to one that goes away).
        server = std::make_unique<vantor::test::RedisServer>(
            vantor::test::RedisServerOptions{.extraArgs = {"--enable-protected-configs", "yes"}});
        config = addConfig(QStringLiteral("removal"), server->port());
        // Delete Key goes without its own question here.
        config->deleteConfirmation = false;
        configs.update(config);
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
        ConfigManager::shared().update(config);
        keyActions = std::make_unique<AppKeyActionServices>(opener, alerts, keychain, confirmer);
        KeyActionServices::setShared(keyActions.get());
    }
    void TearDown() override
    {
        if (server)
            canSaveAgain();
        KeyActionServices::setShared(nullptr);
        keyActions.reset();
        ConfigManager::resetShared();
    }

    std::string cli(const std::vector<std::string>& args) { return server->cli(args); }

    // A read-only replica: nothing listens on port 1, so it keeps what it
    // holds and refuses writes.
    void readOnlyReplica() { cli({"REPLICAOF", "127.0.0.1", "1"}); }
    // A server whose last save failed (its folder is gone) refuses writes,
    // and PING, while it is told to save.
    void cannotSave()
    {
        const QString gone = dir.filePath(QStringLiteral("gone"));
        ASSERT_TRUE(QDir().mkpath(gone));
        ASSERT_EQ(cli({"CONFIG", "SET", "dir", gone.toStdString()}), "OK\n");
        ASSERT_TRUE(QDir(gone).removeRecursively());
        cli({"CONFIG", "SET", "save", "3600 1"});
        cli({"CONFIG", "SET", "stop-writes-on-bgsave-error", "yes"});
        cli({"BGSAVE"});
        ASSERT_TRUE(waitFor([&] {
            const std::string info = cli({"INFO", "persistence"});
            return info.find("rdb_bgsave_in_progress:0") != std::string::npos &&
                   info.find("rdb_last_bgsave_status:err") != std::string::npos;
        })) << cli({"INFO", "persistence"});
        ASSERT_NE(cli({"SET", "probe", "1"}).find("MISCONF"), std::string::npos);
    }
    void canSaveAgain()
    {
        cli({"CONFIG", "SET", "save", ""});
        cli({"CONFIG", "SET", "dir", server->directory()});
        cli({"REPLICAOF", "NO", "ONE"});
    }

    static bool listed(ManagerWindow* page, const QByteArray& name)
    {
        return keyListOf(page)->controller().model().root().keyLeafMap().find(name) != nullptr;
    }
    static void select(ManagerWindow* page, const QByteArray& name)
    {
        KeyListModel& model = keyListOf(page)->controller().model();
        keyListOf(page)->outlineView()->selectRows({model.indexOf(KeyListItem(model.root().keyLeafMap().find(name)))});
    }
    static KeyContentView* contentOf(ManagerWindow* page)
    {
        return qobject_cast<KeyContentView*>(mainOf(page)->contentContainer()->contentViewController());
    }
    ManagerWindow* openWindow(std::initializer_list<QByteArray> names)
    {
        auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
        EXPECT_TRUE(page);
        if (!page)
            return nullptr;
        page->tabHost()->resize(1100, 700);
        EXPECT_TRUE(waitFor([&] {
            return keyListOf(page) && std::all_of(names.begin(), names.end(), [&](const QByteArray& n) {
                       return listed(page, n);
                   });
        }));
        return page;
    }
    static QMessageBox* sheetQuestion()
    {
        QMessageBox* found = nullptr;
        waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget);
                    box && box->isVisible() && box->objectName() == QLatin1String("sheetQuestion"))
                    found = box;
            return found != nullptr;
        });
        return found;
    }
    static void closeWindows()
    {
        QList<QPointer<ManagerTabHost>> hosts;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* host = qobject_cast<ManagerTabHost*>(widget))
                hosts << host;
        for (const QPointer<ManagerTabHost>& host : hosts)
            delete host.data();
    }

    std::unique_ptr<vantor::test::RedisServer> server;
    ConfigPtr config;
    MessageBoxConfirmer confirmer;
    std::unique_ptr<AppKeyActionServices> keyActions;
};

// An expiry of 0 asks first; Return keeps the key (Cancel is the default),
// and "Delete Key" deletes it: it then leaves the key list and the value view
// as after Delete Key.
TEST_F(KeyRemovalWindow, AnExpiryOfZeroAgreedToTakesTheKeyOutOfTheListAndTheView)
{
    cli({"SET", "s", "one"});
    cli({"SET", "t", "next"});
    ManagerWindow* page = openWindow({"s", "t"});
    ASSERT_TRUE(page);
    select(page, "s");
    KeyContentView* content = contentOf(page);
    ASSERT_TRUE(content);
    ASSERT_TRUE(waitFor([&] { return content->metadata()->expiredAt().has_value(); }));
    content->ttlButton()->click();
    QPointer<ExpireKeyViewController> sheet;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<ExpireKeyViewController*>(widget); shown && shown->isVisible())
                sheet = shown;
        return !sheet.isNull();
    }));
    sheet->textField()->setText(QStringLiteral("0"));

    sheet->saveButton()->click();
    QPointer<QMessageBox> question = sheetQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text(), QStringLiteral("Delete the key?"));
    QTest::keyClick(question, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !question || !question->isVisible(); }));
    // Round trips that follow any write Return might have sent.
    EXPECT_EQ(cli({"EXISTS", "s"}), "1\n") << "Return deleted the key";
    ASSERT_TRUE(sheet && sheet->isVisible());

    sheet->saveButton()->click();
    question = sheetQuestion();
    ASSERT_TRUE(question);
    QAbstractButton* deleteKey = nullptr;
    for (QAbstractButton* button : question->buttons())
        if (button->text() == QLatin1String("Delete Key"))
            deleteKey = button;
    ASSERT_TRUE(deleteKey);
    deleteKey->click();
    ASSERT_TRUE(waitFor([&] { return cli({"EXISTS", "s"}) == "0\n"; }));
    EXPECT_TRUE(waitFor([&] { return !sheet; }));
    EXPECT_TRUE(waitFor([&] { return !listed(page, "s"); })) << "still listed";
    EXPECT_TRUE(waitFor([&] { return contentOf(page) && contentOf(page)->context().name == "t"; }))
        << "the view still shows the deleted key";
    EXPECT_TRUE(listed(page, "t"));
    EXPECT_TRUE(alerts.shown.empty());
}

// Set Expiry and Remove Expiry that find the key gone (another client
// deleted it while the sheet was open) say so, and the key leaves the key
// list at once and the view moves on, as after Delete Key.
TEST_F(KeyRemovalWindow, AnExpiryThatFindsTheKeyGoneTakesItOutOfTheList)
{
    const struct {
        const char* action;
        const char* typed; // Set Expiry with this entry; none: Remove Expiry
    } cases[] = {
        {"Remove Expiry", nullptr},
        {"Set Expiry", "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        cli({"FLUSHALL"});
        cli({"SET", "s", "one", "EX", "1000"});
        cli({"SET", "t", "next"});
        ManagerWindow* page = openWindow({"s", "t"});
        ASSERT_TRUE(page);
        select(page, "s");
        KeyContentView* content = contentOf(page);
        ASSERT_TRUE(content);
        ASSERT_EQ(content->context().name, "s");
        ASSERT_TRUE(waitFor([&] { return content->metadata()->expiredAt().has_value(); }));
        content->ttlButton()->click();
        QPointer<ExpireKeyViewController> sheet;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<ExpireKeyViewController*>(widget); shown && shown->isVisible())
                    sheet = shown;
            return !sheet.isNull();
        }));
        cli({"DEL", "s"});
        if (c.typed) {
            sheet->textField()->setText(QString::fromLatin1(c.typed));
            sheet->saveButton()->click();
        } else {
            sheet->persistButton()->click();
        }
        QPointer<QMessageBox> alert;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget);
                    box && box->isVisible() && box->objectName() == QLatin1String("sheetAlert"))
                    alert = box;
            return !alert.isNull();
        }));
        EXPECT_EQ(alert->informativeText(), QStringLiteral("The target key does not exist."));
        EXPECT_TRUE(waitFor([&] { return !listed(page, "s"); })) << "still listed";
        EXPECT_TRUE(waitFor([&] { return contentOf(page) && contentOf(page)->context().name == "t"; }))
            << "the view still shows the missing key";
        EXPECT_TRUE(listed(page, "t"));
        // The alert outlives the sheet and the view it was asked from.
        EXPECT_TRUE(waitFor([&] { return !sheet; }));
        ASSERT_TRUE(alert && alert->isVisible());
        alert->accept();
        EXPECT_EQ(cli({"EXISTS", "t"}), "1\n");
        closeWindows();
    }
}

// The user deletes the last row of a collection in its view: the key goes
// with it on the server, and leaves the key list, and the view moves on, as
// when a key is found gone. A stream's last entry leaves an empty stream,
// which stays.
TEST_F(KeyRemovalWindow, DeletingTheLastRowTakesTheKeyOutOfTheList)
{
    const struct {
        const char* key;
        std::vector<std::string> seed;
        bool stays;
    } cases[] = {
        // First: the removals after it are processed after any of it.
        {"x", {"XADD", "x", "1-1", "f", "v"}, true},
        {"h", {"HSET", "h", "f", "v"}, false},
        {"l", {"RPUSH", "l", "a"}, false},
        {"m", {"SADD", "m", "a"}, false},
        {"z", {"ZADD", "z", "1", "a"}, false},
    };
    for (const auto& c : cases)
        cli(c.seed);
    cli({"SET", "t", "next"});
    ManagerWindow* page = openWindow({"h", "l", "m", "z", "x", "t"});
    ASSERT_TRUE(page);
    page->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        select(page, c.key);
        PagedCollectionView* paged = nullptr;
        ASSERT_TRUE(waitFor([&] {
            KeyContentView* content = contentOf(page);
            paged = content && content->context().name == c.key
                        ? dynamic_cast<PagedCollectionView*>(content->keyValueView())
                        : nullptr;
            return paged && !paged->model()->busy() && paged->model()->rows().size() == 1;
        }));
        QTableView* table = paged->tableView();
        table->selectRow(0);
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Delete);
        const QByteArray key(c.key);
        if (c.stays) {
            ASSERT_TRUE(waitFor([&] { return paged->model()->rows().empty() && !paged->model()->busy(); }));
            EXPECT_EQ(cli({"EXISTS", c.key}), "1\n");
        } else {
            ASSERT_TRUE(waitFor([&] { return cli({"EXISTS", c.key}) == "0\n"; }));
            EXPECT_TRUE(waitFor([&] { return !listed(page, key); })) << "still listed";
            EXPECT_TRUE(waitFor([&] { return !contentOf(page) || contentOf(page)->context().name != key; }))
                << "the view still shows the removed key";
            if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty() && key == "h") {
                // Once the key moved on to shows its own figures, laid out.
                waitFor([&] {
                    KeyContentView* next = contentOf(page);
                    if (!next || next->metadata()->value().ttl != "Forever")
                        return false;
                    for (const QLabel* label : next->findChildren<QLabel*>(QRegularExpression(QStringLiteral("Value$"))))
                        if (label->width() < label->sizeHint().width())
                            return false;
                    return true;
                });
                EXPECT_TRUE(page->window()->grab().save(QDir(folder).filePath(QStringLiteral("last-row-removed.png"))));
            }
        }
        EXPECT_TRUE(listed(page, "t"));
    }
    EXPECT_TRUE(listed(page, "x")) << "the empty stream left the list";
    EXPECT_EQ(cli({"EXISTS", "x"}), "1\n");
    EXPECT_TRUE(alerts.shown.empty());
}

// Delete Key refused by a read-only replica or by a server that cannot save
// is told in the words of every other refused write; the key stays.
TEST_F(KeyRemovalWindow, ARefusedDeleteKeySaysWhyInTheSharedWords)
{
    const struct {
        const char* refusal;
        std::function<void()> refuse;
        QString message;
        QRegularExpression informative;
    } cases[] = {
        {"a read-only replica", [this] { readOnlyReplica(); },
         QStringLiteral("The server refused the change: it is a read-only replica."),
         QRegularExpression(QStringLiteral("\\AChanges are made on its master\\. Nothing was changed\\.\\z"))},
        {"a server that cannot save", [this] { cannotSave(); },
         QStringLiteral("The server refused the change: it cannot save its data to disk."),
         QRegularExpression(QStringLiteral("\\AThe server said: MISCONF [^\\n]*\\.\\z"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        cli({"FLUSHALL"});
        cli({"SET", "s", "one"});
        cli({"SET", "t", "next"});
        ManagerWindow* page = openWindow({"s", "t"});
        ASSERT_TRUE(page);
        c.refuse();
        alerts.shown.clear();
        select(page, "s");
        keyListOf(page)->actions()->deleteSelected();
        ASSERT_TRUE(waitFor([&] { return !alerts.shown.empty(); }));
        EXPECT_EQ(alerts.shown[0].messageText, c.message);
        EXPECT_TRUE(c.informative.match(alerts.shown[0].informativeText).hasMatch())
            << alerts.shown[0].informativeText.toStdString();
        canSaveAgain();
        EXPECT_EQ(cli({"EXISTS", "s"}), "1\n");
        EXPECT_TRUE(listed(page, "s"));
        closeWindows();
    }
}

// A server that cannot save refuses the PING sent when the window connects,
// yet answers every read: the window stays connected, with Server
// Information and pub/sub at hand.
TEST_F(KeyRemovalWindow, AServerThatRefusesPingStaysConnected)
{
    cli({"SET", "s", "one"});
    cannotSave();
    ManagerWindow* page = openWindow({"s"});
    ASSERT_TRUE(page);
    MainToolbar* toolbar = page->contentViewController()->toolbar();
    // The version comes with the reply after the PING's.
    static const QRegularExpression version(QStringLiteral("\\ARedis \\d"));
    ASSERT_TRUE(waitFor([&] { return version.match(toolbar->statusView()->infoButton()->text()).hasMatch(); }));
    EXPECT_EQ(toolbar->statusView()->status().kind(), ConnectionStatus::Kind::connected);
    EXPECT_EQ(toolbar->statusGate().infoButtonAction(toolbar->statusView()->status()),
              InfoButtonAction::showServerInfo);
    EXPECT_TRUE(toolbar->pubsubItem()->isEnabled());
    EXPECT_TRUE(alerts.shown.empty());
}

} // namespace
} // namespace dravo
