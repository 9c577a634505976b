#pragma once

#include "browser/KeyListController.h"

#include <QTimer>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QToolButton;

namespace dravo {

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
    void setContentHost(KeyContentHost* host) { controller_.setContentHost(host); }

    // Called by the window once its connection is up.
    void setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncDatabaseSelector();
    void rowClicked(const QModelIndex& index);

    KeyListController controller_;
    QComboBox* dbSelector_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    KeyListOutlineView* outline_ = nullptr;
    QTimer loadKeyTimer_;
    bool syncingSelector_ = false;
};

} // namespace dravo
