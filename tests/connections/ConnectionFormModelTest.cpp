#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "connections/ConnectionFormModel.h"
#include "connections/FormFixture.h"
#include "platform/SecretServiceKeychain.h"

namespace dravo::test {
namespace {

class ConnectionFormModelTest : public FormFixture {
  protected:
    ConnectionFormModel form(std::optional<QString> id = std::nullopt) {
        ConnectionFormModel model(*manager, keychain, std::move(id));
        model.load();
        return model;
    }
};

TEST_F(ConnectionFormModelTest, EmptyNewConnectionStoresTheDefaults) {
    ConnectionFormModel model = form();
    const auto result = model.save();
    ASSERT_FALSE(result.error);
    ASSERT_TRUE(result.created);
    ASSERT_EQ(reread().size(), 1u);
    const ConfigPtr reread0 = reread().front();
    const Config& c = *reread0;
    EXPECT_EQ(c.id.size(), 36);
    struct Expect {
        const char* field;
        QString actual;
        QString expected;
    };
    const Expect table[] = {
        {"host", c.host, QStringLiteral("localhost")},
        {"port", QString::number(c.port), QStringLiteral("6379")},
        {"sshPort", c.sshPort ? QString::number(*c.sshPort) : QString(), QStringLiteral("22")},
        {"sslMode", toText(c.sslMode), QStringLiteral("disabled")},
        {"name", c.name, QString()},
        {"username", c.username, QString()},
        {"sshUsername", c.sshUsername.value_or(QStringLiteral("none")), QString()},
        {"passwordKeychainId", c.passwordKeychainId, QString()},
        {"sshPasswordKeychainId", c.sshPasswordKeychainId, QString()},
        {"sshPrivateKeyPassphraseKeychainId", c.sshPrivateKeyPassphraseKeychainId.value_or(QStringLiteral("none")),
         QString()},
        {"protectionLevel", toText(c.protectionLevel), QStringLiteral("normal")},
    };
    for (const Expect& row : table) EXPECT_EQ(row.actual, row.expected) << row.field;
    EXPECT_FALSE(c.overSSH);
    EXPECT_FALSE(c.clusterMode.value_or(true));
    EXPECT_FALSE(c.sshHost);
    EXPECT_TRUE(c.storePassword);
    EXPECT_FALSE(c.colorName);
    EXPECT_EQ(keychain.size(), 0);
}

TEST_F(ConnectionFormModelTest, ModeIndexSetsOverSSHAndClusterBothWays) {
    const struct {
        ConnectionMode mode;
        bool overSSH, cluster, sshRows;
    } table[] = {
        {ConnectionMode::standalone, false, false, false},
        {ConnectionMode::sshTunnel, true, false, true},
        {ConnectionMode::cluster, false, true, false},
        {ConnectionMode::clusterOverSSH, true, true, true},
    };
    for (const auto& row : table) {
        ConnectionFormModel model = form();
        model.fields.mode = row.mode;
        EXPECT_EQ(model.sshRowsVisible(), row.sshRows) << int(row.mode);
        const auto result = model.save();
        ASSERT_TRUE(result.config);
        EXPECT_EQ(result.config->overSSH, row.overSSH);
        EXPECT_EQ(result.config->clusterMode.value_or(false), row.cluster);
        // Loading it again selects the same mode.
        EXPECT_EQ(form(result.config->id).fields.mode, row.mode);
    }
}

TEST_F(ConnectionFormModelTest, EditKeepsWhatTheFormDoesNotShow) {
    ConfigPtr config = stored(QStringLiteral("A"));
    config->protectionLevel = ProtectionLevel::alert;
    config->scanCount = 250;
    config->defaultDB = 3;
    config->keepAlive = false;
    config->folderId = QStringLiteral("f1");
    auto rule = std::make_shared<ContentRule>();
    rule->keyNamePattern = QStringLiteral("user:*");
    config->contentRules = std::vector<ContentRulePtr>{rule};
    config->passwordInMemory = QStringLiteral("typed once");
    manager->update(config);

    ConnectionFormModel model = form(QStringLiteral("A"));
    model.fields.host = QStringLiteral("cache.internal");
    ASSERT_FALSE(model.save().error);
    const ConfigPtr saved = manager->find(QStringLiteral("A"));
    EXPECT_EQ(saved->host, QStringLiteral("cache.internal"));
    EXPECT_EQ(saved->protectionLevel, ProtectionLevel::alert);
    EXPECT_EQ(saved->scanCount, 250);
    EXPECT_EQ(saved->defaultDB, 3);
    EXPECT_EQ(saved->keepAlive, false);
    EXPECT_EQ(saved->folderId, QStringLiteral("f1"));
    ASSERT_TRUE(saved->contentRules);
    ASSERT_EQ(saved->contentRules->size(), 1u);
    EXPECT_EQ(saved->contentRules->front()->keyNamePattern, QStringLiteral("user:*"));
    EXPECT_FALSE(saved->passwordInMemory);
    EXPECT_EQ(manager->configs().size(), 1u);
}

TEST_F(ConnectionFormModelTest, StoredTLSModeIsKeptAndLinksTurnTLSOnWithoutWeakeningIt) {
    for (SSLMode mode : {SSLMode::disabled, SSLMode::insecure, SSLMode::enabled}) {
        ConfigPtr config = stored(toText(mode));
        config->sslMode = mode;
        manager->update(config);
        ConnectionFormModel model = form(config->id);
        EXPECT_EQ(model.fields.sslMode, mode);
        EXPECT_EQ(model.tlsFileRowsVisible(), mode != SSLMode::disabled);
        ASSERT_FALSE(model.save().error);
        EXPECT_EQ(manager->find(config->id)->sslMode, mode) << toText(mode).toStdString();

        // A rediss link only switches TLS on.
        ConnectionFormModel pasted = form(config->id);
        pasted.fields.host = QStringLiteral("rediss://cache.example.com:6380");
        pasted.hostEditingEnded();
        EXPECT_EQ(pasted.fields.sslMode, mode == SSLMode::disabled ? SSLMode::insecure : mode);
    }
}

TEST_F(ConnectionFormModelTest, HostFieldTakesLinksAndHostPortApart) {
    const struct {
        const char* text;
        const char* host;
        const char* port;
        const char* user;
        const char* password;
        SSLMode ssl;
        bool parsedURL;
    } table[] = {
        {"  rediss://alice:s3cret@cache.example.com:6380/2 ", "cache.example.com", "6380", "alice", "s3cret",
         SSLMode::insecure, true},
        // No port in the link: the port field stays as it was.
        {"redis://cache.example.com", "cache.example.com", "7000", "bob", "", SSLMode::disabled, true},
        {"redis://:p%40ss@10.0.0.5:6390", "10.0.0.5", "6390", "bob", "p@ss", SSLMode::disabled, true},
        {"REDISS://h.example.com", "h.example.com", "7000", "bob", "", SSLMode::insecure, true},
        // host:port is split, also when the host begins with "redis".
        {"redis-primary:6391", "redis-primary", "6391", "bob", "", SSLMode::disabled, false},
        {"[::1]:6392", "::1", "6392", "bob", "", SSLMode::disabled, false},
        // A plain host or an IPv6 address stays as typed.
        {"localhost", "localhost", "7000", "bob", "", SSLMode::disabled, false},
        {"::1", "::1", "7000", "bob", "", SSLMode::disabled, false},
        {"http://example.com:80", "http://example.com:80", "7000", "bob", "", SSLMode::disabled, false},
    };
    for (const auto& row : table) {
        ConnectionFormModel model = form();
        model.fields.port = QStringLiteral("7000");
        model.fields.username = QStringLiteral("bob");
        model.fields.host = QString::fromUtf8(row.text);
        model.hostEditingEnded();
        EXPECT_EQ(model.fields.host, QString::fromUtf8(row.host)) << row.text;
        EXPECT_EQ(model.fields.port, QString::fromUtf8(row.port)) << row.text;
        EXPECT_EQ(model.fields.username, QString::fromUtf8(row.user)) << row.text;
        EXPECT_EQ(model.fields.password, QString::fromUtf8(row.password)) << row.text;
        EXPECT_EQ(model.fields.sslMode, row.ssl) << row.text;
        EXPECT_EQ(model.redisURLParsed(), row.parsedURL) << row.text;
    }
}

TEST_F(ConnectionFormModelTest, ASecondLinkIsTakenApartTooSoNoPasswordStaysInTheHost) {
    ConnectionFormModel model = form();
    model.fields.host = QStringLiteral("redis://first.example.com:7001");
    model.hostEditingEnded();
    model.fields.host = QStringLiteral("redis://u:second-secret@second.example.com:7002");
    model.hostEditingEnded();
    EXPECT_EQ(model.fields.host, QStringLiteral("second.example.com"));
    EXPECT_EQ(model.fields.port, QStringLiteral("7002"));
    EXPECT_EQ(model.fields.password, QStringLiteral("second-secret"));
    // Saving without leaving the field still takes a pasted link apart.
    model.fields.host = QStringLiteral("redis://u:third-secret@third.example.com");
    const auto result = model.save();
    ASSERT_TRUE(result.config);
    EXPECT_EQ(result.config->host, QStringLiteral("third.example.com"));
    EXPECT_FALSE(settings->data(QString::fromLatin1(SettingsKeys::clusters))->contains("third-secret"));
    EXPECT_EQ(keychain.get(Config::passwordItemKey(result.config->id)), QStringLiteral("third-secret"));
}

TEST_F(ConnectionFormModelTest, APastedLinkKeepsThePasswordChoiceAndItsDatabase) {
    for (const bool store : {true, false}) {
        SCOPED_TRACE(store ? "Store in keychain" : "Ask every time");
        ConnectionFormModel model = form();
        model.fields.storePassword = store;
        model.fields.host = QStringLiteral("redis://u:link-secret@h.example.com:7001/2");
        ASSERT_TRUE(model.hostEditingEnded());
        EXPECT_EQ(model.fields.storePassword, store);
        EXPECT_EQ(model.fields.password, QStringLiteral("link-secret"));
        const auto result = model.save();
        ASSERT_TRUE(result.config);
        const ConfigPtr saved = manager->find(result.config->id);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->storePassword, store);
        EXPECT_EQ(saved->defaultDB, std::optional<qint64>(2));
        EXPECT_EQ(keychain.get(Config::passwordItemKey(saved->id)),
                  store ? std::optional<QString>(QStringLiteral("link-secret")) : std::nullopt);
    }
    // A link without a database keeps the stored one.
    ConfigPtr config = stored(QStringLiteral("kept"));
    config->defaultDB = 5;
    manager->update(config);
    ConnectionFormModel edited = form(config->id);
    edited.fields.host = QStringLiteral("redis://h.example.com:7001");
    ASSERT_FALSE(edited.save().error);
    EXPECT_EQ(manager->find(config->id)->defaultDB, std::optional<qint64>(5));
}

TEST_F(ConnectionFormModelTest, ProviderHostsTurnTLSOn) {
    const QStringList suffixes{QStringLiteral(".tls-only.example"), QStringLiteral(".cloud.example")};
    const struct {
        const char* host;
        bool tls;
    } table[] = {
        {"db1.tls-only.example", true},
        {"DB1.CLOUD.EXAMPLE", true},
        {"redis://user:pw@db1.cloud.example:1234", true},
        {"db1.cloud.example:1234", true},
        {"cloud.example.org", false},
        {"localhost", false},
    };
    for (const auto& row : table) {
        ConnectionFormModel model(*manager, keychain, std::nullopt, suffixes);
        model.fields.host = QString::fromUtf8(row.host);
        model.hostEditingEnded();
        EXPECT_EQ(model.fields.sslMode == SSLMode::insecure, row.tls) << row.host;
        EXPECT_EQ(model.tlsFileRowsVisible(), row.tls) << row.host;
    }
    EXPECT_EQ(ConnectionFormModel::providerSuffixes().size(), 2);
}

TEST_F(ConnectionFormModelTest, PortsAreValidated) {
    const struct {
        const char* port;
        const char* sshPort;
        ConnectionMode mode;
        std::optional<qint64> stored;
        std::optional<qint64> storedSSH;
    } table[] = {
        {"", "", ConnectionMode::sshTunnel, 6379, 22},
        {" 6380 ", " 2222\n", ConnectionMode::sshTunnel, 6380, 2222},
        {"abc", "x", ConnectionMode::sshTunnel, 6379, 22},
        {"65535", "1", ConnectionMode::sshTunnel, 65535, 1},
        {"0", "", ConnectionMode::standalone, std::nullopt, 22},
        {"65536", "", ConnectionMode::standalone, std::nullopt, 22},
        {"-1", "", ConnectionMode::standalone, std::nullopt, 22},
        {"6379", "70000", ConnectionMode::sshTunnel, std::nullopt, std::nullopt},
        // A hidden SSH port never blocks saving.
        {"6379", "70000", ConnectionMode::cluster, 6379, 22},
    };
    for (const auto& row : table) {
        ConnectionFormModel model = form();
        model.fields.port = QString::fromUtf8(row.port);
        model.fields.sshPort = QString::fromUtf8(row.sshPort);
        model.fields.mode = row.mode;
        const std::size_t before = manager->configs().size();
        const auto result = model.save();
        if (!row.stored || !row.storedSSH) {
            ASSERT_TRUE(result.error) << row.port << " / " << row.sshPort;
            EXPECT_TRUE(result.error->detail().contains(QStringLiteral("1 to 65535")));
            EXPECT_EQ(manager->configs().size(), before);
            continue;
        }
        ASSERT_TRUE(result.config) << row.port;
        EXPECT_EQ(result.config->port, *row.stored) << row.port;
        EXPECT_EQ(result.config->sshPort, *row.storedSSH) << row.sshPort;
    }
}

TEST_F(ConnectionFormModelTest, SecretsGoToTheKeychainOnly) {
    const struct {
        const char* password;
        bool store;
        bool itemKept;
    } table[] = {
        {"s3cret", true, true},
        {"s3cret", false, false},  // "Ask every time" with text stores nothing
        {"", true, false},         // "Store in keychain" with nothing deletes the item
    };
    for (const auto& row : table) {
        ConfigPtr config = stored(QStringLiteral("A"));
        keychain.set(Config::passwordItemKey(QStringLiteral("A")), QStringLiteral("old"));
        ConnectionFormModel model = form(QStringLiteral("A"));
        model.fields.password = QString::fromUtf8(row.password);
        model.fields.storePassword = row.store;
        model.fields.sshPassword = QStringLiteral("ssh-secret");
        model.fields.sshPassphrase = QStringLiteral("key-secret");
        const auto result = model.save();
        ASSERT_TRUE(result.config);
        const Config& c = *manager->find(QStringLiteral("A"));
        EXPECT_EQ(c.storePassword, row.store);
        EXPECT_EQ(c.passwordKeychainId, row.itemKept ? QStringLiteral("Dravo A") : QString());
        EXPECT_EQ(keychain.get(QStringLiteral("Dravo A")),
                  row.itemKept ? std::optional<QString>(QString::fromUtf8(row.password)) : std::nullopt);
        EXPECT_EQ(c.sshPasswordKeychainId, QStringLiteral("Dravo SSH A"));
        EXPECT_EQ(c.sshPrivateKeyPassphraseKeychainId, QStringLiteral("Dravo SSH Key A"));
        EXPECT_EQ(keychain.get(QStringLiteral("Dravo SSH A")), QStringLiteral("ssh-secret"));
        EXPECT_EQ(keychain.get(QStringLiteral("Dravo SSH Key A")), QStringLiteral("key-secret"));
        const QByteArray file = *settings->data(QString::fromLatin1(SettingsKeys::clusters));
        for (const char* secret : {"s3cret", "ssh-secret", "key-secret"}) EXPECT_FALSE(file.contains(secret));

        // Loading shows the stored password only when it is stored.
        EXPECT_EQ(form(QStringLiteral("A")).fields.password,
                  row.itemKept ? QString::fromUtf8(row.password) : QString());
    }
}

// Saved secrets that the keyring does not give (the items the settings name
// answer "no such item") are shown as such and kept by a save, until the user
// replaces one: typed text, an emptied field, "Ask every time" or a pasted
// link's password.
TEST_F(ConnectionFormModelTest, SecretsTheKeyringDoesNotGiveAreKeptUntilReplaced) {
    using Form = ConnectionFormModel;
    const struct {
        const char* change;
        std::function<void(Form&)> replace;
        QString passwordId;
        QString sshPasswordId;
        std::optional<QString> passwordItem;
        std::optional<QString> sshPasswordItem;
    } table[] = {
        {"nothing", [](Form&) {}, "Dravo A", "Dravo SSH A", std::nullopt, std::nullopt},
        {"a typed password",
         [](Form& f) {
             f.replaceUnreadablePassword();
             f.fields.password = QStringLiteral("new");
         },
         "Dravo A", "Dravo SSH A", QStringLiteral("new"), std::nullopt},
        {"an emptied password", [](Form& f) { f.replaceUnreadablePassword(); }, "", "Dravo SSH A", std::nullopt,
         std::nullopt},
        {"ask every time", [](Form& f) { f.fields.storePassword = false; }, "", "Dravo SSH A", std::nullopt,
         std::nullopt},
        {"a pasted link",
         [](Form& f) {
             f.fields.host = QStringLiteral("redis://:linked@elsewhere:6380");
             f.hostEditingEnded();
         },
         "Dravo A", "Dravo SSH A", QStringLiteral("linked"), std::nullopt},
        {"a typed SSH password",
         [](Form& f) {
             f.replaceUnreadableSSHPassword();
             f.fields.sshPassword = QStringLiteral("ssh-new");
         },
         "Dravo A", "Dravo SSH A", std::nullopt, QStringLiteral("ssh-new")},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.change);
        for (const QString& key : {QStringLiteral("Dravo A"), QStringLiteral("Dravo SSH A")}) keychain.remove(key);
        ConfigPtr config = stored(QStringLiteral("A"));
        config->passwordKeychainId = QStringLiteral("Dravo A");
        config->sshPasswordKeychainId = QStringLiteral("Dravo SSH A");
        config->sshPrivateKeyPassphraseKeychainId = QStringLiteral("Dravo SSH Key A");
        manager->update(config);

        Form model = form(QStringLiteral("A"));
        EXPECT_TRUE(model.fields.password.isEmpty());
        ASSERT_TRUE(model.passwordNotice());
        EXPECT_TRUE(model.passwordNotice()->startsWith(
            QStringLiteral("The password saved for this connection could not be read from the keyring: The keyring "
                           "did not give the saved item")))
            << model.passwordNotice()->toStdString();
        ASSERT_TRUE(model.sshPasswordNotice());
        EXPECT_TRUE(model.sshPasswordNotice()->startsWith(QStringLiteral("The SSH password saved")));
        EXPECT_TRUE(model.fields.sshPassphraseUnreadable);
        row.replace(model);
        ASSERT_FALSE(model.save().error);

        const ConfigPtr saved = reread().front();
        EXPECT_EQ(saved->passwordKeychainId, row.passwordId);
        EXPECT_EQ(saved->sshPasswordKeychainId, row.sshPasswordId);
        EXPECT_EQ(saved->sshPrivateKeyPassphraseKeychainId, QStringLiteral("Dravo SSH Key A"));
        EXPECT_EQ(keychain.get(QStringLiteral("Dravo A")), row.passwordItem);
        EXPECT_EQ(keychain.get(QStringLiteral("Dravo SSH A")), row.sshPasswordItem);
        EXPECT_FALSE(keychain.get(QStringLiteral("Dravo SSH Key A")));
    }
}

TEST_F(ConnectionFormModelTest, FailedKeychainWriteLeavesNothingHalfSaved) {
    // An edit whose second secret cannot be written: the first one is put back.
    ConfigPtr config = stored(QStringLiteral("A"));
    config->passwordKeychainId = QStringLiteral("Dravo A");
    config->sshPasswordKeychainId = QStringLiteral("Dravo SSH A");
    manager->update(config);
    keychain.set(QStringLiteral("Dravo A"), QStringLiteral("old"));
    keychain.set(QStringLiteral("Dravo SSH A"), QStringLiteral("old-ssh"));
    const QByteArray before = *settings->data(QString::fromLatin1(SettingsKeys::clusters));

    ConnectionFormModel model = form(QStringLiteral("A"));
    model.fields.host = QStringLiteral("elsewhere");
    model.fields.password = QStringLiteral("new");
    model.fields.sshPassword = QStringLiteral("new-ssh");
    keychain.failing = {QStringLiteral("Dravo SSH A")};
    const auto result = model.save();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->primaryText(), QStringLiteral("Failed to save the password in the keychain."));
    EXPECT_EQ(result.error->detail(), QStringLiteral("The keyring is locked."));
    EXPECT_EQ(keychain.get(QStringLiteral("Dravo A")), QStringLiteral("old"));
    EXPECT_EQ(keychain.get(QStringLiteral("Dravo SSH A")), QStringLiteral("old-ssh"));
    EXPECT_EQ(*settings->data(QString::fromLatin1(SettingsKeys::clusters)), before);
    EXPECT_EQ(manager->find(QStringLiteral("A"))->host, QStringLiteral("127.0.0.1"));

    // A new connection whose password cannot be written is not saved at all.
    keychain.failing.clear();
    ConnectionFormModel created = form();
    created.fields.password = QStringLiteral("pw");
    created.fields.sshPassphrase = QStringLiteral("phrase");
    keychain.failing = {QStringLiteral("never-matches")};
    keychain.setWritesFail(true);
    const auto failed = created.save();
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(manager->configs().size(), 1u);
    EXPECT_EQ(keychain.size(), 2);
}

// A failed save puts back only items whose content the keyring gave: one
// whose read was not answered, or answered "no such item" by a locked
// keyring, keeps what the save wrote and is never removed.
TEST_F(ConnectionFormModelTest, AFailedSaveNeverRemovesAnItemItCouldNotRead) {
    const struct {
        const char* read;
        QSet<QString> SelectiveKeychain::*withheld;
    } table[] = {
        {"not answered", &SelectiveKeychain::unanswered},
        {"no such item", &SelectiveKeychain::hidden},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.read);
        keychain.failing.clear();
        keychain.unanswered.clear();
        keychain.hidden.clear();
        ConfigPtr config = stored(QStringLiteral("A"));
        config->passwordKeychainId = QStringLiteral("Dravo A");
        config->sshPasswordKeychainId = QStringLiteral("Dravo SSH A");
        manager->update(config);
        keychain.set(QStringLiteral("Dravo A"), QStringLiteral("old"));
        keychain.set(QStringLiteral("Dravo SSH A"), QStringLiteral("old-ssh"));

        ConnectionFormModel model = form(QStringLiteral("A"));
        ASSERT_EQ(model.fields.password, QStringLiteral("old"));
        model.fields.password = QStringLiteral("new");
        model.fields.sshPassword = QStringLiteral("new-ssh");
        keychain.*row.withheld = {QStringLiteral("Dravo A")};
        keychain.failing = {QStringLiteral("Dravo SSH A")};
        const auto result = model.save();
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->primaryText(), QStringLiteral("Failed to save the password in the keychain."));
        EXPECT_TRUE(keychain.held(QStringLiteral("Dravo A"))) << "the saved password was removed";
        EXPECT_EQ(keychain.held(QStringLiteral("Dravo SSH A")), QStringLiteral("old-ssh"));
        EXPECT_EQ(reread().front()->passwordKeychainId, QStringLiteral("Dravo A"));
    }
}

TEST_F(ConnectionFormModelTest, FilePickerStates) {
    const QString key = writeFile(QStringLiteral("id_ed25519"));
    const struct {
        const char* what;
        std::optional<Bookmark> bookmark;
        FilePickerState::Kind kind;
        QString label;
        const char* pick;
        bool clear;
    } table[] = {
        {"none", std::nullopt, FilePickerState::Kind::empty, QString(), "Select...", false},
        {"file", Bookmark::fromFilePath(key), FilePickerState::Kind::file, key, "Change...", true},
        {"gone", Bookmark::fromFilePath(dir.filePath(QStringLiteral("gone"))), FilePickerState::Kind::missing,
         QStringLiteral("Failed to locate the file"), "Change...", true},
        {"not a path", Bookmark(QByteArray("\xff\xfe", 2)), FilePickerState::Kind::missing,
         QStringLiteral("Failed to locate the file"), "Change...", true},
    };
    for (const auto& row : table) {
        const FilePickerState state = FilePickerState::of(row.bookmark);
        EXPECT_EQ(state.kind, row.kind) << row.what;
        EXPECT_EQ(state.label, row.label) << row.what;
        EXPECT_EQ(state.pickTitle, QString::fromUtf8(row.pick)) << row.what;
        EXPECT_EQ(state.clearVisible, row.clear) << row.what;
        EXPECT_EQ(state.labelIsError, row.kind == FilePickerState::Kind::missing) << row.what;
    }

    const struct {
        const char* path;
        bool selectable;
    } files[] = {
        {"/home/u/.ssh/id_rsa", true},     {"/home/u/.ssh/id_rsa.pub", false},
        {"/home/u/.ssh/config", false},    {"/home/u/.ssh/known_hosts", false},
        {"/etc/certs/client.pem", true},   {"/home/u/.ssh/config.bak", true},
    };
    for (const auto& row : files)
        EXPECT_EQ(ConnectionFormModel::isSelectableKeyFile(QString::fromUtf8(row.path)), row.selectable) << row.path;
}

TEST_F(ConnectionFormModelTest, FilesAreSavedAsTheyStandAndGoneFilesAreKept) {
    const QString cert = writeFile(QStringLiteral("client.crt"));
    const Bookmark gone = Bookmark::fromFilePath(dir.filePath(QStringLiteral("moved-away.key")));
    ConnectionFormModel model = form();
    model.fields.sslMode = SSLMode::disabled;  // files are kept even while TLS is off
    model.fields.sslClientCertificate = Bookmark::fromFilePath(cert);
    model.fields.sslPrivateKey = gone;
    model.fields.sshPrivateKey = gone;
    const auto result = model.save();
    ASSERT_TRUE(result.config);
    const ConfigPtr reread0 = reread().front();
    const Config& c = *reread0;
    EXPECT_EQ(c.sslClientCertificate, Bookmark::fromFilePath(cert));
    EXPECT_EQ(c.sslPrivateKey, gone);
    EXPECT_EQ(c.sshPrivateKey, gone);
}

TEST_F(ConnectionFormModelTest, DeleteRemovesTheConnectionAndItsSecrets) {
    ConfigPtr config = stored(QStringLiteral("A"));
    ConnectionFormModel model = form(QStringLiteral("A"));
    model.fields.password = QStringLiteral("pw");
    ASSERT_FALSE(model.save().error);
    EXPECT_TRUE(keychain.contains(QStringLiteral("Dravo A")));
    RecordingAlerts alerts;
    EXPECT_TRUE(model.deleteConnection(alerts, nullptr));
    EXPECT_FALSE(manager->find(QStringLiteral("A")));
    EXPECT_FALSE(keychain.contains(QStringLiteral("Dravo A")));
    EXPECT_FALSE(form().deleteConnection(alerts, nullptr));
    EXPECT_TRUE(alerts.shown.isEmpty());
}

// Runs the form's save against a real Secret Service: a private D-Bus
// session with its own unlocked gnome-keyring in a throw-away home.
TEST(ConnectionFormKeyring, SavesSecretsInTheRealKeyring) {
    if (qEnvironmentVariable("DRAVO_FORM_KEYRING") == QLatin1String("inside")) {
        QTemporaryDir dir;
        SettingsStore settings(dir.filePath(QStringLiteral("settings.ini")));
        SecretServiceKeychain keychain(QStringLiteral("DravoFormTest"));
        ConfigManager configs(settings, keychain);
        ConnectionFormModel model(configs, keychain, std::nullopt);
        model.fields.password = QStringLiteral("keyring-pw");
        const auto result = model.save();
        ASSERT_FALSE(result.error) << result.error->errorDescription().toStdString();
        EXPECT_EQ(keychain.get(Config::passwordItemKey(result.config->id)), QStringLiteral("keyring-pw"));
        EXPECT_FALSE(settings.data(QString::fromLatin1(SettingsKeys::clusters))->contains("keyring-pw"));
        ConnectionFormModel edit(configs, keychain, result.config->id);
        edit.load();
        EXPECT_EQ(edit.fields.password, QStringLiteral("keyring-pw"));
        edit.fields.storePassword = false;
        ASSERT_FALSE(edit.save().error);
        EXPECT_FALSE(keychain.get(Config::passwordItemKey(result.config->id)));
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is missing";
    QTemporaryDir scratch;
    QDir(scratch.path()).mkpath(QStringLiteral("home"));
    QDir(scratch.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(scratch.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                        QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("DRAVO_FORM_KEYRING"), QStringLiteral("inside"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                                  "exec \"$0\" --gtest_filter=ConnectionFormKeyring.SavesSecretsInTheRealKeyring"),
                   QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(process.waitForFinished(120000));
    const QByteArray output = process.readAll();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace
}  // namespace dravo::test

namespace dravo::test {
namespace {

// A settings file that cannot be written (a folder sits where it should be).
TEST(ConnectionFormUnwritableSettings, NothingIsKeptWhenTheListCannotBeWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QDir().mkpath(path);
    SettingsStore settings(path);
    InMemoryKeychain keychain;
    ConfigManager configs(settings, keychain);
    ConnectionFormModel model(configs, keychain, std::nullopt);
    model.fields.password = QStringLiteral("pw");
    const auto result = model.save();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->detail(), QStringLiteral("The saved connections could not be written to the settings file."));
    EXPECT_TRUE(configs.configs().empty());
    EXPECT_EQ(keychain.size(), 0);
}

}  // namespace
}  // namespace dravo::test
