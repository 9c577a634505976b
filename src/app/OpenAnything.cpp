/*
 * Finds the key list inside a key-browser page and puts a floating filter window over it. A shared
 * data source does the searching and acts on the pick: the filter window's callback only passes it
 * the identifier of the first chosen item. The page, its content and its pane are checked in turn
 * before anything is created.
 */
#include "app/OpenAnything.h"

#include "app/BrowserKeyListPane.h"
#include "app/FilterWindowController.h"
#include "app/FloatingFilterModule.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListQuickOpen.h"

namespace dravo {

FilterWindowController* openAnything(ManagerWindow* page, std::unique_ptr<FilterTimer> timer)
{
    if (!page)
        return nullptr;
    auto* content = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = content ? dynamic_cast<BrowserKeyListPane*>(content->keyListViewController()) : nullptr;
    if (!pane || !pane->view())
        return nullptr;

    const ManagerServices& services = content->services();
    // A guarded pointer, because a saved connection may be picked after the page is gone; the
    // opener then receives null as the page.
    QPointer<ManagerWindow> from(page);
    // Copied, so that the callback does not hold a reference into the page's services.
    auto open = services.openConnection;
    auto dataSource = std::make_shared<KeyListQuickOpen>(pane->view(), services.configs,
                                                         [from, open](const ConfigPtr& config) {
                                                             if (open)
                                                                 open(config, from.data(), false);
                                                         });
    // The callback keeps the key list's data source for as long as the window lives.
    return FloatingFilterModule::show(
        dataSource, QObject::tr("Search for connections and keys..."), true, true,
        [dataSource](const QList<FloatingFilterModule::Item>& items) {
            if (!items.isEmpty())
                dataSource->handleFloatingFilterSelection(items.first().identifier);
        },
        page, std::move(timer));
}

} // namespace dravo
