#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace dravo {

class ConfigManager;
class SettingsStore;

// One entry of a menu of saved connections. A widget adapter turns it into a
// QMenu with the caller's target and action (no key equivalents, automatic
// enabling off, so the enabled states stand as set here).
struct ConnectionMenuEntry {
    QString title;
    bool enabled = true;
    // The chosen connection's id, read by the action; none for folders and
    // placeholder entries.
    std::optional<QString> configId;
    // Folders carry a submenu (possibly empty).
    std::optional<std::vector<ConnectionMenuEntry>> submenu;
};

// The saved connections in sidebar order with their folders, built afresh
// from "connectionItems" and the manager's list on every call. The entry of
// currentConfigId is disabled. Serves the key menu's "Copy to" submenu
// (savedConnectionsMenu) and the toolbar's connection switch
// (switchConnectionMenu), which differ only in where the current id comes from.
std::vector<ConnectionMenuEntry> savedConnectionsMenu(ConfigManager& manager, SettingsStore& settings,
                                                      const std::optional<QString>& currentConfigId);
inline std::vector<ConnectionMenuEntry> switchConnectionMenu(ConfigManager& manager, SettingsStore& settings,
                                                             const std::optional<QString>& currentConfigId) {
    return savedConnectionsMenu(manager, settings, currentConfigId);
}

}  // namespace dravo
