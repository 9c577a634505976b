#pragma once

#include "server/ServerContentViewController.h"
#include "server/ServerInfoType.h"

namespace dravo {

// An INFO page: the fields of one INFO section, one row of name and value
// per field line, in reply order.
class ServerInformationViewController : public ServerContentViewController {
    Q_OBJECT
public:
    ServerInformationViewController(ServerInfoType section, AlertPresenter& alerts, QWidget* parent = nullptr);

    ServerInfoType section() const { return section_; }
    void loadData() override;
    // Parses an INFO reply's text into the rows and shows them.
    void showInfoRows(const QString& text);

private:
    ServerInfoType section_;
};

// The five INFO pages, one per section.
class ServerServerInformationViewController : public ServerInformationViewController {
    Q_OBJECT
public:
    explicit ServerServerInformationViewController(AlertPresenter& alerts, QWidget* parent = nullptr)
        : ServerInformationViewController(ServerInfoType::server, alerts, parent) {}
};

class ServerMemoryInformationViewController : public ServerInformationViewController {
    Q_OBJECT
public:
    explicit ServerMemoryInformationViewController(AlertPresenter& alerts, QWidget* parent = nullptr)
        : ServerInformationViewController(ServerInfoType::memory, alerts, parent) {}
};

class ServerCPUInformationViewController : public ServerInformationViewController {
    Q_OBJECT
public:
    explicit ServerCPUInformationViewController(AlertPresenter& alerts, QWidget* parent = nullptr)
        : ServerInformationViewController(ServerInfoType::cpu, alerts, parent) {}
};

class ServerPersistenceInformationViewController : public ServerInformationViewController {
    Q_OBJECT
public:
    explicit ServerPersistenceInformationViewController(AlertPresenter& alerts, QWidget* parent = nullptr)
        : ServerInformationViewController(ServerInfoType::persistence, alerts, parent) {}
};

class ServerStatsInformationViewController : public ServerInformationViewController {
    Q_OBJECT
public:
    explicit ServerStatsInformationViewController(AlertPresenter& alerts, QWidget* parent = nullptr)
        : ServerInformationViewController(ServerInfoType::databaseStats, alerts, parent) {}
};

} // namespace dravo
