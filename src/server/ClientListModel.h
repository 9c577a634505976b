#pragma once

#include "server/ClientList.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <optional>

namespace dravo {

// The clients page's table: one row per client, the columns by identifier.
// The window's own connection (when its id is known) is drawn in bold.
class ClientListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ClientListModel(QObject* parent = nullptr);

    // Identifiers of the columns in order ("id", "name", …).
    const QStringList& columnIdentifiers() const { return columns_; }
    const QList<Client>& clients() const { return clients_; }
    void setClients(QList<Client> clients);
    const std::optional<QString>& ownId() const { return ownId_; }
    void setOwnId(std::optional<QString> id);
    bool isOwnClient(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList columns_;
    QStringList titles_;
    QList<Client> clients_;
    std::optional<QString> ownId_;
};

} // namespace dravo
