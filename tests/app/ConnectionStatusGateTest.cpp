#include "app/ConnectionStatusGate.h"

#include "model/DravoError.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

using Kind = ConnectionStatus::Kind;

ConnectionStatus failure()
{
    return ConnectionStatus::error(DravoError::generalError(QStringLiteral("refused")));
}

ConnectionStatus sshFailure(std::optional<QString> logs)
{
    return ConnectionStatus::sshError(SSHError{SSHError::Kind::remoteClosed, std::move(logs)});
}

struct GateCase {
    const char* name;
    ConnectionStatus shown;
    // Reports that arrive while `shown` stays on screen (dropped ones leave
    // it there); the last decides.
    std::vector<ConnectionStatus> reports;
    bool lastShown;
    bool canReconnect;
    InfoButtonAction infoButton;
};

void PrintTo(const GateCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConnectionStatusGateTable : public ::testing::TestWithParam<GateCase> {};

TEST_P(ConnectionStatusGateTable, Decides)
{
    const GateCase& c = GetParam();
    ConnectionStatusGate gate;
    ConnectionStatus shown = c.shown;
    bool lastShown = true;
    for (const ConnectionStatus& report : c.reports) {
        lastShown = gate.receive(shown, report);
        if (lastShown)
            shown = report;
    }
    EXPECT_EQ(lastShown, c.lastShown);
    EXPECT_EQ(gate.canReconnect(shown), c.canReconnect);
    EXPECT_EQ(gate.infoButtonAction(shown), c.infoButton);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionStatusGateTable,
    ::testing::Values(
        GateCase{"idle", Kind::idle, {}, true, true, InfoButtonAction::showServerInfo},
        GateCase{"connected", Kind::idle, {Kind::connected}, true, true, InfoButtonAction::showServerInfo},
        GateCase{"resolving", Kind::idle, {Kind::resolving}, true, false, InfoButtonAction::showServerInfo},
        GateCase{"connecting", Kind::resolving, {Kind::connecting}, true, false, InfoButtonAction::showServerInfo},
        GateCase{"authenticating", Kind::connecting, {Kind::authenticating}, true, false,
                 InfoButtonAction::showServerInfo},
        GateCase{"sshConnecting", Kind::idle, {Kind::sshConnecting}, true, false, InfoButtonAction::showServerInfo},
        GateCase{"sshConnected", Kind::sshConnecting, {Kind::sshConnected}, true, false,
                 InfoButtonAction::showServerInfo},
        GateCase{"disconnectedAfterConnected", Kind::connected, {Kind::disconnected}, true, true,
                 InfoButtonAction::reconnect},
        GateCase{"error", Kind::connecting, {failure()}, true, true, InfoButtonAction::reconnect},
        GateCase{"authenticationFailed", Kind::authenticating,
                 {ConnectionStatus::authenticationFailed(DravoError::generalError(QStringLiteral("WRONGPASS")))},
                 true, true, InfoButtonAction::reconnect},
        GateCase{"sshMissingHost", Kind::idle, {Kind::sshMissingHost}, true, true, InfoButtonAction::reconnect},
        GateCase{"sshErrorWithLogs", Kind::sshConnecting, {sshFailure(QStringLiteral("debug1: …"))}, true, true,
                 InfoButtonAction::showSSHLogs},
        GateCase{"sshErrorWithoutLogs", Kind::sshConnecting, {sshFailure(std::nullopt)}, true, true,
                 InfoButtonAction::reconnect},
        // The earlier connection closing behind a reconnect: not shown.
        GateCase{"disconnectWhileConnectingIsDropped", Kind::connecting, {Kind::disconnected}, false, true,
                 InfoButtonAction::reconnect},
        GateCase{"disconnectWhileSshConnectedIsDropped", Kind::sshConnected, {Kind::disconnected}, false, true,
                 InfoButtonAction::reconnect},
        // A report after the dropped disconnect shows the attempt is alive.
        GateCase{"progressAfterADroppedDisconnect", Kind::resolving, {Kind::disconnected, Kind::connecting}, true,
                 false, InfoButtonAction::showServerInfo},
        GateCase{"connectedAfterADroppedDisconnect", Kind::connecting, {Kind::disconnected, Kind::connected}, true,
                 true, InfoButtonAction::showServerInfo}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dravo
