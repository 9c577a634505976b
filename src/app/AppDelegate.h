#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

#include "connections/FavoriteViewController.h"

namespace dravo {

class ConfigManager;
class FavoriteItemModel;
class PreferencesWindowController;
class SettingsStore;

// The application: applies the theme before the first window, makes
// connection windows (one at launch, another on File > New) over the one
// shared saved-connections list, and opens "dravo"/"dravos" links after the
// user agreed.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    AppDelegate(SettingsStore& settings, ConfigManager& configs, FavoriteServices services,
                QString buildVersion, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Before any window: the "theme" setting. The launch's review event is
    // noted here and written once the first window has painted (a settings
    // write flushes the file to disk), at the latest when the application
    // quits or this object goes.
    void applicationWillFinishLaunching();
    // Opens the first connection window.
    void applicationDidFinishLaunching();

    // A new connection window, shown.
    QWidget* newConnectionWindow();
    // Handles the first link only; other schemes are ignored, links that
    // cannot be used are refused with a message, and nothing connects
    // unless the user agrees. Returns the opened window or null.
    QWidget* openUrls(const QStringList& urls);

    // The preferences window, made on first use and kept.
    PreferencesWindowController& preferencesWindowController();
    // Shows it on a pane ("ssh", "encoder"), or on the pane it showed last.
    void showPreferences(const std::optional<QString>& pane = std::nullopt);

    SavedConnectionList& savedConnections() const { return *list_; }
    FavoriteItemModel& favoriteModel() const { return *model_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Writes the launch's review event if it is still to be written.
    void countLaunch();

    SettingsStore& settings_;
    ConfigManager& configs_;
    FavoriteServices services_;
    QString buildVersion_;
    std::unique_ptr<SavedConnectionList> list_;
    std::unique_ptr<FavoriteItemModel> model_;
    std::unique_ptr<PreferencesWindowController> preferences_;
    bool launchPending_ = false;
    // The first window, watched for its first paint while the launch is pending.
    QPointer<QObject> firstWindow_;
};

}  // namespace dravo
