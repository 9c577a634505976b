/*
 * Filters status reports through one flag, stale_: receive() sets it when it holds back a
 * disconnect and clears it on every other report. canReconnect() and infoButtonAction() read it,
 * so a report has to pass through receive() before they are asked.
 */
#include "app/ConnectionStatusGate.h"

namespace dravo {

using Kind = ConnectionStatus::Kind;

bool ConnectionStatusGate::isOnItsWayUp(Kind kind)
{
    switch (kind) {
    case Kind::resolving:
    case Kind::connecting:
    case Kind::authenticating:
    case Kind::sshConnecting:
    case Kind::sshConnected:
        return true;
    default:
        return false;
    }
}

bool ConnectionStatusGate::receive(const ConnectionStatus& shown, const ConnectionStatus& incoming)
{
    if (incoming.kind() == Kind::disconnected && isOnItsWayUp(shown.kind())) {
        stale_ = true;
        return false;
    }
    stale_ = false;
    return true;
}

bool ConnectionStatusGate::canReconnect(const ConnectionStatus& shown) const
{
    return stale_ || !isOnItsWayUp(shown.kind());
}

InfoButtonAction ConnectionStatusGate::infoButtonAction(const ConnectionStatus& shown) const
{
    // Tested first, so an SSH failure that has logs offers them even though reconnecting might
    // apply too.
    if (const SSHError* ssh = shown.sshFailure(); ssh && ssh->logs)
        return InfoButtonAction::showSSHLogs;
    if (stale_ || shown.isProblem())
        return InfoButtonAction::reconnect;
    return InfoButtonAction::showServerInfo;
}

} // namespace dravo
