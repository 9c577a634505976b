#pragma once

// What the manager-window benches share: stand-ins for the alerts and
// sheets no one answers, and the count of keys a window lists.

#include "app/BrowserKeyListPane.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "browser/TreeFolder.h"
#include "connections/WindowOpener.h"
#include "model/Alert.h"

#include <cstddef>
#include <functional>

namespace dravo::bench {

struct NoAlerts : AlertPresenter {
    void present(const Alert&, QObject*) override {}
};

struct NoSheets : ConnectionSheets {
    void newServer(QWidget*) override {}
    void editConnection(const ConfigPtr&, QWidget*, std::function<void()>) override {}
    void exportConnection(const ConfigPtr&, QWidget*) override {}
};

inline std::size_t listedKeys(ManagerWindow* page)
{
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = main ? dynamic_cast<BrowserKeyListPane*>(main->keyListViewController()) : nullptr;
    return pane ? pane->view()->controller().model().root().keyLeafMap().size() : 0;
}

} // namespace dravo::bench
