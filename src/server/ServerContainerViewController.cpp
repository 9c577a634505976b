/*
 * Hosts one page at a time and supplies it with the window's connection and client. setRedis only
 * stores the client, so a page receives it in showContent, which then starts the page's first
 * load.
 */
#include "server/ServerContainerViewController.h"

#include "connect/WindowConnection.h"
#include "server/ServerClientsViewController.h"
#include "server/ServerContentViewController.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

ServerContainerViewController::ServerContainerViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("serverPageHost"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void ServerContainerViewController::showContent(QWidget* page)
{
    if (content_) {
        layout()->removeWidget(content_);
        // Deletion waits for the event loop, so a handler still running in the old page can
        // finish; hiding takes effect at once.
        content_->deleteLater();
        content_->hide();
        content_ = nullptr;
    }
    if (!page)
        return;
    content_ = page;
    page->setParent(this);
    layout()->addWidget(page);
    page->show();

    // Handed over even without a client, and before any load.
    if (auto* table = qobject_cast<ServerContentViewController*>(page))
        table->setWindowConnection(connection_);
    else if (auto* clients = qobject_cast<ServerClientsViewController*>(page))
        clients->setWindowConnection(connection_);

    if (auto* table = qobject_cast<ServerContentViewController*>(page); table && redis_) {
        table->setRedis(redis_);
        table->loadData();
    } else if (auto* clients = qobject_cast<ServerClientsViewController*>(page); clients && redis_) {
        // The client must be set before refresh, which sends nothing without one.
        clients->setRedis(redis_);
        clients->updateButtons();
        clients->refresh();
    }
}

} // namespace dravo
