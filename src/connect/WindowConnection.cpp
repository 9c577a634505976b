#include "connect/WindowConnection.h"

#include <algorithm>
#include <utility>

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

WindowConnection* WindowConnection::owning(const std::shared_ptr<AuditableRedis>& client)
{
    if (!client)
        return nullptr;
    for (WindowConnection* connection : instances())
        for (const std::weak_ptr<AuditableRedis>& handed : connection->handedOut_)
            if (handed.lock() == client)
                return connection;
    return nullptr;
}

bool WindowConnection::isClosed(const std::shared_ptr<AuditableRedis>& client)
{
    return !client || !client->isConnected();
}

void WindowConnection::setRedis(std::shared_ptr<AuditableRedis> redis)
{
    redis_ = std::move(redis);
    std::erase_if(handedOut_, [](const std::weak_ptr<AuditableRedis>& handed) { return handed.expired(); });
    if (redis_)
        handedOut_.push_back(redis_);
    if (!isClosed(redis_)) {
        // Taken out first: a continuation may ask again.
        std::vector<Waiting> waiting = std::exchange(waiting_, {});
        const std::shared_ptr<AuditableRedis> client = redis_;
        for (Waiting& entry : waiting)
            if (entry.context)
                entry.then(client);
    }
    emit redisChanged();
}

void WindowConnection::withOpenClient(const std::shared_ptr<AuditableRedis>& client, QObject* context,
                                      std::function<void(std::shared_ptr<AuditableRedis>)> then)
{
    if (!isClosed(client)) {
        then(client);
        return;
    }
    if (!isClosed(redis_)) {
        then(redis_);
        return;
    }
    std::erase_if(waiting_, [context](const Waiting& entry) { return !entry.context || entry.context == context; });
    waiting_.push_back({context, std::move(then)});
    reconnect();
}

bool WindowConnection::reconnectIfClosed(const std::shared_ptr<AuditableRedis>& client)
{
    if (!isClosed(client))
        return false;
    reconnect();
    return true;
}

void WindowConnection::reconnect()
{
    if (reconnect_)
        reconnect_();
}

} // namespace dravo
