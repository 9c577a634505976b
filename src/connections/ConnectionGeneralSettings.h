#pragma once

#include <QString>
#include <optional>

namespace dravo {

class ConfigManager;
class SettingsStore;

// The General pane's rules without its widgets. Each change reads the stored
// connection again, changes one field and saves it; a connection deleted
// meanwhile takes no change (false), and neither does a settings file that
// cannot be written (false, the stored connection unchanged). Main thread only.
class ConnectionGeneralSettings {
  public:
    static constexpr qint64 minScanCount = 1;
    static constexpr qint64 maxScanCount = 1000000;
    static constexpr qint64 maxDefaultDB = 100000;

    ConnectionGeneralSettings(ConfigManager& configs, SettingsStore& settings, std::optional<QString> configId);

    // The trimmed text as a base-10 integer within [min, max]: a number
    // beyond a bound gives that bound (also one too long for 64 bits), text
    // that is no integer (or only blanks) gives the default.
    static qint64 clampedInteger(const QString& text, qint64 defaultValue, qint64 min, qint64 max);

    // What the pane shows when it opens; none when there is no such connection.
    struct Shown {
        QString scanCount;
        QString scanCountPlaceholder;
        QString defaultDB;
        QString defaultKeyPattern;
        bool keepAlive = true;
        bool deleteConfirmation = true;
    };
    std::optional<Shown> shown() const;

    // Empty text stores no scan count; other text is clamped to 1-1,000,000
    // with "defaultScanCount" for text that is no number.
    bool storeScanCount(const QString& text);
    // Clamped to 0-100,000, default 0.
    bool storeDefaultDB(const QString& text);
    // Exactly "*" stores the empty text; anything else as typed.
    bool storeDefaultKeyPattern(const QString& text);
    bool storeKeepAlive(bool on);
    // On stores none (the default), off stores false.
    bool storeDeleteConfirmation(bool on);

  private:
    qint64 globalScanCount() const;

    ConfigManager& configs_;
    SettingsStore& settings_;
    std::optional<QString> configId_;
};

}  // namespace dravo
