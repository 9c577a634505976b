#pragma once

#include <QString>
#include <optional>

#include "platform/NotificationCenter.h"

namespace dravo {

class ConfigManager;

// The protection level pane without its widgets: which level is chosen,
// whether Save does anything, and saving, which announces the level to
// every open connection of that id at once ("protectionLevelChanged").
// Main thread only.
class ProtectionLevelChoice {
  public:
    ProtectionLevelChoice(ConfigManager& configs, std::optional<QString> configId,
                          NotificationCenter& center = NotificationCenter::defaultCenter());

    // Read afresh; a missing connection counts as normal.
    bool storedIsAlert() const;
    bool alertSelected() const { return alertSelected_; }
    void select(bool alert) { alertSelected_ = alert; }
    // True exactly when the choice differs from what is stored.
    bool saveEnabled() const { return alertSelected_ != storedIsAlert(); }

    // Stores the choice and posts the notification; nothing (false) when the
    // connection is gone. `writeFailed` is set when the settings file could
    // not be written (the open connections still switch).
    bool save(bool* writeFailed = nullptr);

  private:
    ConfigManager& configs_;
    std::optional<QString> configId_;
    NotificationCenter& center_;
    bool alertSelected_ = false;
};

}  // namespace dravo
