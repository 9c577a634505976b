#pragma once

#include <QWidget>

#include <memory>

namespace dravo {

class AuditRedis;

// A window listing the commands sent on one connection, newest first (empty
// without one, or for a cluster connection). Frees itself on close.
class CommandHistoryWindow : public QWidget {
    Q_OBJECT
public:
    explicit CommandHistoryWindow(std::shared_ptr<AuditRedis> audit, QWidget* parent = nullptr);
};

} // namespace dravo
