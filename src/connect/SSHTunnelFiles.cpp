/*
 * Gathers the files ssh may read for a tunnel and builds the tunnel's options from them. prepare
 * takes the private key, the ssh configuration file and the granted files in turn, opens access to
 * those that resolve and shows an alert for those that do not, so one bad file does not hold up
 * the others. The two paths go on into sshTunnelOptions, while the URLs wait in scopedURLs. The
 * holder must call stopAccessing, as the struct has no destructor that does it.
 */
#include "connect/SSHTunnelFiles.h"

#include <QCoreApplication>

#include "model/Alert.h"
#include "model/BookmarkJson.h"
#include "platform/SettingsStore.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SSHTunnelFiles", text); }

// A bookmark's data is the file's absolute path.
QString bookmarkPath(const Bookmark& bookmark) { return QString::fromUtf8(bookmark.data()); }

}  // namespace

void showSSHKeyFileAlert(AlertPresenter& alerts, const QString& what) {
    alerts.present(Alert{tr("Failed to read %1.").arg(what),
                         tr("The file may be deleted or Dravo doesn't have access to it. Please try to reselect "
                            "the file in connection settings."),
                         Alert::Style::warning},
                   nullptr);
}

// One opener for the whole process, returned by reference so that the application can assign it.
// It is empty until then.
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
                                 // The opener is looked up when the action runs, not when the
                                 // alert is shown, so one assigned in between still counts. An
                                 // empty one does nothing.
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
            // Each opened URL is also appended to scopedURLs, and a failed one is neither opened
            // nor listed, so stopAccessing closes exactly what was opened.
            Bookmark::startAccessing(resolved.url());
            files.scopedURLs.append(resolved.url());
        } else {
            showSSHKeyFileAlert(alerts, tr("SSH private key"));
        }
    }

    // The alerts name the file the user picked: the path the bookmark holds.
    if (const auto config = sshConfigFileBookmark(settings)) {
        const auto resolved = config->resolve();
        if (resolved.isSuccess()) {
            files.configPath = resolved.url().toLocalFile();
            Bookmark::startAccessing(resolved.url());
            files.scopedURLs.append(resolved.url());
        } else {
            showSSHSettingsFileAlert(alerts, tr("the SSH config file \"%1\"").arg(bookmarkPath(*config)));
        }
    }

    // These files only get their access opened; no path is returned for them, since it is the
    // configuration file that refers to them. One that is also the key or the configuration file
    // is opened and listed twice, so starts and stops still match.
    for (const Bookmark& granted : accessibleFileBookmarks(settings)) {
        const auto resolved = granted.resolve();
        if (!resolved.isSuccess()) {
            showSSHSettingsFileAlert(alerts,
                                     tr("\"%1\", a file your SSH config file uses").arg(bookmarkPath(granted)));
        } else {
            Bookmark::startAccessing(resolved.url());
            files.scopedURLs.append(resolved.url());
        }
    }
    return files;
}

void SSHTunnelFiles::stopAccessing() {
    for (const QUrl& url : scopedURLs) Bookmark::stopAccessing(url);
    // Clearing the list makes a second call harmless, so owners may call this on each way out. The
    // paths stay set, but access to their files is no longer held.
    scopedURLs.clear();
}

SSHTunnel::Options sshTunnelOptions(const QString& sshHost, std::optional<qint64> sshPort,
                                    std::optional<QString> sshUsername, const QString& host, qint64 port,
                                    const QString& sshPasswordKeychainId, const SSHTunnelFiles& files,
                                    const QString& connectionId) {
    SSHTunnel::Options options;
    options.sshHost = sshHost;
    // The defaults replace only a missing value: no port gives 22, but a given 0 stays 0, and a
    // given empty user name stays empty.
    options.sshPort = sshPort.value_or(22);
    options.login = sshUsername.value_or(QStringLiteral("root"));
    options.remotePort = port;
    options.remoteHost = host;
    options.privateKeyPath = files.privateKeyPath;
    // The flag and the account come from the same id, so they cannot disagree: an empty id means
    // that no keychain item is named.
    options.passwordInKeychain = !sshPasswordKeychainId.isEmpty();
    options.keychainAccount = sshPasswordKeychainId;
    options.configPath = files.configPath;
    options.connectionId = connectionId;
    return options;
}

}  // namespace dravo
