#pragma once

#include "connect/AuditRedis.h"
#include "platform/NotificationCenter.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>

class QTableView;

namespace dravo {

// The argument texts of a history entry as shown: secrets masked (AUTH,
// HELLO … AUTH, MIGRATE … AUTH/AUTH2, CONFIG SET requirepass/masterauth,
// ACL SETUSER password rules), bytes that are not UTF-8 in hex.
QStringList historyArgumentTexts(const QString& command, const RedisArgs& args);
// The argument cell: the texts joined by spaces, cut to 50 characters and an
// ellipsis. Only the arguments that can show are read.
QString historyArgumentCell(const QString& command, const RedisArgs& args);
// The argument tooltip: the same, cut to 4,096 characters.
QString historyArgumentTip(const QString& command, const RedisArgs& args);

// The commands sent on one connection, read from its history as the rows
// show; newest first unless the time column is sorted ascending. The rows
// follow the history: a command recorded while the table shows gets a row
// of its own (at the top, newest first), and the row of an entry trimmed
// from the history goes.
class CommandHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { time, command, argument };

    explicit CommandHistoryModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setAudit(std::shared_ptr<AuditRedis> audit);
    const std::shared_ptr<AuditRedis>& audit() const { return audit_; }
    bool ascending() const { return ascending_; }
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

private:
    const CommandHistoryItem* item(int row) const;
    // Takes in what the history gained and lost since the rows last
    // followed it.
    void follow();
    std::shared_ptr<AuditRedis> audit_;
    bool ascending_ = false;
    // The rows show the entries numbered first_ .. first_ + rows_ - 1 of all
    // that the history ever recorded (AuditRedis::trimmedCount).
    quint64 first_ = 0;
    qsizetype rows_ = 0;
    ObserverHandle observer_;
};

// The content of a command history window: a table of time, command and
// arguments; a click on the time header toggles the order.
class CommandHistoryViewController : public QWidget {
    Q_OBJECT
public:
    explicit CommandHistoryViewController(QWidget* parent = nullptr);
    void setAudit(std::shared_ptr<AuditRedis> audit);
    QTableView* tableView() const { return tableView_; }
    CommandHistoryModel& model() { return model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CommandHistoryModel model_;
    QTableView* tableView_;
};

} // namespace dravo
