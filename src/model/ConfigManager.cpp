/*
 * Keeps the connections in memory and mirrors them to a single settings entry. The constructor
 * decodes that entry and converts old favourites; update and remove then change the memory list
 * first, call save, and put back a copy of the old list if the write fails. That copy holds
 * pointers, so going back restores which objects are listed, not the fields inside them. Secrets
 * are deleted only once the shorter list has been written.
 */
#include "model/ConfigManager.h"

#include <algorithm>

#include "model/SessionSecrets.h"
#include "platform/Keychain.h"
#include "platform/SettingsStore.h"

namespace dravo {

namespace {

std::unique_ptr<ConfigManager>& sharedManager() {
    static std::unique_ptr<ConfigManager> manager;
    return manager;
}

}  // namespace

ConfigManager::ConfigManager(SettingsStore& settings, Keychain& keychain)
    : settings_(settings), keychain_(keychain) {
    configs_ = settings_.decoded<std::vector<ConfigPtr>>(
        SettingsKeys::clusters,
        [](const QByteArray& data) -> std::optional<std::vector<ConfigPtr>> {
            auto list = Config::decodeList(data);
            if (!list) return std::nullopt;
            return list.value();
        },
        {});

    bool migrated = false;
    for (const auto& config : configs_) {
        if (!config->favorites) continue;
        FavoritesPerDB map = config->favoritesPerDB.value_or(FavoritesPerDB{});
        // Replaces what database 0 already had and keeps the others: favourites [a] with {0: [b],
        // 2: [c]} become {0: [a], 2: [c]}.
        map[0] = *config->favorites;
        config->favoritesPerDB = std::move(map);
        // Without this reset every later load would overwrite the favourites of database 0 again.
        config->favorites.reset();
        migrated = true;
    }
    if (migrated) save();
}

ConfigManager& ConfigManager::shared() {
    auto& manager = sharedManager();
    if (!manager) manager = std::make_unique<ConfigManager>(SettingsStore::standard(), defaultKeychain());
    return *manager;
}

void ConfigManager::resetShared(std::unique_ptr<ConfigManager> manager) {
    // Destroys the manager held until now, so a reference taken from shared() earlier must not be
    // used afterwards.
    sharedManager() = std::move(manager);
}

ConfigPtr ConfigManager::find(const QString& id) const {
    for (const auto& config : configs_) {
        if (config->id == id) return config;
    }
    return nullptr;
}

bool ConfigManager::save() {
    std::vector<ConfigPtr> stored;
    for (const auto& config : configs_) {
        if (!config->isTemporary()) stored.push_back(config);
    }
    return settings_.setData(SettingsKeys::clusters, Config::encodeList(stored, Config::Secrets::omit));
}

bool ConfigManager::update(ConfigPtr config) {
    if (!config) return false;
    // The list in memory stays what the file holds when the write fails.
    std::vector<ConfigPtr> before = configs_;
    bool replaced = false;
    for (auto& existing : configs_) {
        if (existing->id == config->id) {
            // The entry keeps its position in the list; the former object lives on only while
            // someone else holds it.
            existing = config;
            replaced = true;
            break;
        }
    }
    if (!replaced) configs_.push_back(std::move(config));
    if (save()) return true;
    configs_ = std::move(before);
    return false;
}

bool ConfigManager::remove(const QString& id, std::vector<KeptSecret>* kept) {
    const auto it = std::find_if(configs_.begin(), configs_.end(), [&](const ConfigPtr& c) { return c->id == id; });
    if (it == configs_.end()) return save();
    // Holds the object past the erase: its key names are read further down, and id may refer to a
    // field of this same object.
    const ConfigPtr removed = *it;
    std::vector<ConfigPtr> before = configs_;
    configs_.erase(it);
    if (!save()) {
        // Still saved in the file: it stays, and so do its keychain items.
        configs_ = std::move(before);
        return false;
    }
    const Config& config = *removed;
    SessionSecrets::shared().forgetConnection(id);
    // An item the keyring keeps does not keep the connection; what is kept
    // is told.
    const auto removeItem = [&](const QString& key, KeptSecret::Kind kind) {
        if (key.isEmpty() || keychain_.remove(key)) return;
        QString reason = keychain_.lastErrorText();
        if (reason.isEmpty()) reason = QStringLiteral("The keyring gave no reason.");
        const KeychainItemName item = keychain_.itemName(key);
        if (kept) kept->push_back(KeptSecret{kind, item, reason});
    };
    // Each item is tried even if an earlier one was kept, and the result is still true, so a
    // caller learns of leftovers only through kept.
    removeItem(config.passwordKeychainId, KeptSecret::Kind::password);
    removeItem(config.sshPasswordKeychainId, KeptSecret::Kind::sshPassword);
    if (config.sshPrivateKeyPassphraseKeychainId)
        removeItem(*config.sshPrivateKeyPassphraseKeychainId, KeptSecret::Kind::sshPassphrase);
    return true;
}

}  // namespace dravo
