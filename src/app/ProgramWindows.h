#pragma once

class QApplication;
class QWidget;

namespace dravo {

// Whether a top-level widget is one of the program's windows (a key browser,
// the connection window, a pub/sub window, the preferences…). Messages,
// questions and sheets (dialogs), menus and tool tips never are: one left on
// screen must not stand for a window, neither when a closing window decides
// whether to bring back the connection window nor when the program decides
// whether its last window has closed.
bool isProgramWindow(const QWidget* widget);

// Visible program windows, each key-browser page counting as one.
int visibleProgramWindowCount();

// Makes the application's own "last window closed" (which quits it) count
// windows by isProgramWindow: a message or question still open does not keep
// the program running after its last window closed, nor quit it when it
// closes after that.
void countOnlyProgramWindowsForQuitting(QApplication& application);

} // namespace dravo
