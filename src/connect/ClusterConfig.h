#pragma once

#include <QString>
#include <optional>
#include <string>

#include "model/Config.h"
#include "runtime/TLSConfiguration.h"

namespace dravo {

// One master node as CLUSTER SLOTS (or a MOVED reply) names it.
struct ClusterNodeConfig {
    QString host;
    qint64 port = 0;

    // The node's key among the client's connections: host, ":" and port.
    QString address() const { return host + QLatin1Char(':') + QString::number(port); }

    friend bool operator==(const ClusterNodeConfig&, const ClusterNodeConfig&) = default;
};

// How every node is reached through SSH; copied from the saved connection.
struct ClusterSSHConfig {
    std::optional<QString> sshUsername;
    QString sshHost;
    std::optional<qint64> sshPort;
    QString sshPasswordKeychainId;
    std::optional<Bookmark> sshPrivateKey;
    // The saved connection: its SSH password typed for the run serves every node.
    QString connectionId;
};

// Everything a cluster client needs; fixed when the client is made.
struct ClusterConfig {
    // The seed node.
    QString host;
    qint64 port = 0;
    std::optional<QString> username;
    // None: no AUTH on any node.
    std::optional<QString> password;
    // PEM text of the client certificate chain.
    std::optional<QByteArray> sslClientCertificate;
    std::optional<vantor::TLSPrivateKey> sslPrivateKey;
    SSLMode sslMode = SSLMode::disabled;
    std::optional<ClusterSSHConfig> ssh;
};

}  // namespace dravo
