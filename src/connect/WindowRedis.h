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
// confirmation, the history, the routing of a cluster. A command that the
// closed connection did not send fails with `closedConnectionError()`, which
// says in words how to go on; one that was sent and not answered (the
// connection closed, or the server did not answer in time) says that the
// server may or may not have run it. Any thread.
class WindowRedis : public AuditableRedis {
public:
    // `connection`: the window's first connection.
    explicit WindowRedis(std::shared_ptr<AuditableRedis> connection);

    // The connection its commands go through now.
    std::shared_ptr<AuditableRedis> connection() const;
    // From now on its commands go through `connection`.
    void setConnection(std::shared_ptr<AuditableRedis> connection);

    // The connection behind `client` now: the client itself unless it is a
    // window's client (or one bound to a database over it). For code that needs the connection's own kind (the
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
    vantor::Future<vantor::RESPValue> sendActionInDatabase(std::int64_t database, const ActionDescription& action,
                                                           const QString& command, RedisArgs args,
                                                           std::optional<std::vector<PendingCommand>> pending,
                                                           bool skipConfirmation) override;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<AuditableRedis> connection_;
};

// What a command on a closed window connection fails with: the connection
// is closed, nothing was sent, and Reconnect is the way on.
vantor::Error closedConnectionError();
// The client library's failure of a closed connection in words: not sent
// (as above), or sent and not answered (the server may or may not have run
// it: look before sending it again). Any other error as it is.
vantor::Error closedConnectionInWords(const vantor::Error& error);
// The same for a sequence that ended before its writes were sent (a
// transaction whose EXEC never went out): nothing was written, whatever the
// server ran of it, and trying again does it once. Any other error as it is.
vantor::Error closedBeforeWritingInWords(const vantor::Error& error);
// Whether `error` tells of a closed connection (the client library's own
// error, or one of the above).
bool isClosedConnectionError(const vantor::Error& error);
// Whether `error` tells of a command that was sent and not answered, in the
// library's terms or in words.
bool isUnansweredError(const vantor::Error& error);

} // namespace dravo
