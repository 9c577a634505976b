#pragma once

#include <memory>

#include "connect/AuditableRedis.h"
#include "connect/ConnectionStatus.h"
#include "connect/PasswordPrompt.h"

namespace dravo {

class Config;

// What a connector tells its owner; every call arrives on the main thread.
// Connectors hold their delegate weakly: an owner that is gone hears nothing.
class RedisConnectorDelegate {
  public:
    virtual ~RedisConnectorDelegate() = default;

    // The connection is ready. Through an SSH tunnel, config is the tunnel
    // copy that points at the tunnel's local end.
    virtual void redisConnected(std::shared_ptr<AuditableRedis> client, std::shared_ptr<Config> config) = 0;
    virtual void connectionStatusChanged(const ConnectionStatus& status) = 0;
    // Show this prompt as a modal window (AuthInputViewController); it must
    // be answered for the connection to go on.
    virtual void presentPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt) = 0;
};

// Asks for the saved connection's Redis password through the connection's one
// question: another window of it that asks meanwhile waits for this answer.
// The prompt goes to this delegate; a delegate gone by then counts as Cancel.
void askConnectionPassword(const QString& configId, std::weak_ptr<RedisConnectorDelegate> delegate,
                           const QString& title, const QString& message, PasswordPrompt::Callback answer);

}  // namespace dravo
