/*
 * Builds the SSH pane's controls and connects them to SSHPreferenceModel, which makes the
 * decisions and stores the result. A click asks choose for a path where one is needed, hands it to
 * the model, and on success redraws the part concerned from the model: refreshConfigRow for the
 * configuration file, reloadTable for the granted files. The widget pointers are null until
 * viewDidLoad has run, so the click slots and viewDidAppear need a loaded view. A chooser set with
 * setFileChooser replaces the file dialog entirely.
 */
#include "app/preferences/SSHPreferenceViewController.h"

#include "platform/NestedLoopGuard.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ProductLinks.h"
#include "model/Alert.h"
#include "model/DesktopOpener.h"

namespace dravo {

namespace {

// Hides what the configuration file's panel must not offer.
class ConfigFileFilter : public QSortFilterProxyModel {
  public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

  protected:
    // Row and parent belong to the source model, so the index is made there and not in the proxy.
    // With a source that is not a file system model there is no path to judge, and the row is
    // kept.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!files) return true;
        const QModelIndex index = files->index(row, 0, parent);
        return SSHPreferenceModel::shouldEnable(files->filePath(index), files->isDir(index));
    }
};

QString sshFolder() { return QDir::homePath() + QStringLiteral("/.ssh"); }

}  // namespace

// The model is built from services_, not from the parameter that was just moved from. This relies
// on services_ being declared before model_ in the class, since members are initialised in
// declaration order.
SSHPreferenceViewController::SSHPreferenceViewController(PreferenceServices services, QWidget* parent)
    : PreferencePane(QStringLiteral("ssh"), tr("SSH"), QStringLiteral("network"), QString(), parent),
      services_(std::move(services)),
      model_(services_.settings, services_.alerts) {}

void SSHPreferenceViewController::viewDidLoad() {
    auto* configBox = new QGroupBox(tr("SSH config file"), this);
    auto* configText = new QLabel(
        tr("SSH tunnels read this file instead of ~/.ssh/config. Dravo may read only the files you pick here."),
        configBox);
    configText->setWordWrap(true);
    // The row is a widget of its own so that refreshConfigRow can change the margins of its layout
    // without moving the explanatory text above it.
    configRow_ = new QWidget(configBox);
    sshConfigFileLabel_ = new QLabel(configRow_);
    sshConfigFileLabel_->setObjectName(QStringLiteral("sshConfigFileLabel"));
    sshConfigFileLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sshConfigFileLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    filePickButton_ = new QPushButton(configRow_);
    filePickButton_->setObjectName(QStringLiteral("filePickButton"));
    clearButton_ = new QPushButton(tr("Clear"), configRow_);
    clearButton_->setObjectName(QStringLiteral("clearButton"));
    auto* rowLayout = new QHBoxLayout(configRow_);
    rowLayout->addWidget(sshConfigFileLabel_, 1);
    rowLayout->addWidget(filePickButton_);
    rowLayout->addWidget(clearButton_);
    auto* configLayout = new QVBoxLayout(configBox);
    configLayout->addWidget(configText);
    configLayout->addWidget(configRow_);

    auto* grantedBox = new QGroupBox(tr("Files and folders ssh may read"), this);
    auto* grantedText = new QLabel(
        tr("Keys, included files and folders that your SSH config file names."), grantedBox);
    grantedText->setWordWrap(true);
    tableView_ = new QTableWidget(0, 1, grantedBox);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->horizontalHeader()->setVisible(false);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->verticalHeader()->setVisible(false);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The table only displays the stored bookmarks; a cell edited in place would have no way back
    // into the settings.
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setShowGrid(false);
    tableView_->setMinimumHeight(140);
    addButton_ = new QToolButton(grantedBox);
    addButton_->setObjectName(QStringLiteral("addButton"));
    addButton_->setText(QStringLiteral("+"));
    addButton_->setToolTip(tr("Grant access to a file or folder"));
    removeButton_ = new QToolButton(grantedBox);
    removeButton_->setObjectName(QStringLiteral("removeButton"));
    removeButton_->setText(QStringLiteral("\u2212"));
    removeButton_->setToolTip(tr("Remove the selected entry"));
    auto* helpButton = new QToolButton(grantedBox);
    helpButton->setObjectName(QStringLiteral("helpButton"));
    helpButton->setText(QStringLiteral("?"));
    helpButton->setToolTip(tr("About custom SSH config files"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addWidget(addButton_);
    buttons->addWidget(removeButton_);
    buttons->addStretch();
    buttons->addWidget(helpButton);
    auto* grantedLayout = new QVBoxLayout(grantedBox);
    grantedLayout->addWidget(grantedText);
    grantedLayout->addWidget(tableView_);
    grantedLayout->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(configBox);
    // The stretch factor gives extra height to the granted files, whose table can use it, and not
    // to the configuration box.
    layout->addWidget(grantedBox, 1);

    connect(filePickButton_, &QPushButton::clicked, this, &SSHPreferenceViewController::filePickButtonClick);
    connect(clearButton_, &QPushButton::clicked, this, &SSHPreferenceViewController::clearButtonClick);
    connect(addButton_, &QToolButton::clicked, this, &SSHPreferenceViewController::addButtonClick);
    connect(removeButton_, &QToolButton::clicked, this, &SSHPreferenceViewController::removeButtonClick);
    connect(helpButton, &QToolButton::clicked, this, &SSHPreferenceViewController::helpButtonClick);
    connect(tableView_, &QTableWidget::itemSelectionChanged, this, &SSHPreferenceViewController::selectionChanged);

    // Everything these two calls touch has been created by now. They also set the texts and button
    // states left open above, such as the title of filePickButton_.
    refreshConfigRow();
    reloadTable();
}

// Resolves the bookmarks again, so a file moved or deleted since the last visit shows its present
// state. On the first visit this follows the reload in viewDidLoad.
void SSHPreferenceViewController::viewDidAppear() { reloadTable(); }

void SSHPreferenceViewController::refreshConfigRow() {
    const auto row = model_.configRow();
    configRow_->layout()->setContentsMargins(row.leading, 0, 0, 0);
    sshConfigFileLabel_->setText(row.path);
    filePickButton_->setText(row.buttonTitle);
    clearButton_->setVisible(row.clearVisible);
}

// Rebuilds the table from the model and restores the selection by row number, not by entry. With
// three rows and row 1 removed, row 1 stays selected and is now the former row 2; with row 2
// removed, two rows remain, 2 < 2 fails and nothing is selected.
void SSHPreferenceViewController::reloadTable() {
    const QList<int> selected = [this] {
        QList<int> rows;
        for (const auto& index : tableView_->selectionModel()->selectedRows()) rows.append(index.row());
        return rows;
    }();
    const auto rows = model_.grantedRows();
    tableView_->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        auto* item = new QTableWidgetItem(rows[i].text);
        if (rows[i].state == SSHPreferenceModel::GrantedRow::State::stale) item->setForeground(Qt::red);
        // The table owns the item and deletes the one it replaces. As each item is new, the red of
        // a formerly stale entry does not linger.
        tableView_->setItem(i, 0, item);
    }
    tableView_->clearSelection();
    for (int row : selected)
        if (row < tableView_->rowCount()) tableView_->selectRow(row);
    // Called directly because the signal stays silent when the selection does not change: on the
    // first load with nothing selected, this is what disables the remove button.
    selectionChanged();
}

void SSHPreferenceViewController::selectionChanged() {
    removeButton_->setEnabled(!tableView_->selectionModel()->selectedRows().isEmpty());
}

// Gives the picked path, or none when the dialog is cancelled or returns no file. An installed
// chooser gets the same panel description and its answer is passed on as it is.
std::optional<QString> SSHPreferenceViewController::choose(const FilePanel& panel) {
    if (chooser_) return chooser_(panel);
    QFileDialog dialog(this, panel.title, panel.startFolder);
    // Qt's own dialog is needed for the filter, because native dialogs do not support proxy
    // models.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The dialog would otherwise leave out hidden entries, and the start folder .ssh is itself one
    // by its leading dot.
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    dialog.setFileMode(panel.foldersCanBeChosen ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (panel.configFileFilter) dialog.setProxyModel(new ConfigFileFilter(&dialog));
    // Must live across exec, which runs a nested event loop until the dialog closes.
    NestedLoopScope nested;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void SSHPreferenceViewController::filePickButtonClick() {
    // The two flags are foldersCanBeChosen and configFileFilter: files only, with keys and
    // known_hosts left out.
    const auto path = choose({tr("Choose SSH config file:"), sshFolder(), false, true});
    // Cancelling is not an error. An empty path stops here as well, since makeBookmark would
    // answer it with an alert.
    if (!path || path->isEmpty()) return;
    // On failure the model has shown its alert and stored nothing, so the row still matches the
    // settings.
    if (model_.chooseConfigFile(*path)) refreshConfigRow();
}

void SSHPreferenceViewController::clearButtonClick() {
    model_.clearConfigFile();
    refreshConfigRow();
}

void SSHPreferenceViewController::addButtonClick() {
    // Folders are allowed and the filter is off, because private keys such as id_rsa are just what
    // ssh may need to read here.
    const auto path = choose({tr("Choose a file or folder to grant Dravo access to:"), sshFolder(), true, false});
    if (!path || path->isEmpty()) return;
    if (model_.addGrantedFile(*path)) reloadTable();
}

void SSHPreferenceViewController::removeButtonClick() {
    const auto selected = tableView_->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    // The table row serves as the list position, which holds because grantedRows gives one row for
    // each stored bookmark, in order.
    if (model_.removeGrantedFile(selected.first().row())) reloadTable();
}

void SSHPreferenceViewController::helpButtonClick() {
    // The callback shows a failure to open the page as an alert that belongs to this pane.
    openHelpPage(ProductLinks::documentation(QStringLiteral("/custom-ssh-config")), this,
                 [this](const Alert& alert) { services_.alerts.present(alert, this); });
}

}  // namespace dravo
