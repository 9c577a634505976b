#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

namespace dravo {

// A column of a server page's table: identifier, title and minimum width.
struct ServerTableColumn {
    QString identifier;
    QString title;
    int minimumWidth = 0;
};

// The rows of a server page: each row a list of cell texts in column order;
// a row shorter than the columns leaves the rest empty.
class ServerTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ServerTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    const QList<ServerTableColumn>& columns() const { return columns_; }
    void setColumns(QList<ServerTableColumn> columns);
    const QList<QStringList>& rows() const { return rows_; }
    void setRows(QList<QStringList> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<ServerTableColumn> columns_;
    QList<QStringList> rows_;
};

} // namespace dravo
