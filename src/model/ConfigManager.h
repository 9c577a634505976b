#pragma once

#include <memory>
#include <vector>

#include "model/Config.h"
#include "platform/Keychain.h"

namespace dravo {

class SettingsStore;

// A saved secret of a removed connection that the keyring kept: which one,
// the item as the keyring shows it, and the keyring's reason.
struct KeptSecret {
    enum class Kind { password, sshPassword, sshPassphrase };
    Kind kind = Kind::password;
    KeychainItemName item;
    QString reason;
};

// The one list of saved connections and the only writer of "clusters".
// Main thread only. Temporary connections ("$temp-" ids) live in the list
// but are never written; in-memory passwords are never written either.
class ConfigManager {
  public:
    // Loads the list: absent or undecodable "clusters" gives an empty list
    // (an undecodable value is copied aside first, so a later save cannot
    // lose it), and legacy favourites move to database 0 with one save.
    ConfigManager(SettingsStore& settings, Keychain& keychain);

    // The process-wide manager over the standard settings and keychain,
    // made on first use.
    static ConfigManager& shared();
    // Replaces the shared manager (tests; the next shared() call loads anew when null).
    static void resetShared(std::unique_ptr<ConfigManager> manager = nullptr);

    const std::vector<ConfigPtr>& configs() const { return configs_; }
    // The first connection with exactly this id.
    ConfigPtr find(const QString& id) const;

    // Writes the list. False when the settings file could not be written.
    bool save();
    // Replaces the connection with the same id in place, or appends; saves.
    // When the write fails the list is left as it was (false). A Config
    // changed in place before the call stays changed: copy it first.
    bool update(ConfigPtr config);
    // Removes the connection, saves (also when the id is unknown), then
    // removes its keychain items and forgets what was typed for it this run.
    // When the write fails the connection and its items stay (false). An
    // item the keyring keeps does not keep the connection: it is added to
    // `kept`, when given.
    bool remove(const QString& id, std::vector<KeptSecret>* kept = nullptr);

  private:
    SettingsStore& settings_;
    Keychain& keychain_;
    std::vector<ConfigPtr> configs_;
};

}  // namespace dravo
