/*
 * Turns stored bookmarks into the rows the SSH pane shows, and picked paths into stored bookmarks.
 * The configuration file is one optional bookmark, the granted files are a list, and changes go
 * straight to the settings. Both ways of picking a file pass through makeBookmark, which shows the
 * alert on failure, so callers need only the returned bool. A row number is a position in the
 * stored list.
 */
#include "app/preferences/SSHPreferenceModel.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include "model/Alert.h"
#include "model/BookmarkJson.h"
#include "platform/SettingsStore.h"

namespace dravo {

namespace {

// The model is not a QObject, so it has no tr of its own.
QString tr(const char* text) { return QCoreApplication::translate("SSHPreferenceViewController", text); }

}  // namespace

SSHPreferenceModel::ConfigRow SSHPreferenceModel::configRow() const {
    if (const auto bookmark = sshConfigFileBookmark(settings_)) {
        // A bookmark that does not resolve falls through to the same row as an unset one; the
        // setting itself stays stored.
        const auto resolved = bookmark->resolve();
        if (resolved.isSuccess()) return {resolved.url().toLocalFile(), tr("Change..."), true, 8};
    }
    return {QString(), tr("Select..."), false, 0};
}

bool SSHPreferenceModel::shouldEnable(const QString& path, bool isFolder) {
    if (isFolder) return true;
    const QFileInfo info(path);
    // The suffix is what follows the last dot: id_ed25519.pub is refused for its suffix, while
    // config has none and passes.
    return info.suffix() != QLatin1String("pub") && info.fileName() != QLatin1String("id_rsa") &&
           info.fileName() != QLatin1String("known_hosts");
}

std::optional<Bookmark> SSHPreferenceModel::makeBookmark(const QString& path) const {
    // A bookmark remembers an existing file; anything else cannot be kept.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        qDebug() << "SSH preferences: cannot make a bookmark of" << path;
        alerts_.present(Alert{tr("Failed to open the file."), tr("Please try to select another file and try again."),
                              Alert::Style::warning},
                        nullptr);
        return std::nullopt;
    }
    return Bookmark::fromFilePath(path);
}

bool SSHPreferenceModel::chooseConfigFile(const QString& path) {
    const auto bookmark = makeBookmark(path);
    if (!bookmark) return false;
    setSshConfigFileBookmark(settings_, bookmark);
    return true;
}

void SSHPreferenceModel::clearConfigFile() { setSshConfigFileBookmark(settings_, std::nullopt); }

QList<SSHPreferenceModel::GrantedRow> SSHPreferenceModel::grantedRows() const {
    QList<GrantedRow> rows;
    for (const Bookmark& bookmark : accessibleFileBookmarks(settings_)) {
        // Failures add a row too, which keeps table rows and list positions in step. Skipping one
        // would make removeGrantedFile hit the wrong entry for the rows after it.
        const auto resolved = bookmark.resolve();
        if (resolved.isSuccess())
            rows.append({resolved.url().toLocalFile(), GrantedRow::State::ok});
        else if (resolved.isStale())
            rows.append({resolved.url().toLocalFile(), GrantedRow::State::stale});
        else
            rows.append({resolved.error().message, GrantedRow::State::error});
    }
    return rows;
}

int SSHPreferenceModel::grantedCount() const { return int(accessibleFileBookmarks(settings_).size()); }

bool SSHPreferenceModel::addGrantedFile(const QString& path) {
    const auto bookmark = makeBookmark(path);
    if (!bookmark) return false;
    QList<Bookmark> list = accessibleFileBookmarks(settings_);
    list.append(*bookmark);
    setAccessibleFileBookmarks(settings_, list);
    return true;
}

bool SSHPreferenceModel::removeGrantedFile(int row) {
    QList<Bookmark> list = accessibleFileBookmarks(settings_);
    // The list is read afresh, so it may be shorter than when the caller got its row number;
    // nothing is written then.
    if (row < 0 || row >= list.size()) return false;
    list.removeAt(row);
    // An empty list is never stored.
    if (list.isEmpty())
        settings_.remove(QString::fromLatin1(SettingsKeys::accessibleFiles));
    else
        setAccessibleFileBookmarks(settings_, list);
    return true;
}

}  // namespace dravo
