#pragma once

#include "app/TopLevelSplitViewController.h"

class QTreeWidget;

namespace dravo {

// The server-information window's content. Until its pages exist: the
// fields of INFO server in a table, read after connecting.
class ServerViewController : public TopLevelSplitViewController {
    Q_OBJECT
public:
    explicit ServerViewController(ManagerServices services, QWidget* parent = nullptr);

    QTreeWidget* table() const { return table_; }
    void redisDidConnect(std::shared_ptr<AuditableRedis> client, const ConfigPtr& config) override;

private:
    QTreeWidget* table_;
};

} // namespace dravo
