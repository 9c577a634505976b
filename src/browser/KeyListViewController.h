#pragma once

#include "browser/KeyListController.h"

#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace dravo {

class KeyListActions;
class KeyListOutlineView;

// The left pane of a connection window: database pop-up, search field,
// refresh button and the key outline. A thin binding of the controls to
// KeyListController, which holds the logic.
class KeyListViewController : public QWidget {
    Q_OBJECT
public:
    explicit KeyListViewController(AlertPresenter& alerts, QWidget* parent = nullptr);
    ~KeyListViewController() override;

    KeyListController& controller() { return controller_; }
    KeyListOutlineView* outlineView() const { return outline_; }
    // Above the outline while a failed scan's reason stands: "Scan stopped: …".
    QLabel* scanStoppedLabel() const { return scanStopped_; }
    void setContentHost(KeyContentHost* host) { controller_.setContentHost(host); }
    // The key actions: context menu, Delete, create menu, rename on double click.
    KeyListActions* actions() const { return actions_; }
    QToolButton* createButton() const { return createButton_; }
    // The create button's menu: the six types, a separator and "Import".
    QMenu* createButtonMenu() const { return createButtonMenu_; }
    // The search field's recent searches, newest first.
    QMenu* searchesMenu();
    const QStringList& recentSearches() const { return recentSearches_; }

    // Called by the window once its connection is up.
    void setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId);
    // Whether the type timer is ticking (it rests while every visible key has its type).
    bool typeTimerActive() const { return loadKeyTimer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncDatabaseSelector();
    void wakeTypeTimer();
    void syncScanStopped();
    void rowClicked(const QModelIndex& index);
    void buildCreateMenu();
    void rememberSearch(const QString& text);

    KeyListController controller_;
    QComboBox* dbSelector_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QLabel* scanStopped_ = nullptr;
    KeyListOutlineView* outline_ = nullptr;
    KeyListActions* actions_ = nullptr;
    QToolButton* createButton_ = nullptr;
    QMenu* createButtonMenu_ = nullptr;
    QMenu* searchesMenu_ = nullptr;
    QStringList recentSearches_;
    QTimer loadKeyTimer_;
    bool syncingSelector_ = false;
};

} // namespace dravo
