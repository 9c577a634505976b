#pragma once

#include <QWidget>

class QLabel;

namespace dravo {

class FavoriteViewController;

// The narrow pane left of the saved-connections list: new connection, new
// group and the build number.
class ConnectionSidebarViewController : public QWidget {
    Q_OBJECT
  public:
    // `buildVersion` empty hides the build label.
    explicit ConnectionSidebarViewController(const QString& buildVersion, QWidget* parent = nullptr);

    // The list this sidebar serves: the last pane of the splitter it sits
    // in; null when it is not in one.
    FavoriteViewController* favoriteViewController() const;

    void addFavoriteButtonClick();
    void addGroupButtonClick();

  private:
    QLabel* buildVersionLabel_;
};

}  // namespace dravo
