#pragma once

#include "server/ServerContentViewController.h"

namespace dravo {

// The "Slow Logs" page: the last 50 entries of the server's slow log, one
// row each in reply order (time, duration, command, address, client name).
class ServerSlowLogsInformationViewController : public ServerContentViewController {
    Q_OBJECT
public:
    explicit ServerSlowLogsInformationViewController(AlertPresenter& alerts, QWidget* parent = nullptr);

    void loadData() override;
    void showSlowLogRows(const vantor::RESPValue& reply);
};

} // namespace dravo
