/*
 * Binds the pane's controls to the shared model and its list. Clicks, cell buttons and menu
 * actions are turned into rows by the model and handled by the commands, which read or change the
 * list or call the services. The commands do not touch the tree's rows themselves: a list change
 * resets the model, and the reset handler brings back the open groups and the empty notice. Menu
 * actions work on the row that prepareMenu stored before the menu opened.
 */
#include "connections/FavoriteViewController.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "connections/Confirmer.h"
#include "connections/FavoriteCellDelegate.h"
#include "connections/FavoriteItemModel.h"
#include "connections/FavoriteMenuState.h"
#include "connections/FavoriteOutlineView.h"
#include "connections/GroupEditDialog.h"
#include "connections/WindowOpener.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"

namespace dravo {

FavoriteViewController::FavoriteViewController(FavoriteItemModel& model, FavoriteServices services,
                                               QWidget* parent)
    : QWidget(parent), model_(model), services_(services) {
    setObjectName(QStringLiteral("favoriteView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto* quick = new QHBoxLayout;
    quick->setSpacing(6);
    hostField_ = new QLineEdit(this);
    hostField_->setObjectName(QStringLiteral("quickConnectHostTextField"));
    hostField_->setPlaceholderText(QStringLiteral("localhost"));
    portField_ = new QLineEdit(this);
    portField_->setObjectName(QStringLiteral("quickConnectPortTextField"));
    portField_->setPlaceholderText(QStringLiteral("6379"));
    portField_->setMaximumWidth(80);
    quickConnectButton_ = new QPushButton(tr("Quick Connect"), this);
    quickConnectButton_->setObjectName(QStringLiteral("quickConnectButton"));
    quick->addWidget(hostField_, 1);
    quick->addWidget(portField_);
    quick->addWidget(quickConnectButton_);
    layout->addLayout(quick);

    outlineView_ = new FavoriteOutlineView(this);
    outlineView_->setObjectName(QStringLiteral("outlineView"));
    outlineView_->setModel(&model_);
    auto* delegate = new FavoriteCellDelegate(outlineView_);
    outlineView_->setItemDelegate(delegate);
    layout->addWidget(outlineView_, 1);

    emptyTextField_ = new QLabel(tr("No saved connections yet.\nAdd one with \"New Connection\"."), this);
    emptyTextField_->setObjectName(QStringLiteral("emptyTextField"));
    emptyTextField_->setAlignment(Qt::AlignCenter);
    emptyTextField_->setEnabled(false);
    layout->addWidget(emptyTextField_, 1);

    connect(quickConnectButton_, &QPushButton::clicked, this, &FavoriteViewController::quickConnect);
    connect(portField_, &QLineEdit::returnPressed, this, &FavoriteViewController::quickConnect);
    connect(outlineView_, &QTreeView::clicked, this, &FavoriteViewController::onClicked);
    connect(outlineView_, &QTreeView::doubleClicked, this, &FavoriteViewController::onDoubleClicked);
    connect(delegate, &FavoriteCellDelegate::connectClicked, this, [this](const QModelIndex& index) {
        // A group row has no config, and connectTo returns on null, so no check of the row kind is
        // needed here.
        if (auto row = model_.rowOf(index)) connectTo(list().config(*row));
    });
    connect(delegate, &FavoriteCellDelegate::editClicked, this, [this](const QModelIndex& index) {
        auto row = model_.rowOf(index);
        if (row && list().kind(row) == FavoriteRowKind::connection) editRow(*row);
    });
    // Expansion is remembered across starts (restoring it is no change).
    auto remember = [this](const QModelIndex& index, bool expanded) {
        auto row = model_.rowOf(index);
        // While restoreExpansion runs, the tree emits the same signals as for a user's click;
        // without this check the restored state would be written back to the list.
        if (restoring_ || !row) return;
        if (ConnectionFolderPtr group = list().folder(*row)) list().setGroupExpanded(group->id, expanded);
    };
    connect(outlineView_, &QTreeView::expanded, this,
            [remember](const QModelIndex& i) { remember(i, true); });
    connect(outlineView_, &QTreeView::collapsed, this,
            [remember](const QModelIndex& i) { remember(i, false); });
    // A model reset makes the tree forget which groups were open, so they are opened again from
    // the list's saved ids.
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
        restoreExpansion();
        updateEmptyState();
    });
    connect(&list(), &SavedConnectionList::connectionAppended, this,
            &FavoriteViewController::scrollToLastRow);
    connect(&list(), &SavedConnectionList::writeFailed, this, [this] {
        showAlert(services_.alerts, window(),
                  tr("The saved connections could not be written to the settings file."));
    });

    buildMenu();
    connect(outlineView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        // The point is in viewport coordinates, which is what indexAt expects and why the popup
        // position is mapped from the viewport and not from the view. Over empty space the index
        // is invalid and the menu is prepared without a row.
        prepareMenu(model_.rowOf(outlineView_->indexAt(point)));
        menu_->popup(outlineView_->viewport()->mapToGlobal(point));
    });
    // The model may have been filled before this pane existed, in which case no reset signal
    // comes, so the first state is set by hand.
    restoreExpansion();
    updateEmptyState();
}

SavedConnectionList& FavoriteViewController::list() const { return model_.list(); }

void FavoriteViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Moves the focus to the button whenever the pane is shown, so it does not start in the host
    // field.
    quickConnectButton_->setFocus();
}

// Builds the menu once. The actions hold no row of their own but read clicked_ when they fire, so
// prepareMenu has to run before each popup. The checks for a missing row also cover an action
// triggered without one.
void FavoriteViewController::buildMenu() {
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("favoriteMenu"));
    connectAction_ = menu_->addAction(tr("Connect"), this, [this] {
        if (clicked_) connectTo(list().config(*clicked_));
    });
    menu_->addSeparator();
    QMenu* newMenu = menu_->addMenu(tr("New"));
    newMenuAction_ = newMenu->menuAction();
    // Append is true just when no row was clicked; the editor then scrolls to the last row after
    // the group is created.
    newMenu->addAction(tr("New Group..."), this, [this] { showGroupEditor(clicked_, !clicked_, this); });
    newMenu->addAction(tr("New Server..."), this, [this] { newServer(this); });
    editAction_ = menu_->addAction(tr("Edit..."), this, [this] {
        if (clicked_) editRow(*clicked_);
    });
    duplicateAction_ = menu_->addAction(tr("Duplicate"), this, [this] {
        if (clicked_) duplicateRow(*clicked_);
    });
    menu_->addSeparator();
    exportAction_ = menu_->addAction(tr("Export..."), this, [this] {
        if (clicked_) exportRow(*clicked_);
    });
    menu_->addSeparator();
    deleteAction_ = menu_->addAction(tr("Delete"), this, [this] {
        if (clicked_) deleteRow(*clicked_);
    });
    connectAction_->setObjectName(QStringLiteral("connectAction"));
    newMenuAction_->setObjectName(QStringLiteral("newMenuAction"));
    editAction_->setObjectName(QStringLiteral("editAction"));
    duplicateAction_->setObjectName(QStringLiteral("duplicateAction"));
    exportAction_->setObjectName(QStringLiteral("exportAction"));
    deleteAction_->setObjectName(QStringLiteral("deleteAction"));
}

void FavoriteViewController::prepareMenu(const std::optional<FavoriteRow>& clicked) {
    clicked_ = clicked;
    // The kind is looked up afresh for each popup, since the same action objects serve
    // connections, groups and empty space.
    const FavoriteMenuState state = FavoriteMenuState::forRow(list().kind(clicked));
    connectAction_->setEnabled(state.connect);
    newMenuAction_->setEnabled(state.newItems);
    editAction_->setEnabled(state.edit);
    duplicateAction_->setEnabled(state.duplicate);
    exportAction_->setEnabled(state.exportItem);
    deleteAction_->setEnabled(state.deleteItem);
}

// Walks the root rows only, as groups sit only there. A child index of -1 names the root row
// itself: FavoriteRow{2, -1} is the third root row. Groups whose id is not in the saved set are
// closed, not left as they are.
void FavoriteViewController::restoreExpansion() {
    // setExpanded emits expanded or collapsed before it returns, so the flag has to be up around
    // the whole loop and down again afterwards, or later clicks by the user would not be
    // remembered.
    restoring_ = true;
    const QSet<QString> expanded = list().expandedGroupIds();
    for (int i = 0; i < list().rowCount(); ++i) {
        if (auto group = list().folder(FavoriteRow{i, -1}))
            outlineView_->setExpanded(model_.indexOf(FavoriteRow{i, -1}), expanded.contains(group->id));
    }
    restoring_ = false;
}

// Shows exactly one of the tree and the notice. Both have the same stretch in the layout, so the
// visible one fills the space.
void FavoriteViewController::updateEmptyState() {
    const bool empty = list().rowCount() == 0;
    outlineView_->setVisible(!empty);
    emptyTextField_->setVisible(empty);
}

void FavoriteViewController::scrollToLastRow() {
    // With four root rows this is 3; with an empty list it is -1 and nothing is scrolled. Children
    // of the last group are not considered.
    const int last = list().rowCount() - 1;
    if (last >= 0) outlineView_->scrollTo(model_.indexOf(FavoriteRow{last, -1}));
}

void FavoriteViewController::onClicked(const QModelIndex& index) {
    // A single click on a group opens or closes it (its own children only).
    auto row = model_.rowOf(index);
    // Changing the expansion emits the tree's signal, and the handler connected in the constructor
    // stores the new state, so nothing is saved here.
    if (row && list().folder(*row)) outlineView_->setExpanded(index, !outlineView_->isExpanded(index));
}

void FavoriteViewController::onDoubleClicked(const QModelIndex& index) {
    auto row = model_.rowOf(index);
    // Groups are left out, as clicks on them already open and close them.
    if (row && list().kind(row) == FavoriteRowKind::connection) connectTo(list().config(*row));
}

// The common end of quick connect, double click, the cell button and the menu. A null config is
// ignored, and when the opener reports failure the window stays open so that the user can try
// again.
void FavoriteViewController::connectTo(const ConfigPtr& config) {
    if (!config) return;
    if (!services_.opener.openConnectionWindow(config, std::nullopt, std::nullopt)) return;
    // The opened connection takes over from the list's window.
    window()->close();
}

void FavoriteViewController::quickConnect() {
    QString refusal;
    // The fields' text is passed as typed. The placeholders are only drawn, so an untouched field
    // arrives as an empty string and the list decides what that means. On a null result the
    // refusal is shown as the alert's text.
    ConfigPtr config = list().quickConnect(hostField_->text(), portField_->text(), &refusal);
    if (!config) {
        showAlert(services_.alerts, window(), refusal);
        return;
    }
    connectTo(config);
}

void FavoriteViewController::newServer(QWidget* presenter) {
    services_.sheets.newServer(presenter ? presenter : this);
}

// Returns at once; the group is created later, from the dialog's callback. The row is captured by
// value, as the caller's copy may be gone or changed by then.
void FavoriteViewController::showGroupEditor(std::optional<FavoriteRow> row, bool append,
                                             QWidget* presenter) {
    // With another widget as presenter the dialog can outlive this pane, so the callback goes
    // through a pointer that turns null when the pane is destroyed.
    QPointer<FavoriteViewController> self(this);
    auto* dialog = new GroupEditDialog(
        std::nullopt,
        [self, row, append](const QString& name) {
            if (!self) return;
            self->list().newGroup(name, row, append);
            if (append || !row) self->scrollToLastRow();
        },
        presenter ? presenter : this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

// A group opens the name dialog, a connection the connection sheet; a row that is neither does
// nothing.
void FavoriteViewController::editRow(const FavoriteRow& row) {
    if (ConnectionFolderPtr group = list().folder(row)) {
        QPointer<FavoriteViewController> self(this);
        auto* dialog = new GroupEditDialog(
            group->name,
            [self, group](const QString& name) {
                if (self) self->list().renameGroup(group, name);
            },
            this);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        return;
    }
    if (ConfigPtr config = list().config(row)) {
        QPointer<FavoriteViewController> self(this);
        services_.sheets.editConnection(config, this, [self] {
            // Hands the list its own items again once the sheet calls back, so neither the row nor
            // the config has to be remembered here.
            if (self) self->list().setItems(self->list().items());
        });
    }
}

void FavoriteViewController::duplicateRow(const FavoriteRow& row) {
    std::optional<DravoError> error;
    // An alert needs both a failed duplicate and an error; a failure that sets no error stays
    // silent.
    if (!list().duplicate(row, services_.keychain, &error) && error)
        showError(services_.alerts, window(), *error);
}

void FavoriteViewController::exportRow(const FavoriteRow& row) {
    // A group has no config, so exporting one does nothing, in line with the disabled menu item.
    if (ConfigPtr config = list().config(row)) services_.sheets.exportConnection(config, this);
}

void FavoriteViewController::deleteRow(const FavoriteRow& row) {
    if (ConfigPtr config = list().config(row)) {
        Confirmation question;
        question.style = Confirmation::Style::warning;
        question.messageText =
            tr("Are you sure you want to delete the connection \"%1\"?").arg(config->displayName());
        question.informativeText = tr("Its saved passwords are deleted too. This cannot be undone.");
        // The order matters: firstIsDestructive below refers to the first button, so the two must
        // be changed together.
        question.buttons = {tr("Delete"), tr("Cancel")};
        question.returnAndEscape = true;
        question.firstIsDestructive = true;
        if (!services_.confirmer.confirm(question, window())) return;
    }
    // Groups get here without a question, connections only once the user has agreed.
    list().deleteRow(row, services_.alerts, window());
}

}  // namespace dravo
