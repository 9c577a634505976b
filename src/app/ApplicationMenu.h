#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QMainWindow;

namespace dravo {

// The application's own commands, reachable from every window's menus.
// The application delegate fills them in at start; empty ones do nothing.
struct ApplicationCommands {
    // Shows the preferences window, on a pane when one is named.
    std::function<void(const std::optional<QString>& pane)> showPreferences;
    // Opens a connection window on the saved connections.
    std::function<void()> newConnectionWindow;
    // Opens a web page in the user's browser.
    std::function<bool(const QUrl&)> openUrl;

    static ApplicationCommands& shared();
};

// Adds "New Connection Window" (Ctrl+N; a window that has its own New
// keeps it) and "Preferences..." to the window's File menu and the documentation,
// terms-of-use and privacy-policy links to its Help menu (each made when
// the window has none).
void addApplicationCommands(QMainWindow* window);

// Quit: every window is closed, each asking first about what it would
// lose (unsaved typing) and waiting for a save on its way; a window that
// stays (the user kept the typing, a save was refused) calls the quit off.
void quitApplication();
// A window that held the quit closed after all: the quit goes on with the
// other windows, if it was not called off.
void quitGoesOn();
// A window stayed: the quit ends here.
void callOffQuit();

} // namespace dravo
