/*
 * Keeps one long-lived client per window and swaps the connection behind it. adopt puts a new
 * connection into that client without a signal, and announceConnected is the separate second call
 * that tells the views, so the caller can prepare the connection in between. Each object stays in
 * a shared list for its lifetime, through which owning finds the window of a client.
 */
#include "connect/WindowConnection.h"

#include "connect/DatabaseBoundRedis.h"
#include "connect/WindowRedis.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace dravo {

namespace {

// The live window connections (main thread only).
std::vector<WindowConnection*>& instances()
{
    static std::vector<WindowConnection*> all;
    return all;
}

} // namespace

WindowConnection::WindowConnection(std::function<void()> reconnect, QObject* parent)
    : QObject(parent), reconnect_(std::move(reconnect))
{
    instances().push_back(this);
}

WindowConnection::~WindowConnection()
{
    std::erase(instances(), this);
}

std::shared_ptr<AuditableRedis> WindowConnection::redis() const
{
    return redis_;
}

WindowConnection* WindowConnection::owning(const std::shared_ptr<AuditableRedis>& client)
{
    // Without this, a null client could match a window that has not connected yet, whose redis_ is
    // null too.
    if (!client)
        return nullptr;
    const std::shared_ptr<AuditableRedis> unbound = DatabaseBoundRedis::unbound(client);
    for (WindowConnection* connection : instances())
        if (connection->redis_ == unbound)
            return connection;
    return nullptr;
}

bool WindowConnection::isClosed(const std::shared_ptr<AuditableRedis>& client)
{
    return !client || !client->isConnected();
}

void WindowConnection::adopt(std::shared_ptr<AuditableRedis> connection)
{
    if (!connection)
        return;
    // Only the first call makes a client. Later ones change what it sends through, so pointers
    // handed out earlier keep working and owning still matches them.
    if (redis_)
        redis_->setConnection(std::move(connection));
    else
        redis_ = std::make_shared<WindowRedis>(std::move(connection));
}

void WindowConnection::announceConnected()
{
    emit redisChanged();
}

bool WindowConnection::reconnectIfClosed(const std::shared_ptr<AuditableRedis>& client)
{
    if (!isClosed(client))
        return false;
    reconnect();
    return true;
}

void WindowConnection::alertOverWindow(const Alert& alert)
{
    emit windowAlert(alert);
}

void WindowConnection::reconnect()
{
    if (reconnect_)
        reconnect_();
}

} // namespace dravo
