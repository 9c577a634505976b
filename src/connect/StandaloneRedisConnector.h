#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "connect/AuditableRedis.h"
#include "connect/ConnectionStatus.h"
#include "connect/RedisConnectorDelegate.h"
#include "model/Config.h"
#include "runtime/SocketAddress.h"

namespace vantor {
class RedisConnection;
}

namespace dravo {

class AlertPresenter;
class Keychain;
class RedisConnectionAuditable;

// Turns one saved connection into an audited connection to a standalone
// server, reporting each step as a ConnectionStatus: (SSH tunnel,) resolve,
// open (TLS unless disabled), AUTH with the stored or typed password,
// connected, keep-alive PING, CLIENT SETNAME "Dravo". Main thread only.
//
// Every connect starts a new attempt; results of an older attempt are
// dropped (a connection it opened meanwhile is closed), so a second connect
// while the first is still resolving or opening wins cleanly.
class StandaloneRedisConnector : public std::enable_shared_from_this<StandaloneRedisConnector> {
  public:
    static constexpr std::chrono::milliseconds defaultKeepAliveInterval{30000};
    // How long the server may take to answer its first command (AUTH or
    // PING) before the opening fails; as long as the TCP connect may take.
    static constexpr std::chrono::milliseconds defaultAnswerTimeout{10000};

    static std::shared_ptr<StandaloneRedisConnector> make(ConfigPtr config, AlertPresenter& alerts,
                                                          Keychain& keychain);
    ~StandaloneRedisConnector();

    const ConfigPtr& config() const { return config_; }
    void setDelegate(std::weak_ptr<RedisConnectorDelegate> delegate) { delegate_ = std::move(delegate); }

    // Starts (or restarts) the whole sequence; tears down what was there first.
    void connect();
    // Stops the keep-alive timer, closes the connection (QUIT) and ends the
    // SSH tunnel. Results still on their way are dropped.
    void disconnect();

    // The current connection on the audited road: set once opened (before
    // AUTH), replaced by the next one, kept (closed) after a disconnect.
    std::shared_ptr<AuditableRedis> redis() const;
    // The same connection for commands that bypass the audited road.
    std::shared_ptr<vantor::RedisConnection> connection() const;

    bool hasKeepAliveTimer() const { return keepAliveTimer_ != nullptr; }
    // For tests: the keep-alive interval of timers started from now on.
    void setKeepAliveInterval(std::chrono::milliseconds interval) { keepAliveInterval_ = interval; }
    // For tests: how long the first answer may take from now on.
    void setAnswerTimeout(std::chrono::milliseconds timeout) { answerTimeout_ = timeout; }

    // Where the SSH tunnel reports (on the main thread). The tunnel's local
    // end is listening on localPort: connect through it with the tunnel copy.
    void sshTunnelConnected(qint64 localPort);
    void sshTunnelFailed(SSHError error);

  private:
    StandaloneRedisConnector(ConfigPtr config, AlertPresenter& alerts, Keychain& keychain);

    void startSSHTunnel();
    void resolveHost(ConfigPtr config);
    void openConnection(const vantor::SocketAddress& address, ConfigPtr config);
    void prepareAuthentication(ConfigPtr config);
    void authenticate(const QString& password, ConfigPtr config);
    // Without a password, PING is the server's first answer.
    void ping(ConfigPtr config);
    void didConnect(ConfigPtr config);
    // Sends the command and hands its reply on, or fails the opening when
    // nothing comes back in time: a listener that accepts and stays silent is
    // not a server.
    void sendFirstCommand(const QString& command, RedisArgs args,
                          std::function<void(const vantor::Result<vantor::RESPValue>&)> onReply);
    void sendKeepAlive();
    void report(const ConnectionStatus& status);

    // A callback of `attempt` still belongs to the current one.
    bool isCurrent(quint64 attempt) const { return attempt == attempt_; }

    ConfigPtr config_;
    AlertPresenter& alerts_;
    Keychain& keychain_;
    std::shared_ptr<RedisConnectionAuditable> redis_;
    std::unique_ptr<QTimer> keepAliveTimer_;
    std::chrono::milliseconds keepAliveInterval_ = defaultKeepAliveInterval;
    std::chrono::milliseconds answerTimeout_ = defaultAnswerTimeout;
    std::weak_ptr<RedisConnectorDelegate> delegate_;
    quint64 attempt_ = 0;
};

}  // namespace dravo
