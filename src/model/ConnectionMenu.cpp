/*
 * Builds the menu entries for the saved connections from two sources: the stored tree gives order
 * and folders, the manager gives the current names. Top-level connections and those in folders go
 * through the same helper, which appends to whichever list it is given, so both follow the same
 * rules for titles and enabling.
 */
#include "model/ConnectionMenu.h"

#include <QCoreApplication>

#include "model/ConfigManager.h"
#include "model/ConnectionItem.h"

namespace dravo {

namespace {

// Disabled and without an id, so it cannot be chosen as a connection.
ConnectionMenuEntry placeholder(const char* text) {
    return {QCoreApplication::translate("ConnectionMenu", text), false, std::nullopt, std::nullopt};
}

void addConnection(std::vector<ConnectionMenuEntry>& menu, ConfigManager& manager, const QString& id,
                   const std::optional<QString>& currentConfigId) {
    // Ids that no longer name a connection are skipped silently.
    const ConfigPtr config = manager.find(id);
    if (!config) return;
    ConnectionMenuEntry entry;
    entry.title =
        config->name.isEmpty() ? QCoreApplication::translate("ConnectionMenu", "Untitled") : config->name;
    entry.configId = config->id;
    // Without a current id nothing is disabled.
    entry.enabled = !(currentConfigId && *currentConfigId == config->id);
    menu.push_back(std::move(entry));
}

}  // namespace

std::vector<ConnectionMenuEntry> savedConnectionsMenu(ConfigManager& manager, SettingsStore& settings,
                                                      const std::optional<QString>& currentConfigId) {
    std::vector<ConnectionMenuEntry> menu;
    const auto items = ConnectionItem::load(settings);
    if (items.empty()) {
        menu.push_back(placeholder(QT_TRANSLATE_NOOP("ConnectionMenu", "No saved connections")));
        return menu;
    }
    for (const auto& item : items) {
        if (const QString* id = item.configId()) {
            addConnection(menu, manager, *id, currentConfigId);
            continue;
        }
        const auto folder = item.folder();
        ConnectionMenuEntry entry;
        entry.title = folder->name;
        // Created before it is filled: a submenu that is present, even with no entries, is what
        // marks a folder.
        entry.submenu.emplace();
        if (folder->configs.isEmpty())
            entry.submenu->push_back(placeholder(QT_TRANSLATE_NOOP("ConnectionMenu", "Empty")));
        // Ids the manager does not know are left out, so a folder holding only such ids ends up
        // with an empty submenu and no placeholder.
        for (const QString& id : folder->configs) addConnection(*entry.submenu, manager, id, currentConfigId);
        menu.push_back(std::move(entry));
    }
    return menu;
}

}  // namespace dravo
