/*
 * Turns each accepted status into the label, the switch title, the info button and the fill colour
 * that the view reads back through the getters. All of it is computed inside updateStatus from the
 * config held at that moment. The config therefore has to be set before the status arrives, since
 * setting it later does not redo the texts.
 */
#include "connect/ConnectionStatusDisplay.h"

#include <QCoreApplication>

#include "connect/ConnectionStatusText.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ConnectionStatus", text); }

}  // namespace

bool ConnectionStatusDisplay::updateStatus(const ConnectionStatus& status,
                                           std::optional<NamedColor> fillColor) {
    // Returns before any member changes, so the first problem keeps its text and logs: an sshError
    // followed by disconnected still shows the sshError.
    if (status_.isProblem() && status.isProblem()) return false;
    status_ = status;
    fillColor_ =
        status.isProblem() ? NamedAssets::color(QStringLiteral("errorStatusBackground")) : std::nullopt;
    // Reads status_, so it has to follow the assignment above.
    updateInfoButton();
    // A colour from the caller wins, even over the problem background.
    if (fillColor) fillColor_ = fillColor;
    if (status.kind() == ConnectionStatus::Kind::connected && config_) {
        labelText_ = tr("Connected to");
        switchTitle_ = config_->displayName();
        switchVisible_ = true;
    } else {
        labelText_ = connectionStatusText(config_.get(), status);
        switchTitle_.clear();
        switchVisible_ = false;
    }
    return true;
}

std::optional<QString> ConnectionStatusDisplay::sshLogs() const {
    const SSHError* ssh = status_.sshFailure();
    if (ssh && ssh->logs && !ssh->logs->isEmpty()) return ssh->logs;
    return std::nullopt;
}

void ConnectionStatusDisplay::updateInfoButton() {
    using Kind = ConnectionStatus::Kind;
    // Logs come before the general problem case, so an SSH failure with logs offers them instead
    // of "Reconnect"; with missing or empty logs it falls through to "Reconnect".
    if (sshLogs()) {
        infoTitle_ = tr("SSH Logs");
        infoEnabled_ = true;
    } else if (status_.isProblem()) {
        infoTitle_ = tr("Reconnect");
        infoEnabled_ = true;
    } else {
        infoTitle_ = tr("Redis");
        // The rest of a cluster with one node out of reach still answers.
        infoEnabled_ = status_.kind() == Kind::idle || status_.kind() == Kind::connected ||
                       status_.kind() == Kind::clusterNodeUnreachable;
    }
}

}  // namespace dravo
