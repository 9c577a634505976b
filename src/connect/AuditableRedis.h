#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "connect/RedisArg.h"
#include "protocol/RESPValue.h"
#include "protocol/RedisClientError.h"
#include "runtime/EventLoop.h"
#include "runtime/Future.h"

namespace vantor {
class RedisConnection;
}

namespace dravo {

// A command that the caller sends after another one as part of the same user
// action: shown with it in one confirmation.
using PendingCommand = std::pair<QString, RedisArgs>;

// What one user action does, in plain words and naming its key (for example
// "Saves the value of “mystr” …"): alert mode shows it above the commands
// the action sends. Empty: the commands alone.
struct ActionDescription {
    QString text;
};

// The road of every command a view sends: a standalone connection (with the
// protection confirmation and the command history in front of the wire) or
// the cluster client.
class AuditableRedis {
  public:
    virtual ~AuditableRedis() = default;

    // Any thread; the future completes on eventLoop(). A refused confirmation
    // fails it with DravoError::userCanceled.
    vantor::Future<vantor::RESPValue> send(const QString& command, RedisArgs args,
                                           std::optional<std::vector<PendingCommand>> pending,
                                           bool skipConfirmation) {
        return sendCommand(command, std::move(args), std::move(pending), skipConfirmation);
    }
    // The form for single commands: no pending commands, confirmation asked.
    vantor::Future<vantor::RESPValue> send(const QString& command, RedisArgs args = {}) {
        return sendCommand(command, std::move(args), std::nullopt, false);
    }
    // The forms for a user action whose commands (a script, several commands)
    // do not tell by themselves what it does: alert mode shows `action` first.
    vantor::Future<vantor::RESPValue> send(const QString& command, RedisArgs args,
                                           std::optional<std::vector<PendingCommand>> pending,
                                           bool skipConfirmation, const ActionDescription& action) {
        return sendAction(action, command, std::move(args), std::move(pending), skipConfirmation);
    }
    vantor::Future<vantor::RESPValue> send(const QString& command, RedisArgs args, const ActionDescription& action) {
        return sendAction(action, command, std::move(args), std::nullopt, false);
    }

    // As send(), but the command runs only in `database`: alert mode's
    // confirmation first, then the check (RedisConnection::sendInDatabase), so a
    // database switch answered while the question was open is seen. When the
    // connection is in another database, nothing is sent and the future fails
    // with otherDatabaseError(database) (connect/WatchedTransaction.h;
    // isOtherDatabase(error) tells it). A cluster (database 0 only) sends as send().
    vantor::Future<vantor::RESPValue> sendInDatabase(std::int64_t database, const QString& command, RedisArgs args,
                                                     std::optional<std::vector<PendingCommand>> pending = std::nullopt,
                                                     bool skipConfirmation = false,
                                                     const ActionDescription& action = {}) {
        return sendActionInDatabase(database, action, command, std::move(args), std::move(pending), skipConfirmation);
    }

    virtual bool isConnected() const = 0;
    virtual bool isCluster() const = 0;
    virtual vantor::EventLoop& eventLoop() const = 0;
    // The server connection that commands on `key` go to (a cluster's: the
    // master of the key's slot), for a sequence that has to run on one
    // connection (WATCH … EXEC). Completes on eventLoop().
    // A client without one fails.
    virtual vantor::Future<std::shared_ptr<vantor::RedisConnection>> connectionForKey(const QByteArray& key) {
        (void)key;
        return vantor::makeFailedFuture<std::shared_ptr<vantor::RedisConnection>>(
            eventLoop(), vantor::RedisClientError::assertionFailure("no single connection for a transaction"));
    }

  protected:
    virtual vantor::Future<vantor::RESPValue> sendCommand(const QString& command, RedisArgs args,
                                                          std::optional<std::vector<PendingCommand>> pending,
                                                          bool skipConfirmation) = 0;
    // A client that confirms (or passes commands on to one that does) takes
    // the description along; by default it is dropped.
    virtual vantor::Future<vantor::RESPValue> sendAction(const ActionDescription& action, const QString& command,
                                                         RedisArgs args,
                                                         std::optional<std::vector<PendingCommand>> pending,
                                                         bool skipConfirmation) {
        (void)action;
        return sendCommand(command, std::move(args), std::move(pending), skipConfirmation);
    }
    // A client on one server connection checks its database there; by
    // default (one database only, or a fake) it sends as sendAction.
    virtual vantor::Future<vantor::RESPValue> sendActionInDatabase(std::int64_t database,
                                                                   const ActionDescription& action,
                                                                   const QString& command, RedisArgs args,
                                                                   std::optional<std::vector<PendingCommand>> pending,
                                                                   bool skipConfirmation) {
        (void)database;
        return sendAction(action, command, std::move(args), std::move(pending), skipConfirmation);
    }
};

}  // namespace dravo
