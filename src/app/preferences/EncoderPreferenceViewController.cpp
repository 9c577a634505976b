/*
 * Shows the scripts of the scripts folder in a table and keeps the list of enabled ones in the
 * settings. listScripts reads the folder into files_, and reloadTable then fills row n from
 * files_[n] and takes the checkbox state from the settings, so the two must run in that order;
 * viewDidLoad, viewDidAppear and the Reload button all do so. A click on a checkbox reaches
 * enabledButtonClick, which computes the new list with enabledAfterClick, stores it and refreshes
 * the table. Alerts and the opening of folders go through services_.
 */
#include "app/preferences/EncoderPreferenceViewController.h"

#include "app/ProductLinks.h"
#include "app/widgets/SegmentedControlWithMenu.h"
#include "encoding/EncoderScriptFolder.h"
#include "model/Alert.h"
#include "model/DesktopOpener.h"
#include "model/Encoder.h"
#include "model/EncoderMenu.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace dravo {

EncoderPreferenceViewController::EncoderPreferenceViewController(PreferenceServices services, QWidget* parent)
    : PreferencePane(QStringLiteral("encoder"), tr("Encoders"), QStringLiteral("function"),
                     tr("Encoder preferences"), parent),
      services_(std::move(services))
{
}

// The table, buttons and menu are created with the pane as their parent, so Qt deletes them along
// with it.
EncoderPreferenceViewController::~EncoderPreferenceViewController() = default;

// Works on its arguments alone, without settings or widgets. With stored a, b, c and files b, c,
// d, switching d on gives b, c, d: a is dropped, the order of the rest stays and d goes last.
// Switching b off instead gives just c.
QList<QUrl> EncoderPreferenceViewController::enabledAfterClick(const QList<QUrl>& stored, const QList<QUrl>& files,
                                                               const QUrl& script, bool on)
{
    // Scripts that are gone, or no longer qualify, are dropped here.
    QList<QUrl> list;
    for (const QUrl& url : stored) {
        if (files.contains(url))
            list.append(url);
    }
    // removeAll also clears repeated entries of the script, while the contains test keeps
    // switching on a script that is already enabled from adding it twice.
    if (!on)
        list.removeAll(script);
    else if (!list.contains(script))
        list.append(script);
    return list;
}

void EncoderPreferenceViewController::viewDidLoad()
{
    auto* intro = new QLabel(
        tr("Encoder scripts in the scripts folder whose names begin with \"encoder_\". Enabled scripts are "
           "offered in the encoder menus of value views and content rules."),
        this);
    intro->setWordWrap(true);
    tableView_ = new QTableWidget(0, 2, this);
    tableView_->setObjectName(QStringLiteral("encoderTable"));
    tableView_->setHorizontalHeaderLabels({tr("Script"), tr("Enabled")});
    tableView_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    tableView_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tableView_->verticalHeader()->hide();
    // Rows can be neither selected nor edited, which leaves the checkbox as the only control in a
    // row.
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setAlternatingRowColors(true);

    addEncoderButton_ = new SegmentedControlWithMenu(this);
    addEncoderButton_->setObjectName(QStringLiteral("addEncoderButton"));
    // The order of these calls fixes the segment numbers: 0 is the help segment that
    // addEncoderClick tests for, 1 is the folder segment that receives the menu below. A segment
    // inserted before them would shift both.
    addEncoderButton_->addSegment(tr("How to Write Scripts"));
    addEncoderButton_->addSegment(tr("Folder"));
    folderMenu_ = new QMenu(this);
    QAction* open = folderMenu_->addAction(tr("Open Encoder Folder"), this,
                                           &EncoderPreferenceViewController::openScriptFolder);
    open->setObjectName(QStringLiteral("openEncoderFolderAction"));
    addEncoderButton_->setMenu(1, folderMenu_);
    connect(addEncoderButton_, &SegmentedControlWithMenu::segmentTriggered, this,
            &EncoderPreferenceViewController::addEncoderClick);
    reloadButton_ = new QPushButton(tr("Reload"), this);
    reloadButton_->setObjectName(QStringLiteral("reloadButton"));
    connect(reloadButton_, &QPushButton::clicked, this, &EncoderPreferenceViewController::reloadButtonClick);

    // Created without a parent; addLayout below hands it to the pane's main layout, which then
    // owns it.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addEncoderButton_);
    buttons->addStretch(1);
    buttons->addWidget(reloadButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(intro);
    layout->addWidget(tableView_, 1);
    layout->addLayout(buttons);

    listScripts();
    reloadTable();
}

// Reads the folder again, so scripts added or removed since the last listing show up without a
// click on Reload.
void EncoderPreferenceViewController::viewDidAppear()
{
    listScripts();
    reloadTable();
}

void EncoderPreferenceViewController::reloadButtonClick()
{
    viewDidAppear();
}

// Replaces the whole list, which can change the script that a row number stands for. Callers
// therefore run reloadTable straight afterwards, before a click can use an outdated row.
void EncoderPreferenceViewController::listScripts()
{
    files_ = listEncoderScripts(services_.scriptsFolder);
}

void EncoderPreferenceViewController::reloadTable()
{
    // viewDidAppear and reloadButtonClick are public and may be called before viewDidLoad has
    // created the table.
    if (!tableView_)
        return;
    // Read afresh on each call, so the boxes show what the settings hold and not what was last
    // clicked.
    const QList<QUrl> enabled = enabledEncoderScripts(services_.settings);
    // Rows already there are updated in place, so a checkbox is never
    // deleted while its own click is being handled.
    const bool sameRows = tableView_->rowCount() == files_.size();
    if (!sameRows)
        tableView_->setRowCount(int(files_.size()));
    for (int row = 0; row < files_.size(); ++row) {
        const QUrl& url = files_.at(row);
        QTableWidgetItem* name = tableView_->item(row, 0);
        if (!name) {
            name = new QTableWidgetItem;
            // The table takes ownership of the item, so it must not be deleted here.
            tableView_->setItem(row, 0, name);
        }
        name->setText(Encoder::custom(url).displayName());
        name->setToolTip(url.toLocalFile());
        auto* box = qobject_cast<QCheckBox*>(tableView_->cellWidget(row, 1));
        if (!box) {
            box = new QCheckBox;
            box->setObjectName(QStringLiteral("enabledButton"));
            auto* cell = new QWidget;
            auto* centre = new QHBoxLayout(cell);
            centre->setContentsMargins(0, 0, 0, 0);
            centre->setAlignment(Qt::AlignCenter);
            centre->addWidget(box);
            tableView_->setCellWidget(row, 1, cell);
            // The lambda captures the row number and not the URL; the script is looked up in
            // files_ at the time of the click.
            connect(box, &QCheckBox::clicked, this, [this, row](bool on) { enabledButtonClick(row, on); });
        }
        const QSignalBlocker block(box);
        box->setChecked(enabled.contains(url));
    }
}

// The new list is built from the stored one and not from the checkboxes, so stored order survives.
// The folder is not read again here: files_ is as old as the last listing, and pruning is judged
// against that.
void EncoderPreferenceViewController::enabledButtonClick(int row, bool on)
{
    // The row comes from the caller and is used as an index into files_, which may have become
    // shorter or be empty.
    if (row < 0 || row >= files_.size())
        return;
    const QList<QUrl> list = enabledAfterClick(enabledEncoderScripts(services_.settings), files_, files_.at(row), on);
    // Stored also when nothing changed, so the pruning is kept.
    setEnabledEncoderScripts(services_.settings, list);
    reloadTable();
}

// Only the help segment is handled. The folder segment has its own menu, whose action calls
// openScriptFolder.
void EncoderPreferenceViewController::addEncoderClick(int segment)
{
    if (segment == 0)
        openHelpPage(ProductLinks::documentation(QStringLiteral("/custom-encoders")), this,
                     [this](const Alert& alert) { services_.alerts.present(alert, this); });
}

void EncoderPreferenceViewController::openScriptFolder()
{
    // Without a configured folder there is nothing to open or to name in an alert, so the method
    // ends silently.
    const QString folder = services_.scriptsFolder;
    if (folder.isEmpty())
        return;
    // A folder that does not exist cannot be opened; the desktop's opener
    // would not say so.
    const bool opened = QFileInfo(folder).isDir() && services_.openUrl && services_.openUrl(QUrl::fromLocalFile(folder));
    if (opened)
        return;
    services_.alerts.present({tr("Failed to open"),
                              tr("\"%1\" does not exist. Please create it.").arg(QDir::toNativeSeparators(folder)),
                              Alert::Style::warning},
                             this);
}

} // namespace dravo
