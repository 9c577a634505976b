#pragma once

class QWidget;

namespace dravo {

// Whether a top-level widget is one of the program's windows (a key browser,
// the connection window, a pub/sub window, the preferences…). Messages,
// questions and sheets (dialogs), menus and tool tips never are: one left on
// screen must not stand for a window when a closing window decides whether
// the user would be left without one.
bool isProgramWindow(const QWidget* widget);

// Visible program windows, each key-browser page counting as one.
int visibleProgramWindowCount();

} // namespace dravo
