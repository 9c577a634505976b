#pragma once

#include "platform/NotificationCenter.h"

#include <QMenu>
#include <QPointer>
#include <QToolBar>

#include <functional>
#include <memory>
#include <optional>


namespace dravo {

class AdaptiveSpaceItem;
class ConnectionStatusGate;
class ConfigManager;
class ConnectionStatusToolbarView;
class SettingsStore;
struct Notification;

// What the toolbar asks of the window it serves (the top-level split view
// controller). Items are told apart by their object name, the identifier.
class MainToolbarDelegate {
public:
    virtual ~MainToolbarDelegate() = default;
    virtual void performItemAction(QAction* item) = 0;
    virtual void showServerInfo() = 0;
    virtual void reconnect() = 0;
    virtual bool validateItem(QAction* item) = 0;
};

// The toolbar of a manager window: sidebar toggles, back and forward, the
// connection's settings and protection level, the connection status in the
// middle (with the switch to another saved connection), the command history
// and pub/sub. Nothing acts while it has no delegate.
class MainToolbar : public QToolBar {
    Q_OBJECT
public:
    // Opens a saved connection, as a tab after the page that holds `from`
    // unless `separateWindow`. Set by the window opener.
    using OpenConnection = std::function<void(const QString& configId, QWidget* from, bool separateWindow)>;

    MainToolbar(const QString& identifier, ConfigManager& configs, SettingsStore& settings,
                QWidget* parent = nullptr);
    ~MainToolbar() override;

    void setActionDelegate(MainToolbarDelegate* delegate) { actionDelegate_ = delegate; }
    MainToolbarDelegate* actionDelegate() const { return actionDelegate_; }
    void setOpenConnection(OpenConnection open) { openConnection_ = std::move(open); }
    // How "SSH Logs" is shown; tests replace the modal alert.
    void setSSHLogPresenter(std::function<void(const QString& logs)> presenter)
    {
        sshLogPresenter_ = std::move(presenter);
    }

    const std::optional<QString>& configId() const { return configId_; }
    void setConfigId(std::optional<QString> id) { configId_ = std::move(id); }

    // In toolbar order; object names are the identifiers.
    const QList<QAction*>& toolbarItems() const { return toolbarItems_; }
    QAction* item(const QString& identifier) const;
    QAction* sidebarItem() const { return item(QStringLiteral("sidebar")); }
    QAction* backItem() const { return item(QStringLiteral("back")); }
    QAction* forwardItem() const { return item(QStringLiteral("forward")); }
    QAction* configItem() const { return item(QStringLiteral("config")); }
    QAction* alertItem() const { return item(QStringLiteral("alert")); }
    QAction* historyItem() const { return item(QStringLiteral("history")); }
    QAction* pubsubItem() const { return item(QStringLiteral("pubsub")); }
    QAction* rightSidebarItem() const { return item(QStringLiteral("rightSidebar")); }
    ConnectionStatusToolbarView* statusView() const { return statusView_; }
    ConnectionStatusGate& statusGate() { return *statusGate_; }
    // The image name the alert item shows: "lock.fill" or "lock.open.fill".
    const QString& alertImageName() const { return alertImage_; }
    // The last connection switch menu, kept while it is shown.
    QMenu* connectionSwitchMenu() const { return connectionSwitchMenu_; }

    // Enables each item as the delegate says (all while there is none).
    void validateVisibleItems();

    // Overridable steps of the buttons and the menu.
    virtual void showSSHLogs();
    // Builds the menu of saved connections; `popUp` false leaves it closed.
    virtual QMenu* buildConnectionMenu(bool popUp = true);
    virtual void handleConnectionMenuSelection(const QString& configId, bool separateWindow);
    virtual void updateProtectionItem(const Notification& notification);

private:
    void toolbarItemAction(QAction* item);
    void setAlertImage(const QString& name);

    ConfigManager& configs_;
    SettingsStore& settings_;
    MainToolbarDelegate* actionDelegate_ = nullptr;
    QList<QAction*> toolbarItems_;
    std::optional<QString> configId_;
    QPointer<QMenu> connectionSwitchMenu_;
    ConnectionStatusToolbarView* statusView_;
    AdaptiveSpaceItem* spacer_;
    std::unique_ptr<ConnectionStatusGate> statusGate_;
    QString alertImage_;
    OpenConnection openConnection_;
    std::function<void(const QString&)> sshLogPresenter_;
    ObserverHandle protectionObserver_;
};

} // namespace dravo
