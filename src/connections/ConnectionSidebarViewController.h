#pragma once

#include <QUrl>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace dravo {

class ConnectionImports;
class FavoriteViewController;

// The narrow pane left of the saved-connections list: new connection, new
// group, the import menu, the build number and two links to the project's
// pages.
class ConnectionSidebarViewController : public QWidget {
    Q_OBJECT
  public:
    // Tags of the import menu's items.
    enum ImportTag { importFromURL = 1, importFromFile = 2, importFromCloudProvider = 3 };

    static inline const QUrl issueTrackerAddress = QUrl(QStringLiteral("https://github.com/dravo-app/dravo/issues"));
    static inline const QUrl socialPageAddress = QUrl(QStringLiteral("https://twitter.com/dravo_app"));

    // `buildVersion` empty hides the build label. Without `imports` there is
    // no import button.
    explicit ConnectionSidebarViewController(const QString& buildVersion, ConnectionImports* imports = nullptr,
                                             QWidget* parent = nullptr);

    // The list this sidebar serves: the last pane of the splitter it sits
    // in; null when it is not in one.
    FavoriteViewController* favoriteViewController() const;

    QMenu* importMenu() const { return importMenu_; }
    QPushButton* importButton() const { return importButton_; }

    void addFavoriteButtonClick();
    void addGroupButtonClick();
    // Pops the import menu up just below the import button.
    void importButtonClick();
    // Starts the import that the item's tag names; other tags do nothing.
    void handleImportMenuItemSelected(QAction* item);
    void twitterClick();
    void githubClick();

  private:
    ConnectionImports* imports_;
    QLabel* buildVersionLabel_;
    QPushButton* importButton_ = nullptr;
    QMenu* importMenu_;
};

}  // namespace dravo
