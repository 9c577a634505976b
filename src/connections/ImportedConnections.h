#pragma once

#include <optional>
#include <vector>

#include "model/Config.h"
#include "model/DravoError.h"

namespace dravo {

class ConfigManager;
class Keychain;
class NotificationCenter;

// Deletes the keychain items a connection names (password, SSH password);
// results are ignored, as when a connection is removed.
void removeSecrets(const Config& config, Keychain& keychain);

// Stores new connections in order, then announces each with
// "newConfigAppended". All or nothing: when one cannot be stored, those
// stored already are removed again and the keychain items of every one of
// them are deleted, so no half import stays behind.
std::optional<DravoError> saveImportedConnections(const std::vector<ConfigPtr>& configs, ConfigManager& manager,
                                                  Keychain& keychain, NotificationCenter& center);

}  // namespace dravo
