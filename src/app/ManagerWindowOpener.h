#pragma once

#include "app/ManagerServices.h"
#include "connections/WindowOpener.h"

#include <functional>
#include <memory>

namespace dravo {

class KeyListPane;
class ManagerWindow;

// Makes manager windows: the key browser of a saved connection (every way of
// opening a connection ends here) and its server information. A window opens
// as a tab host of its own, or as a tab placed after the caller's page.
class ManagerWindowOpener : public WindowOpener {
public:
    using KeyListFactory = std::function<std::unique_ptr<KeyListPane>(const ConfigPtr& config)>;

    // `services` without its openers (this object sets them);
    // `newConnectionWindow` brings back a connection window when the last
    // window closes.
    ManagerWindowOpener(ManagerServices services, KeyListFactory keyLists, std::function<void()> newConnectionWindow);
    ~ManagerWindowOpener() override;

    // A key-browser window of its own, shown; returns its page.
    QWidget* openConnectionWindow(const ConfigPtr& config, std::optional<qint64> database,
                                  std::optional<QByteArray> key) override;
    // A key-browser page placed after `from` (a widget inside a manager page),
    // or a window of its own when `from` is in none.
    ManagerWindow* openConnectionTab(const ConfigPtr& config, QWidget* from, std::optional<qint64> database = {},
                                     std::optional<QByteArray> key = {});
    // The server-information page of a connection, after `from` (or alone).
    ManagerWindow* openServerInfoWindow(const ConfigPtr& config, QWidget* from = nullptr);

    // A connecting key-browser page, not shown yet.
    ManagerWindow* makeConnectionWindow(const ConfigPtr& config, std::optional<qint64> database,
                                        std::optional<QByteArray> key);

    const ManagerServices& services() const { return services_; }

private:
    void show(ManagerWindow* page, QWidget* from);

    ManagerServices services_;
    KeyListFactory keyLists_;
    std::function<void()> newConnectionWindow_;
};

} // namespace dravo
