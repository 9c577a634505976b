#pragma once

#include "model/Config.h"

#include <functional>

class QWidget;

namespace dravo {

class AlertPresenter;
class ConfigManager;
class ConnectionSheets;
class Keychain;
class SettingsStore;

// What every manager window shares with the program. The openers are set by
// the window opener; each may be empty (the action then does nothing).
struct ManagerServices {
    ConfigManager& configs;
    SettingsStore& settings;
    AlertPresenter& alerts;
    Keychain& keychain;
    ConnectionSheets& sheets;

    // Opens the server-information window of a connection as a tab after `from`.
    std::function<void(const ConfigPtr& config, QWidget* from)> openServerInfo;
    // Opens a saved connection's key browser: as a tab after `from`, or as a
    // window of its own.
    std::function<void(const ConfigPtr& config, QWidget* from, bool separateWindow)> openConnection;
    // The protection level sheet and the pub/sub window of a connection.
    std::function<void(const ConfigPtr& config, QWidget* presenter)> openProtectionLevel;
    std::function<void(const ConfigPtr& config)> openPubSub;
};

} // namespace dravo
