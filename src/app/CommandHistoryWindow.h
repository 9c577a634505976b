#pragma once

#include <QWidget>

#include <memory>

namespace dravo {

class AuditRedis;

// Until the console's command-history view exists: a window listing the
// commands sent on one connection (empty without one). Frees itself on close.
class CommandHistoryWindow : public QWidget {
    Q_OBJECT
public:
    explicit CommandHistoryWindow(std::shared_ptr<AuditRedis> audit, QWidget* parent = nullptr);
};

} // namespace dravo
