/*
 * Derives the enabled items from the row kind alone, so empty space, which arrives as none, leaves
 * just the new-items entry on.
 */
#include "connections/FavoriteMenuState.h"

namespace dravo {

FavoriteMenuState FavoriteMenuState::forRow(FavoriteRowKind kind) {
    FavoriteMenuState state;
    const bool clicked = kind != FavoriteRowKind::none;
    const bool saved = kind == FavoriteRowKind::connection;
    state.connect = saved;
    state.edit = clicked;
    state.duplicate = saved;
    state.exportItem = clicked && kind != FavoriteRowKind::group;
    state.deleteItem = clicked;
    return state;
}

}  // namespace dravo
