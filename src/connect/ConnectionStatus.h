#pragma once

#include <QString>
#include <optional>
#include <string>

#include "runtime/Error.h"

namespace dravo {

// A failure reported by an SSH tunnel, with the tunnel's diagnostic log at
// the moment of the failure (offered to the user by the status view).
struct SSHError {
    enum class Kind {
        timedOut,
        authFailed,
        remoteClosed,
        bindFailed,
        tooManyAuthenticationFailures,
        // The SSH server could not connect to the Redis host and port.
        forwardingFailed,
        // The SSH server's host key is not the one known_hosts holds.
        hostKeyVerificationFailed,
    };

    Kind kind;
    std::optional<QString> logs;
    // ssh's own words for the failure (the last line in which it told of a
    // problem, or how it ended), when known.
    std::optional<QString> reason = std::nullopt;

    // The failure's text, without the log and the reason.
    std::string message() const;
};

// The state of a connection as the connectors report it. Never persisted.
class ConnectionStatus {
  public:
    enum class Kind {
        idle,
        resolving,
        connecting,
        authenticating,
        connected,
        disconnected,
        sshConnecting,
        sshConnected,
        sshMissingHost,
        authenticationFailed,
        error,
        sshError,
        // A cluster node cannot be reached while the rest of the cluster
        // answers; the slot map is read again.
        clusterNodeUnreachable,
    };

    // Cases without payload; the four others have their own makers.
    ConnectionStatus(Kind kind = Kind::idle);
    static ConnectionStatus authenticationFailed(vantor::Error error);
    static ConnectionStatus error(vantor::Error error);
    static ConnectionStatus sshError(SSHError error);
    // `node` is the node's address as the user reads it (host:port).
    static ConnectionStatus clusterNodeUnreachable(QString node);

    Kind kind() const { return kind_; }
    // The error of authenticationFailed and error, else null.
    const vantor::Error* failure() const { return failure_ ? &*failure_ : nullptr; }
    // The payload of sshError, else null.
    const SSHError* sshFailure() const { return ssh_ ? &*ssh_ : nullptr; }
    // The node of clusterNodeUnreachable, else empty.
    const QString& unreachableNode() const { return node_; }

    // authenticationFailed, error, sshError, disconnected and sshMissingHost.
    bool isProblem() const;

    // The case name, for logs and test output.
    const char* caseName() const;

    // Same case (payloads are not compared).
    bool operator==(Kind kind) const { return kind_ == kind; }

  private:
    Kind kind_;
    std::optional<vantor::Error> failure_;
    std::optional<SSHError> ssh_;
    QString node_;
};

}  // namespace dravo
