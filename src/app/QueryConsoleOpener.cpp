// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "app/QueryConsoleOpener.h"

#include "app/BrowserKeyListPane.h"
#include "app/MainSplitViewController.h"
#include "browser/KeyListViewController.h"
#include "query/KeyListQueryDelegate.h"
#include "query/QueryViewController.h"


namespace dravo {

namespace {

// Climbs from the widget itself through its parents and stops at the first split view, even when
// that one has no key list pane; the answer is then null.
KeyListViewController* keyListOf(QWidget* inside)
{
    for (QWidget* widget = inside; widget; widget = widget->parentWidget()) {
        if (auto* split = qobject_cast<MainSplitViewController*>(widget)) {
            auto* pane = dynamic_cast<BrowserKeyListPane*>(split->keyListViewController());
            return pane ? pane->view() : nullptr;
        }
    }
    return nullptr;
}

} // namespace

// The console is created without a parent, so the caller has to place it or delete it. The client
// is checked first, so a console is never made without one. A missing config id is passed on as an
// empty string.
QWidget* makeQueryConsole(QWidget* inside)
{
    KeyListViewController* list = keyListOf(inside);
    if (!list || !list->controller().redis())
        return nullptr;
    auto* console = new QueryViewController;
    console->setRedis(list->controller().redis(), list->controller().configId().value_or(QString()));
    console->setDelegate(new KeyListQueryDelegate(list, console));
    return console;
}

} // namespace dravo
