#pragma once

#include "app/MainToolbar.h"
#include "app/ManagerServices.h"
#include "app/NavigationHistory.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <chrono>
#include <memory>

class QSplitter;

namespace dravo {

class AuditableRedis;
class ConnectionStatus;
class ManagerWindow;
class PasswordPrompt;
class RedisConnector;
class WindowAlertPresenter;
class WindowConnection;

// The content of every manager window: owns the window's connector, its
// Config, its toolbar and its back/forward history. Shows each connection
// status in the toolbar, and once connected sends PING and INFO server,
// puts the server version into the window title and hands the window's
// client (the WindowConnection's, which follows every reconnect) to the
// subclass (redisDidConnect).
class TopLevelSplitViewController : public QWidget, public MainToolbarDelegate {
    Q_OBJECT
public:
    // How long a held-back disconnect waits for a report before it is shown.
    static constexpr std::chrono::milliseconds defaultStaleStatusGrace{3000};

    explicit TopLevelSplitViewController(ManagerServices services, QWidget* parent = nullptr);
    ~TopLevelSplitViewController() override;

    RedisConnector* connector() const { return connector_.get(); }
    // The connection as the views of this window reach it: their refresh
    // after it closed reconnects through it.
    WindowConnection* windowConnection() const { return windowConnection_; }
    const ConfigPtr& config() const { return config_; }
    MainToolbar* toolbar() const { return toolbar_; }
    QSplitter* splitView() const { return splitView_; }
    const NavigationHistory& history() const { return history_; }
    const ManagerServices& services() const { return services_; }
    void setStaleStatusGrace(std::chrono::milliseconds grace) { staleGrace_->setInterval(grace); }

    // The manager window (tab page) this controller fills, or null.
    ManagerWindow* managerWindow() const;

    // Stores the Config, builds a new connector (releasing the earlier one,
    // which closes its connection) and starts connecting.
    virtual void connect(const ConfigPtr& config);
    // Records a navigation step (the key list reports each opened item).
    virtual void pushHistory(std::any item, const QString& title);
    virtual void navigateToHistoryItem(const std::any& item);
    virtual void redisDidConnect(std::shared_ptr<AuditableRedis> client, const ConfigPtr& config);
    virtual void goBack();
    virtual void goForward();

    // Before the window (or its tab) closes: `answered` gets whether it may
    // close now (at once when nothing holds it; later when the user is
    // asked about unsaved typing or a save on its way is waited for).
    virtual void confirmClosing(std::function<void(bool)> answered) { answered(true); }
    // Whether closing would ask or wait (unsaved typing, a save on its way).
    virtual bool holdsTypingOrASave() const { return false; }

    // Reconnects unless the shown connection is on its way up.
    void reconnectIfNeeded();
    // Reconnects when this window's connection has closed.
    void reconnectIfClosed();
    // Whether the toolbar shows a failed or lost connection.
    bool statusShowsProblem() const;

    // Window actions.
    void openServerInfo();
    void openHistoryWindow();
    void openPubSubWindow();

    // MainToolbarDelegate.
    void performItemAction(QAction* item) override;
    void showServerInfo() override { openServerInfo(); }
    void reconnect() override;
    bool validateItem(QAction* item) override;

    // What the connector reports (main thread).
    void connectionStatusChanged(const ConnectionStatus& status);
    void redisConnected(std::shared_ptr<AuditableRedis> client, const ConfigPtr& config);
    void presentPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt);

signals:
    // The toolbar's status view shows a new status.
    void statusShown();
    // INFO server answered with a version ("7.0.15").
    void serverVersionKnown(const QString& version);

protected:
    // The split view controller that holds the right-hand side pane, if any.
    virtual QSplitter* innerSplitView() const;

private:
    class DelegateBridge;

    void showStaleDisconnect();
    static void toggleCollapsed(QSplitter* splitter, int index);

    ManagerServices services_;
    // The bridge goes before the connector: the connector holds it weakly.
    std::shared_ptr<DelegateBridge> bridge_;
    // The connection's alerts, over this window; outlives the connector.
    std::unique_ptr<WindowAlertPresenter> connectionAlerts_;
    std::unique_ptr<RedisConnector> connector_;
    ConfigPtr config_;
    QPointer<MainToolbar> toolbar_;
    QSplitter* splitView_;
    NavigationHistory history_;
    QTimer* staleGrace_;
    WindowConnection* windowConnection_;
};

} // namespace dravo
