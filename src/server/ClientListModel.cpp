/*
 * Presents a list of clients to Qt views as a read-only table, one row per client. The identifiers
 * in columns_ and the headings in titles_ are parallel lists indexed by the same section number,
 * so a column must be added to both at the same position. setClients replaces every row, while
 * setOwnId only changes how existing rows look, because data works out the own row again on each
 * font or tooltip request.
 */
#include "server/ClientListModel.h"

#include <QFont>

namespace dravo {

ClientListModel::ClientListModel(QObject* parent)
    : QAbstractTableModel(parent),
      columns_{QStringLiteral("id"),  QStringLiteral("name"), QStringLiteral("user"),       QStringLiteral("db"),
               QStringLiteral("age"), QStringLiteral("idle"), QStringLiteral("lastCommand")},
      titles_{tr("ID"), tr("Name"), tr("User"), tr("DB"), tr("Age"), tr("Idle"), tr("Last Command")}
{
}

void ClientListModel::setClients(QList<Client> clients)
{
    // A reset makes attached views drop their selection and persistent indexes.
    beginResetModel();
    clients_ = std::move(clients);
    endResetModel();
}

void ClientListModel::setOwnId(std::optional<QString> id)
{
    ownId_ = std::move(id);
    // An empty table has no valid corner indexes to report. The whole range is announced because
    // both the old and the new own row may change.
    if (!clients_.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::FontRole, Qt::ToolTipRole});
}

bool ClientListModel::isOwnClient(int row) const
{
    // ownId_ is tested first because two empty optionals compare equal: a client without an id
    // would otherwise count as ours.
    return ownId_ && row >= 0 && row < clients_.size() && clients_[row].id == ownId_;
}

int ClientListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(clients_.size());
}

int ClientListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant ClientListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= clients_.size() || index.column() >= columns_.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return clientCellText(clients_[index.row()], columns_[index.column()]);
    case Qt::FontRole:
        if (isOwnClient(index.row())) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::ToolTipRole:
        if (isOwnClient(index.row()))
            return tr("This window's own connection");
        return {};
    default:
        return {};
    }
}

QVariant ClientListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= titles_.size())
        return {};
    return titles_[section];
}

} // namespace dravo
