#pragma once

#include <QSplitter>

namespace dravo {

class ConnectionSidebarViewController;
class FavoriteViewController;
class SettingsStore;

// The connection window's content: the sidebar, then the saved-connections
// list. Neither pane collapses; the divider position is kept in the
// settings ("connectionSplitView").
class ConnectionSplitViewController : public QSplitter {
    Q_OBJECT
  public:
    ConnectionSplitViewController(ConnectionSidebarViewController* sidebar, FavoriteViewController* list,
                                  SettingsStore& settings, QWidget* parent = nullptr);

  private:
    SettingsStore& settings_;
};

}  // namespace dravo
