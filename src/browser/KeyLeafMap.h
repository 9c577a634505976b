#pragma once

#include "browser/TreeMemory.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravo {

class TreeLeaf;

// Every leaf of one key tree by its full key name. All folders of a tree share
// one map, so "is this key already listed?" and "where is its row?" need no
// walk. Leaves planned for the tree and not yet in their folders
// (TreeLeaf::isListed) hold their names here too, so a name is planned once,
// but find() does not return them. An open-addressing table of (hash, leaf) pairs: no node per key, and a
// lookup touches one run of adjacent slots rather than a chain of nodes.
class KeyLeafMap {
public:
    KeyLeafMap() = default;
    ~KeyLeafMap();
    KeyLeafMap(const KeyLeafMap&) = delete;
    KeyLeafMap& operator=(const KeyLeafMap&) = delete;
    TreeLeaf* find(QByteArrayView name) const;
    // The same with the name's hash (hashOf) at hand, for callers that
    // prefetch the names' slots.
    TreeLeaf* find(QByteArrayView name, std::uint64_t hash) const;
    bool contains(QByteArrayView name) const { return find(name) != nullptr; }
    // Enters the leaf under its name, replacing an earlier entry of that name;
    // true when there was one.
    bool insert(TreeLeaf* leaf);
    // Enters the leaf under its name (hash: hashOf the name) unless the name is
    // entered already; false then, and the map is unchanged.
    bool insertNew(TreeLeaf* leaf, std::uint64_t hash);
    // Starts loading the slot where a lookup of that hash begins, for callers
    // that enter many names in a row: the misses overlap instead of adding up.
    void prefetch(std::uint64_t hash) const
    {
        const Shard& shard = shardOf(hash);
        if (!shard.table.empty())
            __builtin_prefetch(&shard.table[homeOf(hash) & (shard.table.size() - 1)], 1);
    }
    // For lookups of many names in a row, after prefetch(hash): starts
    // loading the leaf that the lookup most likely compares first, and
    // later (once that leaf is in) its name's bytes.
    void prefetchLeaf(std::uint64_t hash) const;
    void prefetchName(std::uint64_t hash) const;
    static std::uint64_t hashOf(QByteArrayView name);
    void erase(QByteArrayView name);
    // For removals of many names in a row: the listed leaf of that name (as
    // find) with its entry erased in the same probe, unless its folder may
    // hold the name twice (erased comes back false then). The shards are not
    // made anew here, however many entries go: renewErased() does that once
    // the lookups are done.
    TreeLeaf* findAndErase(QByteArrayView name, std::uint64_t hash, bool& erased);
    void renewErased();
    // Names entered, planned ones included.
    std::size_t size() const { return size_; }
    void clear();
    // How many names the map will likely hold (a walk of a whole database
    // whose keys the server counted); 0: unknown. A shard that grows then
    // goes up to the size its share of them needs in steps of up to
    // eightfold rather than doubling each time, so the walk moves its names
    // a few times less; the tables never grow past what that share needs
    // sooner than doubling would have (a walk stopped early holds tables at
    // most eight times the size its names need).
    void expect(std::size_t names);
    std::size_t expected() const { return expected_; }

    std::size_t overheadBytes() const;

    // The memory of the tree's leaves (TreeLeaf's own new and delete): all
    // folders of a tree share the map, which outlives their leaves.
    void* allocateLeaf(std::size_t bytes) { return leafMemory_.allocate(bytes); }
    void giveBackLeaf(void* leaf) { leafMemory_.giveBack(leaf); }
    std::size_t leafBlockBytes() const { return leafMemory_.blockBytes(); }
    // Display names that are not the tail of their key's text, by leaf.
    void setOwnDisplayName(const TreeLeaf* leaf, const QString& name) { ownDisplayNames_.insert(leaf, name); }
    QString ownDisplayName(const TreeLeaf* leaf) const { return ownDisplayNames_.value(leaf); }
    void dropOwnDisplayName(const TreeLeaf* leaf) { ownDisplayNames_.remove(leaf); }

private:
    // A slot is one word: the leaf's address with 19 bits of its name's hash
    // in the bits an address leaves free (the top 16 of a user-space address
    // and the low 3 of an 8-aligned one). Those bits are the low bits of the
    // slot the name's probe starts at, so a table of up to 2^19 slots grows
    // without reading a name; they also tell most other names apart without
    // reading them. 0: never used; tombstone: erased.
    using Slot = std::uint64_t;
    static constexpr int storedBits = 19;
    static constexpr Slot tombstone = 1;
    static constexpr Slot addressMask = 0x0000FFFFFFFFFFF8ull;
    // The hash bits that choose a slot (the top ones choose the shard).
    static std::uint64_t homeOf(std::uint64_t hash) { return hash >> 8; }
    static std::uint64_t storedOf(std::uint64_t hash) { return homeOf(hash) & ((1u << storedBits) - 1); }
    static Slot slotOf(const TreeLeaf* leaf, std::uint64_t hash)
    {
        const std::uint64_t stored = storedOf(hash);
        return Slot(reinterpret_cast<std::uintptr_t>(leaf)) | (stored & 7) | (stored >> 3) << 48;
    }
    static TreeLeaf* leafOf(Slot slot) { return reinterpret_cast<TreeLeaf*>(slot & addressMask); }
    static std::uint64_t storedIn(Slot slot) { return (slot & 7) | (slot >> 48) << 3; }
    static bool isLive(Slot slot) { return slot > tombstone; }
    // The names are spread over shards by the top bits of their hashes; each
    // shard is a table of its own that grows at a load of its own, so the
    // shards of a big tree grow one at a time, never all names at once.
    static constexpr int shardBits = 8;
    struct Shard {
        treememory::ZeroedArray<Slot> table;
        std::size_t size = 0;
        std::size_t used = 0; // live entries plus tombstones
        bool grownForExpected = false; // grew to the size its share of the expected names needs
    };
    Shard& shardOf(std::uint64_t hash) { return shards_[hash >> (64 - shardBits)]; }
    const Shard& shardOf(std::uint64_t hash) const { return shards_[hash >> (64 - shardBits)]; }
    // The slot holding the name, or the slot where it would go.
    static std::size_t slotFor(const Shard& shard, QByteArrayView name, std::uint64_t hash, bool& found);
    // The leaf in the slot where a lookup of the hash begins, when that slot
    // may hold the name; else none.
    const TreeLeaf* homeLeaf(std::uint64_t hash) const
    {
        const Shard& shard = shardOf(hash);
        if (shard.table.empty())
            return nullptr;
        const Slot slot = shard.table[homeOf(hash) & (shard.table.size() - 1)];
        return isLive(slot) && storedIn(slot) == storedOf(hash) ? leafOf(slot) : nullptr;
    }
    // Makes room in the shard for one more entry.
    void makeRoom(Shard& shard);
    // The size a full shard grows to.
    std::size_t grownCapacity(const Shard& shard) const;
    // Moves the shard's entries to a table of this many slots.
    void rehash(Shard& shard, std::size_t capacity);
    // Empties slot i of the shard and, once erased slots abound, makes the
    // shard anew.
    void eraseAt(Shard& shard, std::size_t i);
    void renewIfDue(Shard& shard);
    // The load (of 256) at which shard n of N is full: between 1/2 and 3/4,
    // so the shards of a growing map fill up in turn.
    std::size_t loadLimit(const Shard& shard) const { return 128 + (std::size_t(&shard - shards_) * 64 >> shardBits); }
    // Enters the leaf under its name; an entry of that name is replaced only
    // when `replace`. True when there was one.
    bool place(TreeLeaf* leaf, std::uint64_t hash, bool replace);

    // Before the shards: their tables go first.
    treememory::TablePool tablePool_;
    Shard shards_[1 << shardBits];
    std::vector<Slot> rehashScratch_; // a shard's live entries while it is made anew in place
    std::size_t size_ = 0;
    std::size_t expected_ = 0;
    std::size_t shardsGrownForExpected_ = 0;
    bool renewalDue_ = false; // findAndErase left erased slots behind
    treememory::ItemPool leafMemory_;
    QHash<const TreeLeaf*, QString> ownDisplayNames_;
};

} // namespace dravo
