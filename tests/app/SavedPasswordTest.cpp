#include "ManagerFixture.h"
#include "WindowParts.h"
#include "KeyringWithoutItem.h"

#include "app/BrowserKeyListPane.h"
#include "app/MainSplitViewController.h"
#include "app/MainToolbar.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "connect/ConnectionStatusText.h"
#include "connections/ConnectionFormModel.h"
#include "connect/widgets/AuthInputViewController.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "model/SessionSecrets.h"
#include "server/PubSubViewController.h"
#include "server/PubSubWindowController.h"
#include "support/RedisCluster.h"
#include "support/RedisServer.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <vector>

namespace dravo {
namespace {

using test::manager::waitFor;

// The password prompt of a window, while it is shown.
AuthInputViewController* shownPrompt()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* prompt = qobject_cast<AuthInputViewController*>(widget); prompt && prompt->isVisible())
            return prompt;
    return nullptr;
}

QString promptText(AuthInputViewController* prompt, const char* name)
{
    auto* label = prompt->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

const ConnectionStatus& shownStatus(ManagerWindow* page)
{
    return page->contentViewController()->toolbar()->statusView()->status();
}

std::size_t listedKeys(ManagerWindow* page)
{
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = main ? dynamic_cast<BrowserKeyListPane*>(main->keyListViewController()) : nullptr;
    return pane && pane->view() ? pane->view()->controller().model().root().keyLeafMap().size() : 0;
}

// The server's clients (CLIENT LIST read by redis-cli, which is one of them).
QStringList clientLines(const vantor::test::RedisServer& server)
{
    return QString::fromStdString(server.cli({"CLIENT", "LIST"})).split(u'\n', Qt::SkipEmptyParts);
}

// The id of the program's connection (named "Dravo") logged in as `user`, or empty.
QString dravoClientOf(const vantor::test::RedisServer& server, const QString& user)
{
    for (const QString& line : clientLines(server)) {
        const QStringList fields = line.split(u' ');
        if (fields.contains(QStringLiteral("name=Dravo")) && fields.contains(QStringLiteral("user=") + user))
            return fields.first();
    }
    return {};
}

void saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty() || !widget)
        return;
    EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

// A saved connection whose password is kept in the keyring, opened where the
// keyring does not give it: no keyring at all, the item removed behind the
// program's back, a locked keyring whose unlock is dismissed.
class SavedPassword : public test::manager::ManagerFixture, public ::testing::WithParamInterface<test::KeyringKind> {
protected:
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        if (!keyring.skipReason().empty())
            GTEST_SKIP() << keyring.skipReason();
        reason = keyring.reason();
        // What an earlier test typed is not this run's.
        SessionSecrets::shared().clear();
    }
    void TearDown() override
    {
        // Each window takes itself out of the set as it goes: delete from a
        // copy, and none that went with another.
        const auto& open = PubSubWindowController::pubSubWindowControllers();
        const std::vector<QPointer<PubSubWindowController>> windows(open.begin(), open.end());
        for (const QPointer<PubSubWindowController>& window : windows)
            delete window.data();
        ManagerFixture::TearDown();
    }

    // A connection whose settings name the keyring item that held `password`.
    ConfigPtr keyringConfig(const vantor::test::RedisServer& server, const QString& user, const QString& password)
    {
        ConfigPtr config = addConfig(QStringLiteral("vault"), server.port());
        config->username = user;
        config->passwordKeychainId = Config::passwordItemKey(config->id);
        configs.update(config);
        EXPECT_TRUE(keyring.withhold(config->passwordKeychainId, password));
        return config;
    }

    ManagerWindow* open(const ConfigPtr& config)
    {
        return qobject_cast<ManagerWindow*>(keyringOpener.openConnectionWindow(config, std::nullopt, std::nullopt));
    }

    QString settingsFile() const
    {
        QFile file(dir.filePath(QStringLiteral("settings.ini")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    test::KeyringWithoutItem keyring{GetParam()};
    QString reason;
    ManagerWindowOpener keyringOpener{
        ManagerServices{configs, *settings, alerts, keyring.keychain(), sheets, {}, {}, {}, {}}, {}, {}};
};

INSTANTIATE_TEST_SUITE_P(Keyrings, SavedPassword, test::allKeyringKinds(), test::keyringKindName);

// The prompt names the keyring and its reason; the typed password connects
// as the ACL user, Reconnect uses it again without asking, and it is written
// neither to the settings file nor to the keyring.
TEST_P(SavedPassword, TheTypedPasswordConnectsForThisSessionOnly)
{
    vantor::test::RedisServer server({.requirePass = "admin-secret", .aclUsers = {{"alice", "alice-secret"}}});
    server.cli({"SET", "ledger", "1"});
    const ConfigPtr config = keyringConfig(server, QStringLiteral("alice"), QStringLiteral("alice-secret"));
    ManagerWindow* page = open(config);
    ASSERT_TRUE(page);

    ASSERT_TRUE(waitFor([] { return shownPrompt() != nullptr; })) << "no password was asked for";
    QPointer<AuthInputViewController> prompt = shownPrompt();
    EXPECT_EQ(promptText(prompt, "titleLabel"), QStringLiteral("Authentication required"));
    const QString words = promptText(prompt, "messageLabel");
    EXPECT_TRUE(words.contains(QStringLiteral("could not be read from the keyring: ") + reason)) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("kept in memory only"))) << words.toStdString();
    saveScreenshot(prompt, QStringLiteral("keyring-password-prompt-") + keyring.name());
    EXPECT_NE(shownStatus(page).kind(), ConnectionStatus::Kind::connected);

    QTest::keyClicks(prompt->textField(), QStringLiteral("alice-secret"));
    prompt->findChild<QPushButton*>(QStringLiteral("authButton"))->click();
    QString first;
    ASSERT_TRUE(waitFor([&] { return !(first = dravoClientOf(server, QStringLiteral("alice"))).isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return listedKeys(page) == 1; })) << "the key list scans as alice";

    // Connection → Reconnect: a new connection as alice, with no question.
    auto* reconnect = page->tabHost()->findChild<QAction*>(QStringLiteral("reconnectAction"));
    ASSERT_TRUE(reconnect);
    reconnect->trigger();
    QString second;
    ASSERT_TRUE(waitFor([&] {
        second = dravoClientOf(server, QStringLiteral("alice"));
        return !second.isEmpty() && second != first;
    })) << "Reconnect did not connect with the typed password";
    EXPECT_FALSE(shownPrompt());

    EXPECT_EQ(keyring.writes(), 0) << "the typed password went to the keyring";
    EXPECT_FALSE(settingsFile().contains(QStringLiteral("alice-secret")));
    EXPECT_FALSE(configs.find(config->id)->passwordInMemory);
}

// The program's connections logged in as `user` (each window has its own).
int dravoClientsOf(const vantor::test::RedisServer& server, const QString& user)
{
    int count = 0;
    for (const QString& line : clientLines(server)) {
        const QStringList fields = line.split(u' ');
        if (fields.contains(QStringLiteral("name=Dravo")) && fields.contains(QStringLiteral("user=") + user))
            ++count;
    }
    return count;
}

// The password prompt shown, answered with `password` as the user types it.
void answerPrompt(const QString& password)
{
    ASSERT_TRUE(waitFor([] { return shownPrompt() != nullptr; })) << "no password was asked for";
    AuthInputViewController* prompt = shownPrompt();
    QTest::keyClicks(prompt->textField(), password);
    prompt->findChild<QPushButton*>(QStringLiteral("authButton"))->click();
}

// A password typed once serves every window of the saved connection for the
// run: a new tab (File → New Tab) and the pub/sub window connect with it and
// ask nothing. A password the server refused is asked for again, and so is
// one typed for a connection saved again from its Edit form.
TEST_P(SavedPassword, TheTypedPasswordServesEveryWindowOfTheConnection)
{
    vantor::test::RedisServer server({.requirePass = "admin-secret", .aclUsers = {{"alice", "alice-secret"}}});
    const ConfigPtr config = keyringConfig(server, QStringLiteral("alice"), QStringLiteral("alice-secret"));
    ManagerWindow* page = open(config);
    ASSERT_TRUE(page);
    answerPrompt(QStringLiteral("alice-secret"));
    ASSERT_TRUE(waitFor([&] { return shownStatus(page).kind() == ConnectionStatus::Kind::connected; }));
    const int firstWindow = dravoClientsOf(server, QStringLiteral("alice"));
    ASSERT_GE(firstWindow, 1);

    auto* newTab = page->tabHost()->findChild<QAction*>(QStringLiteral("newTabAction"));
    ASSERT_TRUE(newTab);
    EXPECT_EQ(newTab->shortcut(), QKeySequence(QKeySequence::AddTab));
    newTab->trigger();
    ASSERT_TRUE(waitFor([&] { return page->tabHost()->pageCount() == 2; }));
    ManagerWindow* tab = page->tabHost()->currentPage();
    ASSERT_NE(tab, page);
    ASSERT_TRUE(waitFor([&] { return shownPrompt() || shownStatus(tab).kind() == ConnectionStatus::Kind::connected; }));
    EXPECT_FALSE(shownPrompt()) << "the new tab asked for the password again";
    EXPECT_EQ(shownStatus(tab).kind(), ConnectionStatus::Kind::connected);

    QAction* pubsub = page->contentViewController()->toolbar()->pubsubItem();
    ASSERT_TRUE(waitFor([&] { return pubsub->isEnabled(); }));
    pubsub->trigger();
    ASSERT_EQ(PubSubWindowController::pubSubWindowControllers().size(), 1u);
    PubSubViewController* events = (*PubSubWindowController::pubSubWindowControllers().begin())->viewController();
    ASSERT_TRUE(waitFor([&] { return shownPrompt() || events->isConnected(); }));
    EXPECT_FALSE(shownPrompt()) << "the pub/sub window asked for the password again";
    EXPECT_TRUE(events->isConnected());
    EXPECT_EQ(keyring.writes(), 0) << "the typed password went to the keyring";

    // The server no longer takes it: the next window is refused, and the one
    // after asks again.
    server.cli({"ACL", "SETUSER", "alice", "resetpass", ">alice-renewed"});
    newTab->trigger();
    ASSERT_TRUE(waitFor([&] { return page->tabHost()->pageCount() == 3; }));
    ManagerWindow* refused = page->tabHost()->currentPage();
    ASSERT_TRUE(waitFor([&] {
        return shownStatus(refused).kind() == ConnectionStatus::Kind::authenticationFailed || shownPrompt();
    }));
    EXPECT_EQ(shownStatus(refused).kind(), ConnectionStatus::Kind::authenticationFailed);
    EXPECT_FALSE(shownPrompt());
    test::manager::reconnect(refused);
    answerPrompt(QStringLiteral("alice-renewed"));
    ASSERT_TRUE(waitFor([&] { return shownStatus(refused).kind() == ConnectionStatus::Kind::connected; }));

    // Saved again from the Edit form: what was typed for it is forgotten.
    ConnectionFormModel form(configs, keyring.keychain(), config->id);
    form.load();
    const auto saved = form.save();
    ASSERT_FALSE(saved.error) << saved.error->message();
    test::manager::reconnect(refused);
    EXPECT_TRUE(waitFor([] { return shownPrompt() != nullptr; })) << "the edited connection used the old password";
}

// Cancel leaves no connection open and the window says why in the keyring's
// words, never the server's NOAUTH.
TEST_P(SavedPassword, CancelLeavesNoConnectionOpen)
{
    vantor::test::RedisServer server({.requirePass = "admin-secret"});
    const ConfigPtr config = keyringConfig(server, QString(), QStringLiteral("admin-secret"));
    ManagerWindow* page = open(config);
    ASSERT_TRUE(page);
    page->tabHost()->resize(1100, 600);

    ASSERT_TRUE(waitFor([] { return shownPrompt() != nullptr; }));
    ASSERT_EQ(clientLines(server).size(), 2) << "the opened connection waits for the password";
    shownPrompt()->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();

    ASSERT_TRUE(waitFor([&] { return shownStatus(page).kind() == ConnectionStatus::Kind::error; }));
    const QString shown = connectionStatusText(config.get(), shownStatus(page));
    EXPECT_TRUE(shown.contains(QStringLiteral("could not be read from the keyring: ") + reason)) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("NOAUTH")));
    EXPECT_TRUE(waitFor([&] { return clientLines(server).size() == 1; })) << clientLines(server).join('\n').toStdString();
    EXPECT_EQ(keyring.writes(), 0);
    saveScreenshot(page->tabHost(), QStringLiteral("keyring-password-cancelled-") + keyring.name());
}

// A connection whose settings name no keyring item has no password: it
// opens without a question, whatever the keyring's state.
TEST_P(SavedPassword, SettingsThatNameNoItemConnectWithoutAQuestion)
{
    vantor::test::RedisServer server;
    server.cli({"SET", "ledger", "1"});
    ConfigPtr config = addConfig(QStringLiteral("open"), server.port());
    ASSERT_TRUE(config->passwordKeychainId.isEmpty());
    ManagerWindow* page = open(config);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return !dravoClientOf(server, QStringLiteral("default")).isEmpty(); }));
    EXPECT_TRUE(waitFor([&] { return listedKeys(page) == 1; }));
    EXPECT_FALSE(shownPrompt());
}

// The password prompts shown now.
std::vector<AuthInputViewController*> shownPrompts()
{
    std::vector<AuthInputViewController*> prompts;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* prompt = qobject_cast<AuthInputViewController*>(widget); prompt && prompt->isVisible())
            prompts.push_back(prompt);
    return prompts;
}

// A cluster of three masters that wants a password, for the whole binary.
vantor::test::RedisClusterServers& passwordCluster()
{
    static vantor::test::RedisClusterServers cluster([] {
        vantor::test::RedisClusterOptions options;
        options.server.requirePass = "cluster-secret";
        return options;
    }());
    return cluster;
}

enum class ServerKind { standalone, cluster };

// A password typed in place of the one the keyring does not give, and
// refused by the server, is never kept: the next connect asks again, for a
// single server and for a cluster alike. The one the server took serves the
// next connect without a question.
TEST_P(SavedPassword, ARefusedPasswordIsAskedAgain)
{
    if (!vantor::test::redisClusterAvailable())
        GTEST_SKIP() << "redis-server cannot run a cluster here";
    vantor::test::RedisServer server({.requirePass = "server-secret"});
    for (const ServerKind kind : {ServerKind::standalone, ServerKind::cluster}) {
        const bool cluster = kind == ServerKind::cluster;
        SCOPED_TRACE(cluster ? "cluster" : "standalone");
        SessionSecrets::shared().clear();
        const QString right = cluster ? QStringLiteral("cluster-secret") : QStringLiteral("server-secret");
        // A locked keyring is opened to save the item, then locked again.
        if (keyring.kind() == test::KeyringKind::locked)
            ASSERT_TRUE(keyring.unlock());
        ConfigPtr config = cluster ? addConfig(QStringLiteral("cluster vault"), passwordCluster().port(0),
                                               QString::fromStdString(passwordCluster().host()))
                                   : addConfig(QStringLiteral("vault"), server.port());
        config->clusterMode = cluster;
        config->passwordKeychainId = Config::passwordItemKey(config->id);
        configs.update(config);
        ASSERT_TRUE(keyring.withhold(config->passwordKeychainId, right));

        ManagerWindow* page = open(config);
        ASSERT_TRUE(page);
        answerPrompt(QStringLiteral("mistyped"));
        ASSERT_TRUE(waitFor([&] { return shownStatus(page).isProblem() || shownPrompt(); }));
        EXPECT_EQ(shownStatus(page).kind(), ConnectionStatus::Kind::authenticationFailed)
            << shownStatus(page).caseName();
        EXPECT_FALSE(SessionSecrets::shared().get(config->id, SessionSecrets::Kind::password))
            << "the refused password is kept for the run";

        test::manager::reconnect(page);
        ASSERT_TRUE(waitFor([&] {
            return shownPrompt() || shownStatus(page).kind() == ConnectionStatus::Kind::authenticationFailed;
        }));
        ASSERT_TRUE(shownPrompt()) << "the refused password was used again";
        answerPrompt(right);
        ASSERT_TRUE(waitFor([&] { return shownStatus(page).kind() == ConnectionStatus::Kind::connected; }))
            << shownStatus(page).caseName();

        // A new tab of the connection connects with it, asking nothing.
        page->tabHost()->findChild<QAction*>(QStringLiteral("newTabAction"))->trigger();
        ASSERT_TRUE(waitFor([&] { return page->tabHost()->pageCount() == 2; }));
        ManagerWindow* tab = page->tabHost()->currentPage();
        ASSERT_TRUE(waitFor([&] { return shownPrompt() || shownStatus(tab).kind() == ConnectionStatus::Kind::connected; }));
        EXPECT_FALSE(shownPrompt()) << "the password the server took was asked for again";
        EXPECT_EQ(keyring.writes(), 0) << "a typed password went to the keyring";

    }
}

// While a connection's password question is open, a new tab of it (File →
// New Tab) opens no second question: it waits for the answer and connects
// with it, or is told of the Cancel.
TEST_P(SavedPassword, ANewTabWhileTheQuestionIsOpenWaitsForTheAnswer)
{
    vantor::test::RedisServer server({.requirePass = "admin-secret", .aclUsers = {{"alice", "alice-secret"}}});
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "Cancel" : "answered");
        SessionSecrets::shared().clear();
        if (keyring.kind() == test::KeyringKind::locked)
            ASSERT_TRUE(keyring.unlock());
        const ConfigPtr config = keyringConfig(server, QStringLiteral("alice"), QStringLiteral("alice-secret"));
        ManagerWindow* page = open(config);
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitFor([] { return shownPrompt() != nullptr; })) << "no password was asked for";
        QPointer<AuthInputViewController> prompt = shownPrompt();

        page->tabHost()->findChild<QAction*>(QStringLiteral("newTabAction"))->trigger();
        ASSERT_TRUE(waitFor([&] { return page->tabHost()->pageCount() == 2; }));
        ManagerWindow* tab = page->tabHost()->currentPage();
        ASSERT_NE(tab, page);
        // The tab has reached its password.
        ASSERT_TRUE(waitFor([&] {
            return shownStatus(tab).kind() == ConnectionStatus::Kind::authenticating || shownPrompts().size() > 1;
        }));
        QApplication::processEvents();
        EXPECT_EQ(shownPrompts(), std::vector<AuthInputViewController*>{prompt.data()})
            << "a second question opened for the connection";

        if (cancel) {
            prompt->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
            for (ManagerWindow* each : {page, tab}) {
                ASSERT_TRUE(waitFor([&] { return shownStatus(each).kind() == ConnectionStatus::Kind::error; }));
                const QString shown = connectionStatusText(config.get(), shownStatus(each));
                EXPECT_TRUE(shown.contains(QStringLiteral("could not be read from the keyring: ") + reason))
                    << shown.toStdString();
            }
        } else {
            QTest::keyClicks(prompt->textField(), QStringLiteral("alice-secret"));
            prompt->findChild<QPushButton*>(QStringLiteral("authButton"))->click();
            for (ManagerWindow* each : {page, tab})
                ASSERT_TRUE(waitFor([&] { return shownStatus(each).kind() == ConnectionStatus::Kind::connected; }))
                    << shownStatus(each).caseName();
            EXPECT_EQ(dravoClientsOf(server, QStringLiteral("alice")), 2) << "a window did not log in as alice";
        }
        EXPECT_TRUE(shownPrompts().empty());

    }
}

} // namespace
} // namespace dravo
