#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "model/Config.h"

class QObject;

namespace dravo {

class AlertPresenter;
class ConfigManager;
class Keychain;
class NotificationCenter;

// Imports one connection file: checks and reads the file, asks for its
// password, opens it, puts its passwords into keychain items of a new
// connection, stores and announces it. Every failure but a cancelled
// password prompt is shown on `window`, and nothing is kept.
class ConnectionFileImport {
  public:
    // Asks for the file's password; none when the user cancels.
    using PasswordAsker = std::function<std::optional<QString>(QObject* window)>;

    ConnectionFileImport(ConfigManager& configs, Keychain& keychain, AlertPresenter& alerts,
                         NotificationCenter& center, PasswordAsker askPassword);

    // The stored connection, or null when nothing was imported.
    ConfigPtr importFile(const QString& path, QObject* window);

  private:
    void fail(QObject* window, const QString& reason);

    ConfigManager& configs_;
    Keychain& keychain_;
    AlertPresenter& alerts_;
    NotificationCenter& center_;
    PasswordAsker askPassword_;
};

}  // namespace dravo
