#pragma once

#include "connect/WindowConnection.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace dravo {

class AuditableRedis;

// The page host on the right of the server-information window: shows one
// page at a time and hands it the window's client when it has one.
class ServerContainerViewController : public QWidget {
    Q_OBJECT
public:
    explicit ServerContainerViewController(QWidget* parent = nullptr);

    const std::shared_ptr<AuditableRedis>& redis() const { return redis_; }
    void setRedis(std::shared_ptr<AuditableRedis> redis) { redis_ = std::move(redis); }
    // The window's connection: a page's Refresh after the client closed
    // reconnects the window instead (which then reloads the page).
    void setWindowConnection(WindowConnection* connection) { connection_ = connection; }
    QWidget* contentViewController() const { return content_; }

    // Replaces the shown page (deleting it) and, with a client, loads the
    // new one.
    void showContent(QWidget* page);

private:
    std::shared_ptr<AuditableRedis> redis_;
    QPointer<WindowConnection> connection_;
    QPointer<QWidget> content_;
};

} // namespace dravo
