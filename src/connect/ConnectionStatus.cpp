/*
 * Builds connection states together with the one payload that fits them, and gives the fixed
 * English words for SSH failures and state names. A maker first sets the kind, then fills the
 * matching member: the error for the two error kinds, the SSH failure or the node. The other
 * payload members stay empty, so the accessors return null or an empty string for them. Code that
 * dereferences a payload therefore depends on the status having come from its maker rather than
 * from the plain constructor.
 */
#include "connect/ConnectionStatus.h"

namespace dravo {

// The words are not translated here. connectionErrorText compares them with ssh's own reason to
// avoid saying the same thing twice, so rewording one changes which reasons get appended.
std::string SSHError::message() const {
    switch (kind) {
        case Kind::timedOut:
            return "Connect operation timed out";
        case Kind::authFailed:
            return "Authentication failed";
        case Kind::remoteClosed:
            return "Closed by remote host";
        case Kind::bindFailed:
            return "Bind failed";
        case Kind::tooManyAuthenticationFailures:
            return "Too many authentication failures";
        case Kind::forwardingFailed:
            return "SSH port forwarding failed: the SSH server could not connect to the Redis server";
        case Kind::hostKeyVerificationFailed:
            return "Host key verification failed: the SSH server's host key has changed";
    }
    // Only a value outside the enumerators gets here, and it yields an empty text.
    return {};
}

ConnectionStatus::ConnectionStatus(Kind kind) : kind_(kind) {}

ConnectionStatus ConnectionStatus::authenticationFailed(vantor::Error error) {
    ConnectionStatus status(Kind::authenticationFailed);
    status.failure_.emplace(std::move(error));
    return status;
}

ConnectionStatus ConnectionStatus::error(vantor::Error error) {
    ConnectionStatus status(Kind::error);
    status.failure_.emplace(std::move(error));
    return status;
}

ConnectionStatus ConnectionStatus::sshError(SSHError error) {
    ConnectionStatus status(Kind::sshError);
    status.ssh_ = std::move(error);
    return status;
}

ConnectionStatus ConnectionStatus::clusterNodeUnreachable(QString node) {
    ConnectionStatus status(Kind::clusterNodeUnreachable);
    status.node_ = std::move(node);
    return status;
}

bool ConnectionStatus::isProblem() const {
    switch (kind_) {
        case Kind::authenticationFailed:
        case Kind::error:
        case Kind::sshError:
        case Kind::disconnected:
        case Kind::sshMissingHost:
            return true;
        // Progress states land here, and so does clusterNodeUnreachable, because the other nodes
        // still answer. A kind added later counts as no problem until it is listed above, which
        // also decides whether ConnectionStatusDisplay holds on to it.
        default:
            return false;
    }
}

const char* ConnectionStatus::caseName() const {
    switch (kind_) {
        case Kind::idle:
            return "idle";
        case Kind::resolving:
            return "resolving";
        case Kind::connecting:
            return "connecting";
        case Kind::authenticating:
            return "authenticating";
        case Kind::connected:
            return "connected";
        case Kind::disconnected:
            return "disconnected";
        case Kind::sshConnecting:
            return "sshConnecting";
        case Kind::sshConnected:
            return "sshConnected";
        case Kind::sshMissingHost:
            return "sshMissingHost";
        case Kind::authenticationFailed:
            return "authenticationFailed";
        case Kind::error:
            return "error";
        case Kind::sshError:
            return "sshError";
        case Kind::clusterNodeUnreachable:
            return "clusterNodeUnreachable";
    }
    return "";
}

}  // namespace dravo
