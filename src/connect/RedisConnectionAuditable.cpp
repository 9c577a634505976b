// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include "connect/RedisConnectionAuditable.h"

#include "connect/AuditRedis.h"
#include "connect/WatchedTransaction.h"
#include "protocol/RedisClientError.h"

namespace dravo {

RedisConnectionAuditable::RedisConnectionAuditable(std::shared_ptr<vantor::RedisConnection> connection)
    : connection_(std::move(connection)) {}

bool RedisConnectionAuditable::isConnected() const { return connection_->isConnected(); }

vantor::EventLoop& RedisConnectionAuditable::eventLoop() const { return connection_->eventLoop(); }

// The key is ignored because a single connection serves every key, so the future has already
// succeeded when it is returned. Nothing here looks at isConnected: the caller can receive a
// connection that has closed.
vantor::Future<std::shared_ptr<vantor::RedisConnection>> RedisConnectionAuditable::connectionForKey(const QByteArray&) {
    return vantor::makeSucceededFuture(connection_->eventLoop(), connection_);
}

vantor::Future<vantor::RESPValue> RedisConnectionAuditable::sendCommand(
    const QString& command, RedisArgs args, std::optional<std::vector<PendingCommand>> pending,
    bool skipConfirmation) {
    // The empty action description lets a plain command share the path of sendAction, so
    // confirmation and history are wired up in one place.
    return sendAction({}, command, std::move(args), std::move(pending), skipConfirmation);
}

vantor::Future<vantor::RESPValue> RedisConnectionAuditable::sendAction(
    const ActionDescription& action, const QString& command, RedisArgs args,
    std::optional<std::vector<PendingCommand>> pending, bool skipConfirmation) {
    // The send lambda captures this copy rather than `this`: the connection then stays alive while
    // a confirmation is open, even if the wrapper is destroyed before the answer.
    auto connection = connection_;
    return auditedSend(
        connection.get(), connection->eventLoop(),
        [connection](vantor::RedisCommand<vantor::RESPValue> request) { return connection->send(request); },
        command, std::move(args), std::move(pending), skipConfirmation, action);
}

vantor::Future<vantor::RESPValue> RedisConnectionAuditable::sendActionInDatabase(
    std::int64_t database, const ActionDescription& action, const QString& command, RedisArgs args,
    std::optional<std::vector<PendingCommand>> pending, bool skipConfirmation) {
    auto connection = connection_;
    // The error handler below keeps a reference to this loop, not a share in it, so the loop must
    // still exist when a failure arrives.
    vantor::EventLoop& loop = connection->eventLoop();
    // The check comes after the confirmation: a SELECT answered while the
    // question was open is seen.
    return auditedSend(
               connection.get(), loop,
               [connection, database](vantor::RedisCommand<vantor::RESPValue> request) {
                   return connection->sendInDatabase(database, request);
               },
               command, std::move(args), std::move(pending), skipConfirmation, action)
        .flatMapError([&loop, database](const vantor::Error& error) {
            // The cast gives null for an error of another type, so the value is compared only when
            // there is one. Just the otherDatabase error is replaced, by one built from the
            // requested number: with database 3 the caller gets otherDatabaseError(3). Other
            // errors pass through unchanged.
            const auto* client = error.as<vantor::RedisClientError>();
            if (client && *client == vantor::RedisClientError::otherDatabase())
                return vantor::makeFailedFuture<vantor::RESPValue>(loop, otherDatabaseError(database));
            return vantor::makeFailedFuture<vantor::RESPValue>(loop, error);
        });
}

}  // namespace dravo
