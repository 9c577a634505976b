#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "connect/SSHTunnel.h"
#include "platform/Bookmark.h"

namespace dravo {

class AlertPresenter;
class Config;
class Keychain;
class SettingsStore;

// The files an ssh process of a tunnel may read: the connection's private
// key, the ssh configuration file and the granted files of the SSH
// preferences. A file that cannot be read shows its alert and is left out;
// the tunnel still starts.
struct SSHTunnelFiles {
    std::optional<QString> privateKeyPath;
    std::optional<QString> configPath;
    // Files whose access was opened for the attempt; closed when it ends.
    QList<QUrl> scopedURLs;

    static SSHTunnelFiles prepare(const std::optional<Bookmark>& privateKey, SettingsStore& settings,
                                  AlertPresenter& alerts);
    void stopAccessing();
};

// The alerts of files that cannot be read.
void showSSHKeyFileAlert(AlertPresenter& alerts, const QString& what);
// The settings-file alert offers "View SSH Settings", which calls this
// (the application opens its preferences on the SSH pane).
std::function<void()>& sshSettingsOpener();
void showSSHSettingsFileAlert(AlertPresenter& alerts, const QString& what);

// A tunnel's options from a saved connection: SSH port 22 and user "root"
// when none is given; the SSH password is the keychain item the connection
// names, if any.
SSHTunnel::Options sshTunnelOptions(const QString& sshHost, std::optional<qint64> sshPort,
                                    std::optional<QString> sshUsername, const QString& host, qint64 port,
                                    const QString& sshPasswordKeychainId, const SSHTunnelFiles& files,
                                    const QString& connectionId);

}  // namespace dravo
