#pragma once

#include "connect/AuditableRedis.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace dravo {

// The connection of one manager window as the views inside it reach it.
// A view keeps the client it was given; once that connection has closed
// (the server stalled past the deadline, the client was killed), its
// refresh comes here: the window reconnects, as the key list's refresh
// does, and the view goes on with the window's new client. Main thread only.
class WindowConnection : public QObject {
    Q_OBJECT
public:
    // `reconnect` is the window's own (it may decide not to, while a
    // connection is on its way up).
    explicit WindowConnection(std::function<void()> reconnect, QObject* parent = nullptr);
    ~WindowConnection() override;

    // The window's client now; null before the first connection.
    const std::shared_ptr<AuditableRedis>& redis() const { return redis_; }
    // The window connected (again): views that waited go on with `redis`.
    void setRedis(std::shared_ptr<AuditableRedis> redis);

    // Whether a view holding `client` cannot send with it any more.
    static bool isClosed(const std::shared_ptr<AuditableRedis>& client);
    // The window connection that handed out `client` (now or before a
    // reconnect), while it lives; null for a client of no window.
    static WindowConnection* owning(const std::shared_ptr<AuditableRedis>& client);

    // Runs `then` with a client whose connection is open: `client` itself
    // while it is; the window's newer client when that one is open;
    // otherwise once the window has reconnected. Dropped when `context` is
    // gone; a second request of one context replaces its first.
    void withOpenClient(const std::shared_ptr<AuditableRedis>& client, QObject* context,
                        std::function<void(std::shared_ptr<AuditableRedis>)> then);

    // Asks the window to reconnect.
    void reconnect();
    // For a view that hands its new client over itself (the window does,
    // once connected): when `client` has closed, asks the window to
    // reconnect and answers true, the refresh then waits for the new client.
    bool reconnectIfClosed(const std::shared_ptr<AuditableRedis>& client);

signals:
    // The window has a new client (redis()).
    void redisChanged();

private:
    struct Waiting {
        QPointer<QObject> context;
        std::function<void(std::shared_ptr<AuditableRedis>)> then;
    };

    std::function<void()> reconnect_;
    std::shared_ptr<AuditableRedis> redis_;
    // Every client handed out, so a view holding an old one finds its window.
    std::vector<std::weak_ptr<AuditableRedis>> handedOut_;
    std::vector<Waiting> waiting_;
};

} // namespace dravo
