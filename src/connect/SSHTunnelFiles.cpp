#include "connect/SSHTunnelFiles.h"

#include <QCoreApplication>

#include "model/Alert.h"
#include "model/BookmarkJson.h"
#include "platform/SettingsStore.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SSHTunnelFiles", text); }

}  // namespace

void showSSHKeyFileAlert(AlertPresenter& alerts, const QString& what) {
    alerts.present(Alert{tr("Failed to read %1.").arg(what),
                         tr("The file may be deleted or Dravo doesn't have access to it. Please try to reselect "
                            "the file in connection settings."),
                         Alert::Style::warning},
                   nullptr);
}

std::function<void()>& sshSettingsOpener() {
    static std::function<void()> opener;
    return opener;
}

void showSSHSettingsFileAlert(AlertPresenter& alerts, const QString& what) {
    alerts.presentWithAction(Alert{tr("Failed to read %1.").arg(what),
                                   tr("The file may be deleted or Dravo doesn't have access to it. Please try to "
                                      "reselect the file."),
                                   Alert::Style::warning},
                             nullptr, tr("View SSH Settings"), [] {
                                 if (const auto& open = sshSettingsOpener()) open();
                             });
}

SSHTunnelFiles SSHTunnelFiles::prepare(const std::optional<Bookmark>& privateKey, SettingsStore& settings,
                                       AlertPresenter& alerts) {
    SSHTunnelFiles files;
    if (privateKey) {
        const auto resolved = privateKey->resolve();
        if (resolved.isSuccess()) {
            files.privateKeyPath = resolved.url().toLocalFile();
            Bookmark::startAccessing(resolved.url());
            files.scopedURLs.append(resolved.url());
        } else {
            showSSHKeyFileAlert(alerts, tr("SSH private key"));
        }
    }

    if (const auto config = sshConfigFileBookmark(settings)) {
        const auto resolved = config->resolve();
        if (resolved.isSuccess()) {
            files.configPath = resolved.url().toLocalFile();
            Bookmark::startAccessing(resolved.url());
            files.scopedURLs.append(resolved.url());
        } else if (resolved.isStale()) {
            showSSHSettingsFileAlert(alerts, resolved.url().toLocalFile());
        } else {
            showSSHSettingsFileAlert(alerts, tr("SSH custom config file"));
        }
    }

    for (const Bookmark& granted : accessibleFileBookmarks(settings)) {
        const auto resolved = granted.resolve();
        if (resolved.isError()) {
            showSSHSettingsFileAlert(alerts, tr("file"));
        } else if (resolved.isStale()) {
            showSSHSettingsFileAlert(alerts, resolved.url().toLocalFile());
        } else {
            Bookmark::startAccessing(resolved.url());
            files.scopedURLs.append(resolved.url());
        }
    }
    return files;
}

void SSHTunnelFiles::stopAccessing() {
    for (const QUrl& url : scopedURLs) Bookmark::stopAccessing(url);
    scopedURLs.clear();
}

SSHTunnel::Options sshTunnelOptions(const QString& sshHost, std::optional<qint64> sshPort,
                                    std::optional<QString> sshUsername, const QString& host, qint64 port,
                                    const QString& sshPasswordKeychainId, const SSHTunnelFiles& files) {
    SSHTunnel::Options options;
    options.sshHost = sshHost;
    options.sshPort = sshPort.value_or(22);
    options.login = sshUsername.value_or(QStringLiteral("root"));
    options.remotePort = port;
    options.remoteHost = host;
    options.privateKeyPath = files.privateKeyPath;
    options.passwordInKeychain = !sshPasswordKeychainId.isEmpty();
    options.keychainAccount = sshPasswordKeychainId;
    options.configPath = files.configPath;
    return options;
}

}  // namespace dravo
