// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <sstream>

#include "app/AppDelegate.h"
#include "app/ManagerWindowOpener.h"
#include "connections/ConnectionConfigViewController.h"
#include "connections/ConnectionFormSheets.h"
#include "connections/ConnectionFormViews.h"
#include "connections/FavoriteViewController.h"
#include "connections/ListFixture.h"
#include "connections/ScriptedConfirmer.h"
#include "support/RedisServer.h"
#include "support/Patience.h"

namespace dravo {
namespace {

// From "New Connection" to a manager window on a real server with a
// password, then an edit of the default database that the next connect uses.
class ConnectionFormEndToEndTest : public test::ListFixture {
  protected:
    ConnectionFormEndToEndTest()
        : configs(shared(manager)),
          sheets(ConnectionSheetServices{configs, *settings, keychain, alerts, confirmer,
                                         NotificationCenter::defaultCenter(), {}, {}, {}, {}, {}}),
          opener(ManagerServices{configs, *settings, alerts, keychain, sheets, {}, {}, {}, {}}, {}, [] {}),
          delegate(*settings, configs, FavoriteServices{opener, sheets, confirmer, alerts, keychain},
                   QStringLiteral("1")) {
        SettingsStore::setStandard(settings);
    }
    ~ConnectionFormEndToEndTest() override {
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows << w;
        for (const auto& w : windows) {
            if (w && !w->parent()) delete w;
        }
        SettingsStore::setStandard(nullptr);
        ConfigManager::resetShared();
    }

    // The key list reads the shared list, so the test's list becomes it.
    static ConfigManager& shared(std::unique_ptr<ConfigManager>& manager) {
        ConfigManager::resetShared(std::move(manager));
        return ConfigManager::shared();
    }

    static QWidget* waitForTopLevel(const char* name) {
        QWidget* found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (w->objectName() == QLatin1String(name) && w->isVisible()) found = w;
                }
                return found != nullptr;
            }, vantor::test::patienceMs);
        return shown ? found : nullptr;
    }

    // The server's view of the program's connections: the CLIENT LIST lines
    // of the clients named "Dravo".
    static std::string dravoClients(const vantor::test::RedisServer& server) {
        std::string lines;
        std::istringstream list(server.cli({"CLIENT", "LIST"}));
        for (std::string line; std::getline(list, line);) {
            if (line.find(" name=Dravo ") != std::string::npos) lines += line + "\n";
        }
        return lines;
    }

    ConfigManager& configs;
    test::RecordingAlerts alerts;
    test::ScriptedConfirmer confirmer;
    ConnectionFormSheets sheets;
    ManagerWindowOpener opener;
    AppDelegate delegate;
};

TEST_F(ConnectionFormEndToEndTest, NewConnectionSavedListedConnectedAndEdited) {
    if (!vantor::test::redisServerAvailable()) GTEST_SKIP() << "redis-server is missing";
    vantor::test::RedisServerOptions options;
    options.requirePass = "door-4711";
    vantor::test::RedisServer server(options);

    QWidget* window = delegate.newConnectionWindow();
    window->findChild<QPushButton*>(QStringLiteral("addFavoriteButton"))->click();
    QWidget* form = waitForTopLevel("connectionSettingViewController");
    ASSERT_TRUE(form);
    QTest::keyClicks(form->findChild<QLineEdit*>(QStringLiteral("nameTextField")), QStringLiteral("Local"));
    QTest::keyClicks(form->findChild<QLineEdit*>(QStringLiteral("hostTextField")),
                     QString::fromStdString(server.host()));
    QTest::keyClicks(form->findChild<QLineEdit*>(QStringLiteral("portTextField")), QString::number(server.port()));
    QTest::keyClicks(form->findChild<PasswordInputView*>(QStringLiteral("passwordInputView"))->passwordTextField(),
                     QStringLiteral("door-4711"));
    form->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();

    ASSERT_EQ(configs.configs().size(), 1u);
    const ConfigPtr config = configs.configs().front();
    EXPECT_TRUE(delegate.savedConnections().rowOfConfig(config->id));
    EXPECT_EQ(keychain.get(Config::passwordItemKey(config->id)), QStringLiteral("door-4711"));

    auto* list = window->findChild<FavoriteViewController*>(QStringLiteral("favoriteView"));
    list->connectTo(config);
    std::string client;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(client = dravoClients(server)).empty(); }, vantor::test::patienceMs)) << server.log();
    EXPECT_NE(client.find(" db=0 "), std::string::npos) << client;
    EXPECT_TRUE(alerts.shown.isEmpty());

    // Edit..., More..., then the default database in the settings window.
    window = delegate.newConnectionWindow();
    list = window->findChild<FavoriteViewController*>(QStringLiteral("favoriteView"));
    list->editRow(*delegate.savedConnections().rowOfConfig(config->id));
    form = waitForTopLevel("connectionSettingViewController");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->findChild<PasswordInputView*>(QStringLiteral("passwordInputView"))->passwordTextField()->text(),
              QStringLiteral("door-4711"));
    form->findChild<QPushButton*>(QStringLiteral("moreButton"))->click();
    QWidget* settingsWindow = waitForTopLevel("connectionConfigViewController");
    ASSERT_TRUE(settingsWindow);
    EXPECT_EQ(settingsWindow->windowTitle(), QStringLiteral("Connection Config"));
    auto* db = settingsWindow->findChild<QLineEdit*>(QStringLiteral("defaultDBTextField"));
    db->selectAll();
    QTest::keyClicks(db, QStringLiteral("3"));
    settingsWindow->close();
    EXPECT_EQ(configs.find(config->id)->defaultDB, 3);

    list->connectTo(configs.find(config->id));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (client = dravoClients(server)).find(" db=3 ") != std::string::npos; }, vantor::test::patienceMs))
        << client;
}

}  // namespace
}  // namespace dravo
