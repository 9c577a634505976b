#pragma once

#include "query/QueryViewController.h"

#include <QObject>
#include <QPointer>

namespace dravo {

class KeyListViewController;

// The key list of a connection window as its console's delegate: a lone
// SELECT switches the list's database (keeping the search), succeeded
// commands are mirrored into its tree, key names come from its tree. Does
// nothing once the list is gone.
class KeyListQueryDelegate : public QObject, public QueryViewControllerDelegate {
    Q_OBJECT
public:
    KeyListQueryDelegate(KeyListViewController* list, QObject* parent);

    void selectDB(qint64 db) override;
    void syncWithExecutedCommands(const std::vector<QList<QByteArray>>& commands) override;
    QStringList keyNamesForCompletion(const QString& text) override;

private:
    QPointer<KeyListViewController> list_;
};

} // namespace dravo
