/*
 * Builds a fixed toolbar from a table and sends clicks on its items to an action delegate, while
 * serving the two buttons of the embedded status view itself. An item's identifier becomes its
 * action's object name, by which it is looked up later. The connection menu is built afresh on
 * each request, and a choice in it ends in the open-connection callback. A notification observer
 * keeps the alert item's lock icon in step with the protection level of this toolbar's connection.
 */
#include "app/MainToolbar.h"

#include "platform/NestedLoopGuard.h"

#include "app/AdaptiveSpaceItem.h"
#include "app/ConnectionStatusGate.h"
#include "app/ToolbarIcons.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "connections/AppNotifications.h"
#include "model/ConnectionMenu.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace dravo {

namespace {

// The identifier becomes the action's object name and the label is translated when the action is
// made. The image names the icon, and the last field is stored on the action as a property.
struct ItemInfo {
    const char* identifier;
    const char* label;
    const char* image;
    bool navigational;
};

// In toolbar order; the status item sits between "alert" and "history".
constexpr ItemInfo itemInfos[] = {
    {"sidebar", QT_TRANSLATE_NOOP("MainToolbar", "Toggle left sidebar"), "sidebar.left", false},
    {"back", QT_TRANSLATE_NOOP("MainToolbar", "Back"), "chevron.backward", true},
    {"forward", QT_TRANSLATE_NOOP("MainToolbar", "Forward"), "chevron.forward", true},
    {"config", QT_TRANSLATE_NOOP("MainToolbar", "Connection Config"), "gearshape.fill", false},
    {"alert", QT_TRANSLATE_NOOP("MainToolbar", "Alert Mode"), "lock.fill", false},
    {"history", QT_TRANSLATE_NOOP("MainToolbar", "Command History"), "clock.fill", false},
    {"pubsub", QT_TRANSLATE_NOOP("MainToolbar", "Pub/Sub"), "dot.radiowaves.left.and.right", false},
    {"rightSidebar", QT_TRANSLATE_NOOP("MainToolbar", "Toggle right sidebar"), "sidebar.right", false},
};

// Calls itself for submenus, so nesting can go to any depth, and passes the same callback down to
// each level.
void addEntries(QMenu* menu, const std::vector<ConnectionMenuEntry>& entries,
                const std::function<void(const QString&)>& chosen)
{
    for (const ConnectionMenuEntry& entry : entries) {
        if (entry.submenu) {
            QMenu* submenu = menu->addMenu(entry.title);
            addEntries(submenu, *entry.submenu, chosen);
            // A submenu is enabled or greyed through the action that stands for it in the parent
            // menu.
            submenu->menuAction()->setEnabled(entry.enabled);
            continue;
        }
        QAction* action = menu->addAction(entry.title);
        action->setEnabled(entry.enabled);
        // An entry without an id is shown but does nothing when chosen.
        if (entry.configId) {
            action->setData(*entry.configId);
            // The id is copied into the handler because the entries belong to the caller and are
            // gone by the time the user chooses. The callback is copied for the same reason.
            const QString id = *entry.configId;
            QObject::connect(action, &QAction::triggered, menu, [chosen, id] { chosen(id); });
        }
    }
}

// Returns only after the dialog is closed. The dialog lives on the stack and takes its child
// widgets with it.
void showLogAlert(const QString& logs, QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(MainToolbar::tr("SSH Logs"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(MainToolbar::tr("SSH Logs"), &dialog));
    auto* text = new QPlainTextEdit(logs, &dialog);
    text->setReadOnly(true);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setFixedSize(500, 400);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // Has to be alive while exec() runs its own event loop, so it is declared just before and ends
    // with the function.
    NestedLoopScope nested;
    dialog.exec();
}

} // namespace

MainToolbar::MainToolbar(const QString& identifier, ConfigManager& configs, SettingsStore& settings, QWidget* parent)
    : QToolBar(parent), configs_(configs), settings_(settings), statusGate_(std::make_unique<ConnectionStatusGate>())
{
    setObjectName(identifier);
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(18, 18));
    // No customisation menu: the item list is fixed.
    setContextMenuPolicy(Qt::PreventContextMenu);

    // Both widgets have to exist before the loop, which places them in the middle of the items.
    statusView_ = new ConnectionStatusToolbarView(this);
    statusView_->setObjectName(QStringLiteral("status"));
    spacer_ = new AdaptiveSpaceItem(this);

    for (const ItemInfo& info : itemInfos) {
        const QString id = QString::fromLatin1(info.identifier);
        // Adds the status group just before this item, giving alert, spacer, status, stretch,
        // history. The stretch takes up free width, which pushes history and what follows to the
        // right. Renaming the identifier in the table would leave the group out.
        if (id == QLatin1String("history")) {
            addWidget(spacer_);
            addWidget(statusView_);
            auto* stretch = new QWidget(this);
            stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            addWidget(stretch);
        }
        auto* action = new QAction(tr(info.label), this);
        action->setObjectName(id);
        action->setToolTip(action->text());
        action->setIcon(toolbarIcon(QString::fromLatin1(info.image)));
        action->setProperty("navigational", info.navigational);
        connect(action, &QAction::triggered, this, [this, action] { toolbarItemAction(action); });
        addAction(action);
        toolbarItems_.append(action);
    }
    // Has to match the image the table gives the alert item, since the icon was set in the loop
    // and not through setAlertImage().
    alertImage_ = QStringLiteral("lock.fill");

    connect(statusView_->infoButton(), &QPushButton::clicked, this, [this] { showSSHLogs(); });
    connect(statusView_->connectionSwitchButton(), &QToolButton::clicked, this, [this] { buildConnectionMenu(); });

    // The callback hears of changes to other connections too; updateProtectionItem() drops those.
    protectionObserver_ = ObserverHandle(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(
            AppNotifications::protectionLevelChanged,
            [this](const Notification& notification) { updateProtectionItem(notification); }));
}

MainToolbar::~MainToolbar() = default;

// Searches only the items made from the table, so the status view and the spacers are not found.
// An unknown identifier gives null.
QAction* MainToolbar::item(const QString& identifier) const
{
    for (QAction* action : toolbarItems_) {
        if (action->objectName() == identifier)
            return action;
    }
    return nullptr;
}

void MainToolbar::validateVisibleItems()
{
    // Without a delegate each item is enabled, though a click on it then does nothing.
    for (QAction* action : toolbarItems_)
        action->setEnabled(!actionDelegate_ || actionDelegate_->validateItem(action));
}

void MainToolbar::toolbarItemAction(QAction* item)
{
    if (actionDelegate_)
        actionDelegate_->performItemAction(item);
}

void MainToolbar::showSSHLogs()
{
    const ConnectionStatus& shown = statusView_->status();
    switch (statusGate_->infoButtonAction(shown)) {
    case InfoButtonAction::showSSHLogs: {
        // Both dereferences need a status with an SSH failure that carries logs, so the gate may
        // choose this action for no other. The text is copied because the status is held by
        // reference and may change while the dialog is open.
        const QString logs = *shown.sshFailure()->logs;
        if (sshLogPresenter_)
            sshLogPresenter_(logs);
        else
            showLogAlert(logs, window());
        return;
    }
    case InfoButtonAction::reconnect:
        if (actionDelegate_)
            actionDelegate_->reconnect();
        return;
    case InfoButtonAction::showServerInfo:
        if (actionDelegate_)
            actionDelegate_->showServerInfo();
        return;
    }
}

QMenu* MainToolbar::buildConnectionMenu(bool popUp)
{
    if (connectionSwitchMenu_)
        connectionSwitchMenu_->deleteLater();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("connectionSwitchMenu"));
    const auto entries = switchConnectionMenu(configs_, settings_, configId_);
    addEntries(menu, entries, [this](const QString& id) {
        // Ctrl is read when the entry is chosen, not when the menu opens.
        const bool separate = QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
        handleConnectionMenuSelection(id, separate);
    });
    // An empty menu gets one greyed line, so the button still shows something.
    if (menu->isEmpty())
        menu->addAction(tr("No saved connections"))->setEnabled(false);
    connectionSwitchMenu_ = menu;
    // Without popUp the menu is only built. Either way it belongs to the toolbar, and the next
    // call replaces it, so callers should not keep the pointer.
    if (popUp) {
        QWidget* button = statusView_->connectionSwitchButton();
        // Opens 8 pixels below the button's lower left corner. popup() returns at once, so the
        // choice arrives later through the handler.
        menu->popup(button->mapToGlobal(QPoint(0, button->height() + 8)));
    }
    return menu;
}

void MainToolbar::handleConnectionMenuSelection(const QString& configId, bool separateWindow)
{
    if (!statusView_->window() || !openConnection_)
        return;
    // The status view sits inside its manager page: the tab goes after that page.
    openConnection_(configId, statusView_, separateWindow);
}

void MainToolbar::updateProtectionItem(const Notification& notification)
{
    const auto alertMode = notification.userInfo.boolean(AppNotifications::Keys::alertMode);
    const auto configId = notification.userInfo.text(AppNotifications::Keys::configId);
    // Both values have to be present before they are read, and the id has to be this toolbar's
    // connection; otherwise the icon stays as it is.
    if (!alertMode || !configId || configId != configId_)
        return;
    // A closed lock stands for alert mode on, an open one for off.
    setAlertImage(*alertMode ? QStringLiteral("lock.fill") : QStringLiteral("lock.open.fill"));
}

// Changes only the icon; the item's text and tooltip are the same in both states.
void MainToolbar::setAlertImage(const QString& name)
{
    alertImage_ = name;
    alertItem()->setIcon(toolbarIcon(name));
}

} // namespace dravo
