/*
 * Shows one preference pane at a time under a toolbar whose buttons form an exclusive group. The
 * constructor adds the panes to the toolbar, the action group and the stack in one order, so an
 * index in panes_ also finds the action. Clicks, selectPane and showWindow all switch panes
 * through showPane, which has the pane build its controls on first use. The pane's viewDidAppear
 * is called from showPane while the window is visible, and from showEvent when the window itself
 * appears.
 */
#include "app/preferences/PreferencesWindowController.h"

#include "app/preferences/PreferencePane.h"
#include "app/WindowPlacement.h"
#include "connect/widgets/CloseShortcut.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QStackedWidget>
#include <QToolBar>

namespace dravo {

PreferencesWindowController::PreferencesWindowController(std::vector<PreferencePane*> panes, QWidget* parent)
    : QMainWindow(parent), panes_(std::move(panes))
{
    setObjectName(QStringLiteral("preferencesWindow"));
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("preferencesToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(24, 24));
    toolbar_->toggleViewAction()->setVisible(false);
    // A toolbar only helps when there is more than one pane.
    toolbar_->setVisible(panes_.size() > 1);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    // Keeps the main window's own context menu, which lists toolbars to show or hide, from
    // opening.
    setContextMenuPolicy(Qt::NoContextMenu);

    actions_ = new QActionGroup(this);
    actions_->setExclusive(true);
    stack_ = new QStackedWidget(this);
    for (PreferencePane* pane : panes_) {
        QAction* action = toolbar_->addAction(pane->toolbarItemIcon(), pane->preferencePaneTitle());
        action->setObjectName(pane->preferencePaneIdentifier() + QStringLiteral("PaneAction"));
        action->setCheckable(true);
        action->setToolTip(pane->toolbarItemIconDescription().isEmpty() ? pane->preferencePaneTitle()
                                                                         : pane->toolbarItemIconDescription());
        actions_->addAction(action);
        // The stack takes ownership of the pane; panes_ keeps plain pointers.
        stack_->addWidget(pane);
        connect(action, &QAction::triggered, this, [this, pane] { showPane(pane); });
    }
    setCentralWidget(stack_);
    addCloseShortcut(this);
}

PreferencesWindowController::~PreferencesWindowController() = default;

QStringList PreferencesWindowController::paneIdentifiers() const
{
    QStringList ids;
    for (PreferencePane* pane : panes_)
        ids << pane->preferencePaneIdentifier();
    return ids;
}

PreferencePane* PreferencesWindowController::pane(const QString& identifier) const
{
    for (PreferencePane* pane : panes_) {
        if (pane->preferencePaneIdentifier() == identifier)
            return pane;
    }
    return nullptr;
}

PreferencePane* PreferencesWindowController::currentPane() const
{
    return current_;
}

bool PreferencesWindowController::selectPane(const QString& identifier)
{
    PreferencePane* found = pane(identifier);
    if (!found)
        return false;
    showPane(found);
    return true;
}

void PreferencesWindowController::showPane(PreferencePane* pane)
{
    current_ = pane;
    // Must come before the switch and before viewDidAppear, which may use controls that only exist
    // once the view has loaded.
    pane->loadViewIfNeeded();
    stack_->setCurrentWidget(pane);
    const auto index = std::find(panes_.begin(), panes_.end(), pane) - panes_.begin();
    // Needed when the pane was chosen by identifier and not by a click. setChecked does not emit
    // triggered, so this does not lead back into showPane.
    if (QAction* action = actions_->actions().value(int(index)))
        action->setChecked(true);
    setWindowTitle(pane->preferencePaneTitle());
    // While the window is hidden this is left to showEvent; otherwise opening the window on a pane
    // would notify it twice.
    if (isVisible())
        pane->viewDidAppear();
}

void PreferencesWindowController::showWindow(const std::optional<QString>& paneIdentifier)
{
    // An unknown identifier makes selectPane fail and keeps the current pane; the first pane is
    // used only if none was shown before. Without panes the window opens empty.
    if (!(paneIdentifier && selectPane(*paneIdentifier)) && !current_ && !panes_.empty())
        showPane(panes_.front());
    if (!isVisible()) {
        // Its panes decide its size; the screen may be smaller.
        adjustSize();
        fitWindowIntoScreen(this);
    }
    show();
    raise();
    activateWindow();
}

void PreferencesWindowController::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Panes with lists (scripts, granted files) refresh each time they show.
    if (current_)
        current_->viewDidAppear();
}

} // namespace dravo
