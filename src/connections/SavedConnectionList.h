#pragma once

#include <QObject>
#include <QSet>
#include <QStringList>
#include <optional>
#include <vector>

#include "model/Config.h"
#include "model/ConnectionItem.h"
#include "platform/NotificationCenter.h"

namespace dravo {

class AlertPresenter;
class ConfigManager;
class Keychain;
class SettingsStore;

// A row of the saved-connections tree: a root entry (child < 0) or the
// child-th connection of the group at root index `root`.
struct FavoriteRow {
    int root = -1;
    int child = -1;

    bool isChild() const { return child >= 0; }
    friend bool operator==(const FavoriteRow&, const FavoriteRow&) = default;
};

// What a clicked row is, for the context menu.
enum class FavoriteRowKind { none, group, connection, missingConnection };

// The order and groups of the saved connections ("connectionItems"). One
// list serves every connection window, so two windows never overwrite each
// other's changes. Every change is normalised, written in full and announced
// with changed(). Main thread only.
class SavedConnectionList : public QObject {
    Q_OBJECT
  public:
    // Reads the stored list and writes it back normalised; observes
    // "newConfigAppended" on `center`.
    SavedConnectionList(ConfigManager& configs, SettingsStore& settings,
                        NotificationCenter& center = NotificationCenter::defaultCenter(),
                        QObject* parent = nullptr);

    // The quick-connect and temporary connections are saved but never listed.
    static bool isListable(const QString& configId);

    const std::vector<ConnectionItem>& items() const { return items_; }
    // Normalises, stores and announces the list.
    void setItems(std::vector<ConnectionItem> items);
    // Each id at most once (first wins), only saved and listable ids, groups
    // kept (also empty ones), unplaced saved connections appended at the root.
    std::vector<ConnectionItem> normalizedItems(const std::vector<ConnectionItem>& items) const;

    ConfigManager& configManager() const { return configs_; }

    // Rows.
    int rowCount(std::optional<int> groupRoot = std::nullopt) const;
    bool isValid(const FavoriteRow& row) const;
    std::optional<QString> configId(const FavoriteRow& row) const;
    ConnectionFolderPtr folder(const FavoriteRow& row) const;
    // The saved connection of a connection row; none for groups and ids no
    // longer saved.
    ConfigPtr config(const FavoriteRow& row) const;
    FavoriteRowKind kind(const std::optional<FavoriteRow>& row) const;
    std::optional<FavoriteRow> rowOfGroup(const QString& groupId) const;
    std::optional<FavoriteRow> rowOfConfig(const QString& configId) const;

    // Appends a newly saved connection at the end of the root (nothing when
    // it is listed already). True when a row was added.
    bool appendConnection(const QString& configId);

    // Moving by drag and drop. `targetGroupRoot` is the root index of the
    // group dropped into, none for the root; `childIndex` none is a drop on
    // a row, which is refused.
    bool validateDrop(const std::optional<FavoriteRow>& dragged, std::optional<int> targetGroupRoot,
                      std::optional<int> childIndex) const;
    bool acceptDrop(const std::optional<FavoriteRow>& dragged, std::optional<int> targetGroupRoot,
                    std::optional<int> childIndex);

    // Groups. Ids are five random letters or digits, drawn again on a
    // collision. newGroup puts a root connection row into the new group at
    // its place unless `append`; otherwise the group goes to the end.
    // Returns the new group.
    ConnectionFolderPtr newGroup(const QString& name, const std::optional<FavoriteRow>& row, bool append);
    void renameGroup(const ConnectionFolderPtr& group, const QString& name);
    QString makeGroupId() const;

    // Deleting. A group dissolves: its members take its place at the root.
    // A connection is removed from the saved connections (with its
    // keychain items, see deleteSavedConnection, which tells over `window`
    // what could not be done) and from every group. Asking first is the
    // caller's job.
    void deleteRow(const FavoriteRow& row, AlertPresenter& alerts, QObject* window);

    // Duplicates a connection (secrets copied to items of the copy), saves it
    // and appends it at the end of the root. None when duplicating failed;
    // `error` then says why.
    ConfigPtr duplicate(const FavoriteRow& row, Keychain& keychain,
                        std::optional<DravoError>* error = nullptr);

    // Quick connect: empty host gives "localhost", empty port 6379, a port
    // that is no number 6379; a number outside 1-65535 is refused with a
    // message in `refusal`. The saved "quick-connect" connection keeps its
    // other settings; it is made when missing. Saves it.
    ConfigPtr quickConnect(const QString& hostText, const QString& portText, QString* refusal);

    // Expansion autosave ("favoriteOutlineView"): "c_" + connection id or
    // "f_" + group id, split at the first "_" so ids holding "_" survive.
    QString persistentObject(const FavoriteRow& row) const;
    std::optional<FavoriteRow> rowForPersistentObject(const QString& object) const;
    // Groups whose rows are expanded, kept across starts.
    QSet<QString> expandedGroupIds() const;
    void setGroupExpanded(const QString& groupId, bool expanded);

  signals:
    // The whole list may have changed: views rebuild.
    void changed();
    // A connection was appended at the end of the root (views scroll to it).
    void connectionAppended(const QString& configId);
    // The list or the saved connections could not be written to the settings file.
    void writeFailed();

  private:
    void store();

    ConfigManager& configs_;
    SettingsStore& settings_;
    std::vector<ConnectionItem> items_;
    ObserverHandle newConfigObserver_;
};

}  // namespace dravo
