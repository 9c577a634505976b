#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace dravo {

class TreeFolder;
class TreeLeaf;

// The special rows of the key list.
enum class KeyListMarker { command, favorites, keys, empty, scanMoreButton };

// The marker's own text ("command", "favorites", "keys", "empty", "scanMoreButton").
QString markerName(KeyListMarker marker);

// One row of the key list: a special row, a folder or a key. The invisible
// root is the empty item.
using KeyListItem = std::variant<std::monostate, KeyListMarker, TreeFolder*, TreeLeaf*>;

inline const TreeLeaf* leafOf(const KeyListItem& item)
{
    auto* p = std::get_if<TreeLeaf*>(&item);
    return p ? *p : nullptr;
}
inline const TreeFolder* folderOf(const KeyListItem& item)
{
    auto* p = std::get_if<TreeFolder*>(&item);
    return p ? *p : nullptr;
}
inline bool isMarker(const KeyListItem& item, KeyListMarker marker)
{
    auto* p = std::get_if<KeyListMarker>(&item);
    return p && *p == marker;
}

} // namespace dravo
