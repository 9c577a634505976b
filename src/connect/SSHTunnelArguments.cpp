/*
 * Checks the parameters of one ssh port forward and turns them into ssh's argument list, or into a
 * translated text that says why they were refused. sshTunnelArguments runs
 * sshTunnelParametersProblem first, which sends the host and user names through sshNameProblem, so
 * the list is built only from parameters that passed. Nothing here starts a process or keeps
 * state.
 */
#include "connect/SSHTunnelArguments.h"

#include <QCoreApplication>

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SSHTunnel", text); }

// The category test also catches U+0080 to U+009F, which the two ASCII tests miss.
bool isControl(QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control; }

// The name as a message can show it: control characters as "?".
QString printable(QString name) {
    for (QChar& c : name)
        if (isControl(c)) c = QLatin1Char('?');
    return name;
}

}  // namespace

// An empty name passes, as there is no character to object to. A caller that needs a name tests
// for that itself; the login may stay empty.
std::optional<QString> sshNameProblem(const QString& what, const QString& name) {
    if (name.startsWith(QLatin1Char('-')))
        return tr("The %1 \"%2\" begins with \"-\"; ssh would read it as an option.").arg(what, name);
    for (const QChar c : name) {
        if (c.isSpace() || isControl(c))
            return tr("The %1 \"%2\" holds white space or control characters.").arg(what, printable(name));
    }
    return std::nullopt;
}

std::optional<QString> sshTunnelParametersProblem(const SSHTunnelParameters& p) {
    if (p.sshHost.isEmpty()) return tr("The SSH host is empty.");
    if (auto problem = sshNameProblem(tr("SSH host"), p.sshHost)) return problem;
    if (auto problem = sshNameProblem(tr("SSH user name"), p.login)) return problem;
    if (p.remoteHost.isEmpty()) return tr("The Redis host is empty.");
    if (auto problem = sshNameProblem(tr("Redis host"), p.remoteHost)) return problem;
    // 0 passes here, unlike the Redis port below, because "-p" is then left out.
    if (p.sshPort < 0 || p.sshPort > 65535) return tr("Invalid SSH port %1.").arg(p.sshPort);
    if (p.remotePort <= 0 || p.remotePort > 65535) return tr("Invalid port %1.").arg(p.remotePort);
    if (p.localPort == 0) return tr("No local port for the SSH tunnel.");
    return std::nullopt;
}

std::variant<QStringList, QString> sshTunnelArguments(const SSHTunnelParameters& p) {
    if (auto problem = sshTunnelParametersProblem(p)) return *problem;

    // "-S none" and "ControlMaster=no" keep ssh from sharing another process's connection, so the
    // forward lives and ends with this process. "-N" runs no remote command, and
    // ExitOnForwardFailure makes ssh quit when it cannot listen on the local port.
    QStringList args = {
        QStringLiteral("-v"),
        QStringLiteral("-N"),
        QStringLiteral("-S"), QStringLiteral("none"),
        QStringLiteral("-o"), QStringLiteral("ControlMaster=no"),
        QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
        QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
        QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=3"),
        QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=30"),
    };
    if (p.configFile && !p.configFile->isEmpty()) args << QStringLiteral("-F") << *p.configFile;
    if (p.identityFile && !p.identityFile->isEmpty()) args << QStringLiteral("-i") << *p.identityFile;
    // Options given here win over the configuration file's.
    args << QStringLiteral("-o") << QStringLiteral("StrictHostKeyChecking=accept-new");
    if (p.sshPort != 0) args << QStringLiteral("-p") << QString::number(p.sshPort);
    if (!p.login.isEmpty()) args << QStringLiteral("-l") << p.login;

    QString remote = p.remoteHost;
    if (remote.contains(QLatin1Char(':')) && !remote.startsWith(QLatin1Char('[')))
        remote = QLatin1Char('[') + remote + QLatin1Char(']');
    args << QStringLiteral("-L")
         << QStringLiteral("127.0.0.1:%1:%2:%3").arg(p.localPort).arg(remote).arg(p.remotePort);
    // The host has to stay last: ssh would take a word after it as a remote command.
    args << QStringLiteral("--") << p.sshHost;
    return args;
}

}  // namespace dravo
