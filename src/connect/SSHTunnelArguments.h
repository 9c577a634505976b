#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace dravo {

// What one ssh process of a tunnel needs.
struct SSHTunnelParameters {
    QString sshHost;
    // 0 leaves the port to ssh (its default or the configuration file's).
    qint64 sshPort = 0;
    // Empty leaves the user to ssh.
    QString login;
    // The Redis server as the SSH server sees it.
    QString remoteHost;
    qint64 remotePort = 0;
    // The loopback port the forward listens on.
    quint16 localPort = 0;
    std::optional<QString> identityFile;
    std::optional<QString> configFile;
};

// Why a name cannot go to ssh, or none when it can. A name that begins with
// "-" would be read as an option; white space and control characters have no
// place in a host or user name.
std::optional<QString> sshNameProblem(const QString& what, const QString& name);

// The parameters' problem (a refused name, an empty host, a port out of
// range), or none.
std::optional<QString> sshTunnelParametersProblem(const SSHTunnelParameters& parameters);

// ssh's arguments, run without a shell: options first, the login as "-l",
// a forward that listens on 127.0.0.1 only (an IPv6 Redis host in
// brackets), host keys trusted on first use and refused when changed, then
// "--" and the host. The error text when the parameters are refused.
std::variant<QStringList, QString> sshTunnelArguments(const SSHTunnelParameters& parameters);

}  // namespace dravo
