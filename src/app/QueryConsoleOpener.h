#pragma once

class QWidget;

namespace dravo {

// The console pane for the key list of the connection window that holds
// `inside` (the window's content area): it sends through the key list's
// connection and mirrors what it ran into that list. Null without a key list
// or a connection.
QWidget* makeQueryConsole(QWidget* inside);

} // namespace dravo
