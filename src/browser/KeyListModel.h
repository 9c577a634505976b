#pragma once

#include "browser/KeyListItem.h"
#include "browser/TreeFolder.h"

#include <QAbstractItemModel>
#include <QDeadlineTimer>
#include <QList>
#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dravo {

// What the rows show of the scanner and the search, set by the key list.
struct KeyListStatus {
    bool hasScanner = false;
    bool scanning = false;
    std::optional<QString> cursor;
    bool alreadyFetched = false;
    QString searchText;
    bool showOnlyLastPart = false;
    qint64 keyTypeStyle = 0;
    // Why the last SCAN round failed, until the scan goes on or starts over:
    // the list is partial, so no count reads as exact.
    std::optional<QString> scanError;

    bool scanComplete() const { return cursor && *cursor == QStringLiteral("0"); }
};

// The key list's rows: "command", the favourites header with its keys, the
// "keys" header, the "empty" notice, the scanned tree at the top level and
// the scan-more row. Scan batches insert rows (never a reset), so expansion
// and selection survive and a batch costs in proportion to its size.
class KeyListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        ItemKindRole = Qt::UserRole + 1, // "command", …, "folder", "leaf"
        GroupRole,                       // bool: a section header
        KeyTypeShortNameRole,            // badge text of a key ("LOADING" while pending)
        KeyTypeColorNameRole,            // named colour of a key's type
        FolderMetadataRole,              // ">= 37 keys"
        HexNameRole,                     // bool: the name is not UTF-8
        LoadingRole,                     // bool: the header's spinner turns
        KeyNameRole,                     // QByteArray: the key's full name
        ScanErrorRole,                   // the "keys" header: why the scan stopped, if it failed
    };

    explicit KeyListModel(QObject* parent = nullptr);
    ~KeyListModel() override;

    TreeFolder& root() const { return *root_; }
    TreeFolder& favorites() const { return *favorites_; }
    const KeyListStatus& status() const { return status_; }

    // ---- changes (main thread) ----

    // Drops the scanned tree for a new, empty one.
    void resetTree();
    // How many keys the tree will likely hold (a walk of a whole database):
    // its key leaf map grows in fewer steps (KeyLeafMap::expect).
    void expectKeys(qsizetype count) { root_->keyLeafMap().expect(std::size_t(std::max<qsizetype>(0, count))); }
    // A batch of scanned keys: names already listed are skipped, the others
    // are folded at the separator. Returns whether the tree was empty before.
    // The same as planKeys and showPlannedKeys.
    bool insertKeys(const QList<RedisKey>& keys, const QString& separator, qint64 foldLevel);
    // A big batch in steps: planKeys splits the names of keys[from, to), finds
    // their folders and makes their leaves without touching the rows, so the
    // work can be spread over event-loop turns; showPlannedKeys then inserts
    // the rows of everything planned, one insertion per folder, as if it had
    // been one batch. Returns whether the tree was empty before. A planned
    // leaf holds its name in the key leaf map (so the name is planned once)
    // but is found there only once shown.
    void planKeys(const QList<RedisKey>& keys, qsizetype from, qsizetype to, const QString& separator,
                  qint64 foldLevel);
    bool showPlannedKeys();
    // The same in parts: stop is asked after each folder's rows whether to
    // stop there; the rest stays planned, and the next show (or planKeys,
    // or any other change of the tree) goes on from there. Returns whether
    // everything planned is shown.
    bool showPlannedKeysUntil(const std::function<bool()>& stop);
    // A show stopped part way.
    bool showUnderway() const;
    // Keys handed to planKeys since the rows were last shown (less those a
    // show that stopped part way showed): 0 once everything is shown.
    qsizetype plannedKeyCount() const;
    // Removes a key's row (and folders it leaves empty); false when not listed.
    // Planned keys are shown first.
    bool removeKey(const QByteArray& name);
    // Removes the rows of names[from, to) as removeKey does one by one, with
    // one removal per run of adjacent rows and one per folder that goes as
    // a whole; a folder's runs go in one layout change instead when no
    // persistent index has to move with them (keyRowsLeaving). Returns how
    // many keys were listed.
    qsizetype removeKeys(const QList<QByteArray>& names, qsizetype from, qsizetype to);
    // The same, but names are looked up only until the deadline has passed
    // (one at least): `to` comes back as the first name not taken.
    qsizetype removeKeys(const QList<QByteArray>& names, qsizetype from, qsizetype& to, const QDeadlineTimer& deadline);
    // Replaces the favourites with these names, one level, no types.
    void setFavorites(const QList<QByteArray>& names);
    // The type of a listed key changed in place.
    void leafTypeChanged(TreeLeaf* leaf);
    // New scanner or search state: special rows come and go, texts refresh.
    void setStatus(const KeyListStatus& status);

    // ---- items ----

    KeyListItem itemAt(const QModelIndex& index) const;
    QModelIndex indexOf(const KeyListItem& item) const;
    // The index of the item whose index has this id (invalid when its row
    // is not shown). An id names an item for as long as the item lives.
    QModelIndex indexOfId(quintptr id) const;
    // Whether rows [first, last] of parent are all keys of the tree or the
    // favourites (rows without children, that no view unfolds).
    bool rowsAreKeys(const QModelIndex& parent, int first, int last) const;
    // The section markers at the top, in order.
    QList<KeyListMarker> sections() const;

    // ---- row answers ----

    qsizetype numberOfChildren(const KeyListItem& item) const;
    static bool shouldSelectItem(const KeyListItem& item);
    bool isItemExpandable(const KeyListItem& item) const;
    static bool shouldShowOutlineCell(const KeyListItem& item);
    static bool isGroupItem(const KeyListItem& item);
    static int rowHeight(const KeyListItem& item);
    // The summed heights of `count` rows of `parent` from `first` on (rows
    // past the end count nothing), without visiting them: a folder's child
    // folders and keys each share one height.
    qint64 rowsHeight(const QModelIndex& parent, qsizetype first, qsizetype count) const;
    QString textOf(const KeyListItem& item) const;
    QString folderMetadata(const TreeFolder& folder) const;
    // Badge text and colour name of a key's type mark.
    static QString badgeText(const TreeLeaf& leaf);
    static QString typeColorName(const TreeLeaf& leaf);

    // ---- QAbstractItemModel ----

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Rows [first, last] of one parent.
    struct RowRun {
        int first = 0;
        int last = 0;
    };

signals:
    // Runs of key rows of parent (the last run first) that are about to go
    // in a layout change rather than a removal each: sent when no persistent
    // index has to move with them (none lies at or below the first of them
    // in parent), before layoutAboutToBeChanged. A view that keeps its place
    // by the rows leaving above its top hears of them here as it would from
    // rowsAboutToBeRemoved, run by run.
    void keyRowsLeaving(const QModelIndex& parent, const std::vector<dravo::KeyListModel::RowRun>& runs);
    // A part of a show that stops part way is in (moreToCome), or the rest
    // of such a show is in or dropped (!moreToCome): a view may hold its
    // repaints in between (the folder labels and the header's count are
    // refreshed only once the show is whole).
    void showPartDone(bool moreToCome);

private:
    // Whether runs of key rows of parent from firstRow down may go in one
    // layout change: no persistent index lies at or below firstRow in
    // parent, and the persistent indexes are few and close together (a
    // selection model makes a persistent index of every selected row on
    // each layout change).
    bool mayDropRowsInLayout(const QModelIndex& parent, int firstRow) const;
    struct Layout {
        bool favorites = false;
        bool empty = false;
        bool scanMore = false;
        int sectionCount() const { return 2 + int(favorites) + int(empty); }
    };
    Layout wantedLayout() const;
    // The section marker of a top-level row below sectionCount().
    KeyListMarker sectionAt(int row) const;
    void syncLayout();
    int rowInParent(const KeyListItem& item) const;
    QModelIndex folderIndex(TreeFolder* folder) const;
    void refreshFixedRows();

    struct Plan;
    std::unique_ptr<Plan> plan_; // refers to folders of root_: shown before the tree changes otherwise
    // A shown plan kept for its child folders (folders of root_): forgotten
    // when any folder may go.
    std::unique_ptr<Plan> sparePlan_;
    std::uint64_t folderLosses_ = 0; // removals and resets of the tree, after which folders may be gone
    std::vector<std::vector<NewLeaf>> spareLeaves_; // emptied lists of earlier plans
    std::unique_ptr<TreeFolder> root_;
    std::unique_ptr<TreeFolder> favorites_;
    KeyListStatus status_;
    Layout layout_; // the rows the views know of
    // The header's count as of the last refresh: rows above an insertion
    // keep their text until the batch is announced as a whole.
    qsizetype shownKeyCount_ = 0;
};

} // namespace dravo
