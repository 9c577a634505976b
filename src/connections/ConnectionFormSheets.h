#pragma once

#include <QUrl>

#include <functional>
#include <optional>

#include "connections/WindowOpener.h"
#include "model/ContentRule.h"

namespace dravo {

class AlertPresenter;
class ConfigManager;
class Confirmer;
class Keychain;
class NotificationCenter;
class SettingsStore;

// What the connection sheets need; the dialogs default to the real ones.
struct ConnectionSheetServices {
    ConfigManager& configs;
    SettingsStore& settings;
    Keychain& keychain;
    AlertPresenter& alerts;
    Confirmer& confirmer;
    NotificationCenter& center;
    std::function<std::optional<QString>(QWidget*, const QString& title, const QString& startFolder)> pickFile;
    std::function<std::optional<QString>(QWidget*, const QString& title, const QString& proposedName)> saveFile;
    // Empty hides the buttons that lead to the application's preferences.
    std::function<void(const QString& pane)> showPreferences;
    // The content rules help page; none hides its button.
    std::optional<QUrl> contentRulesHelpPage;
    // The rule editor; empty presents ContentRuleEditViewController.
    std::function<void(QWidget*, ContentRulePtr, std::function<void(ContentRulePtr)>)> editRule;
};

// The program's connection form, settings window, protection level sheet
// and export sheet, for the saved-connections list and the manager windows.
class ConnectionFormSheets : public ConnectionSheets {
  public:
    explicit ConnectionFormSheets(ConnectionSheetServices services);

    void newServer(QWidget* presenter) override;
    void editConnection(const ConfigPtr& config, QWidget* presenter, std::function<void()> saved) override;
    void exportConnection(const ConfigPtr& config, QWidget* presenter) override;
    void showConnectionConfig(const ConfigPtr& config, QWidget* presenter, std::optional<int> defaultTab) override;
    void showProtectionLevel(const ConfigPtr& config, QWidget* presenter) override;

    // The settings window of a connection id: a window of its own when
    // `presenter` is null, else a window over the presenter's window.
    QWidget* showSettingsWindow(const QString& configId, QWidget* presenter, std::optional<int> defaultTab);

  private:
    void openForm(std::optional<QString> existingId, QWidget* presenter, std::function<void(const QString&)> callback);

    ConnectionSheetServices services_;
};

}  // namespace dravo
