/*
 * Connects a list of sections to a host that shows one page at a time. Picking a section runs a
 * callback that builds a new page of the matching class and hands it to the host, so a page is not
 * reused between visits. A connect passes the new client to the host first and then puts the list
 * back on its first row.
 */
#include "app/ServerViewController.h"

#include "app/ConfirmationAlerts.h"
#include "app/MessageBoxConfirmer.h"
#include "server/ServerContainerViewController.h"
#include "server/ServerContentViewController.h"
#include "server/ServerInformationViewControllers.h"
#include "server/ServerMasterViewController.h"
#include "server/ServerSlowLogsInformationViewController.h"

#include <QListWidget>
#include <QPointer>
#include <QSplitter>

namespace dravo {

ServerViewController::ServerViewController(ManagerServices services, QWidget* parent)
    : TopLevelSplitViewController(std::move(services), parent), sectionList_(new ServerMasterViewController),
      pageHost_(new ServerContainerViewController), confirmKill_([](QWidget* page, const Client& client) {
          // Asks synchronously: the confirmer lives only for this call, and the page waits in it
          // for the answer.
          MessageBoxConfirmer confirmer;
          return confirmer.confirm(killClientQuestion(client), page);
      })
{
    setObjectName(QStringLiteral("serverView"));
    pageHost_->setWindowConnection(windowConnection());
    splitView()->addWidget(sectionList_);
    splitView()->addWidget(pageHost_);
    // Only the page host has a stretch factor, so it takes the extra width when the window grows;
    // the sizes below give the starting split.
    splitView()->setStretchFactor(1, 1);
    splitView()->setSizes({170, 730});
    // The callback is stored in another object, so it holds a guarded pointer and does nothing
    // once this view is gone.
    QPointer<ServerViewController> weak(this);
    sectionList_->onSelectionChange = [weak](ServerInfoType section) {
        if (weak)
            weak->showSection(section);
    };
}

void ServerViewController::redisDidConnect(std::shared_ptr<AuditableRedis> client, const ConfigPtr&)
{
    pageHost_->setRedis(client);
    // Only pages of this class are reloaded here. The page gets the client before it loads, so
    // that its data comes from the new connection.
    if (auto* page = qobject_cast<ServerContentViewController*>(pageHost_->contentViewController())) {
        page->setRedis(client);
        page->loadData();
    }
    sectionList_->tableView()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    sectionList_->selectSection(0);
}

void ServerViewController::showSection(ServerInfoType section)
{
    AlertPresenter& alerts = services().alerts;
    QWidget* page = nullptr;
    switch (section) {
    case ServerInfoType::server:
        page = new ServerServerInformationViewController(alerts);
        break;
    case ServerInfoType::memory:
        page = new ServerMemoryInformationViewController(alerts);
        break;
    case ServerInfoType::cpu:
        page = new ServerCPUInformationViewController(alerts);
        break;
    case ServerInfoType::persistence:
        page = new ServerPersistenceInformationViewController(alerts);
        break;
    case ServerInfoType::databaseStats:
        page = new ServerStatsInformationViewController(alerts);
        break;
    case ServerInfoType::clients: {
        // The page keeps a copy of the confirmation set at this moment; replacing it later affects
        // only clients pages made afterwards. An empty function counts as a refusal, so no call is
        // made through it.
        auto confirm = confirmKill_;
        page = new ServerClientsViewController(
            alerts, [confirm](QWidget* from, const Client& client) { return confirm && confirm(from, client); });
        break;
    }
    case ServerInfoType::slowLogs:
        page = new ServerSlowLogsInformationViewController(alerts);
        break;
    }
    pageHost_->showContent(page);
}

} // namespace dravo
