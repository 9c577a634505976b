#pragma once

#include <QByteArray>
#include <functional>
#include <optional>

#include "model/Config.h"

class QWidget;

namespace dravo {

// Opens the key-browser window of a connection, as a window of its own.
// Returns the new window, or null when none was made (then the caller
// changes nothing).
class WindowOpener {
  public:
    virtual ~WindowOpener() = default;
    virtual QWidget* openConnectionWindow(const ConfigPtr& config, std::optional<qint64> database,
                                          std::optional<QByteArray> key) = 0;
};

// The sheets that create, edit and export one connection. `presenter` is the
// widget the sheet belongs to.
class ConnectionSheets {
  public:
    virtual ~ConnectionSheets() = default;
    virtual void newServer(QWidget* presenter) = 0;
    // `saved` runs after the connection was saved.
    virtual void editConnection(const ConfigPtr& config, QWidget* presenter, std::function<void()> saved) = 0;
    virtual void exportConnection(const ConfigPtr& config, QWidget* presenter) = 0;
    // The settings window of a connection ("General", "Content Rules"),
    // opened on `defaultTab` when given. Nothing by default.
    virtual void showConnectionConfig(const ConfigPtr& config, QWidget* presenter, std::optional<int> defaultTab) {
        (void)config, (void)presenter, (void)defaultTab;
    }
    // The protection level sheet of a connection. Nothing by default.
    virtual void showProtectionLevel(const ConfigPtr& config, QWidget* presenter) { (void)config, (void)presenter; }
};

}  // namespace dravo
