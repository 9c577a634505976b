#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <vector>

namespace dravo {

// The back/forward list of one manager window. Entries are whatever the key
// list reports (its row items), compared by nobody: navigating hands the
// entry back to the key list, which finds it by identity.
class NavigationHistory {
public:
    using Item = std::any;
    using Navigate = std::function<void(const Item&)>;

    // A step recorded on a full list replaces the entries from the current
    // one on, so the list never holds more than this.
    static constexpr std::size_t capacity = 101;

    // Records a step unless it is the echo of going back or forward.
    // Returns whether it was recorded.
    bool push(Item item);

    bool canGoBack() const { return index_ > 0; }
    bool canGoForward() const { return index_ + 1 < int(items_.size()); }

    // Moves one entry and navigates to it. A step that the navigation
    // reports is not recorded; the echo flag is cleared once `navigate`
    // returns, so when navigating produced no step (the entry is gone) the
    // user's next step is still recorded. Returns whether it moved.
    bool goBack(const Navigate& navigate) { return move(-1, navigate); }
    bool goForward(const Navigate& navigate) { return move(+1, navigate); }

    // -1 while empty.
    int index() const { return index_; }
    std::size_t size() const { return items_.size(); }
    const Item& at(std::size_t position) const { return items_.at(position); }
    bool ignoresNext() const { return ignoreNext_; }

private:
    bool move(int delta, const Navigate& navigate);

    std::vector<Item> items_;
    int index_ = -1;
    bool ignoreNext_ = false;
};

} // namespace dravo
