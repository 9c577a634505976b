// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "connect/RedisConnector.h"

#include "app/TopLevelSplitViewController.h"

#include "app/CommandHistoryWindow.h"
#include "app/ConnectionStatusGate.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "app/WindowAlertPresenter.h"
#include "connect/AuditRedis.h"
#include "connect/RedisConnectorDelegate.h"
#include "connect/WindowConnection.h"
#include "connect/widgets/AuthInputViewController.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "connections/WindowOpener.h"
#include "model/ConfigManager.h"
#include "model/ConnectionColor.h"
#include "platform/MainThreadExecutor.h"
#include "protocol/RedisError.h"
#include "server/RedisInfoItem.h"

#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <cstdio>

namespace dravo {

// The connector holds its delegate weakly; this object forwards to the
// controller for as long as the controller lives.
class TopLevelSplitViewController::DelegateBridge : public RedisConnectorDelegate {
public:
    // A plain pointer that does not keep the controller alive; the controller's destructor must
    // call detach() before it goes, or a late report would reach a deleted object.
    explicit DelegateBridge(TopLevelSplitViewController* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }

    void redisConnected(std::shared_ptr<AuditableRedis> client, std::shared_ptr<Config> config) override
    {
        if (owner_)
            owner_->redisConnected(std::move(client), config);
    }
    void connectionStatusChanged(const ConnectionStatus& status) override
    {
        if (owner_)
            owner_->connectionStatusChanged(status);
    }
    void presentPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt) override
    {
        // A prompt that comes after detach() is answered with no password, so that whoever asked
        // is not left waiting. The other reports can simply be dropped.
        if (owner_)
            owner_->presentPasswordPrompt(std::move(prompt));
        else
            prompt->answer(std::nullopt);
    }

private:
    TopLevelSplitViewController* owner_;
};

// The initializers read the member services_, not the parameter, which has been moved from by
// then; this relies on services_ being declared before the members built from it. The toolbar gets
// no parent here, so the destructor has to free it unless a window has taken it.
TopLevelSplitViewController::TopLevelSplitViewController(ManagerServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), bridge_(std::make_shared<DelegateBridge>(this)),
      connectionAlerts_(std::make_unique<WindowAlertPresenter>(services_.alerts, this)),
      toolbar_(new MainToolbar(QStringLiteral("MainSplitViewController"), services_.configs, services_.settings)),
      splitView_(new QSplitter(Qt::Horizontal, this)), staleGrace_(new QTimer(this)),
      windowConnection_(new WindowConnection([this] { reconnectIfNeeded(); }, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitView_);
    splitView_->setChildrenCollapsible(true);

    toolbar_->setActionDelegate(this);
    if (services_.openConnection) {
        // Copies the opener but keeps only a reference to the configs, which must outlive the
        // toolbar. The id is looked up at the time of the call, so one that is no longer known
        // opens nothing.
        toolbar_->setOpenConnection([open = services_.openConnection, &configs = services_.configs](
                                        const QString& configId, QWidget* from, bool separate) {
            if (ConfigPtr config = configs.find(configId))
                open(config, from, separate);
        });
    }
    toolbar_->validateVisibleItems();

    // What a view that has closed can no longer say itself.
    QObject::connect(windowConnection_, &WindowConnection::windowAlert, this,
                     [this](const Alert& alert) { connectionAlerts_->present(alert, this); });

    staleGrace_->setSingleShot(true);
    staleGrace_->setInterval(defaultStaleStatusGrace);
    QObject::connect(staleGrace_, &QTimer::timeout, this, &TopLevelSplitViewController::showStaleDisconnect);
}

TopLevelSplitViewController::~TopLevelSplitViewController()
{
    // The connector is destroyed only after this body has run, as a member, and the bridge may be
    // held elsewhere for longer. Detaching first keeps their late reports away from a
    // half-destroyed controller.
    bridge_->detach();
    // The pointer is null when the window that took the toolbar has already deleted it. A toolbar
    // that lives on must lose its delegate, which is this object.
    if (toolbar_) {
        toolbar_->setActionDelegate(nullptr);
        // A toolbar that was never placed in a window has no other owner.
        if (!toolbar_->parent())
            delete toolbar_;
    }
}

// Climbs the parent chain, since tab and layout widgets may stand between the two. The result is
// null until the controller has been placed in a manager window, so callers check it each time.
ManagerWindow* TopLevelSplitViewController::managerWindow() const
{
    for (QObject* object = parent(); object; object = object->parent()) {
        if (auto* window = qobject_cast<ManagerWindow*>(object))
            return window;
    }
    return nullptr;
}

void TopLevelSplitViewController::connect(const ConfigPtr& config)
{
    if (!config)
        return;
    config_ = config;
    toolbar_->setConfigId(config->id);
    // Released before the next one is built: a plain assignment would construct the new connector
    // first and destroy the old one afterwards, so both would exist for a moment.
    connector_.reset();
    connector_ = std::make_unique<RedisConnector>(config, *connectionAlerts_, services_.keychain);
    connector_->setDelegate(bridge_);
    connector_->connect();
    ConnectionStatusToolbarView* statusView = toolbar_->statusView();
    statusView->infoButton()->setText(tr("Redis"));
    statusView->setConfig(config);
}

// The status gate decides from the shown status and the new one whether the report is shown now. A
// report it refuses leaves the toolbar as it is and starts the grace timer; an accepted one stops
// the timer.
void TopLevelSplitViewController::connectionStatusChanged(const ConnectionStatus& status)
{
    ConnectionStatusToolbarView* statusView = toolbar_->statusView();
    if (!toolbar_->statusGate().receive(statusView->status(), status)) {
        std::puts("Unexpected closed");
        // Starting a running timer restarts it, so a second refused report gives the connection
        // the full grace again, 3000 ms by default.
        staleGrace_->start();
        return;
    }
    staleGrace_->stop();
    // The connection's colour goes with the connected state alone; the other states are shown
    // without it.
    if (status.kind() == ConnectionStatus::Kind::connected)
        statusView->updateStatus(status, config_ ? connectionColor(*config_) : std::nullopt);
    else
        statusView->updateStatus(status);
    // validateItem() reads the status from the status view, so this has to follow updateStatus();
    // otherwise the history and pubsub items would be judged by the earlier status.
    toolbar_->validateVisibleItems();
    emit statusShown();
}

void TopLevelSplitViewController::showStaleDisconnect()
{
    // Asked again when the timer fires: the disconnect is shown only if the gate still counts the
    // shown status as outdated.
    if (!toolbar_->statusGate().isStale())
        return;
    toolbar_->statusView()->updateStatus(ConnectionStatus::Kind::disconnected);
    toolbar_->validateVisibleItems();
    emit statusShown();
}

void TopLevelSplitViewController::redisConnected(std::shared_ptr<AuditableRedis> client, const ConfigPtr& config)
{
    // The replies can arrive after the controller has been deleted. The callbacks therefore hold
    // this weak pointer instead of `this` and check it before touching the toolbar.
    QPointer<TopLevelSplitViewController> weak(this);
    hopToMainThread(client->send(QStringLiteral("ping"))).whenFailure([weak](const vantor::Error& error) {
        // A server that refuses the PING (one that cannot save refuses it
        // with its writes) answered: the connection stands, and every read
        // goes on working.
        if (error.as<vantor::RedisError>())
            return;
        if (weak) {
            weak->toolbar_->statusView()->updateStatus(ConnectionStatus::error(error));
            emit weak->statusShown();
        }
    });

    // Sent without waiting for the PING, so a refused PING does not keep the version from being
    // shown.
    hopToMainThread(client->send(QStringLiteral("info"), {QStringLiteral("server")}))
        .whenSuccess([weak](const vantor::RESPValue& reply) {
            if (!weak)
                return;
            std::optional<QString> version;
            if (const auto text = reply.string()) {
                for (const RedisInfoItem& item : parseInfoReply(QString::fromStdString(*text))) {
                    if (item.key == QLatin1String("redis_version")) {
                        version = item.value;
                        break;
                    }
                }
            }
            QPushButton* info = weak->toolbar_->statusView()->infoButton();
            // A reply without a version still resets the button, which may show the version of an
            // earlier connection. The window title stays and serverVersionKnown is not emitted.
            if (!version) {
                info->setText(tr("Redis"));
                return;
            }
            info->setText(tr("Redis %1").arg(*version));
            if (ManagerWindow* window = weak->managerWindow(); window && weak->config_) {
                // The tab keeps its own title (the last opened key).
                window->setTitle(tr("%1 (Redis %2)").arg(weak->config_->displayName(), *version));
            }
            emit weak->serverVersionKnown(*version);
        });

    // Everything inside the window holds the window's client, which sends
    // through this connection from now on. The subclass sets the connection
    // up (the database shown) before the views hear of it and read again.
    windowConnection_->adopt(client);
    redisDidConnect(windowConnection_->redis(), config);
    windowConnection_->announceConnected();

    // The other tabs of this window on the same connection whose own
    // connection has closed connect again too, so none is left on a closed one.
    if (ManagerWindow* window = managerWindow(); window && window->tabHost() && config_) {
        ManagerTabHost* host = window->tabHost();
        for (int index = 0; index < host->pageCount(); ++index) {
            ManagerWindow* other = host->page(index);
            TopLevelSplitViewController* content = other ? other->contentViewController() : nullptr;
            // Connections are matched by id, so tabs that hold separate Config objects for the
            // same connection count too. This tab is left out because it has just connected.
            if (content && content != this && content->config() && content->config()->id == config_->id)
                content->reconnectIfClosed();
        }
    }
}

void TopLevelSplitViewController::presentPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt)
{
    // show() returns at once, so the answer comes later through the prompt. The dialog is modal to
    // this window only and deletes itself when closed.
    auto* dialog = new AuthInputViewController(prompt, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

// A hook for subclasses; the base has nothing to set up.
void TopLevelSplitViewController::redisDidConnect(std::shared_ptr<AuditableRedis>, const ConfigPtr&) {}

void TopLevelSplitViewController::pushHistory(std::any item, const QString& title)
{
    // The title is set even when the history does not take the item; the toolbar is validated
    // again only when push() returns true, as that can change what back and forward may do.
    if (ManagerWindow* window = managerWindow())
        window->setTabTitle(title);
    if (history_.push(std::move(item)))
        toolbar_->validateVisibleItems();
}

// Called from within the history's goBack() and goForward() with the item to show. The base shows
// nothing, so a subclass with navigable content overrides it.
void TopLevelSplitViewController::navigateToHistoryItem(const std::any&) {}

void TopLevelSplitViewController::goBack()
{
    if (history_.goBack([this](const std::any& item) { navigateToHistoryItem(item); }))
        toolbar_->validateVisibleItems();
}

void TopLevelSplitViewController::goForward()
{
    if (history_.goForward([this](const std::any& item) { navigateToHistoryItem(item); }))
        toolbar_->validateVisibleItems();
}

// The gated way to reconnect, used by the views' refresh and by other tabs. reconnect() below
// skips the gate and connects whatever status is shown.
void TopLevelSplitViewController::reconnectIfNeeded()
{
    if (connector_ && toolbar_->statusGate().canReconnect(toolbar_->statusView()->status()))
        connector_->connect();
}

void TopLevelSplitViewController::reconnectIfClosed()
{
    // A connector that has no client yet is left alone. A closed one still passes the gate, so an
    // attempt already on its way is not started twice.
    if (connector_ && connector_->redis() && WindowConnection::isClosed(connector_->redis()))
        reconnectIfNeeded();
}

bool TopLevelSplitViewController::statusShowsProblem() const
{
    return toolbar_ && toolbar_->statusView()->status().isProblem();
}

void TopLevelSplitViewController::reconnect()
{
    if (connector_)
        connector_->connect();
}

void TopLevelSplitViewController::openServerInfo()
{
    if (config_ && services_.openServerInfo)
        services_.openServerInfo(config_, this);
}

void TopLevelSplitViewController::openHistoryWindow()
{
    // Stays null without a connector or a client; the window opens all the same.
    std::shared_ptr<AuditRedis> audit;
    // The active client's history: a standalone connection's or the cluster client's.
    if (connector_) {
        if (auto client = connector_->redis())
            audit = AuditRedis::lookup(*client);
    }
    auto* historyWindow = new CommandHistoryWindow(audit);
    historyWindow->setWindowTitle(tr("Command History"));
    historyWindow->show();
    historyWindow->raise();
    historyWindow->activateWindow();
}

void TopLevelSplitViewController::openPubSubWindow()
{
    if (config_ && services_.openPubSub)
        services_.openPubSub(config_);
}

// Items are told apart by their object name, which must match the ids in validateItem(). Without a
// config no item does anything, and unknown ids are ignored.
void TopLevelSplitViewController::performItemAction(QAction* item)
{
    if (!config_ || !item)
        return;
    const QString id = item->objectName();
    if (id == QLatin1String("sidebar")) {
        if (splitView_->count() > 0)
            toggleCollapsed(splitView_, 0);
    } else if (id == QLatin1String("rightSidebar")) {
        // The right sidebar is the last pane of the inner splitter, while the left one is the
        // first pane of the outer splitter.
        if (QSplitter* inner = innerSplitView(); inner && inner->count() > 0)
            toggleCollapsed(inner, inner->count() - 1);
    } else if (id == QLatin1String("config")) {
        services_.sheets.showConnectionConfig(config_, this, std::nullopt);
    } else if (id == QLatin1String("history")) {
        openHistoryWindow();
    } else if (id == QLatin1String("back")) {
        goBack();
    } else if (id == QLatin1String("forward")) {
        goForward();
    } else if (id == QLatin1String("pubsub")) {
        openPubSubWindow();
    } else if (id == QLatin1String("alert")) {
        if (services_.openProtectionLevel)
            services_.openProtectionLevel(config_, this);
    }
}

bool TopLevelSplitViewController::validateItem(QAction* item)
{
    const QString id = item->objectName();
    if (id == QLatin1String("back"))
        return history_.canGoBack();
    if (id == QLatin1String("forward"))
        return history_.canGoForward();
    if (id == QLatin1String("rightSidebar")) {
        QSplitter* inner = innerSplitView();
        // The last pane is at the right only in a horizontal splitter. With a single outer pane,
        // the inner splitter found would be that first pane itself, so the item is disabled.
        return inner && inner->orientation() == Qt::Horizontal && splitView_->count() > 1;
    }
    if (id == QLatin1String("history") || id == QLatin1String("pubsub"))
        return toolbar_->statusView()->status().kind() == ConnectionStatus::Kind::connected;
    // Items not named above stay enabled, whatever the connection's state.
    return true;
}

// Takes the outer splitter's last pane if that is itself a splitter, otherwise null; callers must
// expect null.
QSplitter* TopLevelSplitViewController::innerSplitView() const
{
    if (splitView_->count() == 0)
        return nullptr;
    return qobject_cast<QSplitter*>(splitView_->widget(splitView_->count() - 1));
}

// Collapses a pane to 0 or brings it back, trading the space with one neighbour so that the total
// stays the same where the neighbour has enough. With sizes 250 and 750, collapsing pane 0 gives 0
// and 1000, and toggling again gives 250 and 750.
void TopLevelSplitViewController::toggleCollapsed(QSplitter* splitter, int index)
{
    QList<int> sizes = splitter->sizes();
    if (index < 0 || index >= sizes.size())
        return;
    // The width is kept as a dynamic property on the splitter itself, one per pane, so this static
    // method needs no state and the value lasts as long as the splitter.
    const QString key = QStringLiteral("expandedSize%1").arg(index);
    if (sizes[index] == 0) {
        // A pane that was not collapsed here, for example one dragged shut, has no stored size:
        // toInt() gives 0 and the pane opens at 200. A stored 120 is raised to 200 as well.
        const int restored = std::max(splitter->property(key.toLatin1()).toInt(), 200);
        // The neighbour is the pane before, or pane 1 for the first pane. It is cut no further
        // than 0, and setSizes() then fits the sizes to the room there is.
        int other = index == 0 ? 1 : index - 1;
        if (other < sizes.size())
            sizes[other] = std::max(0, sizes[other] - restored);
        sizes[index] = restored;
    } else {
        splitter->setProperty(key.toLatin1(), sizes[index]);
        int other = index == 0 ? 1 : index - 1;
        if (other < sizes.size())
            sizes[other] += sizes[index];
        sizes[index] = 0;
    }
    splitter->setSizes(sizes);
}

} // namespace dravo
