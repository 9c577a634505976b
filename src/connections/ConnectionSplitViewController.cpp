/*
 * Puts the sidebar and the saved-connections list side by side and keeps the divider where the
 * user left it: the constructor restores the stored splitter state, and each move of the divider
 * stores it again.
 */
#include "connections/ConnectionSplitViewController.h"

#include "connections/ConnectionSidebarViewController.h"
#include "connections/FavoriteViewController.h"
#include "platform/SettingsStore.h"

namespace dravo {

namespace {
const QString autosaveKey = QStringLiteral("connectionSplitView");
}

ConnectionSplitViewController::ConnectionSplitViewController(ConnectionSidebarViewController* sidebar,
                                                             FavoriteViewController* list,
                                                             SettingsStore& settings, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), settings_(settings) {
    setObjectName(QStringLiteral("connectionSplitView"));
    addWidget(sidebar);
    addWidget(list);
    setChildrenCollapsible(false);
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
    sidebar->setMinimumWidth(160);
    list->setMinimumWidth(320);
    setSizes({200, 600});
    // Comes after both panes are in place and sized, so that a stored state replaces the 200/600
    // split; with nothing stored, that split stays.
    const QByteArray state = settings_.value(autosaveKey).toByteArray();
    if (!state.isEmpty()) restoreState(state);
    connect(this, &QSplitter::splitterMoved, this, [this] { settings_.setValue(autosaveKey, saveState()); });
}

}  // namespace dravo
