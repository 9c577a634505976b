#pragma once

class QAction;
class QWidget;

namespace dravo {

// The desktop's Close keys (Control-W) close `window` while it is the
// active window. For the program's windows that have no File menu of their
// own (preferences, pub/sub, command history, feedback, quick open, a
// connection's settings); the connection window and the key browser have
// Close there.
// The action is the window's own, so the keys never reach another window.
QAction* addCloseShortcut(QWidget* window);

} // namespace dravo
