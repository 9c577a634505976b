#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "platform/Bookmark.h"

namespace dravo {

class AlertPresenter;
class SettingsStore;

// What the SSH pane decides, without widgets: the ssh configuration file
// that tunnels hand to ssh ("sshConfigFile") and the files and folders ssh
// may read ("accessibleFiles"). Every read resolves the stored bookmarks
// afresh; nothing is cached.
class SSHPreferenceModel {
  public:
    SSHPreferenceModel(SettingsStore& settings, AlertPresenter& alerts) : settings_(settings), alerts_(alerts) {}

    // The configuration file's row: a file that is not set, stale or gone
    // shows as none ("Select...", no path, no clear button).
    struct ConfigRow {
        QString path;
        QString buttonTitle;
        bool clearVisible = false;
        // Leading inset of the row (8 while a file is shown).
        int leading = 0;
    };
    ConfigRow configRow() const;

    // The configuration file chooser offers every file but public keys
    // (".pub"), "id_rsa" and "known_hosts"; folders stay open.
    static bool shouldEnable(const QString& path, bool isFolder);

    // Stores the chosen file; false (with the alert shown, nothing stored)
    // when no bookmark can be made of it.
    bool chooseConfigFile(const QString& path);
    void clearConfigFile();

    // A granted entry as the table shows it.
    struct GrantedRow {
        enum class State { ok, stale, error };
        QString text;
        State state = State::ok;
    };
    QList<GrantedRow> grantedRows() const;
    int grantedCount() const;
    // Appends an entry (the same file may come twice); false with the alert
    // when no bookmark can be made of it.
    bool addGrantedFile(const QString& path);
    // Removes the entry of the row; the setting goes when it was the last.
    // False when the row is not in the list.
    bool removeGrantedFile(int row);

  private:
    std::optional<Bookmark> makeBookmark(const QString& path) const;

    SettingsStore& settings_;
    AlertPresenter& alerts_;
};

}  // namespace dravo
