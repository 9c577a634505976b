#pragma once

#include "connect/AuditableRedis.h"
#include "model/Alert.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dravo {

class WindowRedis;

// The connection of one manager window as everything inside it reaches it.
// The window hands out one client (`redis()`, a `WindowRedis`) that sends
// through its connection of the moment: after a reconnect the key list, the
// value views, their row sidebars, the sheets and the console go on with the
// new connection without being handed anything. A refresh on a closed
// connection comes here: the window reconnects, as the key list's refresh
// does. Main thread only.
class WindowConnection : public QObject {
    Q_OBJECT
public:
    // `reconnect` is the window's own (it may decide not to, while a
    // connection is on its way up).
    explicit WindowConnection(std::function<void()> reconnect, QObject* parent = nullptr);
    ~WindowConnection() override;

    // The client the window hands out; null before the first connection.
    std::shared_ptr<AuditableRedis> redis() const;
    // The window connected (again): its client sends through `connection`
    // from now on. The window sets the new connection up (the database it
    // shows) and then calls `announceConnected`.
    void adopt(std::shared_ptr<AuditableRedis> connection);
    // Tells the views that the window connected (again): redisChanged.
    void announceConnected();

    // Whether a view holding `client` cannot send with it now.
    static bool isClosed(const std::shared_ptr<AuditableRedis>& client);
    // The window connection that hands out `client` (or the client it binds
    // to a database), while it lives; null for a client of no window.
    static WindowConnection* owning(const std::shared_ptr<AuditableRedis>& client);

    // An alert of something inside the window that is gone (a view closed
    // before its save failed): shown over the window (windowAlert).
    void alertOverWindow(const Alert& alert);

    // Asks the window to reconnect.
    void reconnect();
    // For a view whose refresh needs an open connection: when `client` has
    // closed, asks the window to reconnect and answers true, the refresh
    // then waits for redisChanged.
    bool reconnectIfClosed(const std::shared_ptr<AuditableRedis>& client);

signals:
    // The window connected again: what its views show was read on the
    // connection before and may be read again.
    void redisChanged();
    // To be shown over the window.
    void windowAlert(const dravo::Alert& alert);

private:
    std::function<void()> reconnect_;
    std::shared_ptr<WindowRedis> redis_;
};

} // namespace dravo
