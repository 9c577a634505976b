#pragma once

#include "app/TopLevelSplitViewController.h"
#include "server/ServerClientsViewController.h"
#include "server/ServerInfoType.h"

namespace dravo {

class ServerContainerViewController;
class ServerMasterViewController;

// The server-information window's content: the section list on the left
// and the page host on the right. At every connect the host gets the new
// client, the shown table page loads again and a fresh Server page is shown.
class ServerViewController : public TopLevelSplitViewController {
    Q_OBJECT
public:
    explicit ServerViewController(ManagerServices services, QWidget* parent = nullptr);

    ServerMasterViewController* sectionList() const { return sectionList_; }
    ServerContainerViewController* pageHost() const { return pageHost_; }
    // How the clients page asks before it kills a client (a message box
    // unless replaced).
    void setKillConfirmation(ServerClientsViewController::KillConfirmation confirm) { confirmKill_ = std::move(confirm); }

    void redisDidConnect(std::shared_ptr<AuditableRedis> client, const ConfigPtr& config) override;
    // Makes a new page for the section and shows it.
    void showSection(ServerInfoType section);

private:
    ServerMasterViewController* sectionList_;
    ServerContainerViewController* pageHost_;
    ServerClientsViewController::KillConfirmation confirmKill_;
};

} // namespace dravo
