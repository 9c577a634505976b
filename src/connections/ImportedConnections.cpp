#include "connections/ImportedConnections.h"

#include <QCoreApplication>

#include "connections/AppNotifications.h"
#include "model/ConfigManager.h"
#include "platform/Keychain.h"

namespace dravo {

void removeSecrets(const Config& config, Keychain& keychain) {
    if (!config.passwordKeychainId.isEmpty()) keychain.remove(config.passwordKeychainId);
    if (!config.sshPasswordKeychainId.isEmpty()) keychain.remove(config.sshPasswordKeychainId);
}

std::optional<DravoError> saveImportedConnections(const std::vector<ConfigPtr>& configs, ConfigManager& manager,
                                                  Keychain& keychain, NotificationCenter& center) {
    for (std::size_t i = 0; i < configs.size(); ++i) {
        if (manager.update(configs[i])) continue;
        // update() appended it in memory even though the file was not written.
        for (std::size_t j = 0; j <= i; ++j) manager.remove(configs[j]->id);
        for (const ConfigPtr& config : configs) removeSecrets(*config, keychain);
        return DravoError::operationFailed(
            QCoreApplication::translate("ConnectionImports", "Failed to save the connection"),
            QCoreApplication::translate("ConnectionImports",
                                        "The saved connections could not be written to the settings file."));
    }
    for (const ConfigPtr& config : configs) AppNotifications::postNewConfigAppended(config, center);
    return std::nullopt;
}

}  // namespace dravo
