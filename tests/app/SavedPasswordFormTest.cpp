// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include "KeyringWithoutItem.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <sstream>

#include "app/AppDelegate.h"
#include "app/ManagerWindowOpener.h"
#include "connections/ConnectionFormSheets.h"
#include "connections/ConnectionFormViews.h"
#include "connections/FavoriteViewController.h"
#include "connections/ScriptedConfirmer.h"
#include "model/ConfigManager.h"
#include "model/ConnectionFile.h"
#include "model/ConnectionItem.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"
#include "support/Patience.h"
#include "support/RedisServer.h"

namespace dravo {
namespace {

constexpr auto serverPassword = "vault-secret";

// A saved connection "kr" whose password the keyring does not give, handled
// from the saved-connections list as the user does: Edit and its Save,
// Duplicate, Export, and Connect afterwards.
class SavedPasswordForm : public ::testing::TestWithParam<test::KeyringKind> {
protected:
    SavedPasswordForm()
        : settings(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")))),
          configs(shared(*settings, keyring.keychain())),
          sheets(ConnectionSheetServices{configs, *settings, keyring.keychain(), alerts, confirmer,
                                         NotificationCenter::defaultCenter(), {},
                                         [this](QWidget*, const QString&, const QString& name) {
                                             proposedNames << name;
                                             return std::optional<QString>(dir.filePath(name));
                                         },
                                         {}, {}, {}}),
          opener(ManagerServices{configs, *settings, alerts, keyring.keychain(), sheets, {}, {}, {}, {}}, {}, [] {})
    {
        SettingsStore::setStandard(settings);
    }
    ~SavedPasswordForm() override
    {
        delegate.reset();
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            windows << w;
        for (const auto& w : windows)
            if (w && !w->parent())
                delete w;
        SettingsStore::setStandard(nullptr);
        ConfigManager::resetShared();
    }

    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        if (!keyring.skipReason().empty())
            GTEST_SKIP() << keyring.skipReason();
        server = std::make_unique<vantor::test::RedisServer>(
            vantor::test::RedisServerOptions{.requirePass = serverPassword});
        config = std::make_shared<Config>(Config::makeId(), QStringLiteral("kr"),
                                          QString::fromStdString(server->host()), server->port(),
                                          QString(), true, QString(), SSLMode::disabled);
        config->passwordKeychainId = Config::passwordItemKey(config->id);
        configs.update(config);
        ConnectionItem::store(*settings, {ConnectionItem::config(config->id)});
        ASSERT_TRUE(keyring.withhold(config->passwordKeychainId, QString::fromLatin1(serverPassword)));
        delegate = std::make_unique<AppDelegate>(*settings, configs,
                                                 FavoriteServices{opener, sheets, confirmer, alerts, keyring.keychain()},
                                                 QStringLiteral("1"));
        window = delegate->newConnectionWindow();
        list = window->findChild<FavoriteViewController*>(QStringLiteral("favoriteView"));
        ASSERT_TRUE(list);
    }

    // The key list reads the shared list, so the test's list becomes it.
    static ConfigManager& shared(SettingsStore& settings, Keychain& keychain)
    {
        ConfigManager::resetShared(std::make_unique<ConfigManager>(settings, keychain));
        return ConfigManager::shared();
    }

    // Runs a command of the list's context menu on the connection's row
    // (of "kr" unless another is named).
    void runMenu(const char* name, QString id = {})
    {
        list->prepareMenu(delegate->savedConnections().rowOfConfig(id.isEmpty() ? config->id : id));
        auto* action = list->findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_TRUE(action && action->isEnabled()) << name;
        action->trigger();
    }

    // The visible window of that name, now.
    static QWidget* shownTopLevel(const char* name)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible())
                return w;
        return nullptr;
    }
    static QWidget* waitForTopLevel(const char* name)
    {
        QWidget* found = nullptr;
        return QTest::qWaitFor([&] { return (found = shownTopLevel(name)) != nullptr; }, vantor::test::patienceMs)
                   ? found
                   : nullptr;
    }

    // The connection as another start of the program reads it (of "kr"
    // unless another is named).
    ConfigPtr reread(QString id = {})
    {
        if (id.isEmpty())
            id = config->id;
        const ConfigManager another(*settings, keyring.keychain());
        for (const ConfigPtr& c : another.configs())
            if (c->id == id)
                return c;
        return nullptr;
    }

    // The program's connections that the server let in (named "Dravo" after AUTH).
    std::string dravoClients() const
    {
        std::string lines;
        std::istringstream clients(server->cli({"CLIENT", "LIST"}));
        for (std::string line; std::getline(clients, line);)
            if (line.find(" name=Dravo ") != std::string::npos)
                lines += line + "\n";
        return lines;
    }

    void saveScreenshot(QWidget* widget, const QString& name)
    {
        const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        EXPECT_TRUE(widget->grab().save(
            QDir(folder).filePath(name + QStringLiteral("-") + keyring.name() + QStringLiteral(".png"))));
    }

    test::KeyringWithoutItem keyring{GetParam()};
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> settings;
    ConfigManager& configs;
    test::RecordingAlerts alerts;
    test::ScriptedConfirmer confirmer;
    QStringList proposedNames;
    ConnectionFormSheets sheets;
    ManagerWindowOpener opener;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<vantor::test::RedisServer> server;
    ConfigPtr config;
    QWidget* window = nullptr;
    FavoriteViewController* list = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Keyrings, SavedPasswordForm, test::allKeyringKinds(), test::keyringKindName);

// The Edit form says that the saved password could not be read, in the
// connect prompt's words; Save without touching the field keeps the item the
// settings name, so once the keyring gives it again Connect uses it.
TEST_P(SavedPasswordForm, EditSaysSoAndSaveKeepsTheSavedPassword)
{
    runMenu("editAction");
    QWidget* form = waitForTopLevel("connectionSettingViewController");
    ASSERT_TRUE(form);
    QLineEdit* field = form->findChild<PasswordInputView*>(QStringLiteral("passwordInputView"))->passwordTextField();
    auto* notice = form->findChild<QLabel*>(QStringLiteral("passwordNoticeLabel"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(notice->isVisible());
    const QString words = notice->text();
    EXPECT_TRUE(words.contains(QStringLiteral("The password saved for this connection could not be read from the "
                                              "keyring: ") +
                               keyring.reason().toHtmlEscaped()))
        << words.toStdString();
    // The keyring's reason ends its sentence, whether or not it came with a full stop.
    EXPECT_TRUE(words.contains(QStringLiteral(". Saving keeps it"))) << words.toStdString();
    saveScreenshot(form, QStringLiteral("edit-form-unreadable-password"));

    form->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, vantor::test::patienceMs));
    EXPECT_TRUE(alerts.shown.isEmpty());
    const ConfigPtr saved = reread();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->passwordKeychainId, Config::passwordItemKey(config->id));
    EXPECT_TRUE(saved->storePassword);
    if (keyring.kind() == test::KeyringKind::removed) {
        EXPECT_EQ(keyring.stored(saved->passwordKeychainId), std::nullopt) << "the save wrote over the item";
    }

    if (keyring.kind() != test::KeyringKind::locked)
        return;
    // The keyring opens again: the saved password, unchanged, connects.
    ASSERT_TRUE(keyring.unlock());
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring.stored(saved->passwordKeychainId).has_value(); },
                                vantor::test::patienceMs));
    EXPECT_EQ(keyring.stored(saved->passwordKeychainId), QString::fromLatin1(serverPassword));
    list->connectTo(configs.find(config->id));
    std::string clients;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !(clients = dravoClients()).empty(); }, vantor::test::patienceMs))
        << server->log();
    EXPECT_FALSE(shownTopLevel("authInputViewController")) << "the saved password was asked for";
}

// Only the user's own act changes the saved password: typing into the field
// (here typed and erased again) or the notice's link; an emptied field then
// saves no password.
TEST_P(SavedPasswordForm, TypingOrTheLinkReplacesTheSavedPassword)
{
    const std::function<void(QWidget*, QLineEdit*)> ways[] = {
        [](QWidget*, QLineEdit* field) {
            QTest::keyClicks(field, QStringLiteral("x"));
            QTest::keyClick(field, Qt::Key_Backspace);
        },
        [](QWidget* form, QLineEdit*) {
            emit form->findChild<QLabel*>(QStringLiteral("passwordNoticeLabel"))->linkActivated(QStringLiteral("remove"));
        },
    };
    for (const auto& replace : ways) {
        config->passwordKeychainId = Config::passwordItemKey(config->id);
        configs.update(config);
        runMenu("editAction");
        QWidget* form = waitForTopLevel("connectionSettingViewController");
        ASSERT_TRUE(form);
        QLineEdit* field = form->findChild<PasswordInputView*>(QStringLiteral("passwordInputView"))->passwordTextField();
        auto* notice = form->findChild<QLabel*>(QStringLiteral("passwordNoticeLabel"));
        ASSERT_TRUE(notice->isVisible());
        replace(form, field);
        EXPECT_FALSE(notice->isVisible());
        form->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, vantor::test::patienceMs));
        ASSERT_TRUE(reread());
        EXPECT_TRUE(reread()->passwordKeychainId.isEmpty());
    }
}

// Duplicate refuses, as with no keyring: a copy would have no password.
TEST_P(SavedPasswordForm, DuplicateRefuses)
{
    runMenu("duplicateAction");
    EXPECT_EQ(configs.configs().size(), 1u);
    EXPECT_EQ(keyring.writes(), 0);
    ASSERT_EQ(alerts.shown.size(), 1);
    const QString words = alerts.shown[0].messageText + u'\n' + alerts.shown[0].informativeText;
    EXPECT_TRUE(words.contains(QStringLiteral("not duplicated"))) << words.toStdString();
    EXPECT_TRUE(words.contains(keyring.reason())) << words.toStdString();
}

// Delete, from the list's menu or the Edit form, removes the connection
// whatever the keyring does. When the keyring keeps its items (no keyring
// at all, or a locked one whose unlock is dismissed) the user is told once,
// over the connection window, which items remain, as the keyring shows
// them; they are still there once it opens. Items the keyring gives up go
// without a word.
TEST_P(SavedPasswordForm, DeleteSaysWhichSavedSecretsTheKeyringKept)
{
    const struct Way {
        const char* name;
        std::function<void(const QString& id)> remove;
    } ways[] = {
        {"the list's Delete", [this](const QString& id) { runMenu("deleteAction", id); }},
        {"the Edit form's Delete",
         [this](const QString& id) {
             runMenu("editAction", id);
             const QPointer<QWidget> form = waitForTopLevel("connectionSettingViewController");
             ASSERT_TRUE(form);
             form->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !form || !form->isVisible(); }, vantor::test::patienceMs));
         }},
    };
    const QString sshPassword = QStringLiteral("ssh secret");
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (keyring.kind() == test::KeyringKind::locked)
            ASSERT_TRUE(keyring.unlock());
        const auto gone = std::make_shared<Config>(Config::makeId(), QString::fromLatin1(way.name),
                                                   QString::fromStdString(server->host()), server->port(),
                                                   QString(), true, QString(), SSLMode::disabled);
        gone->passwordKeychainId = Config::passwordItemKey(gone->id);
        gone->sshPasswordKeychainId = Config::sshPasswordItemKey(gone->id);
        ASSERT_TRUE(keyring.withhold(gone->passwordKeychainId, QString::fromLatin1(serverPassword)));
        ASSERT_TRUE(keyring.holdLikeTheRest(gone->sshPasswordKeychainId, sshPassword));
        ASSERT_TRUE(configs.update(gone));
        delegate->savedConnections().setItems(delegate->savedConnections().items());
        alerts.shown.clear();
        alerts.windows.clear();
        confirmer.answers = {true};

        way.remove(gone->id);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(configs.find(gone->id));
        EXPECT_FALSE(reread(gone->id));
        EXPECT_FALSE(delegate->savedConnections().rowOfConfig(gone->id));
        if (keyring.kind() == test::KeyringKind::removed) {
            EXPECT_TRUE(alerts.shown.isEmpty());
            EXPECT_EQ(keyring.stored(gone->sshPasswordKeychainId), std::nullopt) << "the item stayed";
            continue;
        }
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.windows[0], window) << "not over the connection window";
        const QString words = alerts.shown[0].messageText + u'\n' + alerts.shown[0].informativeText;
        EXPECT_TRUE(words.contains(QStringLiteral("The connection \"%1\" was deleted, but not all of its saved "
                                                  "secrets could be removed from the keyring.")
                                       .arg(QString::fromLatin1(way.name))))
            << words.toStdString();
        // The keyring's name and the item's label, as its manager lists them.
        const QString where = keyring.kind() == test::KeyringKind::locked ? QStringLiteral("in the keyring \"Login\"")
                                                                          : QStringLiteral("in your keyring");
        EXPECT_TRUE(words.contains(QStringLiteral("Password: the item \"Dravo test\" ") + where)) << words.toStdString();
        EXPECT_TRUE(words.contains(QStringLiteral("SSH password: the item \"Dravo test\" ") + where))
            << words.toStdString();
        if (keyring.kind() != test::KeyringKind::locked)
            continue;
        EXPECT_TRUE(words.contains(QStringLiteral("The keyring is locked, and it was not unlocked."))) << words.toStdString();
        ASSERT_TRUE(keyring.unlock());
        EXPECT_EQ(keyring.stored(gone->passwordKeychainId), QString::fromLatin1(serverPassword));
        EXPECT_EQ(keyring.stored(gone->sshPasswordKeychainId), sshPassword);
    }
}

// An export asked to carry the passwords says which could not be read and
// lets the user stop; going on writes the file without it, knowingly.
TEST_P(SavedPasswordForm, ExportSaysWhichPasswordItLacks)
{
    runMenu("exportAction");
    QWidget* sheet = waitForTopLevel("exportConnectionViewController");
    ASSERT_TRUE(sheet);
    QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("passwordTextField")),
                     QStringLiteral("a long export password"));
    sheet->findChild<QCheckBox*>(QStringLiteral("includePasswordsButton"))->click();
    auto* exportButton = sheet->findChild<QPushButton*>(QStringLiteral("saveButton"));

    confirmer.answers = {false};
    exportButton->click();
    ASSERT_EQ(confirmer.asked.size(), 1);
    const Confirmation& question = confirmer.asked[0];
    EXPECT_TRUE(question.messageText.contains(QStringLiteral("\"kr\""))) << question.messageText.toStdString();
    EXPECT_TRUE(question.informativeText.contains(
        QStringLiteral("The password saved for this connection could not be read from the keyring: ") +
        keyring.reason()))
        << question.informativeText.toStdString();
    EXPECT_EQ(question.buttons, (QStringList{QStringLiteral("Export Without Them"), QStringLiteral("Cancel")}));
    EXPECT_TRUE(proposedNames.isEmpty()) << "the file was asked for after Cancel";
    EXPECT_TRUE(sheet->isVisible());

    confirmer.answers = {true};
    exportButton->click();
    ASSERT_EQ(confirmer.asked.size(), 2);
    ASSERT_EQ(proposedNames, QStringList{QStringLiteral("kr.dravoconnection")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, vantor::test::patienceMs));
    const auto bytes = connectionfile::readFile(dir.filePath(proposedNames[0]));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(bytes));
    const auto opened = connectionfile::open(std::get<QByteArray>(bytes), QStringLiteral("a long export password"));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(opened));
    EXPECT_TRUE(std::get<QByteArray>(opened).contains("\"kr\""));
    EXPECT_FALSE(std::get<QByteArray>(opened).contains("\"password\""));
    EXPECT_TRUE(alerts.shown.isEmpty());
}

} // namespace
} // namespace dravo
