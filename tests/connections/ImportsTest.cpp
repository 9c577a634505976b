#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <deque>

#include "connections/AppNotifications.h"
#include "connections/ConnectionImports.h"
#include "connections/ConnectionSidebarViewController.h"
#include "connections/ExportConnectionViewController.h"
#include "connections/FakeHttpServer.h"
#include "connections/FormFixture.h"
#include "connections/ImportURLViewController.h"
#include "connections/ScriptedConfirmer.h"
#include "model/ConnectionFile.h"
#include "support/Patience.h"

namespace dravo::test {
namespace {

// The imports with scripted dialogs: passwords typed into the prompt, the
// file picked, the sign-in's answer and the links opened.
class ImportsFixture : public FormFixture {
  protected:
    ImportsFixture() {
        observer = center.addObserver(AppNotifications::newConfigAppended, [this](const Notification& n) {
            if (auto config = n.userInfo.get<ConfigPtr>(AppNotifications::Keys::config)) announced.push_back(*config);
        });
    }
    ~ImportsFixture() override { center.removeObserver(observer); }

    ConnectionImports& imports() {
        if (!imports_)
            imports_ = std::make_unique<ConnectionImports>(ConnectionImportServices{
                *manager, keychain, alerts, center, *settings,
                [this](QWidget*) { return pickedFile; },
                [this](QObject*) -> std::optional<QString> {
                    ++passwordPrompts;
                    if (typedPasswords.empty()) return std::nullopt;
                    auto password = typedPasswords.front();
                    typedPasswords.pop_front();
                    return password;
                },
                [this](const CloudProviderSettings& s, QObject*, CloudSignInDone done) {
                    signInSettings = s;
                    done(signInResult);
                },
                [this](const QUrl& url) { opened.append(url); }});
        return *imports_;
    }

    // Exports a stored connection through the export sheet.
    QString exportThroughSheet(const ConfigPtr& config, const QString& password, bool includePasswords,
                               const QString& fileName) {
        const QString target = dir.filePath(fileName);
        QPointer<ExportConnectionViewController> sheet = new ExportConnectionViewController(
            config, keychain, alerts, exportConfirmer, [&](QWidget*, const QString&, const QString&) { return target; });
        sheet->show();
        QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("passwordTextField")), password);
        sheet->findChild<QCheckBox*>(QStringLiteral("includePasswordsButton"))->setChecked(includePasswords);
        sheet->saveButton()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet; }, vantor::test::patienceMs));
        return target;
    }

    ConfigPtr storedWithPasswords() {
        ConfigPtr config = stored(QStringLiteral("A"), QStringLiteral("cache.example"), 6380);
        config->name = QStringLiteral("Cache");
        config->username = QStringLiteral("alice");
        config->sslMode = SSLMode::insecure;
        config->passwordKeychainId = Config::passwordItemKey(config->id);
        keychain.set(config->passwordKeychainId, QStringLiteral("s3cret"));
        config->overSSH = true;
        config->sshHost = QStringLiteral("bastion");
        config->sshPasswordKeychainId = Config::sshPasswordItemKey(config->id);
        keychain.set(config->sshPasswordKeychainId, QStringLiteral("sshpw"));
        manager->update(config);
        return config;
    }

    RecordingAlerts alerts;
    // Answers the export sheet's questions.
    ScriptedConfirmer exportConfirmer;
    NotificationCenter center;
    NotificationCenter::Token observer = 0;
    std::vector<ConfigPtr> announced;
    std::optional<QString> pickedFile;
    std::deque<QString> typedPasswords;
    int passwordPrompts = 0;
    CloudSignInResult signInResult = QStringLiteral("access-token");
    std::optional<CloudProviderSettings> signInSettings;
    QList<QUrl> opened;

  private:
    std::unique_ptr<ConnectionImports> imports_;
};

using ConnectionFileImportTest = ImportsFixture;

TEST_F(ConnectionFileImportTest, RoundTripWithPasswords) {
    const ConfigPtr original = storedWithPasswords();
    const QString file = exportThroughSheet(original, QStringLiteral("pass phrase"), true, QStringLiteral("a.dravoconnection"));
    ASSERT_TRUE(alerts.shown.isEmpty());

    typedPasswords = {QStringLiteral("pass phrase"), QStringLiteral("pass phrase")};
    const ConfigPtr first = imports().importConnectionFile(file, nullptr);
    const ConfigPtr second = imports().importConnectionFile(file, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_NE(first->id, original->id);
    EXPECT_NE(first->id, second->id);
    for (const ConfigPtr& imported : {first, second}) {
        EXPECT_EQ(imported->name, QStringLiteral("Cache"));
        EXPECT_EQ(imported->host, QStringLiteral("cache.example"));
        EXPECT_EQ(imported->port, 6380);
        EXPECT_EQ(imported->username, QStringLiteral("alice"));
        EXPECT_EQ(imported->sslMode, SSLMode::insecure);
        EXPECT_EQ(imported->sshHost, QStringLiteral("bastion"));
        EXPECT_EQ(keychain.get(Config::passwordItemKey(imported->id)), QStringLiteral("s3cret"));
        EXPECT_EQ(keychain.get(Config::sshPasswordItemKey(imported->id)), QStringLiteral("sshpw"));
    }
    // Stored (another start reads them) and announced, in order.
    EXPECT_EQ(reread().size(), 3u);
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0]->id, first->id);
    EXPECT_EQ(announced[1]->id, second->id);
}

TEST_F(ConnectionFileImportTest, RoundTripWithoutPasswords) {
    const ConfigPtr original = storedWithPasswords();
    const QString file = exportThroughSheet(original, QStringLiteral("pw"), false, QStringLiteral("b.dravoconnection"));
    const qsizetype items = keychain.size();
    typedPasswords = {QStringLiteral("pw")};
    const ConfigPtr imported = imports().importConnectionFile(file, nullptr);
    ASSERT_TRUE(imported);
    EXPECT_TRUE(imported->passwordKeychainId.isEmpty());
    EXPECT_TRUE(imported->sshPasswordKeychainId.isEmpty());
    EXPECT_EQ(keychain.size(), items);
    EXPECT_EQ(announced.size(), 1u);
}

TEST_F(ConnectionFileImportTest, BadFilesAndPasswordsChangeNothing) {
    const ConfigPtr original = storedWithPasswords();
    const QString good = exportThroughSheet(original, QStringLiteral("right"), true, QStringLiteral("c.dravoconnection"));
    QByteArray bytes;
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    }
    QByteArray changed = bytes;
    changed[changed.size() - 1] = char(changed[changed.size() - 1] ^ 1);
    QByteArray huge(connectionfile::kMaxFileSize + 1, 'x');
    const QString folder = dir.filePath(QStringLiteral("folder.dravoconnection"));
    QDir().mkpath(folder);

    struct Case {
        const char* name;
        QString path;
        std::optional<QString> password;  // none: the prompt is not shown
        QString message;
        QString detail;
    };
    const QString authFailed = QStringLiteral("Password is wrong or file is not supported");
    const QString title = QStringLiteral("Failed to import the connection");
    const std::vector<Case> cases = {
        {"wrong password", good, QStringLiteral("wrong"), authFailed, {}},
        {"changed last byte", writeFile(QStringLiteral("changed"), changed), QStringLiteral("right"), authFailed, {}},
        {"foreign file", writeFile(QStringLiteral("foreign"), QByteArray(200, 'z')), QStringLiteral("right"), authFailed, {}},
        {"truncated to 27 bytes", writeFile(QStringLiteral("short"), bytes.left(27)), std::nullopt, title,
         QStringLiteral("The file is not a connection file.")},
        {"empty file", writeFile(QStringLiteral("empty"), QByteArray()), std::nullopt, title,
         QStringLiteral("The file is not a connection file.")},
        {"too large", writeFile(QStringLiteral("huge"), huge), std::nullopt, title,
         QStringLiteral("The file is too large to be a connection file.")},
        {"a folder", folder, std::nullopt, title, QStringLiteral("The file could not be read.")},
        {"missing", dir.filePath(QStringLiteral("missing")), std::nullopt, title,
         QStringLiteral("The file could not be read.")},
        {"sealed but no connection", writeFile(QStringLiteral("nojson"), std::get<QByteArray>(connectionfile::seal("[1,2]", QStringLiteral("right")))),
         QStringLiteral("right"), title, QStringLiteral("The file does not hold a connection that Dravo can read.")},
    };
    const qsizetype items = keychain.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        passwordPrompts = 0;
        typedPasswords.clear();
        if (c.password) typedPasswords.push_back(*c.password);
        EXPECT_FALSE(imports().importConnectionFile(c.path, nullptr));
        EXPECT_EQ(passwordPrompts, c.password ? 1 : 0);
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown[0].messageText, c.message);
        EXPECT_EQ(alerts.shown[0].informativeText, c.detail);
        EXPECT_EQ(alerts.shown[0].style, Alert::Style::warning);
    }
    EXPECT_EQ(manager->configs().size(), 1u);
    EXPECT_EQ(reread().size(), 1u);
    EXPECT_EQ(keychain.size(), items);
    EXPECT_TRUE(announced.empty());
}

TEST_F(ConnectionFileImportTest, CancellingThePickerOrThePromptChangesNothing) {
    const QString file = exportThroughSheet(storedWithPasswords(), QStringLiteral("pw"), true, QStringLiteral("d.dravoconnection"));
    const qsizetype items = keychain.size();
    pickedFile.reset();
    imports().importFromFile(nullptr);
    EXPECT_EQ(passwordPrompts, 0);
    pickedFile = file;
    imports().importFromFile(nullptr);  // the prompt answers Cancel
    EXPECT_EQ(passwordPrompts, 1);
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(manager->configs().size(), 1u);
    EXPECT_EQ(keychain.size(), items);
    // The picker's file goes the whole way.
    typedPasswords = {QStringLiteral("pw")};
    imports().importFromFile(nullptr);
    EXPECT_EQ(manager->configs().size(), 2u);
}

TEST_F(ConnectionFileImportTest, AFailedKeychainWriteOrSaveLeavesNothingBehind) {
    const QString file = exportThroughSheet(storedWithPasswords(), QStringLiteral("pw"), true, QStringLiteral("e.dravoconnection"));
    const qsizetype items = keychain.size();
    // The SSH password, written after the connection password, fails: the
    // first item goes again.
    struct SshFailing : InMemoryKeychain {
        bool writeItem(const QString& key, const QString& text) override {
            if (key.startsWith(QStringLiteral("Dravo SSH "))) return false;
            return InMemoryKeychain::writeItem(key, text);
        }
    };
    SshFailing failing;
    ConfigManager failingManager(*settings, failing);
    NotificationCenter quiet;
    RecordingAlerts failingAlerts;
    ConnectionImports imports(ConnectionImportServices{failingManager, failing, failingAlerts, quiet, *settings, {},
                                                       [](QObject*) { return std::optional<QString>(QStringLiteral("pw")); },
                                                       {}, {}});
    EXPECT_FALSE(imports.importConnectionFile(file, nullptr));
    ASSERT_EQ(failingAlerts.shown.size(), 1);
    EXPECT_EQ(failingAlerts.shown[0].messageText, QStringLiteral("Failed to save the password in the keychain."));
    EXPECT_EQ(failing.size(), 0);
    EXPECT_EQ(failingManager.configs().size(), 1u);

    // The settings file cannot be written: the items are removed again.
    QTemporaryDir other;
    const QString blocked = other.filePath(QStringLiteral("settings.ini"));
    QDir().mkpath(blocked);
    SettingsStore unwritable(blocked);
    ConfigManager unwritableManager(unwritable, keychain);
    ConnectionImports blockedImports(ConnectionImportServices{
        unwritableManager, keychain, alerts, center, unwritable, {},
        [](QObject*) { return std::optional<QString>(QStringLiteral("pw")); }, {}, {}});
    EXPECT_FALSE(blockedImports.importConnectionFile(file, nullptr));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Failed to save the connection"));
    EXPECT_TRUE(unwritableManager.configs().empty());
    EXPECT_EQ(keychain.size(), items);
    EXPECT_TRUE(announced.empty());
}

}  // namespace
}  // namespace dravo::test

namespace dravo::test {
namespace {

using ImportURLSheetTest = ImportsFixture;

TEST_F(ImportURLSheetTest, TypedURLsBecomeSavedConnections) {
    struct Case {
        QString typed;
        QString name, host;
        qint64 port;
        QString username;
        SSLMode sslMode;
        std::optional<qint64> db;
        std::optional<QString> password;
    };
    const std::vector<Case> cases = {
        {"localhost", "localhost", "localhost", 6379, "", SSLMode::disabled, std::nullopt, std::nullopt},
        {"rediss://alice:s3cret@cache.example:6380/2", "cache.example:6380", "cache.example", 6380, "alice",
         SSLMode::insecure, 2, QStringLiteral("s3cret")},
        {"tls://h", "h", "h", 6379, "", SSLMode::insecure, std::nullopt, std::nullopt},
        {"redis://:@h:7000/", "h:7000", "h", 7000, "", SSLMode::disabled, std::nullopt, QString()},
        {"redis://h/x", "h", "h", 6379, "", SSLMode::disabled, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        announced.clear();
        QPointer<ImportURLViewController> sheet = imports().importFromURL(nullptr);
        QLineEdit* field = sheet->textField();
        EXPECT_FALSE(sheet->saveButton()->isEnabled());
        QTest::keyClicks(field, c.typed);
        EXPECT_TRUE(sheet->saveButton()->isEnabled());
        sheet->saveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet; }, vantor::test::patienceMs));
        ASSERT_EQ(announced.size(), 1u);
        const Config& config = *announced[0];
        EXPECT_EQ(manager->find(config.id).get(), announced[0].get());
        EXPECT_EQ(config.name, c.name);
        EXPECT_EQ(config.host, c.host);
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(config.username, c.username);
        EXPECT_EQ(config.sslMode, c.sslMode);
        EXPECT_EQ(config.defaultDB, c.db);
        EXPECT_TRUE(config.storePassword);
        if (c.password) {
            EXPECT_EQ(config.passwordKeychainId, Config::passwordItemKey(config.id));
            EXPECT_EQ(keychain.get(config.passwordKeychainId), c.password);
        } else {
            EXPECT_TRUE(config.passwordKeychainId.isEmpty());
        }
    }
    EXPECT_TRUE(alerts.shown.isEmpty());
    EXPECT_EQ(reread().size(), cases.size());
}

TEST_F(ImportURLSheetTest, ButtonFollowsTheFieldAndBadURLsKeepTheSheet) {
    QPointer<ImportURLViewController> sheet = imports().importFromURL(nullptr);
    QTest::keyClicks(sheet->textField(), QStringLiteral("a"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    sheet->textField()->clear();
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Return on an empty field imports nothing.
    QTest::keyClick(sheet->textField(), Qt::Key_Return);
    EXPECT_TRUE(sheet);
    EXPECT_TRUE(alerts.shown.isEmpty());

    QTest::keyClicks(sheet->textField(), QStringLiteral("redis://h:99999"));
    sheet->saveButton()->click();
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("redis://h:99999 is not a valid URL"));
    EXPECT_TRUE(sheet);
    EXPECT_EQ(sheet->textField()->text(), QStringLiteral("redis://h:99999"));
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(manager->configs().size(), 0u);
    sheet->cancelButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet; }, vantor::test::patienceMs));
}

TEST(ImportURLUnwritable, AFailedSaveKeepsNoPasswordAndNoConnection) {
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("settings.ini"));
    QDir().mkpath(blocked);
    SettingsStore settings(blocked);
    InMemoryKeychain keychain;
    ConfigManager manager(settings, keychain);
    NotificationCenter center;
    RecordingAlerts alerts;
    ConnectionImports imports(ConnectionImportServices{manager, keychain, alerts, center, settings, {}, {}, {}, {}});
    QPointer<ImportURLViewController> sheet = imports.importFromURL(nullptr);
    QTest::keyClicks(sheet->textField(), QStringLiteral("redis://:pw@h"));
    sheet->saveButton()->click();
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Failed to save the connection"));
    EXPECT_TRUE(sheet);
    EXPECT_TRUE(manager.configs().empty());
    EXPECT_EQ(keychain.size(), 0);
    delete sheet;
}

using SidebarTest = ImportsFixture;

TEST_F(SidebarTest, ImportMenuItemsAndLinks) {
    ConnectionSidebarViewController sidebar(QStringLiteral("421"), &imports());
    QMenu* menu = sidebar.importMenu();
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Import from URL..."));
    EXPECT_EQ(items[0]->data().toInt(), 1);
    EXPECT_EQ(items[1]->text(), QStringLiteral("Import from File..."));
    EXPECT_EQ(items[1]->data().toInt(), 2);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3]->text(), QStringLiteral("Import from Cloud Provider..."));
    EXPECT_EQ(items[3]->data().toInt(), 3);
    EXPECT_EQ(sidebar.findChild<QLabel*>(QStringLiteral("buildVersionLabel"))->text(), QStringLiteral("Build 421"));

    // Tag 1 shows the URL sheet over the sidebar.
    items[0]->trigger();
    auto* sheet = sidebar.findChild<ImportURLViewController*>();
    ASSERT_TRUE(sheet);
    delete sheet;
    // Tag 2 asks for a file (cancelled here).
    items[1]->trigger();
    EXPECT_EQ(passwordPrompts, 0);
    // Another tag does nothing.
    QAction other(QStringLiteral("other"));
    other.setData(7);
    sidebar.handleImportMenuItemSelected(&other);
    sidebar.handleImportMenuItemSelected(nullptr);
    EXPECT_TRUE(alerts.shown.isEmpty());

    sidebar.findChild<QPushButton*>(QStringLiteral("twitterButton"))->click();
    sidebar.findChild<QPushButton*>(QStringLiteral("githubButton"))->click();
    EXPECT_EQ(opened, (QList<QUrl>{ConnectionSidebarViewController::socialPageAddress,
                                   ConnectionSidebarViewController::issueTrackerAddress}));

    ConnectionSidebarViewController bare(QString(), nullptr);
    EXPECT_TRUE(bare.findChild<QLabel*>(QStringLiteral("buildVersionLabel"))->isHidden());
    EXPECT_FALSE(bare.findChild<QPushButton*>(QStringLiteral("importButton")));
    // Outside a split view with the list, the add buttons do nothing.
    bare.addFavoriteButtonClick();
    bare.addGroupButtonClick();
}

}  // namespace
}  // namespace dravo::test
