/*
 * Holds a page's columns and rows and serves them to a Qt view as text. Each setter replaces its
 * whole list inside a model reset, so the view drops its old indexes and reads the counts again.
 */
#include "server/ServerTableModel.h"

namespace dravo {

void ServerTableModel::setColumns(QList<ServerTableColumn> columns)
{
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void ServerTableModel::setRows(QList<QStringList> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int ServerTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ServerTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant ServerTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const QStringList& row = rows_[index.row()];
    // Columns and rows are set separately, so their widths may differ: column 4 of a four-text row
    // gives an empty value instead of reading past the end.
    if (index.column() >= row.size())
        return {};
    return row[index.column()];
}

QVariant ServerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns_.size())
        return {};
    return columns_[section].title;
}

} // namespace dravo
