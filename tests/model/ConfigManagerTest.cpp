/*
 * Tests the manager that holds the list of connections in memory and saves it under one settings
 * key, and the reading and copying of the secrets those connections name in the keychain. The
 * tests write settings first where they need them, then build a manager, because the list is
 * loaded on construction. Many compare the manager's own view with what is really stored, and some
 * build a second manager on the same settings to see what a restart would load.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"

namespace dravo {
namespace {

// Googletest makes a new fixture for each test, so each one starts with an empty directory and an
// empty keychain.
class ConfigManagerTest : public ::testing::Test {
  protected:
    // Must stay declared before settings, whose initializer takes its path from this directory.
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath("settings.ini")};
    InMemoryKeychain keychain;

    // Gives a connection with no password stored or named; tests that need secrets fill in the ids
    // themselves.
    static ConfigPtr makeConfig(const QString& id, const QString& name = "n") {
        return std::make_shared<Config>(id, name, "localhost", 6379, "", false, "", SSLMode::disabled);
    }

    // The raw bytes under the list's key, or empty bytes when nothing has been saved.
    QByteArray stored() { return settings.data(SettingsKeys::clusters).value_or(QByteArray()); }

    // Reads the ids from the settings and not from the manager, so it shows what was saved and in
    // which order.
    QStringList storedIds() {
        QStringList ids;
        auto list = Config::decodeList(stored());
        EXPECT_TRUE(list);
        for (const auto& c : list.value()) ids.append(c->id);
        return ids;
    }
};

TEST_F(ConfigManagerTest, NoStoredListLoadsEmptyAndWritesNothing) {
    ConfigManager manager(settings, keychain);
    EXPECT_TRUE(manager.configs().empty());
    // Loading alone must not create the key.
    EXPECT_FALSE(settings.contains(SettingsKeys::clusters));
}

TEST_F(ConfigManagerTest, ListWithoutLegacyFavoritesIsNotRewritten) {
    // Hand-formatted JSON would come back compact if the list were saved.
    const QByteArray formatted = "[ " + json::serialize(makeConfig("A")->toJson()) + " ]";
    settings.setData(SettingsKeys::clusters, formatted);
    ConfigManager manager(settings, keychain);
    EXPECT_EQ(manager.configs().size(), 1u);
    EXPECT_EQ(stored(), formatted);
}

// A list in the older favorites member replaces database 0 and leaves the others alone. For A,
// {"X"} gives way to {"A","B"} and database 3 keeps {"Y"}. For B the older list is empty but
// present, so {"Z"} gives way to an empty list. C has no such member and stays without favourites.
TEST_F(ConfigManagerTest, LegacyFavoritesMoveToDatabaseZeroWithOneSave) {
    auto a = makeConfig("A");
    a->favorites = QList<QByteArray>{"A", "B"};
    a->favoritesPerDB = FavoritesPerDB{{0, {"X"}}, {3, {"Y"}}};
    auto b = makeConfig("B");
    b->favorites = QList<QByteArray>{};
    b->favoritesPerDB = FavoritesPerDB{{0, {"Z"}}};
    auto c = makeConfig("C");
    settings.setData(SettingsKeys::clusters, Config::encodeList({a, b, c}, Config::Secrets::omit));

    ConfigManager manager(settings, keychain);
    ASSERT_EQ(manager.configs().size(), 3u);
    EXPECT_EQ(manager.find("A")->favoritesPerDB, (FavoritesPerDB{{0, {"A", "B"}}, {3, {"Y"}}}));
    EXPECT_EQ(manager.find("B")->favoritesPerDB, (FavoritesPerDB{{0, {}}}));
    EXPECT_FALSE(manager.find("C")->favoritesPerDB);
    EXPECT_FALSE(manager.find("A")->favorites);
    // The closing quote in the search text matters, since the name without it is also the start of
    // "favoritesPerDB".
    EXPECT_FALSE(stored().contains("\"favorites\""));
}

TEST_F(ConfigManagerTest, UpdateKeepsPositionAndAppendsNewIds) {
    ConfigManager manager(settings, keychain);
    manager.update(makeConfig("A"));
    manager.update(makeConfig("B"));
    manager.update(makeConfig("C"));
    auto changed = makeConfig("B", "renamed");
    // An update finds its place by id: a known id is replaced where it stands and an unknown one
    // goes to the end.
    ASSERT_TRUE(manager.update(changed));
    ASSERT_EQ(manager.configs().size(), 3u);
    // This compares pointers, so the manager holds the very object it was given, not a copy.
    EXPECT_EQ(manager.configs()[1], changed);
    EXPECT_EQ(storedIds(), (QStringList{"A", "B", "C"}));

    ConfigManager reloaded(settings, keychain);
    EXPECT_EQ(reloaded.find("B")->name, "renamed");
}

// A temporary connection can be found in the manager but is left out of what is saved, and the
// password in memory is removed from saved records. Both exist only until the program ends.
TEST_F(ConfigManagerTest, TemporaryConnectionsAndInMemoryPasswordsAreNeverStored) {
    ConfigManager manager(settings, keychain);
    auto temp = makeConfig("$temp-0F3A");
    auto saved = makeConfig("A");
    saved->passwordInMemory = "hunter2";
    manager.update(temp);
    manager.update(saved);
    EXPECT_EQ(manager.find("$temp-0F3A"), temp);
    EXPECT_EQ(storedIds(), QStringList{"A"});
    EXPECT_FALSE(stored().contains("hunter2"));
    EXPECT_FALSE(stored().contains("passwordInMemory"));
    // A prefix that differs in case is an ordinary id.
    manager.update(makeConfig("$TEMP-1"));
    EXPECT_EQ(storedIds(), (QStringList{"A", "$TEMP-1"}));

    // A new manager sees only what was stored, so both must be gone here.
    ConfigManager reloaded(settings, keychain);
    EXPECT_FALSE(reloaded.find("$temp-0F3A"));
    EXPECT_FALSE(reloaded.find("A")->passwordInMemory);
}

// Removing a connection also deletes the three keychain items it can name: password, SSH password
// and key passphrase. Items that it does not name stay.
TEST_F(ConfigManagerTest, RemoveDeletesTheKeychainItems) {
    keychain.set("Dravo A", "pw");
    keychain.set("Dravo SSH A", "ssh");
    keychain.set("Dravo SSH Key A", "phrase");
    keychain.set("Dravo SSH Key B", "other");
    auto a = makeConfig("A");
    a->passwordKeychainId = "Dravo A";
    a->sshPasswordKeychainId = "Dravo SSH A";
    a->sshPrivateKeyPassphraseKeychainId = "Dravo SSH Key A";
    auto b = makeConfig("B");
    b->passwordKeychainId = "";

    ConfigManager manager(settings, keychain);
    manager.update(a);
    manager.update(b);
    manager.remove("A");
    EXPECT_FALSE(keychain.contains("Dravo A"));
    EXPECT_FALSE(keychain.contains("Dravo SSH A"));
    EXPECT_FALSE(keychain.contains("Dravo SSH Key A"));
    EXPECT_TRUE(keychain.contains("Dravo SSH Key B"));
    EXPECT_EQ(storedIds(), QStringList{"B"});

    // An unknown id is ignored and changes neither the list nor the stored data.
    manager.remove("unknown");
    EXPECT_EQ(manager.configs().size(), 1u);
    EXPECT_EQ(storedIds(), QStringList{"B"});
}

// One record without a host makes the list unreadable, so the manager starts empty and its next
// save would destroy every stored connection. The original bytes are therefore kept under another
// key.
TEST_F(ConfigManagerTest, UndecodableListIsCopiedAsideBeforeItIsReplaced) {
    auto good = makeConfig("A")->toJson();
    auto bad = good;
    bad.erase("host");
    const QByteArray original = json::serialize(Json::array({good, bad}));
    settings.setData(SettingsKeys::clusters, original);

    ConfigManager manager(settings, keychain);
    EXPECT_TRUE(manager.configs().empty());
    manager.update(makeConfig("NEW"));
    EXPECT_EQ(storedIds(), QStringList{"NEW"});

    // The rest of the key varies, so the copy is found by its prefix, and there must be exactly
    // one.
    const QStringList backups = settings.allKeys().filter(QRegularExpression("^clusters\\.unreadable-"));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(settings.data(backups.first()), original);
}

TEST_F(ConfigManagerTest, SecretsReadThroughTheStoredKeys) {
    keychain.set("Dravo A", "kc");
    keychain.set("Dravo empty", "");
    struct Case {
        bool storePassword;
        QString keychainId;
        std::optional<QString> inMemory;
        std::optional<QString> expected;
        // The settings name an item the keyring does not give: never "no password".
        bool unreadable = false;
    };
    // With storePassword off only memory counts, even if an item is named. With it on, a named
    // item wins over memory, so the second case gives "kc" and not "mem". An empty id falls back
    // to memory. An item that exists but is empty means no password, while a missing item is an
    // error and does not fall back to memory.
    const std::vector<Case> cases = {
        {false, "Dravo A", "mem", "mem"},
        {true, "Dravo A", "mem", "kc"},
        {true, "", "mem", "mem"},
        {true, "Dravo empty", std::nullopt, std::nullopt},
        {true, "Dravo missing", "mem", std::nullopt, true},
        {false, "", std::nullopt, std::nullopt},
    };
    // True only when there is no text and the reason says that the keyring withheld the item, so
    // another kind of error would not pass.
    const auto notGiven = [](const Config::SecretRead& read) {
        return !read.text && read.unreadable && read.unreadable->contains("did not give the saved item");
    };
    for (const auto& c : cases) {
        Config config("A", "", "h", 1, c.keychainId, c.storePassword, "", SSLMode::disabled);
        config.passwordInMemory = c.inMemory;
        const Config::SecretRead read = config.readPassword(keychain);
        EXPECT_EQ(read.text, c.expected) << c.keychainId.toStdString();
        EXPECT_EQ(notGiven(read), c.unreadable) << c.keychainId.toStdString();
    }
    // The SSH secrets follow the same distinction: an empty id means that none was saved and gives
    // no error, while an id whose item is missing does.
    Config config("A", "", "h", 1, "", true, "", SSLMode::disabled);
    EXPECT_FALSE(config.readSSHPassword(keychain).text);
    EXPECT_FALSE(config.readSSHPassword(keychain).unreadable);
    config.sshPasswordKeychainId = "Dravo missing";
    EXPECT_TRUE(notGiven(config.readSSHPassword(keychain)));
    config.sshPrivateKeyPassphraseKeychainId = "";
    EXPECT_FALSE(config.readSSHPrivateKeyPassphrase(keychain).text);
    EXPECT_FALSE(config.readSSHPrivateKeyPassphrase(keychain).unreadable);
    config.sshPrivateKeyPassphraseKeychainId = "Dravo A";
    EXPECT_EQ(config.readSSHPrivateKeyPassphrase(keychain).text, "kc");
    config.sshPrivateKeyPassphraseKeychainId = "Dravo missing";
    EXPECT_TRUE(notGiven(config.readSSHPrivateKeyPassphrase(keychain)));
}

// The copy gets a new id and its own keychain items named after it, so each connection can later
// be changed or removed without touching the other's secrets.
TEST_F(ConfigManagerTest, DuplicateCopiesSecretsUnderTheNewId) {
    keychain.set("Dravo SRC", "pw");
    keychain.set("Dravo SSH Key SRC", "phrase");
    Config source("SRC", "Prod", "h", 1, "Dravo SRC", true, "", SSLMode::insecure);
    source.sshPrivateKeyPassphraseKeychainId = "Dravo SSH Key SRC";
    source.folderId = "F";
    source.setFavorites(1, {"k"});

    auto result = source.duplicate(keychain);
    ASSERT_TRUE(result.config) << result.error->errorDescription().toStdString();
    const Config& copy = *result.config;
    EXPECT_NE(copy.id, "SRC");
    EXPECT_EQ(copy.name, "Prod copy");
    EXPECT_EQ(copy.passwordKeychainId, "Dravo " + copy.id);
    EXPECT_EQ(keychain.get(copy.passwordKeychainId), "pw");
    // The source names no SSH password, so the copy must not name one either; an id without an
    // item would read as an error.
    EXPECT_EQ(copy.sshPasswordKeychainId, "");
    EXPECT_EQ(copy.sshPrivateKeyPassphraseKeychainId, "Dravo SSH Key " + copy.id);
    EXPECT_EQ(keychain.get(*copy.sshPrivateKeyPassphraseKeychainId), "phrase");
    EXPECT_EQ(copy.folderId, "F");
    EXPECT_EQ(copy.favoritesPerDB, source.favoritesPerDB);

    // Deleting the copy's item leaves the source's in place, which proves that they are separate.
    keychain.remove(copy.passwordKeychainId);
    EXPECT_EQ(keychain.get("Dravo SRC"), "pw");
}

TEST_F(ConfigManagerTest, DuplicateWithoutSecretsAndWithInMemoryPassword) {
    Config plain("SRC", "", "h", 1, "", false, "", SSLMode::disabled);
    auto copy = plain.duplicate(keychain).config;
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->passwordKeychainId, "");
    // Present but empty, not absent.
    EXPECT_EQ(copy->sshPrivateKeyPassphraseKeychainId, QString(""));

    // A password held only in memory is carried over in memory and is also written to the keychain
    // under the new id, although storePassword stays off.
    Config memory("SRC", "", "h", 1, "", false, "", SSLMode::disabled);
    memory.passwordInMemory = "mem";
    copy = memory.duplicate(keychain).config;
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->storePassword);
    EXPECT_EQ(copy->passwordInMemory, "mem");
    EXPECT_EQ(keychain.get("Dravo " + copy->id), "mem");
}

TEST_F(ConfigManagerTest, DuplicateReportsAFailedKeychainWrite) {
    keychain.set("Dravo SRC", "pw");
    keychain.set("Dravo SSH SRC", "ssh");
    Config source("SRC", "", "h", 1, "Dravo SRC", true, "", SSLMode::disabled);
    source.sshPasswordKeychainId = "Dravo SSH SRC";
    // Switched on only after the source's items are in place, so that reading works and just the
    // copying fails.
    keychain.setWritesFail(true);
    auto result = source.duplicate(keychain);
    EXPECT_FALSE(result.config);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind(), DravoError::Kind::operationFailed);
    // Only the two original items remain; the failed attempt leaves none behind.
    EXPECT_EQ(keychain.size(), 2);
}

}  // namespace
}  // namespace dravo
