#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "connections/SavedConnectionList.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace dravo {

class AlertPresenter;
class Confirmer;
class ConnectionImports;
class ConnectionSheets;
class FavoriteItemModel;
class FavoriteOutlineView;
class Keychain;
class WindowOpener;

// What the saved-connections pane needs from the program.
struct FavoriteServices {
    WindowOpener& opener;
    ConnectionSheets& sheets;
    Confirmer& confirmer;
    AlertPresenter& alerts;
    Keychain& keychain;
    // The sidebar's import menu; none hides it.
    ConnectionImports* imports = nullptr;
};

// The saved-connections pane of a connection window: quick connect, the
// tree of saved connections with its context menu, and the empty notice.
// The model is shared by every window; this widget only binds controls.
class FavoriteViewController : public QWidget {
    Q_OBJECT
  public:
    FavoriteViewController(FavoriteItemModel& model, FavoriteServices services, QWidget* parent = nullptr);

    SavedConnectionList& list() const;
    FavoriteOutlineView* outlineView() const { return outlineView_; }
    QMenu* contextMenu() const { return menu_; }

    // The menu's enabled items for the row at a viewport point (none: empty
    // space), as when the menu opens there.
    void prepareMenu(const std::optional<FavoriteRow>& clicked);
    std::optional<FavoriteRow> clickedRow() const { return clicked_; }

    // Commands (the menu's actions run these on the clicked row).
    void connectTo(const ConfigPtr& config);
    void quickConnect();
    void newServer(QWidget* presenter);
    // Opens the group name sheet; creating adds the group.
    void showGroupEditor(std::optional<FavoriteRow> row, bool append, QWidget* presenter);
    void editRow(const FavoriteRow& row);
    void duplicateRow(const FavoriteRow& row);
    void exportRow(const FavoriteRow& row);
    // A connection is removed only after the user agreed; a group dissolves.
    void deleteRow(const FavoriteRow& row);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildMenu();
    void restoreExpansion();
    void onClicked(const QModelIndex& index);
    void onDoubleClicked(const QModelIndex& index);
    void updateEmptyState();
    void scrollToLastRow();

    FavoriteItemModel& model_;
    FavoriteServices services_;
    FavoriteOutlineView* outlineView_;
    QLabel* emptyTextField_;
    QLineEdit* hostField_;
    QLineEdit* portField_;
    QPushButton* quickConnectButton_;
    QMenu* menu_ = nullptr;
    QAction* connectAction_ = nullptr;
    QAction* newMenuAction_ = nullptr;
    QAction* editAction_ = nullptr;
    QAction* duplicateAction_ = nullptr;
    QAction* exportAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    std::optional<FavoriteRow> clicked_;
    bool restoring_ = false;
};

}  // namespace dravo
