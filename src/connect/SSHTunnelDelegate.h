#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace dravo {

class SSHTunnel;

// What a tunnel tells its owner. Every call arrives on the main thread, after
// the tunnel has finished handling the output that caused it (never from
// inside its own process's signals). Tunnels hold their delegate weakly.
class SSHTunnelDelegate {
  public:
    virtual ~SSHTunnelDelegate() = default;

    virtual void sshTunnelConnected(SSHTunnel& tunnel, quint16 localPort) = 0;
    virtual void sshTunnelWaitingForAuth(SSHTunnel&) {}
    virtual void sshTunnelBindFailed(SSHTunnel& tunnel) = 0;
    virtual void sshTunnelRemoteClosed(SSHTunnel& tunnel) = 0;
    virtual void sshTunnelTooManyAuthenticationFailures(SSHTunnel& tunnel) = 0;
    virtual void sshTunnelTimedOut(SSHTunnel& tunnel) = 0;
    virtual void sshTunnelAuthFailed(SSHTunnel& tunnel) = 0;
    // The server's host key is not the one known_hosts holds; ssh refused it.
    virtual void sshTunnelHostKeyVerificationFailed(SSHTunnel& tunnel) = 0;
    // The SSH server could not reach the Redis host and port; ssh runs on.
    virtual void sshTunnelForwardingFailed(SSHTunnel&) {}

    // ssh asks for a password or passphrase that the keychain does not
    // supply: answer once, with the text or none for a cancel.
    virtual void passwordForQuery(const QString& question, std::function<void(std::optional<QString>)> answer) = 0;
    // A typed passphrase could not be kept in the keychain.
    virtual void sshTunnelKeychainWriteFailed(SSHTunnel&, const QString& /*errorText*/) {}
};

}  // namespace dravo
