/*
 * Keeps a position in a list of visited entries: push adds a step and makes it current, while move
 * shifts the position and flags the step that navigating may echo back, so that push drops it.
 */
#include "app/NavigationHistory.h"

namespace dravo {

bool NavigationHistory::push(Item item)
{
    if (ignoreNext_) {
        ignoreNext_ = false;
        return false;
    }
    // With 101 entries and index 40, entries 40 to 100 go, 40 stay, and the new step lands at
    // index 40.
    if (items_.size() >= capacity && index_ >= 0)
        items_.erase(items_.begin() + index_, items_.end());
    items_.push_back(std::move(item));
    index_ = int(items_.size()) - 1;
    return true;
}

bool NavigationHistory::move(int delta, const Navigate& navigate)
{
    const int target = index_ + delta;
    if (target < 0 || target >= int(items_.size()))
        return false;
    index_ = target;
    ignoreNext_ = true;
    // A copy: the navigation may record steps that change the list.
    const Item item = items_[std::size_t(target)];
    if (navigate)
        navigate(item);
    ignoreNext_ = false;
    return true;
}

} // namespace dravo
