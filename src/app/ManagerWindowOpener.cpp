/*
 * Builds manager pages and places them in tab hosts. A page is made around its content, connected
 * and titled first; show then adds it to the caller's host or to a new one. The constructor puts
 * its own openers into the services handed to each content, so a request made inside a page comes
 * back here.
 */
#include "app/ManagerWindowOpener.h"

#include "app/ContainerViewController.h"
#include "app/KeyListPane.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "app/ServerViewController.h"
#include "app/BrowserKeyListPane.h"
#include "browser/KeyContentHost.h"
#include "model/Alert.h"
#include "server/PubSubWindowController.h"

namespace dravo {

namespace {

// Starts with the widget itself, so a page given as `from` finds itself. Null, or a widget outside
// a manager page, gives null.
ManagerWindow* pageOf(QWidget* widget)
{
    for (QObject* object = widget; object; object = object->parent()) {
        if (auto* page = qobject_cast<ManagerWindow*>(object))
            return page;
    }
    return nullptr;
}

} // namespace

ManagerWindowOpener::ManagerWindowOpener(ManagerServices services, KeyListFactory keyLists,
                                         std::function<void()> newConnectionWindow)
    : services_(std::move(services)), keyLists_(std::move(keyLists)),
      newConnectionWindow_(std::move(newConnectionWindow))
{
    // These two openers replace whatever was passed in, while the two below are filled in only
    // when empty. They capture `this`, so the opener must outlive the pages that call them.
    services_.openConnection = [this](const ConfigPtr& config, QWidget* from, bool separateWindow) {
        if (separateWindow)
            openConnectionWindow(config, std::nullopt, std::nullopt);
        else
            openConnectionTab(config, from);
    };
    services_.openServerInfo = [this](const ConfigPtr& config, QWidget* from) { openServerInfoWindow(config, from); };
    if (!services_.openProtectionLevel) {
        // Binds to the sheets object itself, not to the services member, so the lambda does not
        // depend on this opener.
        services_.openProtectionLevel = [&sheets = services_.sheets](const ConfigPtr& config, QWidget* presenter) {
            sheets.showProtectionLevel(config, presenter);
        };
    }
    if (!services_.openPubSub) {
        services_.openPubSub = [&alerts = services_.alerts, &keychain = services_.keychain](const ConfigPtr& config) {
            if (config)
                PubSubWindowController::open(config, alerts, keychain);
        };
    }
    if (!keyLists_)
        keyLists_ = [&alerts = services_.alerts](const ConfigPtr&) { return std::make_unique<BrowserKeyListPane>(alerts); };
}

ManagerWindowOpener::~ManagerWindowOpener() = default;

ManagerWindow* ManagerWindowOpener::makeConnectionWindow(const ConfigPtr& config, std::optional<qint64> database,
                                                         std::optional<QByteArray> key)
{
    // Nothing is built without a connection; the callers test for null before showing.
    if (!config)
        return nullptr;
    auto* content = new MainSplitViewController(services_, keyLists_(config));
    auto* page = new ManagerWindow(content);
    // The content already sits in its page when it connects. The starting database and key are
    // handed to the key list after this call, and only if the content has one.
    content->connect(config);
    if (KeyListPane* keyList = content->keyListViewController()) {
        keyList->setInitDB(database);
        keyList->setInitKey(std::move(key));
    }
    content->contentHost()->showEmptyStatus();
    // Set before the page has a host: nothing listens to the signals yet, and addPage reads both
    // titles when it inserts the tab.
    page->setTitle(config->displayName());
    page->setTabTitle(config->displayName());
    return page;
}

QWidget* ManagerWindowOpener::openConnectionWindow(const ConfigPtr& config, std::optional<qint64> database,
                                                   std::optional<QByteArray> key)
{
    ManagerWindow* page = makeConnectionWindow(config, database, std::move(key));
    // A null `from` leads show to a host of its own.
    if (page)
        show(page, nullptr);
    return page;
}

ManagerWindow* ManagerWindowOpener::openConnectionTab(const ConfigPtr& config, QWidget* from,
                                                      std::optional<qint64> database, std::optional<QByteArray> key)
{
    ManagerWindow* page = makeConnectionWindow(config, database, std::move(key));
    if (page)
        show(page, from);
    return page;
}

ManagerWindow* ManagerWindowOpener::openServerInfoWindow(const ConfigPtr& config, QWidget* from)
{
    if (!config)
        return nullptr;
    auto* content = new ServerViewController(services_);
    auto* page = new ManagerWindow(content);
    content->connect(config);
    page->setTitle(QObject::tr("Database Information"));
    page->setTabTitle(page->title());
    show(page, from);
    return page;
}

void ManagerWindowOpener::show(ManagerWindow* page, QWidget* from)
{
    // If `from` is a button in the first of two tabs, the new page becomes the second. A page
    // found without a host is dropped as the neighbour, since it is no tab of the new host.
    ManagerWindow* after = pageOf(from);
    ManagerTabHost* host = after ? after->tabHost() : nullptr;
    if (!host) {
        after = nullptr;
        // Has no parent and is kept by no one here; it deletes itself when closed.
        host = new ManagerTabHost(services_.settings, newConnectionWindow_);
    }
    // Added before the window is shown, so it appears with its page and title in place.
    host->addPage(page, after);
    host->show();
    host->raise();
    host->activateWindow();
}

} // namespace dravo
