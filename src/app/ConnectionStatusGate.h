#pragma once

#include "connect/ConnectionStatus.h"

namespace dravo {

// What the status view's info button does for the status it shows.
enum class InfoButtonAction { showSSHLogs, reconnect, showServerInfo };

// Decides which connector reports a manager window shows and when it may
// connect again. A `disconnected` that arrives while the window shows a
// connection on its way up is usually the earlier connection closing behind
// a reconnect, so it is not shown. When nothing follows it, though, the
// shown progress is stale: the window then may reconnect at once, and the
// owner shows the disconnect after a grace period, so a failed window can
// always be reconnected.
class ConnectionStatusGate {
public:
    // resolving, connecting, authenticating, sshConnecting, sshConnected.
    static bool isOnItsWayUp(ConnectionStatus::Kind kind);

    // Whether to show `incoming`, given what the view shows now.
    bool receive(const ConnectionStatus& shown, const ConnectionStatus& incoming);

    // A disconnect was held back and no report came after it.
    bool isStale() const { return stale_; }

    // Reconnect on request (the refresh and reconnect commands): not while
    // the shown connection is still on its way up, unless that is stale.
    bool canReconnect(const ConnectionStatus& shown) const;

    InfoButtonAction infoButtonAction(const ConnectionStatus& shown) const;

private:
    bool stale_ = false;
};

} // namespace dravo
