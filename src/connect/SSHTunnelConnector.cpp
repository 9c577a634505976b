/*
 * Runs one SSH tunnel start and hands its outcome to a single callback. connect prepares the
 * files, makes the tunnel and becomes its delegate; the reports of success or failure then meet in
 * complete, where the first one wins. The callback runs from a later turn of the event loop, after
 * file access is closed. completed_ is never cleared, so a connector reports one outcome in its
 * life.
 */
#include "connect/SSHTunnelConnector.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include "connect/SSHPasswordAsker.h"
#include "connect/SSHTunnel.h"
#include "model/Alert.h"
#include "platform/SettingsStore.h"

namespace dravo {

std::shared_ptr<SSHTunnelConnector> SSHTunnelConnector::make(QString sshHost, std::optional<qint64> sshPort,
                                                             std::optional<QString> sshUsername, QString host,
                                                             qint64 port, std::optional<Bookmark> sshPrivateKey,
                                                             QString sshPasswordKeychainId, AlertPresenter& alerts,
                                                             Keychain& keychain, QString connectionId) {
    // The constructor is private, so a connector made here is owned by a shared_ptr from the
    // start; shared_from_this in connect and weak_from_this in complete depend on that.
    std::shared_ptr<SSHTunnelConnector> connector(new SSHTunnelConnector(alerts, keychain));
    connector->sshHost_ = std::move(sshHost);
    connector->sshPort_ = sshPort.value_or(22);
    connector->sshUsername_ = sshUsername.value_or(QStringLiteral("root"));
    connector->host_ = std::move(host);
    connector->port_ = port;
    connector->sshPrivateKey_ = std::move(sshPrivateKey);
    connector->sshPasswordKeychainId_ = std::move(sshPasswordKeychainId);
    connector->connectionId_ = std::move(connectionId);
    return connector;
}

// Covers a connector that goes away before complete's timer has closed the files. After the timer
// the list is empty and this does nothing.
SSHTunnelConnector::~SSHTunnelConnector() { files_.stopAccessing(); }

void SSHTunnelConnector::connect(std::function<void(SSHTunnelConnectorResult)> completion) {
    completion_ = std::move(completion);
    // Must come before the assignment below, which replaces the list of opened files and would
    // leave the old ones open.
    files_.stopAccessing();
    files_ = SSHTunnelFiles::prepare(sshPrivateKey_, SettingsStore::standard(), alerts_);
    if (tunnel_) tunnel_->disconnect();
    tunnel_.reset();

    auto made = SSHTunnel::make(
        sshTunnelOptions(sshHost_, sshPort_, sshUsername_, host_, port_, sshPasswordKeychainId_, files_, connectionId_),
        keychain_);
    // The text stands in for both the log and the reason, as there is no tunnel to ask. tunnel_
    // stays null on this path.
    if (const auto* problem = std::get_if<QString>(&made)) {
        // Every start ends in a result, this one too.
        complete(SSHError{SSHError::Kind::remoteClosed, *problem, *problem});
        return;
    }
    tunnel_ = std::get<std::shared_ptr<SSHTunnel>>(made);
    // Set before the start, so that no report finds the tunnel without a delegate. The pointer is
    // weak because the connector owns the tunnel; a strong one would keep both alive forever.
    tunnel_->setDelegate(std::weak_ptr<SSHTunnelDelegate>(shared_from_this()));
    tunnel_->connect();
}

void SSHTunnelConnector::complete(SSHTunnelConnectorResult result) {
    if (completed_) return;
    // Set now and not in the timer, so a second report that arrives before the timer fires is
    // dropped too.
    completed_ = true;
    std::weak_ptr<SSHTunnelConnector> weak = weak_from_this();
    // After the report that completes it has returned, like every completion.
    QTimer::singleShot(0, QCoreApplication::instance(), [weak, result = std::move(result)] {
        // The lock keeps the connector alive while the callback runs, even if the callback drops
        // the last other reference. If the connector is already gone, the callback is not called.
        auto self = weak.lock();
        if (!self) return;
        self->stopAccessingScopedURLs();
        // The member is emptied before the call, so whatever the callback captured is released
        // once it returns.
        if (auto completion = std::exchange(self->completion_, nullptr)) completion(result);
    });
}

void SSHTunnelConnector::failed(SSHTunnel& tunnel, SSHError::Kind kind) {
    // Log and reason are read at the moment of the report, so the deferred callback does not
    // depend on the tunnel's later state.
    complete(SSHError{kind, tunnel.sshLogs(), tunnel.failureReason()});
}

void SSHTunnelConnector::sshTunnelConnected(SSHTunnel&, quint16 localPort) { complete(localPort); }
void SSHTunnelConnector::sshTunnelBindFailed(SSHTunnel& t) { failed(t, SSHError::Kind::bindFailed); }
void SSHTunnelConnector::sshTunnelRemoteClosed(SSHTunnel& t) { failed(t, SSHError::Kind::remoteClosed); }
void SSHTunnelConnector::sshTunnelTooManyAuthenticationFailures(SSHTunnel& t) {
    failed(t, SSHError::Kind::tooManyAuthenticationFailures);
}
void SSHTunnelConnector::sshTunnelTimedOut(SSHTunnel& t) { failed(t, SSHError::Kind::timedOut); }
void SSHTunnelConnector::sshTunnelAuthFailed(SSHTunnel& t) { failed(t, SSHError::Kind::authFailed); }
void SSHTunnelConnector::sshTunnelHostKeyVerificationFailed(SSHTunnel& t) {
    failed(t, SSHError::Kind::hostKeyVerificationFailed);
}

void SSHTunnelConnector::passwordForQuery(const QString& question, std::function<void(std::optional<QString>)> answer) {
    askSSHPassword(question, std::move(answer));
}

// Not an outcome of the start: complete is not called, and the result is left to the other
// reports.
void SSHTunnelConnector::sshTunnelKeychainWriteFailed(SSHTunnel&, const QString& errorText) {
    tellSSHPassphraseNotKept(errorText);
}

}  // namespace dravo
