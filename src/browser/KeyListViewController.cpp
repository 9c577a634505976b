/*
 * Builds the key list pane and wires its controls to the controller. User input goes to the
 * controller as calls; its signals and the model's come back to update the selector, the search
 * field, the buttons and the scan error label. A timer loads the types of visible keys and stops
 * itself when none is left, so whatever changes the visible rows has to wake it. The outline and
 * the controller point at each other, which the destructor has to undo.
 */
#include "browser/KeyListViewController.h"

#include "platform/NestedLoopGuard.h"

#include "browser/KeyListActions.h"
#include "browser/KeyListCellDelegate.h"
#include "browser/KeyListOutlineView.h"
#include "browser/RefreshShortcuts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QEvent>
#include <QMenu>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace dravo {

// The order matters here: the outline gets its model before its selection model is connected, and
// actions_ exists before the create menu and the shortcuts that use it.
KeyListViewController::KeyListViewController(AlertPresenter& alerts, QWidget* parent)
    : QWidget(parent), controller_(alerts)
{
    setObjectName(QStringLiteral("keyList"));
    dbSelector_ = new QComboBox(this);
    dbSelector_->setObjectName(QStringLiteral("dbSelector"));
    // A placeholder, so the selector is not blank before the controller supplies its list.
    dbSelector_->addItem(tr("DB %1").arg(0));
    dbSelector_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    searchField_ = new QLineEdit(this);
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(tr("Search"));
    searchField_->setClearButtonEnabled(true);
    refreshButton_ = new QToolButton(this);
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    refreshButton_->setText(QStringLiteral("⟳"));
    refreshButton_->setToolTip(tr("Refresh"));
    createButton_ = new QToolButton(this);
    createButton_->setObjectName(QStringLiteral("createButton"));
    createButton_->setText(QStringLiteral("+"));
    createButton_->setToolTip(tr("New Key"));
    createButton_->setPopupMode(QToolButton::InstantPopup);
    // Why the scan stopped, in full, wrapped to the pane's width: a reason
    // is often longer than a sidebar is wide.
    scanStopped_ = new QLabel(this);
    scanStopped_->setObjectName(QStringLiteral("scanStoppedLabel"));
    scanStopped_->setWordWrap(true);
    // The reason is shown literally; a label left to detect the format could take angle brackets
    // in it for markup.
    scanStopped_->setTextFormat(Qt::PlainText);
    scanStopped_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scanStopped_->setContentsMargins(8, 2, 8, 4);
    // A long word wraps where it must instead of widening the pane.
    scanStopped_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    {
        QPalette palette = scanStopped_->palette();
        palette.setColor(QPalette::WindowText, QColor(QStringLiteral("#c0392b")));
        scanStopped_->setPalette(palette);
    }
    scanStopped_->hide();
    outline_ = new KeyListOutlineView(this);
    outline_->setItemDelegate(new KeyListCellDelegate(outline_));
    // setModel gives the view a new selection model, so the selectionChanged connection below must
    // come after it.
    outline_->setModel(&controller_.model());

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 6, 6, 4);
    bar->addWidget(dbSelector_);
    bar->addWidget(searchField_, 1);
    bar->addWidget(refreshButton_);
    bar->addWidget(createButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(scanStopped_);
    layout->addWidget(outline_, 1);

    // Without a connection the controls wait.
    for (QWidget* w : {static_cast<QWidget*>(dbSelector_), static_cast<QWidget*>(searchField_),
                       static_cast<QWidget*>(refreshButton_), static_cast<QWidget*>(createButton_)})
        w->setEnabled(false);

    controller_.setOutline(outline_);
    outline_->setMousedownDelegate(&controller_);
    controller_.setAlertWindow(this);
    controller_.loadSettings();

    actions_ = new KeyListActions(controller_, outline_, this);
    // The key menu's shortcuts act on the list's selection while the focus
    // is in the list pane (an open key's view has its own).
    actions_->keyMenuItems().setShortcutHost(this);
    buildCreateMenu();
    outline_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(outline_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu;
        // The menu is built anew for the row under the pointer; if the actions add nothing, no
        // empty pop-up appears.
        actions_->menuNeedsUpdate(&menu, outline_->indexAt(pos));
        if (!menu.isEmpty()) {
            // exec runs an event loop of its own until the menu closes, and the scope object lives
            // for exactly that time.
            NestedLoopScope nested;
            menu.exec(outline_->viewport()->mapToGlobal(pos));
        }
    });
    connect(outline_, &QAbstractItemView::doubleClicked, actions_, &KeyListActions::doubleClick);
    // Refresh in the key list: the key shown, or the list.
    addRefreshShortcuts(this, [this] { controller_.refreshShownKey(); });
    // WidgetShortcut limits Delete to the outline's own focus, so the key still edits text in the
    // search field.
    auto* deleteShortcut = new QShortcut(QKeySequence::Delete, outline_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(deleteShortcut, &QShortcut::activated, actions_, &KeyListActions::deleteSelected);
    QAction* recents = searchField_->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                               QLineEdit::LeadingPosition);
    recents->setObjectName(QStringLiteral("recentSearches"));
    connect(recents, &QAction::triggered, this,
            [this] { searchesMenu()->popup(searchField_->mapToGlobal(QPoint(0, searchField_->height()))); });

    // textEdited reports typing but not setText, so a text the controller pushes into the field
    // does not come back to it as an edit. Typing only stores the text; the search waits for
    // Return.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& t) { controller_.setSearchText(t); });
    connect(searchField_, &QLineEdit::returnPressed, this, [this] {
        controller_.setSearchText(searchField_->text());
        controller_.search();
        rememberSearch(searchField_->text());
    });
    connect(refreshButton_, &QToolButton::clicked, this, [this] { controller_.refresh(); });
    // activated fires for a choice by the user, not for setCurrentIndex; the flag also shuts out
    // anything arriving while syncDatabaseSelector rebuilds the list.
    connect(dbSelector_, &QComboBox::activated, this, [this](int index) {
        if (!syncingSelector_)
            controller_.dbSelectorAction(index);
    });
    connect(&controller_, &KeyListController::searchTextChanged, searchField_, &QLineEdit::setText);
    connect(&controller_, &KeyListController::refreshEnabledChanged, refreshButton_, &QWidget::setEnabled);
    // The clear button empties the field without an edit: search for all keys again.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& t) {
        // textChanged fires for every kind of change. The test on the controller's text limits
        // this to the moment the field became empty while the controller still held a phrase, so
        // an already cleared search is not run again.
        if (t.isEmpty() && !controller_.searchText().isEmpty()) {
            controller_.setSearchText(t);
            controller_.search();
        }
    });
    connect(&controller_, &KeyListController::databaseSelectorChanged, this, &KeyListViewController::syncDatabaseSelector);
    connect(&controller_, &KeyListController::controlsEnabledChanged, this, [this](bool enabled) {
        dbSelector_->setEnabled(enabled);
        searchField_->setEnabled(enabled);
        // Refresh follows its own state in the controller, which can differ from that of the other
        // controls.
        refreshButton_->setEnabled(controller_.refreshEnabled());
        createButton_->setEnabled(enabled);
    });
    connect(outline_, &QAbstractItemView::clicked, this, &KeyListViewController::rowClicked);
    // Selection changes open keys whether they come from the mouse, the keyboard or code such as
    // selectRows.
    connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { controller_.openSelection(); });
    auto favoritesState = [this](const QModelIndex& index, bool expanded) {
        // Folding an ordinary folder passes through here too; only the favorites header is
        // reported to the controller.
        if (isMarker(controller_.model().itemAt(index), KeyListMarker::favorites))
            controller_.favoritesExpansionChanged(expanded);
    };
    connect(outline_, &KeyListOutlineView::expanded, this, [favoritesState](const QModelIndex& i) { favoritesState(i, true); });
    connect(outline_, &KeyListOutlineView::collapsed, this, [favoritesState](const QModelIndex& i) { favoritesState(i, false); });
    // Texts of rows (counts, the scan button) follow the scanner's state.
    connect(&controller_.model(), &QAbstractItemModel::dataChanged, outline_->viewport(),
            qOverload<>(&QWidget::update));

    // The type timer ticks while visible keys lack their type and rests
    // once none does, so an idle window does not wake for it; whatever may
    // change the rows shown (scrolling, folding, a resize, new or changed
    // rows, a connection) sets it going again.
    loadKeyTimer_.setInterval(KeyListController::typeTimerMilliseconds);
    // A false result means no visible key lacks its type, so the timer rests until wakeTypeTimer
    // starts it again.
    connect(&loadKeyTimer_, &QTimer::timeout, this, [this] {
        if (!controller_.loadVisibleKeyTypes())
            loadKeyTimer_.stop();
    });
    auto wake = [this] { wakeTypeTimer(); };
    KeyListModel* rows = &controller_.model();
    connect(rows, &QAbstractItemModel::rowsInserted, this, wake);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, wake);
    connect(rows, &QAbstractItemModel::modelReset, this, wake);
    connect(rows, &QAbstractItemModel::layoutChanged, this, wake);
    connect(rows, &QAbstractItemModel::dataChanged, this, wake);
    // The status reaches the rows as a change of the header rows.
    connect(rows, &QAbstractItemModel::dataChanged, this, &KeyListViewController::syncScanStopped);
    // A reset emits no dataChanged, so the label needs this connection to follow a replaced model
    // content.
    connect(rows, &QAbstractItemModel::modelReset, this, &KeyListViewController::syncScanStopped);
    connect(outline_, &KeyListOutlineView::expanded, this, wake);
    connect(outline_, &KeyListOutlineView::collapsed, this, wake);
    connect(outline_->verticalScrollBar(), &QScrollBar::valueChanged, this, wake);
    // The viewport's size decides which rows are visible, and its resize events reach this class
    // only through a filter.
    outline_->viewport()->installEventFilter(this);
}

void KeyListViewController::syncScanStopped()
{
    const std::optional<QString>& error = controller_.model().status().scanError;
    const QString text = error ? tr("Scan stopped: %1").arg(*error) : QString();
    // This runs on each data change of the model, so an unchanged text returns early and spares
    // the pane a new layout.
    if (text == scanStopped_->text())
        return;
    scanStopped_->setText(text);
    scanStopped_->setVisible(!text.isEmpty());
}

void KeyListViewController::wakeTypeTimer()
{
    // A hidden pane ignores the wake; nothing is lost, as showEvent starts the timer anyway. A
    // running timer is left alone, because start() would restart its interval and steady scrolling
    // could keep putting off the tick.
    if (isVisible() && !loadKeyTimer_.isActive())
        loadKeyTimer_.start();
}

bool KeyListViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && outline_ && watched == outline_->viewport())
        wakeTypeTimer();
    // The resize is only observed: the base class's answer is passed on, so the viewport still
    // handles the event itself.
    return QWidget::eventFilter(watched, event);
}

// Members such as controller_ are destroyed after this body, but child widgets such as outline_
// only later, in the QWidget destructor. The outline therefore outlives the controller for a while
// and must not keep a pointer to it.
KeyListViewController::~KeyListViewController()
{
    // The actions refer to the controller: they go first.
    delete std::exchange(actions_, nullptr);
    // The controller outlives the view's signals; cut the outline first.
    controller_.setOutline(nullptr);
    outline_->setMousedownDelegate(nullptr);
}

void KeyListViewController::setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId)
{
    // The controller takes over the pointer; the timer is woken afterwards because the new
    // connection may bring keys without types.
    controller_.setRedis(std::move(redis), configId);
    wakeTypeTimer();
}

void KeyListViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Started without checking for work: if no type is missing, the first tick stops it.
    loadKeyTimer_.start();
}

void KeyListViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // No types are fetched for rows nobody can see.
    loadKeyTimer_.stop();
}

// Copies the controller's database list and selection into the selector. The flag is raised for
// the whole update, so the user-choice handler does not take it for a request to switch database.
void KeyListViewController::syncDatabaseSelector()
{
    syncingSelector_ = true;
    const QStringList& items = controller_.dbItems();
    if (!items.isEmpty()) {
        // The entries are rebuilt only if the count or a text differs, for example when a label
        // changes. clear() also drops the current index, which is why the selection is set again
        // below in either case.
        bool same = dbSelector_->count() == items.size();
        for (int i = 0; same && i < items.size(); ++i)
            same = dbSelector_->itemText(i) == items[i];
        if (!same) {
            dbSelector_->clear();
            dbSelector_->addItems(items);
        }
    }
    // An index outside the list is skipped and the selection stays as it is: with 16 entries only
    // 0 to 15 are applied.
    if (controller_.dbSelectedIndex() >= 0 && controller_.dbSelectedIndex() < dbSelector_->count())
        dbSelector_->setCurrentIndex(controller_.dbSelectedIndex());
    syncingSelector_ = false;
}

void KeyListViewController::buildCreateMenu()
{
    createButtonMenu_ = new QMenu(this);
    createButtonMenu_->setObjectName(QStringLiteral("createButtonMenu"));
    // Passing actions_ as the receiver ties these connections to its life, so they end when the
    // destructor deletes it.
    for (RedisKeyType type : {RedisKeyType::string, RedisKeyType::list, RedisKeyType::hash, RedisKeyType::set,
                              RedisKeyType::zset, RedisKeyType::stream})
        createButtonMenu_->addAction(displayName(type), actions_, [this, type] { actions_->createKey(type); });
    createButtonMenu_->addSeparator();
    QMenu* import = createButtonMenu_->addMenu(tr("Import"));
    import->addAction(tr("Dump File..."), actions_, [this] { actions_->importKeyFile(true); });
    import->addAction(tr("Raw File..."), actions_, [this] { actions_->importKeyFile(false); });
    createButton_->setMenu(createButtonMenu_);
}

void KeyListViewController::rememberSearch(const QString& text)
{
    if (text.isEmpty())
        return;
    // Removing the text before prepending it moves a repeated search to the front instead of
    // listing it twice: with a, b, c stored, searching c gives c, a, b.
    recentSearches_.removeAll(text);
    recentSearches_.prepend(text);
    // The field keeps a short list, as search fields do.
    while (recentSearches_.size() > 10)
        recentSearches_.removeLast();
}

QMenu* KeyListViewController::searchesMenu()
{
    // Created on first use and then kept; its entries are refilled on each opening, so searches
    // made since are listed.
    if (!searchesMenu_) {
        searchesMenu_ = new QMenu(tr("Recents"), this);
        searchesMenu_->setObjectName(QStringLiteral("searchesMenu"));
        connect(searchesMenu_, &QMenu::aboutToShow, this, [this] {
            searchesMenu_->clear();
            if (recentSearches_.isEmpty()) {
                searchesMenu_->addAction(tr("No Recent Search"))->setEnabled(false);
                return;
            }
            // A disabled entry serves as the heading.
            searchesMenu_->addAction(tr("Recents Searches"))->setEnabled(false);
            for (const QString& text : recentSearches_)
                searchesMenu_->addAction(text, this, [this, text] {
                    // setText does not emit textEdited, so the controller has to be given the text
                    // explicitly before the search. The lambda holds its own copy of the text,
                    // since rememberSearch removes and reinserts the stored one.
                    searchField_->setText(text);
                    controller_.setSearchText(text);
                    controller_.search();
                    rememberSearch(text);
                });
            searchesMenu_->addSeparator();
            searchesMenu_->addAction(tr("Clear Menu"), this, [this] { recentSearches_.clear(); });
        });
    }
    return searchesMenu_;
}

void KeyListViewController::rowClicked(const QModelIndex& index)
{
    // The item is read before anything acts on the click, as scanning may change the rows the
    // index refers to.
    const KeyListItem item = controller_.model().itemAt(index);
    if (isMarker(item, KeyListMarker::scanMoreButton)) {
        // The scan button is a row of the model, so its click is caught here and does not reach
        // clickRow.
        controller_.scanMoreOrStop();
        return;
    }
    controller_.clickRow(index);
}

} // namespace dravo
