#pragma once

#include "connections/SavedConnectionList.h"

namespace dravo {

// Which context-menu items of the saved-connections list are enabled for
// the clicked row. "New" is always on.
struct FavoriteMenuState {
    bool connect = false;
    bool newItems = true;
    bool edit = false;
    bool duplicate = false;
    // Off on a group row too, where exporting has nothing to export.
    bool exportItem = false;
    bool deleteItem = false;

    static FavoriteMenuState forRow(FavoriteRowKind kind);

    friend bool operator==(const FavoriteMenuState&, const FavoriteMenuState&) = default;
};

}  // namespace dravo
