#pragma once

#include <functional>

class QObject;
class QWidget;

namespace dravo {

// A window shows one box at a time. Whatever would open a box over a window
// that may already show one (the outcome of a write that arrives while a
// question is open, an error that comes while another box is read, a
// question asked anew once a save was answered) comes here: `then` runs
// once no box (a message or a question; a sheet, which tells of its own
// work, is none) is open over `over`'s window nor over every window, after
// whatever waits there before it, in the order they came. When nothing
// waits and no box is open it runs at once; asked again from within a turn
// while no box is open, it runs in that turn. `context` going first drops
// it; without `over` it runs at once. Never a nested event loop: the turn
// comes once the box before it has closed. Main thread only.
void whenNoBoxIsOpen(QWidget* over, QObject* context, std::function<void()> then);

} // namespace dravo
