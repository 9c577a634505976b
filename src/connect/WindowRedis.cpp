#include "connect/WindowRedis.h"

#include "model/DravoError.h"
#include "protocol/RedisClientError.h"
#include "runtime/Error.h"

#include <QCoreApplication>

#include <utility>

namespace dravo {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("WindowRedis", text);
}

DravoError closedConnection()
{
    return DravoError::operationFailed(tr("The connection to the server is closed"),
                                       tr("The command was not answered. Reconnect (Connection → Reconnect, "
                                          "Ctrl+Shift+R) and try again."));
}

// A closed connection's failure told in words, with the way on.
template <typename T>
vantor::Future<T> closedInWords(vantor::Future<T> future, vantor::EventLoop& loop)
{
    return future.flatMapError([&loop](const vantor::Error& error) {
        if (const auto* client = error.as<vantor::RedisClientError>();
            client && client->baseError() == vantor::RedisClientError::BaseError::connectionClosed)
            return vantor::makeFailedFuture<T>(loop, closedConnectionError());
        return vantor::makeFailedFuture<T>(loop, error);
    });
}

} // namespace

WindowRedis::WindowRedis(std::shared_ptr<AuditableRedis> connection) : connection_(std::move(connection)) {}

std::shared_ptr<AuditableRedis> WindowRedis::connection() const
{
    std::lock_guard lock(mutex_);
    return connection_;
}

void WindowRedis::setConnection(std::shared_ptr<AuditableRedis> connection)
{
    std::lock_guard lock(mutex_);
    connection_ = std::move(connection);
}

std::shared_ptr<AuditableRedis> WindowRedis::connectionOf(const std::shared_ptr<AuditableRedis>& client)
{
    if (const auto* window = dynamic_cast<const WindowRedis*>(client.get()))
        return window->connection();
    return client;
}

bool WindowRedis::isConnected() const
{
    return connection()->isConnected();
}

bool WindowRedis::isCluster() const
{
    return connection()->isCluster();
}

vantor::EventLoop& WindowRedis::eventLoop() const
{
    return connection()->eventLoop();
}

vantor::Future<vantor::RESPValue> WindowRedis::sendCommand(const QString& command, RedisArgs args,
                                                           std::optional<std::vector<PendingCommand>> pending,
                                                           bool skipConfirmation)
{
    const std::shared_ptr<AuditableRedis> target = connection();
    return closedInWords(target->send(command, std::move(args), std::move(pending), skipConfirmation),
                         target->eventLoop());
}

vantor::Future<vantor::RESPValue> WindowRedis::sendAction(const ActionDescription& action, const QString& command,
                                                          RedisArgs args,
                                                          std::optional<std::vector<PendingCommand>> pending,
                                                          bool skipConfirmation)
{
    const std::shared_ptr<AuditableRedis> target = connection();
    return closedInWords(target->send(command, std::move(args), std::move(pending), skipConfirmation, action),
                         target->eventLoop());
}

vantor::Future<std::shared_ptr<vantor::RedisConnection>> WindowRedis::connectionForKey(const QByteArray& key)
{
    const std::shared_ptr<AuditableRedis> target = connection();
    return closedInWords(target->connectionForKey(key), target->eventLoop());
}

vantor::Error closedConnectionError()
{
    return vantor::Error(closedConnection());
}

bool isClosedConnectionError(const vantor::Error& error)
{
    if (const auto* client = error.as<vantor::RedisClientError>())
        return client->baseError() == vantor::RedisClientError::BaseError::connectionClosed;
    const auto* own = error.as<DravoError>();
    return own && *own == closedConnection();
}

} // namespace dravo
