#pragma once

#include <functional>
#include <memory>

#include "connect/AuditableRedis.h"
#include "connect/RedisConnectorDelegate.h"
#include "model/Config.h"

namespace vantor {
class RedisConnection;
}

namespace dravo {

class AlertPresenter;
class ClusterRedisConnector;
class Keychain;
class StandaloneRedisConnector;

// The one connector a window holds for its saved connection: picks, once,
// the standalone or the cluster connector (by the config's cluster mode),
// starts it and hands out the active client. Main thread only; releasing it
// closes the connections.
class RedisConnector {
  public:
    RedisConnector(ConfigPtr config, AlertPresenter& alerts, Keychain& keychain);
    ~RedisConnector();

    const ConfigPtr& config() const { return config_; }
    // Set right after creating the connector, before connect.
    void setDelegate(std::weak_ptr<RedisConnectorDelegate> delegate);

    // Connects; called again to reconnect. A cluster's TLS client files are
    // read on a pool thread first.
    void connect();

    // The active client (the standalone connection, kept after it closed, or
    // the cluster client), or null.
    std::shared_ptr<AuditableRedis> redis() const;
    // A plain connection for commands that bypass the audited road (the
    // pub/sub window's subscription), or null; always null for a cluster,
    // whose master connections open on demand: see requestConnection.
    std::shared_ptr<vantor::RedisConnection> connection() const;
    // The same, answered on the main thread: for a cluster, some master's
    // connection, or null when no master can be reached.
    void requestConnection(std::function<void(std::shared_ptr<vantor::RedisConnection>)> done);

    StandaloneRedisConnector* standaloneConnector() const { return standaloneConnector_.get(); }
    ClusterRedisConnector* clusterConnector() const { return clusterConnector_.get(); }

  private:
    std::shared_ptr<StandaloneRedisConnector> standaloneConnector_;
    std::shared_ptr<ClusterRedisConnector> clusterConnector_;
    ConfigPtr config_;
    AlertPresenter& alerts_;
    std::weak_ptr<RedisConnectorDelegate> delegate_;
    // The latest cluster connect; the TLS files an older one read on a pool
    // thread are dropped. Held weakly by that work: gone with the connector.
    std::shared_ptr<quint64> clusterAttempt_ = std::make_shared<quint64>(0);
};

}  // namespace dravo
