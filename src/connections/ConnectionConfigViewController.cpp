/*
 * Builds the settings window of one connection: a pane of general settings and a pane of content
 * rules, side by side in tabs. There is no save step, as each edit goes from the widget's signal
 * straight to the store behind the pane. The general pane reads the store again when a write
 * fails, the rules pane after every attempted change, so what is shown falls back to what is
 * stored. The panes get the same services and connection id but do not talk to each other, and the
 * surrounding window adds just the tabs and the ways to close it.
 */
#include "connections/ConnectionConfigViewController.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "connect/widgets/CloseShortcut.h"
#include "connections/ConnectionFormViews.h"
#include "model/Alert.h"
#include "model/DesktopOpener.h"
#include "model/EncoderMenu.h"

namespace dravo {

// Fills the widgets before connecting their signals, and works on the connection through
// settings_, which takes over the id.
ConnectionConfigGeneralViewController::ConnectionConfigGeneralViewController(
    const ConnectionConfigServices& services, std::optional<QString> configId, QWidget* parent)
    : QWidget(parent), services_(services), settings_(services.configs, services.settings, std::move(configId)) {
    setObjectName(QStringLiteral("connectionConfigGeneralViewController"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    scanCountTextField_ = new QLineEdit(this);
    scanCountTextField_->setObjectName(QStringLiteral("scanCountTextField"));
    defaultDBTextField_ = new QLineEdit(this);
    defaultDBTextField_->setObjectName(QStringLiteral("defaultDBTextField"));
    defaultKeyPatternTextField_ = new QLineEdit(this);
    defaultKeyPatternTextField_->setObjectName(QStringLiteral("defaultKeyPatternTextField"));
    defaultKeyPatternTextField_->setPlaceholderText(QStringLiteral("*"));
    keepAliveButton_ = new QCheckBox(tr("Send a PING every 30 seconds to keep the connection open"), this);
    keepAliveButton_->setObjectName(QStringLiteral("keepAliveButton"));
    enableDeleteConfirmationButton_ = new QCheckBox(tr("Ask before deleting keys"), this);
    enableDeleteConfirmationButton_->setObjectName(QStringLiteral("enableDeleteConfirmationButton"));

    auto* scanRow = new QHBoxLayout;
    scanRow->addWidget(scanCountTextField_, 1);
    auto* preferences = new QPushButton(tr("Default for all connections..."), this);
    preferences->setObjectName(QStringLiteral("goToApplicationPreferencesButton"));
    // Inside a QDialog, Return in a line edit presses an auto-default button; without this,
    // finishing a number could open the preferences.
    preferences->setAutoDefault(false);
    scanRow->addWidget(preferences);
    form->addRow(tr("Scan count:"), scanRow);
    auto* scanHelp = new QLabel(tr("Keys asked for by each SCAN call; empty uses the default."), this);
    makeSecondaryLabel(scanHelp);
    form->addRow(QString(), scanHelp);
    form->addRow(tr("Default database:"), defaultDBTextField_);
    form->addRow(tr("Default key pattern:"), defaultKeyPatternTextField_);
    form->addRow(QString(), keepAliveButton_);
    form->addRow(QString(), enableDeleteConfirmationButton_);
    layout->addLayout(form);
    layout->addStretch(1);

    loadSettings();

    // textEdited and clicked report user actions alone, unlike textChanged and toggled, so
    // loadSettings can fill the widgets without storing the values again. Storing happens at each
    // keystroke: typing 250 calls storeScanCount with "2", "25" and "250".
    connect(scanCountTextField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { stored(settings_.storeScanCount(text)); });
    connect(defaultDBTextField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { stored(settings_.storeDefaultDB(text)); });
    connect(defaultKeyPatternTextField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { stored(settings_.storeDefaultKeyPattern(text)); });
    connect(keepAliveButton_, &QCheckBox::clicked, this, [this](bool on) { stored(settings_.storeKeepAlive(on)); });
    connect(enableDeleteConfirmationButton_, &QCheckBox::clicked, this,
            [this](bool on) { stored(settings_.storeDeleteConfirmation(on)); });
    // Without a handler the button would do nothing, so it is hidden. The handler is tested again
    // at the click before it is called.
    preferences->setVisible(bool(services_.showPreferences));
    connect(preferences, &QPushButton::clicked, this, [this] {
        if (services_.showPreferences) services_.showPreferences(QString());
    });
}

// Takes the result of each store call. After a success the widgets are left alone, so the text and
// cursor of someone still typing are not disturbed. After a failure they are loaded again, because
// they show a value that was not stored.
void ConnectionConfigGeneralViewController::stored(bool saved) {
    if (saved) return;
    // A connection deleted meanwhile: the pane has nothing to show.
    if (settings_.shown() && services_.alerts)
        showAlert(*services_.alerts, this, tr("Failed to save the setting"),
                  tr("The settings file could not be written. The setting keeps its stored value."));
    loadSettings();
}

// Reads the settings anew at each call. If the connection is gone, the whole pane is disabled with
// its last values still in the fields, and nothing in this class enables it again.
void ConnectionConfigGeneralViewController::loadSettings() {
    const auto shown = settings_.shown();
    if (!shown) {
        setEnabled(false);
        return;
    }
    scanCountTextField_->setText(shown->scanCount);
    // An empty placeholder means there is none to show; the field then keeps the one it had.
    if (!shown->scanCountPlaceholder.isEmpty()) scanCountTextField_->setPlaceholderText(shown->scanCountPlaceholder);
    defaultDBTextField_->setText(shown->defaultDB);
    defaultKeyPatternTextField_->setText(shown->defaultKeyPattern);
    keepAliveButton_->setChecked(shown->keepAlive);
    enableDeleteConfirmationButton_->setChecked(shown->deleteConfirmation);
}

// Creates the table and its buttons, connects them and loads the rules last. The table is a plain
// copy of list_ as text; edits go through list_ and come back with reloadRules.
ConnectionConfigContentRuleViewController::ConnectionConfigContentRuleViewController(
    const ConnectionConfigServices& services, std::optional<QString> configId, QWidget* parent)
    : QWidget(parent), services_(services), list_(services.configs, std::move(configId)) {
    setObjectName(QStringLiteral("connectionConfigContentRuleViewController"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        tr("Rules choose a viewer and an encoder for the keys they match. They are tried from the top; "
           "the first match wins."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    tableView_ = new QTableWidget(0, 4, this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setHorizontalHeaderLabels({tr("Key Pattern"), tr("Type"), tr("Viewer"), tr("Encoder")});
    tableView_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    tableView_->verticalHeader()->hide();
    // selectedRow depends on this: QItemSelectionModel::selectedRows reports a row only when all
    // its columns are selected. Single selection makes its first entry the only one.
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rules are edited through services_.editRule. With the default triggers a double click would
    // also open a text editor in the cell, whose text would never reach list_.
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(tableView_, 1);

    auto* buttons = new QHBoxLayout;
    addButton_ = new QPushButton(QStringLiteral("+"), this);
    addButton_->setObjectName(QStringLiteral("addRuleButton"));
    addButton_->setToolTip(tr("Add a rule"));
    removeButton_ = new QPushButton(QStringLiteral("\u2212"), this);
    removeButton_->setObjectName(QStringLiteral("removeRuleButton"));
    removeButton_->setToolTip(tr("Remove the selected rule"));
    editButton_ = new QPushButton(tr("Edit..."), this);
    editButton_->setObjectName(QStringLiteral("editButton"));
    for (QPushButton* button : {addButton_, removeButton_}) button->setFixedWidth(32);
    customRuleLabel_ = new QLabel(this);
    customRuleLabel_->setObjectName(QStringLiteral("customRuleLabel"));
    auto* manage = new QPushButton(tr("Manage..."), this);
    manage->setObjectName(QStringLiteral("manageCustomEncodersButton"));
    auto* help = new QPushButton(QStringLiteral("?"), this);
    help->setObjectName(QStringLiteral("helpButton"));
    help->setFixedWidth(32);
    help->setToolTip(tr("About content rules"));
    for (QPushButton* button : {addButton_, removeButton_, editButton_, manage, help}) button->setAutoDefault(false);
    buttons->addWidget(addButton_);
    buttons->addWidget(removeButton_);
    buttons->addWidget(editButton_);
    buttons->addStretch(1);
    buttons->addWidget(customRuleLabel_);
    buttons->addWidget(manage);
    buttons->addWidget(help);
    layout->addLayout(buttons);

    // Read once: enabling scripts elsewhere shows when the pane loads again.
    customRuleLabel_->setText(
        tr("%1 custom encoder(s) enabled.").arg(enabledEncoderScripts(services_.settings).size()));

    connect(addButton_, &QPushButton::clicked, this, &ConnectionConfigContentRuleViewController::addRule);
    connect(removeButton_, &QPushButton::clicked, this, &ConnectionConfigContentRuleViewController::removeRule);
    connect(editButton_, &QPushButton::clicked, this, &ConnectionConfigContentRuleViewController::editRule);
    // The cell's row and column are ignored, since the double click has already selected the row
    // that editRule looks up.
    connect(tableView_, &QTableWidget::cellDoubleClicked, this, [this] { editRule(); });
    connect(tableView_, &QTableWidget::itemSelectionChanged, this,
            &ConnectionConfigContentRuleViewController::updateButtons);
    manage->setVisible(bool(services_.showPreferences));
    // The help button is shown only if a page is given; its handler passes openHelpPage a callback
    // that presents an alert.
    help->setVisible(services_.contentRulesHelpPage.has_value());
    connect(manage, &QPushButton::clicked, this, [this] {
        if (services_.showPreferences) services_.showPreferences(QStringLiteral("encoder"));
    });
    connect(help, &QPushButton::clicked, this, [this] {
        if (!services_.contentRulesHelpPage) return;
        openHelpPage(*services_.contentRulesHelpPage, this, [this](const Alert& alert) {
            if (services_.alerts) services_.alerts->present(alert, this);
        });
    });
    // Must come after the buttons are created, because reloadRules ends in updateButtons, which
    // uses three of them.
    reloadRules();
}

// Answers -1 when nothing is selected. removeRule tests for that itself; editRule hands it to
// list_.rule and counts on a null rule in return.
int ConnectionConfigContentRuleViewController::selectedRow() const {
    const auto rows = tableView_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Remembers the selection as a row number, not as a rule, and rebuilds all cells from the reloaded
// list. The connected itemSelectionChanged signal may run updateButtons in the middle, so the last
// call here is the one that counts.
void ConnectionConfigContentRuleViewController::reloadRules() {
    const int selected = selectedRow();
    list_.reload();
    tableView_->clearSelection();
    tableView_->setRowCount(list_.rowCount());
    using Column = ContentRuleList::Column;
    for (int row = 0; row < list_.rowCount(); ++row) {
        int column = 0;
        // The order must match the header labels set in the constructor, since the column number
        // is just counted up.
        for (Column c : {Column::pattern, Column::type, Column::viewer, Column::encoder}) {
            // The table owns the item and deletes the one it replaces, so refilling needs no
            // clean-up. A cell without text becomes an empty one.
            auto* item = new QTableWidgetItem(list_.cellText(row, c).value_or(QString()));
            tableView_->setItem(row, column++, item);
        }
    }
    // Removing rows moves the current row, which may select it again.
    tableView_->clearSelection();
    // With three rules, removing row 1 selects the rule that moved up into row 1. Removing row 2,
    // the last, leaves two rows; 2 < 2 is false and nothing is selected.
    if (selected >= 0 && selected < list_.rowCount()) tableView_->selectRow(selected);
    // Called directly because a reload can change hasConnection without any change of selection,
    // and then no signal would update the add button.
    updateButtons();
}

// Removing and editing need a selected row; adding needs just a connection to add to.
void ConnectionConfigContentRuleViewController::updateButtons() {
    const bool selected = selectedRow() >= 0;
    removeButton_->setEnabled(selected);
    editButton_->setEnabled(selected);
    addButton_->setEnabled(list_.hasConnection());
}

// The null rule asks the editor for a new one. Its callback may come after this pane was closed
// and deleted, so it holds a QPointer, which is null by then, rather than `this`.
void ConnectionConfigContentRuleViewController::addRule() {
    if (!list_.hasConnection() || !services_.editRule) return;
    QPointer<ConnectionConfigContentRuleViewController> self(this);
    services_.editRule(this, nullptr, [self](ContentRulePtr rule) {
        if (!self) return;
        self->changed(self->list_.add(rule));
    });
}

// Removes at once, without a question. A row that no longer fits is not caught here but reported
// by list_.remove and explained by changed.
void ConnectionConfigContentRuleViewController::removeRule() {
    const int row = selectedRow();
    if (row < 0) return;
    changed(list_.remove(row));
}

// Both the row and the rule are kept for the callback, because the list may be reloaded while the
// editor is open. If row 1 held the edited rule and now holds a different one, writing by row
// number alone would overwrite the wrong rule; the comparison ends that as notFound instead.
void ConnectionConfigContentRuleViewController::editRule() {
    const int row = selectedRow();
    const ContentRulePtr rule = list_.rule(row);
    if (!rule || !list_.hasConnection() || !services_.editRule) return;
    QPointer<ConnectionConfigContentRuleViewController> self(this);
    services_.editRule(this, rule, [self, row, rule](ContentRulePtr edited) {
        if (!self) return;
        // The row must still show the rule that was edited.
        if (self->list_.rule(row) != rule) return self->changed(ContentRuleList::Change::notFound);
        self->changed(self->list_.replace(row, edited));
    });
}

// Every add, remove and replace ends here. The reload comes first, whatever the result, so the
// table already shows the current rules when an alert says so. A successful change raises no
// alert.
void ConnectionConfigContentRuleViewController::changed(ContentRuleList::Change change) {
    reloadRules();
    if (!services_.alerts) return;
    if (change == ContentRuleList::Change::notFound)
        showAlert(*services_.alerts, this, tr("The content rules changed"),
                  tr("The rules were changed in another window, so nothing was changed. "
                     "The list now shows the current rules."));
    else if (change == ContentRuleList::Change::notWritten)
        showAlert(*services_.alerts, this, tr("Failed to save the content rules"),
                  tr("The settings file could not be written. The rules are as they were."));
}

// Passes the id by copy to each pane, since both need it. The tab index is honoured only if such a
// tab exists: with two tabs 0 and 1 work, while -1 or 2 leaves the first tab open.
ConnectionConfigViewController::ConnectionConfigViewController(const ConnectionConfigServices& services,
                                                               std::optional<QString> configId,
                                                               std::optional<int> defaultTabIndex, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("connectionConfigViewController"));
    setWindowTitle(tr("Connection Config"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabView"));
    tabs_->addTab(new ConnectionConfigGeneralViewController(services, configId, tabs_), tr("General"));
    tabs_->addTab(new ConnectionConfigContentRuleViewController(services, configId, tabs_), tr("Content Rules"));
    if (defaultTabIndex && *defaultTabIndex >= 0 && *defaultTabIndex < tabs_->count())
        tabs_->setCurrentIndex(*defaultTabIndex);
    layout->addWidget(tabs_);
    // Every change is stored as it is made, so closing is all there is to do.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("closeButtons"));
    // The Close button has the reject role, so the box emits rejected and never accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    layout->addWidget(buttons);
    // A plain QWidget does not close on Escape as a QDialog does. The window context makes the key
    // work whichever field of the window has the focus.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    addCloseShortcut(this);
    resize(620, 420);
}

}  // namespace dravo
