#pragma once

#include "connect/WindowConnection.h"
#include "server/ServerTableModel.h"

#include "protocol/RESPValue.h"
#include "runtime/Future.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;
class QTableView;

namespace dravo {

class AlertPresenter;
class AuditableRedis;

// The base of the server-information window's table pages: one table filled
// from one command sent through the audited road, and a Refresh button.
// Made fresh each time its section is chosen; never reused.
class ServerContentViewController : public QWidget {
    Q_OBJECT
public:
    explicit ServerContentViewController(AlertPresenter& alerts, QWidget* parent = nullptr);

    const std::shared_ptr<AuditableRedis>& redis() const { return redis_; }
    // Later, on the main thread, Refresh is enabled exactly when a client is set.
    void setRedis(std::shared_ptr<AuditableRedis> redis);
    // Refresh on a closed client reconnects the window through it.
    void setWindowConnection(WindowConnection* connection) { connection_ = connection; }

    const QList<QStringList>& rows() const { return model_->rows(); }
    ServerTableModel* model() const { return model_; }
    QTableView* tableView() const { return tableView_; }
    QPushButton* refreshButton() const { return refreshButton_; }

    // (Re)loads the page. The base only disables Refresh.
    virtual void loadData();

protected:
    // Replaces the rows; Refresh is enabled again later, on the main thread.
    void setRows(QList<QStringList> rows);
    void setColumns(QList<ServerTableColumn> columns);
    // Disables Refresh, then (with a client) sends the command; the reply
    // reaches `show` on the main thread while the page lives. A failure
    // shows its alert, keeps the rows and enables Refresh again.
    void request(const QString& command, const std::vector<class RedisArg>& args,
                 std::function<void(const vantor::RESPValue&)> show);

private:
    void applyColumnWidths();

    AlertPresenter& alerts_;
    std::shared_ptr<AuditableRedis> redis_;
    QPointer<WindowConnection> connection_;
    ServerTableModel* model_;
    QTableView* tableView_;
    QPushButton* refreshButton_;
};

} // namespace dravo
