#pragma once

#include <functional>

class QWidget;

namespace dravo {

// F5 and Control-R refresh what holds the focus: `refresh` runs when either
// is pressed while the focus is in `owner` or one of its children. Each view
// that refreshes (the key list, a value view) takes them for itself alone:
// two views of one window that both took them window-wide would leave the
// keys ambiguous, and Qt then fires neither.
void addRefreshShortcuts(QWidget* owner, std::function<void()> refresh);

} // namespace dravo
