#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravo {

class TreeLeaf;

// Every leaf of one key tree by its full key name. All folders of a tree share
// one map, so "is this key already listed?" and "where is its row?" need no
// walk. An open-addressing table of (hash, leaf) pairs: no node per key, and a
// lookup touches one run of adjacent slots rather than a chain of nodes.
class KeyLeafMap {
public:
    TreeLeaf* find(QByteArrayView name) const;
    bool contains(QByteArrayView name) const { return find(name) != nullptr; }
    // Enters the leaf under its name, replacing an earlier entry of that name;
    // true when there was one.
    bool insert(TreeLeaf* leaf);
    void erase(QByteArrayView name);
    std::size_t size() const { return size_; }
    void clear();

    std::size_t overheadBytes() const { return slots_.capacity() * sizeof(Slot); }

private:
    struct Slot {
        std::uint64_t hash = 0;
        TreeLeaf* leaf = nullptr; // null: never used; tombstone(): erased
    };
    static TreeLeaf* tombstone() { return reinterpret_cast<TreeLeaf*>(alignof(std::max_align_t)); }
    static std::uint64_t hashOf(QByteArrayView name);
    // The slot holding the name, or the slot where it would go; -1 when full.
    std::size_t slotFor(QByteArrayView name, std::uint64_t hash, bool& found) const;
    void rehash(std::size_t capacity);

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    std::size_t used_ = 0; // live entries plus tombstones
};

} // namespace dravo
