#pragma once

#include <QMainWindow>
#include <functional>

namespace dravo {

class FavoriteItemModel;
class SettingsStore;
struct FavoriteServices;

// The connection window: the sidebar and the saved-connections list. Its
// title is always "New Connection"; size and place are kept in the settings
// ("connectionWindow"), and one opened while another sits at that place is
// offset from it.
class ConnectionWindowController : public QMainWindow {
    Q_OBJECT
  public:
    ConnectionWindowController(FavoriteItemModel& model, const FavoriteServices& services,
                               SettingsStore& settings, const QString& buildVersion,
                               std::function<void()> newWindow, QWidget* parent = nullptr);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    SettingsStore& settings_;
};

}  // namespace dravo
