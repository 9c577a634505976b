// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "query/KeyListQueryDelegate.h"

#include "browser/KeyListController.h"
#include "browser/KeyListViewController.h"

namespace dravo {

KeyListQueryDelegate::KeyListQueryDelegate(KeyListViewController* list, QObject* parent)
    : QObject(parent), list_(list)
{
}

void KeyListQueryDelegate::selectDB(qint64 db)
{
    if (list_)
        list_->controller().selectDB(db, false, true);
}

void KeyListQueryDelegate::syncWithExecutedCommands(const std::vector<QList<QByteArray>>& commands)
{
    if (list_)
        list_->controller().syncWithExecutedCommands(commands);
}

QStringList KeyListQueryDelegate::keyNamesForCompletion(const QString& text)
{
    return list_ ? list_->controller().keyNamesForCompletion(text) : QStringList();
}

} // namespace dravo
