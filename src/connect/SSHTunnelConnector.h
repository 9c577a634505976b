#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "connect/ConnectionStatus.h"
#include "connect/SSHTunnelDelegate.h"
#include "connect/SSHTunnelFiles.h"
#include "platform/Bookmark.h"

namespace dravo {

class AlertPresenter;
class Keychain;
class SSHTunnel;

// The outcome of one tunnel start: the local port, or the SSH failure with
// ssh's log.
using SSHTunnelConnectorResult = std::variant<SSHError, quint16>;

// One SSH tunnel as one asynchronous call, for a cluster's nodes: resolves
// the files ssh needs (as the standalone connector does, with the same
// alerts), starts the tunnel and completes once, with its local port or its
// failure; later reports of the tunnel are ignored. The tunnel (and ssh)
// lives as long as the connector. Main thread only.
class SSHTunnelConnector : public SSHTunnelDelegate, public std::enable_shared_from_this<SSHTunnelConnector> {
  public:
    // SSH port 22 and user "root" when none is given. connectionId names the
    // saved connection whose typed SSH password the tunnel may use.
    static std::shared_ptr<SSHTunnelConnector> make(QString sshHost, std::optional<qint64> sshPort,
                                                    std::optional<QString> sshUsername, QString host, qint64 port,
                                                    std::optional<Bookmark> sshPrivateKey,
                                                    QString sshPasswordKeychainId, AlertPresenter& alerts,
                                                    Keychain& keychain, QString connectionId = {});
    ~SSHTunnelConnector() override;

    // Completes once, later, on the main thread. A tunnel that cannot be
    // made (a refused host name) completes with remoteClosed and the reason
    // as its log.
    void connect(std::function<void(SSHTunnelConnectorResult)> completion);

    SSHTunnel* tunnel() const { return tunnel_.get(); }
    void stopAccessingScopedURLs() { files_.stopAccessing(); }

    // SSHTunnelDelegate
    void sshTunnelConnected(SSHTunnel& tunnel, quint16 localPort) override;
    void sshTunnelBindFailed(SSHTunnel& tunnel) override;
    void sshTunnelRemoteClosed(SSHTunnel& tunnel) override;
    void sshTunnelTooManyAuthenticationFailures(SSHTunnel& tunnel) override;
    void sshTunnelTimedOut(SSHTunnel& tunnel) override;
    void sshTunnelAuthFailed(SSHTunnel& tunnel) override;
    void sshTunnelHostKeyVerificationFailed(SSHTunnel& tunnel) override;
    void passwordForQuery(const QString& question, std::function<void(std::optional<QString>)> answer) override;
    void sshTunnelKeychainWriteFailed(SSHTunnel& tunnel, const QString& errorText) override;

  private:
    SSHTunnelConnector(AlertPresenter& alerts, Keychain& keychain) : alerts_(alerts), keychain_(keychain) {}
    void complete(SSHTunnelConnectorResult result);
    void failed(SSHTunnel& tunnel, SSHError::Kind kind);

    AlertPresenter& alerts_;
    Keychain& keychain_;
    std::shared_ptr<SSHTunnel> tunnel_;
    SSHTunnelFiles files_;
    QString sshHost_;
    qint64 sshPort_ = 22;
    QString sshUsername_;
    QString host_;
    qint64 port_ = 0;
    std::optional<Bookmark> sshPrivateKey_;
    QString sshPasswordKeychainId_;
    QString connectionId_;
    bool completed_ = false;
    std::function<void(SSHTunnelConnectorResult)> completion_;
};

}  // namespace dravo
