#pragma once

#include "connect/AuditableRedis.h"

#include <memory>
#include <mutex>

namespace vantor {
class Error;
}

namespace dravo {

// The client a window hands to everything inside it (the key list, value
// views and their row sidebars, the key sheets, the console): each command
// goes through the window's connection of the moment, so whatever keeps this
// client acts through the new connection once the window has reconnected.
// Its commands keep what the connection behind gives them: the protection
// confirmation, the history, the routing of a cluster. A command the closed
// connection could not answer fails with `closedConnectionError()`, which
// says in words how to go on. Any thread.
class WindowRedis : public AuditableRedis {
public:
    // `connection`: the window's first connection.
    explicit WindowRedis(std::shared_ptr<AuditableRedis> connection);

    // The connection its commands go through now.
    std::shared_ptr<AuditableRedis> connection() const;
    // From now on its commands go through `connection`.
    void setConnection(std::shared_ptr<AuditableRedis> connection);

    // The connection behind `client` now: the client itself unless it is a
    // window's client. For code that needs the connection's own kind (the
    // cluster client) or several commands on one connection.
    static std::shared_ptr<AuditableRedis> connectionOf(const std::shared_ptr<AuditableRedis>& client);

    bool isConnected() const override;
    bool isCluster() const override;
    // The loop of the connection now.
    vantor::EventLoop& eventLoop() const override;
    // The server connection of `key` behind the connection now.
    vantor::Future<std::shared_ptr<vantor::RedisConnection>> connectionForKey(const QByteArray& key) override;

protected:
    vantor::Future<vantor::RESPValue> sendCommand(const QString& command, RedisArgs args,
                                                  std::optional<std::vector<PendingCommand>> pending,
                                                  bool skipConfirmation) override;
    vantor::Future<vantor::RESPValue> sendAction(const ActionDescription& action, const QString& command,
                                                 RedisArgs args, std::optional<std::vector<PendingCommand>> pending,
                                                 bool skipConfirmation) override;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AuditableRedis> connection_;
};

// What a command on a closed window connection fails with: the connection
// is closed, and Reconnect is the way on.
vantor::Error closedConnectionError();
// Whether `error` tells of a closed connection (the client library's own
// error, or the one above).
bool isClosedConnectionError(const vantor::Error& error);

} // namespace dravo
