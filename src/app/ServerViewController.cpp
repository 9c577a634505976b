#include "app/ServerViewController.h"

#include "connect/AuditableRedis.h"

#include "platform/MainThreadExecutor.h"
#include "server/RedisInfoItem.h"

#include <QHeaderView>
#include <QPointer>
#include <QSplitter>
#include <QTreeWidget>

namespace dravo {

ServerViewController::ServerViewController(ManagerServices services, QWidget* parent)
    : TopLevelSplitViewController(std::move(services), parent), table_(new QTreeWidget)
{
    setObjectName(QStringLiteral("serverView"));
    table_->setObjectName(QStringLiteral("infoTable"));
    table_->setRootIsDecorated(false);
    table_->setHeaderLabels({tr("Key"), tr("Value")});
    table_->header()->setStretchLastSection(true);
    splitView()->addWidget(table_);
}

void ServerViewController::redisDidConnect(std::shared_ptr<AuditableRedis> client, const ConfigPtr&)
{
    QPointer<ServerViewController> weak(this);
    hopToMainThread(client->send(QStringLiteral("info"), {QStringLiteral("server")}))
        .whenSuccess([weak](const vantor::RESPValue& reply) {
            if (!weak)
                return;
            weak->table_->clear();
            for (const RedisInfoItem& item : parseInfoReply(QString::fromStdString(reply.string().value_or(""))))
                weak->table_->addTopLevelItem(new QTreeWidgetItem({item.key, item.value}));
            weak->table_->resizeColumnToContents(0);
        });
}

} // namespace dravo
