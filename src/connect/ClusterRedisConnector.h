#pragma once

#include <QByteArray>
#include <memory>
#include <optional>

#include "connect/RedisCluster.h"
#include "connect/RedisConnectorDelegate.h"
#include "model/Config.h"

namespace dravo {

class AlertPresenter;
class Keychain;

// The connector of a saved connection in cluster mode: finds the password
// (stored, or asked for; asked for with the keyring's reason when the stored
// one cannot be read, and kept in memory only), makes a RedisCluster from the settings, registers
// its protection level and command history, starts it and hands it to the
// owner once it is connected. Each connect replaces and closes the previous
// client, though a view may still hold it. Main thread only.
class ClusterRedisConnector : public RedisClusterDelegate,
                              public std::enable_shared_from_this<ClusterRedisConnector> {
  public:
    static std::shared_ptr<ClusterRedisConnector> make(ConfigPtr config, AlertPresenter& alerts, Keychain& keychain);

    const ConfigPtr& config() const { return config_; }
    void setDelegate(std::weak_ptr<RedisConnectorDelegate> delegate) { delegate_ = std::move(delegate); }

    // After the facade reported `resolving` and read the TLS client files.
    void start(std::optional<QByteArray> certificate, std::optional<vantor::TLSPrivateKey> privateKey);
    // `keepForTheRun`: a password typed in place of one the keyring did not
    // give, kept for the run once the cluster takes it.
    void connect(std::optional<QString> password, std::optional<QByteArray> certificate,
                 std::optional<vantor::TLSPrivateKey> privateKey, bool keepForTheRun = false);

    void clusterStatusChanged(const ConnectionStatus& status) override;

    // The current client, or null before the first connect.
    const std::shared_ptr<RedisCluster>& redis() const { return redis_; }

  private:
    ClusterRedisConnector(ConfigPtr config, AlertPresenter& alerts, Keychain& keychain)
        : config_(std::move(config)), alerts_(alerts), keychain_(keychain) {}

    ConfigPtr config_;
    AlertPresenter& alerts_;
    Keychain& keychain_;
    std::shared_ptr<RedisCluster> redis_;
    // The owner has been handed the current client.
    bool handedOver_ = false;
    // The password question, through the one doorway that keeps it to one
    // question per saved connection.
    void askPassword(const QString& message, PasswordPrompt::Callback answer);

    // The password of the current client typed when the keyring could not
    // give the stored one, until the cluster took or refused it.
    std::optional<QString> typedPassword_;
    std::weak_ptr<RedisConnectorDelegate> delegate_;
};

}  // namespace dravo
