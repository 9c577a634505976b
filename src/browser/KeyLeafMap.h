#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <string_view>
#include <unordered_set>

namespace dravo {

class TreeLeaf;

// Every leaf of one key tree by its full key name. All folders of a tree share
// one map, so "is this key already listed?" and "where is its row?" need no
// walk. The set stores only leaf pointers and hashes the name inside the leaf,
// which keeps a listed key's cost to one pointer slot and one node.
class KeyLeafMap {
public:
    TreeLeaf* find(QByteArrayView name) const;
    bool contains(QByteArrayView name) const { return find(name) != nullptr; }
    // Enters the leaf under its name, replacing an earlier entry of that name.
    void insert(TreeLeaf* leaf);
    void erase(QByteArrayView name);
    std::size_t size() const { return leaves_.size(); }
    void clear() { leaves_.clear(); }

    std::size_t overheadBytes() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(QByteArrayView name) const
        {
            return std::hash<std::string_view>{}(std::string_view(name.data(), std::size_t(name.size())));
        }
        std::size_t operator()(const TreeLeaf* leaf) const;
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(const TreeLeaf* a, const TreeLeaf* b) const;
        bool operator()(QByteArrayView a, const TreeLeaf* b) const;
        bool operator()(const TreeLeaf* a, QByteArrayView b) const { return (*this)(b, a); }
    };
    std::unordered_set<TreeLeaf*, Hash, Equal> leaves_;
};

} // namespace dravo
