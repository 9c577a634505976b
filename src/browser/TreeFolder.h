#pragma once

#include "browser/KeyLeafMap.h"
#include "browser/SlotList.h"
#include "model/RedisKeyType.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace dravo {

class TreeFolder;

// One key of the tree. Leaves are compared by identity.
class TreeLeaf {
    // First, next to the name: a lookup by name reads both.
    static constexpr std::uint32_t unlisted = UINT32_MAX;
    std::uint32_t slot_ = unlisted;    // set by the folder's SlotList
    // -1: no display name; ownDisplayName: a text of its own, which the
    // tree's key leaf map keeps (few leaves have one).
    static constexpr std::int32_t ownDisplayName = -2;
    std::int32_t displayOffset_ = -1;

public:
    // A leaf lives in its tree's leaf memory (KeyLeafMap::allocateLeaf);
    // deleting it gives the memory back there.
    static void operator delete(TreeLeaf* leaf, std::destroying_delete_t);

    TreeFolder* parent() const { return parent_; }
    // The last name component shown in the row; none for a leaf directly
    // under a folder with an empty name (the root or the favourites).
    std::optional<QString> displayName() const;

    // Removes every leaf of the parent with this key's name and prunes
    // folders left empty. Destroys this leaf.
    void removeFromParent();
    // False while the leaf is only planned for its folder (not a row yet).
    bool isListed() const { return slot_ != unlisted; }

    // The key list changes the type in place.
    RedisKey key;

private:
    friend class TreeFolder;
    friend class SlotList<TreeLeaf>;

    // Made by folders only (TreeFolder::makeLeaf), in the tree's leaf memory.
    TreeLeaf(TreeFolder* parent, RedisKey key) : key(std::move(key)), parent_(parent) {}
    static void* operator new(std::size_t bytes, KeyLeafMap& map) { return map.allocateLeaf(bytes); }
    static void operator delete(void* leaf, KeyLeafMap& map) { map.giveBackLeaf(leaf); }

    // The display name is usually the tail of the key's display text, so
    // only its start is kept; other names are stored whole in the map.
    TreeFolder* parent_;
};

// A leaf made for a folder but not yet in it, with the hash of its name
// (KeyLeafMap::hashOf).
struct NewLeaf {
    std::unique_ptr<TreeLeaf> leaf;
    std::uint64_t hash = 0;
};

// A leaf of the tree with its place in its folder's list of leaves
// (TreeFolder::placeOf), on its way out.
struct PlacedLeaf {
    std::uint32_t place = 0;
    TreeLeaf* leaf = nullptr;
};

// A folder of the key tree: child folders (in order of creation) before leaves
// (in order of insertion). The tree never sorts.
class TreeFolder {
public:
    using TreeFolderChild = std::variant<TreeFolder*, TreeLeaf*>;

    // A new, empty tree with its own key leaf map.
    static std::unique_ptr<TreeFolder> makeRoot();
    ~TreeFolder();
    TreeFolder(const TreeFolder&) = delete;
    TreeFolder& operator=(const TreeFolder&) = delete;

    const QString& name() const { return name_; }
    TreeFolder* parent() const { return parent_; }
    KeyLeafMap& keyLeafMap() const { return *keyLeafMap_; }

    // Children in display order: all folders first, then all leaves.
    qsizetype childCount() const { return qsizetype(folders_.size() + leaves_.size()); }
    qsizetype folderCount() const { return qsizetype(folders_.size()); }
    qsizetype directLeafCount() const { return qsizetype(leaves_.size()); }
    bool hasChildren() const { return childCount() > 0; }
    // Inline: the outline asks for every shown row on each layout.
    TreeFolderChild child(qsizetype row) const
    {
        const auto folders = folderCount();
        if (row < folders)
            return folders_.at(std::size_t(row));
        return leaves_.at(std::size_t(row - folders));
    }
    std::vector<TreeFolderChild> children() const;
    qsizetype rowOf(const TreeFolder* folder) const { return qsizetype(folders_.rowOf(folder)); }
    qsizetype rowOf(const TreeLeaf* leaf) const { return folderCount() + qsizetype(leaves_.rowOf(leaf)); }
    // For the rows of many leaves at once: a leaf's place in its folder's
    // list, read while the leaf is at hand, and the row at a place. Places
    // are in row order; they hold until leaves of the folder go.
    static std::uint32_t placeOf(const TreeLeaf* leaf) { return SlotList<TreeLeaf>::slot(leaf); }
    qsizetype rowOfPlace(std::uint32_t place) const { return folderCount() + qsizetype(leaves_.rowOfSlot(place)); }
    // Start loading what rowOfPlace and removeErasedLeaves read of a place:
    // first the list's record of it, then (once that is in) the place itself.
    void prefetchPlaceRecord(std::uint32_t place) const { leaves_.prefetchChunk(place); }
    void prefetchPlace(std::uint32_t place) const { leaves_.prefetchSlot(place); }
    // The child folder of that name (the lookup map), or null.
    TreeFolder* childFolder(const QString& name) const { return childFolderLookupMap_.value(name); }

    // Leaves of the whole subtree (kept up to date, not counted on demand).
    qsizetype leafCount() const { return subtreeLeaves_; }
    // Every key of the subtree, depth-first in children order.
    QList<RedisKey> allKeys() const;
    QList<QByteArray> allKeyNames() const;
    // Keys whose name holds the query bytes (all keys for an empty query),
    // depth-first; stops after a child once more than `limit` were found,
    // so up to limit + 1 keys come back.
    QList<RedisKey> search(const QByteArray& query, qsizetype limit) const;

    // Empties the subtree and removes its names from the key leaf map.
    void clear();
    // Removes the child folders named like `folder` (cleared first), then
    // prunes this folder upwards when it is left empty. A root stays.
    void removeChildFolder(TreeFolder* folder);
    TreeFolder* createChildFolder(const QString& name);
    // A child folder for this folder that is not in it yet (as makeLeaf
    // makes leaves): leaves and folders can be made for it and added to it
    // (they count in its subtree only); adoptChildFolder then adds it with
    // what it holds.
    std::unique_ptr<TreeFolder> makeChildFolder(const QString& name);
    TreeFolder* adoptChildFolder(std::unique_ptr<TreeFolder> folder);
    // Adds one leaf under the path of components (the last one names the
    // leaf). Does not test for duplicates: callers look the name up first.
    void insert(const QList<QString>& components, const QByteArray& name, std::optional<RedisKeyType> type);

    // Appends one leaf to this folder. `displayText` is the key's display
    // text, which usually ends with `component`.
    TreeLeaf* appendLeaf(const QByteArray& name, std::optional<RedisKeyType> type, const QString& component,
                         const QString& displayText);
    // The same when the caller knows where the display name starts in the
    // display text (UTF-16 units): no texts are made.
    TreeLeaf* appendLeaf(const QByteArray& name, std::optional<RedisKeyType> type, std::int32_t displayOffset);

    // A leaf for this folder that is not in it yet, named as by appendLeaf.
    std::unique_ptr<TreeLeaf> makeLeaf(const QByteArray& name, std::optional<RedisKeyType> type,
                                       std::int32_t displayOffset);
    std::unique_ptr<TreeLeaf> makeLeaf(const QByteArray& name, std::optional<RedisKeyType> type,
                                       const QString& component, const QString& displayText);
    // Enters leaves made for this folder in the key leaf map, in order, and
    // destroys those whose name is entered already or came earlier in the
    // list. Returns how many are left; appendClaimed then adds them, in order.
    // Until then find() does not return them.
    qsizetype claimNames(std::vector<NewLeaf>& leaves);
    void appendClaimed(std::vector<NewLeaf>& leaves);

    // Removes leaves of this folder (each listed once) whose names the caller
    // erased from the key leaf map already (KeyLeafMap::findAndErase),
    // without pruning this folder when it is left empty. Only for a folder
    // that holds no name twice (mayHoldDuplicateLeaves).
    void removeErasedLeaves(std::span<const PlacedLeaf> leaves);

    std::size_t overheadBytes() const;
    // True once a caller inserted a name that was already listed.
    bool mayHoldDuplicateLeaves() const { return mayHoldDuplicateLeaves_; }

private:
    friend class TreeLeaf;
    friend class SlotList<TreeFolder>;

    TreeFolder(QString name, TreeFolder* parent, std::shared_ptr<KeyLeafMap> map);
    void insertFrom(const QList<QString>& components, qsizetype first, const QByteArray& name,
                    std::optional<RedisKeyType> type, const QString& displayText);
    void addToSubtreeCount(qsizetype delta);
    void removeLeaves(TreeLeaf* leaf);
    void pruneIfEmpty();

    QString name_;
    TreeFolder* parent_ = nullptr;
    std::shared_ptr<KeyLeafMap> keyLeafMap_;
    SlotList<TreeFolder> folders_;
    SlotList<TreeLeaf> leaves_;
    QHash<QString, TreeFolder*> childFolderLookupMap_;
    qsizetype subtreeLeaves_ = 0;
    // Set once a caller skipped the duplicate test, so removals only then
    // have to look for other children of the same name.
    bool mayHoldDuplicateLeaves_ = false;
    bool mayHoldDuplicateFolders_ = false;
    bool adopted_ = true; // in its parent (see makeChildFolder)
    std::uint32_t slot_ = 0;
};

} // namespace dravo
