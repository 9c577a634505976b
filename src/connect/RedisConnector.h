#pragma once

#include <memory>

#include "connect/AuditableRedis.h"
#include "connect/RedisConnectorDelegate.h"
#include "model/Config.h"

namespace vantor {
class RedisConnection;
}

namespace dravo {

class AlertPresenter;
class Keychain;
class StandaloneRedisConnector;

// The one connector a window holds for its saved connection: picks, once,
// the connector that does the work, starts it and hands out the active
// client. Main thread only; releasing it closes the connection.
class RedisConnector {
  public:
    RedisConnector(ConfigPtr config, AlertPresenter& alerts, Keychain& keychain);
    ~RedisConnector();

    const ConfigPtr& config() const { return config_; }
    // Set right after creating the connector, before connect.
    void setDelegate(std::weak_ptr<RedisConnectorDelegate> delegate);

    // Connects; called again to reconnect.
    void connect();

    // The active client (the standalone connection, kept after it closed), or null.
    std::shared_ptr<AuditableRedis> redis() const;
    // A plain connection for commands that bypass the audited road (the
    // pub/sub window's subscription), or null.
    std::shared_ptr<vantor::RedisConnection> connection() const;

    StandaloneRedisConnector* standaloneConnector() const { return standaloneConnector_.get(); }

  private:
    std::shared_ptr<StandaloneRedisConnector> standaloneConnector_;
    ConfigPtr config_;
    std::weak_ptr<RedisConnectorDelegate> delegate_;
};

}  // namespace dravo
