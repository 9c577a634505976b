#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "connect/AuditableRedis.h"
#include "connect/ConnectionStatus.h"
#include "connect/PasswordPrompt.h"
#include "connect/RedisConnectorDelegate.h"
#include "connect/SSHTunnelDelegate.h"
#include "connect/SSHTunnelFiles.h"
#include "model/Config.h"
#include "runtime/SocketAddress.h"

namespace vantor {
class RedisConnection;
}

namespace dravo {

class AlertPresenter;
class Keychain;
class RedisConnectionAuditable;
class SSHTunnel;

// Turns one saved connection into an audited connection to a standalone
// server, reporting each step as a ConnectionStatus: (SSH tunnel,) resolve,
// open (TLS unless disabled), AUTH with the stored or typed password,
// connected, keep-alive PING, CLIENT SETNAME "Dravo". Main thread only.
//
// Every connect starts a new attempt; results of an older attempt are
// dropped (a connection it opened meanwhile is closed), so a second connect
// while the first is still resolving or opening wins cleanly.
class StandaloneRedisConnector : public SSHTunnelDelegate,
                                 public std::enable_shared_from_this<StandaloneRedisConnector> {
  public:
    static constexpr std::chrono::milliseconds defaultKeepAliveInterval{30000};
    // How long the server may take to answer its first command (AUTH or
    // PING) before the opening fails; as long as the TCP connect may take.
    static constexpr std::chrono::milliseconds defaultAnswerTimeout{10000};

    static std::shared_ptr<StandaloneRedisConnector> make(ConfigPtr config, AlertPresenter& alerts,
                                                          Keychain& keychain);
    ~StandaloneRedisConnector() override;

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

    // The tunnel of the current attempt (kept after it ended), or null.
    SSHTunnel* tunnel() const { return tunnel_.get(); }

    // SSHTunnelDelegate
    void sshTunnelConnected(SSHTunnel& tunnel, quint16 localPort) override;
    void sshTunnelBindFailed(SSHTunnel& tunnel) override;
    void sshTunnelRemoteClosed(SSHTunnel& tunnel) override;
    void sshTunnelTooManyAuthenticationFailures(SSHTunnel& tunnel) override;
    void sshTunnelTimedOut(SSHTunnel& tunnel) override;
    void sshTunnelAuthFailed(SSHTunnel& tunnel) override;
    void sshTunnelHostKeyVerificationFailed(SSHTunnel& tunnel) override;
    void sshTunnelForwardingFailed(SSHTunnel& tunnel) override;
    void passwordForQuery(const QString& question, std::function<void(std::optional<QString>)> answer) override;
    void sshTunnelKeychainWriteFailed(SSHTunnel& tunnel, const QString& errorText) override;

  private:
    StandaloneRedisConnector(ConfigPtr config, AlertPresenter& alerts, Keychain& keychain);

    void startSSHTunnel();
    // Resolves the host and reads the TLS client files on a pool thread.
    void resolveHost(ConfigPtr config);
    // The client certificate and key as PEM text, read before.
    void openConnection(const vantor::SocketAddress& address, ConfigPtr config, std::optional<std::string> certificate,
                        std::optional<std::string> privateKey);
    void prepareAuthentication(ConfigPtr config);
    // The stored password cannot be read (the keyring's reason): the user
    // types it for this session or cancels, which closes the connection.
    void askForUnreadablePassword(const QString& reason, ConfigPtr config);
    // The connection's password question, through the one doorway that
    // keeps it to one question per saved connection.
    void askPassword(const QString& title, const QString& message, PasswordPrompt::Callback answer);
    // `keepForTheRun`: a password typed in place of one the keyring did not
    // give, kept for the run once the server takes it.
    void authenticate(const QString& password, ConfigPtr config, bool keepForTheRun);
    // Without a password, PING is the server's first answer.
    void ping(ConfigPtr config);
    void didConnect(ConfigPtr config);
    // Sends the command and hands its reply on, or fails the opening when
    // nothing comes back in time: a listener that accepts and stays silent is
    // not a server.
    void sendFirstCommand(const QString& command, RedisArgs args,
                          std::function<void(const vantor::Result<vantor::RESPValue>&)> onReply);
    void sendKeepAlive();
    // The open connection closed unexpectedly.
    void connectionLost();
    void report(const ConnectionStatus& status);
    void tunnelFailed(SSHTunnel& tunnel, SSHError::Kind kind);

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
    std::shared_ptr<SSHTunnel> tunnel_;
    SSHTunnelFiles sshFiles_;
    // An SSH failure of the current attempt was reported; later failures of
    // the same cause (the Redis side of a broken forward) stay quiet.
    bool sshFailureReported_ = false;
    bool connectedInAttempt_ = false;
};

}  // namespace dravo
