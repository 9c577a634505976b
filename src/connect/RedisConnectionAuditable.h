/*
 * Adapts a single shared connection to the AuditableRedis interface, so callers of that interface
 * need not know whether a cluster stands behind it. State queries go straight to the wrapped
 * connection, while commands enter through the protected overrides. The object shares ownership of
 * the connection and none of its methods replaces it.
 */
#pragma once

#include <memory>

#include "connect/AuditableRedis.h"

namespace vantor {
class RedisConnection;
}

namespace dravo {

// A standalone connection on the audited road: commands pass the
// confirmation and the history of the connection's AuditRedis (when it has
// one) before they go on the wire.
class RedisConnectionAuditable : public AuditableRedis {
  public:
    explicit RedisConnectionAuditable(std::shared_ptr<vantor::RedisConnection> connection);

    // What a caller sends directly on this connection goes past the overrides below, and so past
    // confirmation and history. The reference lives only as long as this object; copy the pointer
    // to keep the connection longer.
    const std::shared_ptr<vantor::RedisConnection>& connection() const { return connection_; }

    bool isConnected() const override;
    bool isCluster() const override { return false; }
    vantor::EventLoop& eventLoop() const override;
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
    // Must not be null: isConnected, eventLoop and the send methods dereference it without a
    // check.
    std::shared_ptr<vantor::RedisConnection> connection_;
};

}  // namespace dravo
