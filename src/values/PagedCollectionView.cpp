/*
 * Shows the rows of one key in a two-column table, a page at a time, with search, sorting,
 * editing, deletion and refresh around it. The rows come from a PagedCollectionModel that
 * setDelegate creates, and a CollectionTableModel puts them in the table; the model's signals then
 * bring labels, column widths and the row editor up to date. So setDelegate has to run before
 * start. The row editor may hold unsaved typing, so paging, searching, sorting and choosing
 * another row first ask whether to discard it, with askingToLeaveRow_ marking the open question.
 * Writes give futures whose outcome is handled on the main thread, where a conflict is put to the
 * user before the edit ends.
 */
#include "values/PagedCollectionView.h"

#include "browser/KeyActionNotifications.h"
#include "browser/RefreshShortcuts.h"
#include "connect/WatchedTransaction.h"
#include "connect/WindowConnection.h"
#include "connect/WindowRedis.h"
#include "model/ConfigManager.h"
#include "model/DisplayHelpers.h"
#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"
#include "values/CollectionSheets.h"
#include "values/CollectionTableModel.h"
#include "values/Glob.h"
#include "values/KeyNotifications.h"
#include "values/NumericFieldEditViewController.h"
#include "values/PagedCollectionModel.h"
#include "values/RowDeletionQuestion.h"
#include "values/WriteRefusal.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace dravo {

namespace {

// A label that gives up width when the bar is narrow (a narrow window with
// the row sidebar beside it): its text is then cut with an ellipsis.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The zero minimum width is what lets the layout squeeze the label below the width of its
    // text; the height stays QLabel's own.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Replaces QLabel's painting. text() keeps the whole string and only the drawn copy is
    // shortened, so the ellipsis goes away again when the label gets wider.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        // The pen has to be set by hand here, or the dimmer role that buildBottomBar gives the
        // count label would not show.
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(area, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// Width taken for a cell that the table model marks with hexRole, in place of measuring its text.
constexpr int hexCellWidth = 130;
// resizeColumns measures at most this many rows from the top of the page, so its cost does not
// grow with the page size. A wider row further down has no say in the width.
constexpr int measuredRows = 100;
// Length of each list kept by rememberSearch: an eleventh search pushes out the oldest.
constexpr int recentSearchCount = 10;

// Escape in the search field hides the search bar.
class SearchField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // While this is empty, Escape is handled by QLineEdit like any other key.
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Returning without ignore() leaves the event accepted, so the Escape that hides the bar
        // does not travel on to the parent widgets.
        if (event->key() == Qt::Key_Escape && onEscape) {
            onEscape();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

// Builds the widgets, menus and shortcuts only. The table has no rows to show until setDelegate
// gives it a model, and nothing is fetched until start().
PagedCollectionView::PagedCollectionView(KeyContentContext context, Setup setup, ValuePrompts prompts,
                                         QWidget* parent)
    : QWidget(parent), context_(std::move(context)), setup_(std::move(setup)), prompts_(std::move(prompts))
{
    setObjectName(QStringLiteral("pagedCollectionView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildSearchBar();
    layout->addWidget(searchBar_);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("collectionTable"));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Nothing is edited inside a cell: a double click opens a sheet instead, through editName or
    // editContent.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideRight);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(25);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionsMovable(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(table_, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    // buildBottomBar appends its bar to this widget's layout, so it has to come after the table
    // and the line to end up below them.
    buildBottomBar();
    rowMenu_ = new QMenu(this);
    connect(table_, &QTableView::customContextMenuRequested, this, &PagedCollectionView::openRowMenu);
    // Column 0 is the name and the other one the content. Both methods decide for themselves
    // whether the row may be edited, so a double click on a read-only row does nothing.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.column() == 0)
            editName(index.row());
        else
            editContent(index.row());
    });
    // WidgetShortcut ties these keys to the table's own focus. With a wider context, Delete or
    // Backspace typed in the search field could delete rows instead of letters.
    auto* del = new QShortcut(QKeySequence::Delete, table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(del, &QShortcut::activated, this, &PagedCollectionView::deleteSelectedRows);
    auto* backspace = new QShortcut(QKeySequence(Qt::Key_Backspace), table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(backspace, &QShortcut::activated, this, &PagedCollectionView::deleteSelectedRows);
    auto* copy = new QShortcut(QKeySequence::Copy, table_, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copy, &QShortcut::activated, this, [this] {
        // Only one row is copied, the topmost of the selection, since selectedRows is sorted: with
        // rows 5 and 2 chosen, row 2 goes to the clipboard.
        const auto rows = selectedRows();
        if (!rows.empty())
            copyContent(rows.front());
    });
    addRefreshShortcuts(this, [this] { refreshPage(); });
    applyTableStyle();
    // The lambda holds a bare this, so the returned observer is kept for the destructor to remove.
    tableStyleObserver_ = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("tableStyleChanged"), [this](const Notification&) { applyTableStyle(); });
}

PagedCollectionView::~PagedCollectionView()
{
    // Removed first, so that no style change can call applyTableStyle on a view being taken down.
    NotificationCenter::defaultCenter().removeObserver(tableStyleObserver_);
    // The table model reads the pages: it goes first.
    table_->setModel(nullptr);
    // Both models were made with new in setDelegate and belong to this view.
    delete tableModel_;
    delete model_;
}

void PagedCollectionView::buildSearchBar()
{
    searchBar_ = new QWidget(this);
    searchBar_->setObjectName(QStringLiteral("searchBar"));
    auto* bar = new QHBoxLayout(searchBar_);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(8);
    searchTarget_ = new QComboBox(searchBar_);
    searchTarget_->setObjectName(QStringLiteral("searchTarget"));
    // applySearch casts the chosen index straight to SearchCriteria::Target and showAppliedSearch
    // casts it back, so the order of these entries must stay that of the enum.
    searchTarget_->addItems({setup_.name, tr("Content"), tr("Any")});
    // Only the hash view searches a chosen column.
    searchTarget_->setVisible(setup_.nameBehavior.kind == NameColumnBehavior::Kind::editAsData);
    searchStrategy_ = new QComboBox(searchBar_);
    searchStrategy_->setObjectName(QStringLiteral("searchStrategy"));
    // The order must match SearchCriteria::Strategy, for the same casts. A fifth entry would also
    // need a higher upper bound in applySearch, which clamps the index to 3.
    searchStrategy_->addItems({tr("contains"), tr("begins with"), tr("ends with"), tr("matches glob")});
    auto* field = new SearchField(searchBar_);
    field->setObjectName(QStringLiteral("searchField"));
    field->setClearButtonEnabled(true);
    field->onEscape = [this] { setSearchBarShown(false); };
    searchField_ = field;
    QAction* recents = searchField_->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                               QLineEdit::LeadingPosition);
    recents->setObjectName(QStringLiteral("recentSearches"));
    recents->setToolTip(tr("Recents"));
    connect(recents, &QAction::triggered, this,
            [this] { searchesMenu()->popup(searchField_->mapToGlobal(QPoint(0, searchField_->height()))); });
    bar->addWidget(searchTarget_);
    bar->addWidget(searchStrategy_);
    bar->addWidget(searchField_, 1);
    connect(searchField_, &QLineEdit::returnPressed, this, &PagedCollectionView::applySearch);
    // The clear button empties the field: that ends the search.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // showingAppliedSearch_ marks a text put in by showAppliedSearch, which is not the user's
        // doing. The test for a search in force keeps an emptied field from fetching again when
        // nothing was being searched.
        if (!showingAppliedSearch_ && text.isEmpty() && model_ && model_->searchCriteria())
            applySearch();
    });
    searchBar_->hide();
}

// Adds its bar at the end of the view's layout, so the constructor calls it last of the parts. The
// buttons' states are not settled here but in updateLabels, once there is a model.
void PagedCollectionView::buildBottomBar()
{
    auto* bar = new QWidget(this);
    bar->setFixedHeight(30);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    addButton_ = new QPushButton(QStringLiteral("+ ") + tr("Row"), bar);
    addButton_->setObjectName(QStringLiteral("addRowButton"));
    addButton_->setFlat(true);
    connect(addButton_, &QPushButton::clicked, this, [this] { addRow(); });
    filterButton_ = new QPushButton(tr("Filter"), bar);
    filterButton_->setObjectName(QStringLiteral("filterButton"));
    filterButton_->setCheckable(true);
    filterButton_->setFlat(true);
    filterButton_->setVisible(setup_.supportsFilter);
    // A click flips a checkable button by itself, so its check mark cannot be trusted to say
    // whether the bar is open; searchBarShown_ decides. setSearchBarShown or showAppliedSearch
    // then sets the mark to what really holds.
    connect(filterButton_, &QPushButton::clicked, this, [this] { setSearchBarShown(!searchBarShown_); });
    // Control-F in the collection (its table, its search bar) is the Filter
    // button; in the row's editor beside it, that editor's own Find.
    auto* filterKeys =
        new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    filterKeys->setObjectName(QStringLiteral("filterShortcut"));
    filterKeys->setEnabled(setup_.supportsFilter);
    connect(filterKeys, &QShortcut::activated, this, [this] {
        // The shortcut goes through the button, so a button that is hidden or disabled turns the
        // keys off as well.
        if (filterButton_->isVisible() && filterButton_->isEnabled())
            filterButton_->click();
    });
    countLabel_ = new ElidingLabel(bar);
    countLabel_->setObjectName(QStringLiteral("countLabel"));
    countLabel_->setAlignment(Qt::AlignCenter);
    QFont small = countLabel_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    countLabel_->setFont(small);
    countLabel_->setForegroundRole(QPalette::PlaceholderText);
    stopButton_ = new QPushButton(tr("Stop"), bar);
    stopButton_->setObjectName(QStringLiteral("stopSearchButton"));
    stopButton_->setFlat(true);
    stopButton_->hide();
    connect(stopButton_, &QPushButton::clicked, this, [this] { model_->stopSearching(); });
    backButton_ = new QToolButton(bar);
    backButton_->setObjectName(QStringLiteral("pageBackButton"));
    backButton_->setArrowType(Qt::LeftArrow);
    pageLabel_ = new QLabel(bar);
    pageLabel_->setObjectName(QStringLiteral("pageLabel"));
    pageLabel_->setAlignment(Qt::AlignCenter);
    pageLabel_->setMinimumWidth(80);
    nextButton_ = new QToolButton(bar);
    nextButton_->setObjectName(QStringLiteral("pageNextButton"));
    nextButton_->setArrowType(Qt::RightArrow);
    row->addWidget(addButton_);
    row->addWidget(filterButton_);
    // The stretch gives the count label all the spare width, and its zero minimum width lets it
    // give that up again when the bar gets narrow.
    row->addWidget(countLabel_, 1);
    row->addWidget(stopButton_);
    row->addWidget(backButton_);
    row->addWidget(pageLabel_);
    row->addWidget(nextButton_);
    layout()->addWidget(bar);
    connect(backButton_, &QToolButton::clicked, this, [this] {
        if (!model_->canGoBack())
            return;
        // Scrolling is part of the change itself: if the user keeps the typing, neither the page
        // nor the scroll position moves.
        changeRowsShown([this] {
            model_->previousPage();
            table_->scrollToTop();
        });
    });
    connect(nextButton_, &QToolButton::clicked, this, [this] {
        if (model_->busy() || !model_->canGoForward())
            return;
        changeRowsShown([this] {
            model_->nextPage();
            table_->scrollToTop();
        });
    });
}

// Creates the models and connects the view to them. Call it once per view and before start(). The
// view does not delete the delegate but goes on using it, in rowsEditable and followRename, so it
// must stay alive as long as those can be called.
void PagedCollectionView::setDelegate(PagedCollectionDelegate* delegate)
{
    delegate_ = delegate;
    model_ = new PagedCollectionModel(delegate, PagedCollectionModel::pageSizeSetting());
    if (setup_.sorting == SortingBehavior::mixed)
        model_->startUnsorted();
    // The member is looked up when the model calls, not now, so setWrongTypeCallback may be called
    // before or after setDelegate.
    model_->wrongTypeCallback = [this] {
        if (wrongTypeCallback_)
            wrongTypeCallback_();
    };
    tableModel_ = new CollectionTableModel(model_, setup_.name);
    table_->setModel(tableModel_);
    // The name column is hidden, not removed: content stays column 1 for each kind of key, and the
    // code that works with column numbers needs no special case.
    table_->setColumnHidden(0, setup_.nameBehavior.kind == NameColumnBehavior::Kind::hidden);
    table_->setColumnWidth(0, setup_.nameColumnWidth);
    QHeaderView* header = table_->horizontalHeader();
    const bool sortable = setup_.sorting != SortingBehavior::unsupported;
    header->setSectionsClickable(sortable);
    // With mixed sorting the header can be clicked but has no arrow yet, because the rows start
    // unsorted. showAppliedSort brings the arrow in once they are sorted.
    header->setSortIndicatorShown(sortable && setup_.sorting == SortingBehavior::supported);
    if (sortable)
        header->setSortIndicator(0, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == 0)
            sortByName();
    });
    connect(model_, &PagedCollectionModel::stateChanged, this, &PagedCollectionView::updateLabels);
    connect(model_, &PagedCollectionModel::pageChanged, this, [this] {
        // Asks for new column widths only when page 1 is the one page cached, as after a fresh
        // load. Going on to page 2, or back to page 1 with both cached, gives a count of 2 and
        // leaves the columns as they are.
        if (model_->cachedPageCount() == 1 && model_->currentPage() == 1 && !model_->busy())
            shouldResizeColumns_ = true;
        resizeColumns();
        updateLabels();
        selectionChanged();
    });
    connect(model_, &PagedCollectionModel::rowChanged, this, [this](int row) {
        // The editor hears of a changed row only if it is the one row selected; a change elsewhere
        // on the page must not replace what the editor shows.
        const auto rows = selectedRows();
        const auto field = model_->rowAt(row);
        if (editorDelegate && field && rows.size() == 1 && rows.front() == row)
            editorDelegate->selectedRowChanged(*field);
    });
    // The content view's figures (memory, encoding) are read again.
    connect(model_, &PagedCollectionModel::written, this, [this] { postKeyValueWritten(context_); });
    // The user's own deletion took the last row: the key leaves the key
    // lists, as a key found gone does.
    connect(model_, &PagedCollectionModel::keyRemoved, this, [this] {
        KeyActionNotifications::postKeyDeleted({context_.name}, context_.configId, context_.db, std::nullopt);
    });
    connect(model_, &PagedCollectionModel::pageFailed, this, [this](const QString& message) {
        // Shown at once from the signal. updateLabels keeps the same message in place on later
        // calls, for as long as the model reports the error and is not busy.
        countLabel_->setText(message);
        countLabel_->setToolTip(message);
    });
    // Connected only after setModel above, because the table gets its selection model together
    // with its model.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PagedCollectionView::rowsChosen);
    // Every reset of the table makes a new selection model connection moot:
    // the model keeps the same selection model.
    buildRowMenu(rowMenu_);
    updateLabels();
}

// Does nothing before setDelegate, as there is no model to fetch with yet.
void PagedCollectionView::start()
{
    if (model_)
        model_->start();
}

void PagedCollectionView::setWrongTypeCallback(std::function<void()> callback)
{
    wrongTypeCallback_ = std::move(callback);
}

// Without a delegate the rows count as read-only.
bool PagedCollectionView::rowsEditable() const { return delegate_ && delegate_->rowsEditable(); }

// Copy works on clickedRow_, read when the item is chosen, so it is the row openRowMenu noted for
// this opening of the menu. Delete works on the whole selection instead, and selectionChanged
// keeps its text and enabled state in step with that.
void PagedCollectionView::buildRowMenu(QMenu* menu)
{
    copyContentAction_ = menu->addAction(tr("Copy Content"), this, [this] { copyContent(clickedRow_); });
    menu->addSeparator();
    deleteAction_ = menu->addAction(tr("Delete Row"), this, &PagedCollectionView::deleteSelectedRows);
}

void PagedCollectionView::openRowMenu(const QPoint& position)
{
    // The click chose another row while the edited one holds typing: the
    // menu waits for the answer about that typing.
    if (askingToLeaveRow_)
        return;
    const QModelIndex index = table_->indexAt(position);
    // -1 stands for a click below the last row: the menu still opens, with the items that need a
    // row greyed out.
    clickedRow_ = index.isValid() ? index.row() : -1;
    // A click inside a selection of several rows leaves it whole, so Delete applies to all of
    // them. A click on an unselected row selects that row alone.
    if (clickedRow_ >= 0 && !table_->selectionModel()->isRowSelected(clickedRow_, {}))
        table_->selectRow(clickedRow_);
    if (copyContentAction_)
        copyContentAction_->setEnabled(clickedRow_ >= 0);
    // Items added to the menu elsewhere can follow the clicked row by carrying a true
    // "clickedRowItem" property. Others keep their own enabled state.
    for (QAction* action : rowMenu_->actions())
        if (action->property("clickedRowItem").toBool())
            action->setEnabled(clickedRow_ >= 0);
    rowMenu_->popup(table_->viewport()->mapToGlobal(position));
}

// Returns the chosen row numbers in ascending order; the selection model promises no order.
// Numbers past the end of the model's current page are dropped, so callers may use the result to
// index rows() directly, and without a model the list is empty.
std::vector<int> PagedCollectionView::selectedRows() const
{
    std::vector<int> rows;
    if (!table_->selectionModel())
        return rows;
    const int count = model_ ? int(model_->rows().size()) : 0;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        if (index.row() < count)
            rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Indexes rows() without a check of its own: selectedRows has already dropped numbers out of
// range, and gives an empty list when there is no model.
std::vector<Field> PagedCollectionView::selectedFields() const
{
    std::vector<Field> fields;
    for (int row : selectedRows())
        fields.push_back(model_->rows()[size_t(row)]);
    return fields;
}

// Brings the menu, the labels and then the row editor in line with the selection. The editor gets
// the field for exactly one row, and no field otherwise, with the flag telling the two cases
// apart: no rows gives false, three rows give true. With editorStays the editor is not told at
// all, which protects the typing it holds.
void PagedCollectionView::selectionChanged(bool editorStays)
{
    const auto rows = selectedRows();
    const int count = int(rows.size());
    if (deleteAction_) {
        deleteAction_->setText(count > 1 ? tr("Delete %1 Rows").arg(count) : tr("Delete Row"));
        deleteAction_->setEnabled(count > 0);
    }
    updateLabels();
    if (!editorDelegate || editorStays)
        return;
    if (count == 1)
        editorDelegate->rowSelectionChanged(model_->rowAt(rows.front()), false);
    else
        editorDelegate->rowSelectionChanged(std::nullopt, count > 1);
}

// Stands between the table's selection and the row editor. Without unsaved typing the selection
// goes straight through; with it, the editor learns of the new rows only after Discard. On Cancel,
// selectEditedRow puts the old row back, which leads here once more and ends in the branch that
// leaves the editor alone.
void PagedCollectionView::rowsChosen()
{
    // The answer to the open question looks at the selection it finds.
    if (askingToLeaveRow_)
        return;
    if (!editorDelegate || !editorDelegate->hasUnsavedChanges()) {
        selectionChanged();
        return;
    }
    // Compared by value, not by row number. The test that an edited row exists matters, since two
    // empty optionals would compare as equal.
    const auto edited = editorDelegate->editedRow();
    if (const auto rows = selectedRows(); edited && rows.size() == 1 && model_->rowAt(rows.front()) == edited) {
        // The edited row itself (chosen again after Cancel): its editor stays.
        selectionChanged(true);
        return;
    }
    // Set before the question opens, so that selection changes made while it stands come back to
    // the early return above and open no second one.
    askingToLeaveRow_ = true;
    prompts_.confirm(this, QString(), tr("You have unsaved changes. Are you sure you want to discard them?"),
                     tr("Discard"), [this](bool discard) {
                         askingToLeaveRow_ = false;
                         if (discard)
                             selectionChanged();
                         else
                             selectEditedRow();
                     });
}

// The gate for whatever replaces the rows on show. change runs at once when nothing is unsaved,
// otherwise only after Discard. kept runs when the rows stay as they are, so the caller can set
// its controls back to match them; it may be empty, change may not.
void PagedCollectionView::changeRowsShown(std::function<void()> change, std::function<void()> kept)
{
    if (!askingToLeaveRow_ && !hasUnsavedChanges()) {
        change();
        return;
    }
    // One question at a time: a change asked for meanwhile is not made.
    if (askingToLeaveRow_) {
        if (kept)
            kept();
        return;
    }
    askingToLeaveRow_ = true;
    prompts_.confirm(this, QString(), tr("You have unsaved changes. Are you sure you want to discard them?"),
                     tr("Discard"), [this, change = std::move(change), kept = std::move(kept)](bool discard) {
                         // Cleared before change runs: new rows usually alter the selection, and
                         // rowsChosen ignores such changes while the flag is set.
                         askingToLeaveRow_ = false;
                         if (discard)
                             change();
                         else if (kept)
                             kept();
                     });
}

// Looks for the edited row by value among the rows of the current page. If it is not there,
// because the page or the row has changed, the selection is left as it is.
void PagedCollectionView::selectEditedRow()
{
    const auto edited = editorDelegate ? editorDelegate->editedRow() : std::nullopt;
    if (!edited || !model_)
        return;
    const auto& rows = model_->rows();
    const auto found = std::find(rows.begin(), rows.end(), *edited);
    if (found == rows.end())
        return;
    const QModelIndex index = tableModel_->index(int(found - rows.begin()), 0);
    // NoUpdate moves the current cell, where the arrow keys start from, without touching the
    // selection. The next call then replaces the selection in one step, so rowsChosen sees the
    // edited row alone.
    table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    table_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(index);
}

// Reads everything from the model anew, so it can be called after any change of state, page or
// selection, and in any order with the other updates.
void PagedCollectionView::updateLabels()
{
    if (!model_)
        return;
    // An old error gives way to the usual label while a new fetch runs, and comes back only if the
    // model still reports one when it is done.
    if (model_->pageError().isEmpty() || model_->busy()) {
        countLabel_->setText(model_->countLabel(int(selectedRows().size())));
        countLabel_->setToolTip(QString());
    } else {
        // A failed fetch (another type included) leaves "Loading..." for why.
        countLabel_->setText(model_->pageError());
        countLabel_->setToolTip(model_->pageError());
    }
    pageLabel_->setText(model_->pageLabel());
    stopButton_->setVisible(model_->searching());
    // Both arrows are off during a fetch, so a page cannot be turned while another is on its way.
    backButton_->setEnabled(!model_->busy() && model_->canGoBack());
    nextButton_->setEnabled(!model_->busy() && model_->canGoForward());
}

void PagedCollectionView::setSearchBarShown(bool shown)
{
    // Hiding the bar ends the search in force, and so shows other rows.
    if (!shown && model_ && model_->searchCriteria()) {
        // Hiding is done in two passes. Once the search is cleared, the inner call finds none in
        // force, skips this branch and hides the bar. If the user keeps the typing, the bar stays
        // open and showAppliedSearch restores the fields and the button's mark.
        changeRowsShown(
            [this] {
                model_->setSearchCriteria(std::nullopt);
                setSearchBarShown(false);
            },
            [this] { showAppliedSearch(); });
        return;
    }
    searchBarShown_ = shown;
    searchBar_->setVisible(shown);
    if (!shown && model_)
        model_->setSearchCriteria(std::nullopt);
    filterButton_->setChecked(shown || (model_ && model_->searchCriteria()));
    // Focus is given from the event loop, after the click or shortcut that opened the bar has been
    // dealt with, so that handling cannot take it away again. The QPointer covers a field deleted
    // in between.
    if (shown)
        QMetaObject::invokeMethod(searchField_, [field = QPointer<QLineEdit>(searchField_)] {
            if (field)
                field->setFocus();
        }, Qt::QueuedConnection);
}

// Turns the field and the two boxes into criteria and hands them to the model. An empty field
// gives no criteria, which ends the search in force.
void PagedCollectionView::applySearch()
{
    if (!model_)
        return;
    const QString text = searchField_->text();
    std::optional<SearchCriteria> criteria;
    if (!text.isEmpty()) {
        criteria.emplace();
        criteria->text = text;
        // currentIndex is -1 for a box with nothing chosen; the clamp turns that into 0, the first
        // strategy, before the cast.
        criteria->strategy = SearchCriteria::Strategy(std::clamp(searchStrategy_->currentIndex(), 0, 3));
        // isVisibleTo is false while the whole bar is hidden, so the kind is tested as well. Where
        // the target box is not offered, the search always goes to the name target.
        criteria->target =
            searchTarget_->isVisibleTo(this) || setup_.nameBehavior.kind == NameColumnBehavior::Kind::editAsData
                ? SearchCriteria::Target(std::clamp(searchTarget_->currentIndex(), 0, 2))
                : SearchCriteria::Target::name;
        // Checked before anything is changed: a bad pattern leaves the rows, the search in force
        // and the list of recent searches untouched.
        if (criteria->strategy == SearchCriteria::Strategy::matchesGlob && !Glob(text).isValid()) {
            if (prompts_.alert)
                prompts_.alert(this, Alert{tr("Invalid glob pattern"), QString(), Alert::Style::warning});
            return;
        }
    }
    // Holds the criteria by value, since it may run only after a question has been answered, when
    // the fields may say something else. The text joins the recent searches here, so a search the
    // user backs out of is not remembered.
    const auto apply = [this, criteria] {
        if (criteria)
            rememberSearch(criteria->text);
        model_->setSearchCriteria(criteria);
        filterButton_->setChecked(criteria || searchBarShown_);
    };
    // The search in force again shows the same rows.
    if (criteria == model_->searchCriteria()) {
        apply();
        return;
    }
    changeRowsShown(apply, [this] { showAppliedSearch(); });
}

// Sets the search field, the boxes and the Filter button back to the search the rows really come
// from, after the user chose to keep unsaved typing instead of starting another search.
void PagedCollectionView::showAppliedSearch()
{
    if (!model_)
        return;
    const std::optional<SearchCriteria> applied = model_->searchCriteria();
    // Tells the textChanged handler that this text comes from code. The rollback restores the flag
    // when the method is left, however that happens.
    const QScopedValueRollback<bool> putting(showingAppliedSearch_, true);
    searchField_->setText(applied ? applied->text : QString());
    if (applied) {
        searchStrategy_->setCurrentIndex(int(applied->strategy));
        if (searchTarget_->isVisibleTo(this) || setup_.nameBehavior.kind == NameColumnBehavior::Kind::editAsData)
            searchTarget_->setCurrentIndex(int(applied->target));
    }
    filterButton_->setChecked(searchBarShown_ || applied);
}

// One list per key type, so that searches made in one kind of collection are not offered in
// another. Keys without a type share "searchRecents.keyContent".
QString PagedCollectionView::recentSearchesKey() const
{
    const QString name = context_.type ? rawValue(*context_.type) : QStringLiteral("keyContent");
    return QStringLiteral("searchRecents.") + name;
}

QStringList PagedCollectionView::recentSearches() const
{
    return SettingsStore::standard().value(recentSearchesKey()).toStringList();
}

// Newest first and without duplicates: remembering c in a, b, c gives c, a, b.
void PagedCollectionView::rememberSearch(const QString& text)
{
    QStringList recents = recentSearches();
    recents.removeAll(text);
    recents.prepend(text);
    while (recents.size() > recentSearchCount)
        recents.removeLast();
    SettingsStore::standard().setValue(recentSearchesKey(), recents);
}

// Made on first use and kept, but filled again each time it is about to open, because the stored
// list may have changed since then.
QMenu* PagedCollectionView::searchesMenu()
{
    if (searchesMenu_)
        return searchesMenu_;
    searchesMenu_ = new QMenu(tr("Recents"), this);
    searchesMenu_->setObjectName(QStringLiteral("searchesMenu"));
    connect(searchesMenu_, &QMenu::aboutToShow, this, [this] {
        searchesMenu_->clear();
        const QStringList recents = recentSearches();
        if (recents.isEmpty()) {
            searchesMenu_->addAction(tr("No Recent Search"))->setEnabled(false);
            return;
        }
        searchesMenu_->addAction(tr("Recents Searches"))->setEnabled(false);
        // Only the text is remembered, so a recent search runs with the strategy and target that
        // are chosen now, not those it was first used with.
        for (const QString& text : recents)
            searchesMenu_->addAction(text, this, [this, text] {
                searchField_->setText(text);
                applySearch();
            });
        searchesMenu_->addSeparator();
        searchesMenu_->addAction(tr("Clear Menu"), this,
                                 [this] { SettingsStore::standard().remove(recentSearchesKey()); });
    });
    return searchesMenu_;
}

// Returns the write itself, so the caller learns its outcome whether or not the page is loaded
// again. Only a success leads to a reload. The notification uses a copy of the context and goes
// out even if the view has been closed meanwhile.
vantor::Future<void> PagedCollectionView::reloadAfter(vantor::Future<void> write)
{
    QPointer<PagedCollectionView> view(this);
    // The page fetched again shows the new row; the row's editor that holds
    // typing goes with the old page only when the user agrees.
    hopToMainThread(write).whenSuccess([view, context = context_] {
        postKeyValueWritten(context);
        if (view)
            view->changeRowsShown([view] { view->model()->reloadCurrentPage(); });
    });
    return write;
}

// Runs copy straight away when every selected row is valid UTF-8, and also when no row is
// selected. The first row that is not brings up one question for the whole selection, and
// returning from the loop there keeps further rows from asking again. Names count only with
// namesToo.
void PagedCollectionView::confirmJSONCopy(bool namesToo, const QString& message, std::function<void()> copy)
{
    for (const Field& row : selectedFields())
        if (!isValidUtf8(row.content) || (namesToo && !isValidUtf8(row.name))) {
            prompts_.confirm(this, tr("Copy as JSON?"), message, tr("Copy"), [copy = std::move(copy)](bool yes) {
                if (yes)
                    copy();
            });
            return;
        }
    copy();
}

// Reads the setting afresh, once on construction and again at each tableStyleChanged notification.
void PagedCollectionView::applyTableStyle()
{
    table_->setAlternatingRowColors(
        SettingsStore::standard().boolean(QString::fromLatin1(SettingsKeys::alternatingRowBackgroundColor)));
}

void PagedCollectionView::sortByName()
{
    if (!model_ || setup_.sorting == SortingBehavior::unsupported)
        return;
    // Rows not yet sorted go to ascending first, and each later click turns the order round:
    // unsorted, ascending, descending, ascending. The direction is settled before any question is
    // asked and carried into the change.
    const bool ascending = model_->sorted() ? !model_->ascendingSort() : true;
    // The header flipped its indicator on the click: until the rows are
    // sorted, it shows the sort they have.
    showAppliedSort();
    changeRowsShown([this, ascending] {
        model_->setAscendingSort(ascending);
        showAppliedSort();
    });
}

// Takes the arrow from the model, not from the header's own state. With mixed sorting it appears
// only while the rows are sorted. Needs a model, which sortByName has checked.
void PagedCollectionView::showAppliedSort()
{
    QHeaderView* header = table_->horizontalHeader();
    header->setSortIndicatorShown(setup_.sorting == SortingBehavior::supported || model_->sorted());
    header->setSortIndicator(0, model_->ascendingSort() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Opens a sheet for the name: a numeric one where the name is a double, and otherwise the shared
// single-value sheet, if one has been registered. Both save through the same rename function, so
// conflicts are treated alike.
void PagedCollectionView::editName(int row)
{
    const auto field = model_ ? model_->rowAt(row) : std::nullopt;
    if (!field || !setup_.nameBehavior.editable())
        return;
    QPointer<PagedCollectionView> self(this);
    // Runs when the sheet saves, which may be long after it opened, so the view is checked again.
    // An empty result tells the sheet that no write was started.
    auto rename = [self, row](const QByteArray& name) -> SheetFuture {
        if (!self)
            return std::nullopt;
        // Read before the write starts: this is the row as it stood, which the conflict question
        // and a later overwrite are given.
        const auto before = self->model_->rowAt(row);
        auto write = self->model_->renameField(row, name);
        if (!before)
            return write; // fails: no such row
        return self->resolvingConflicts(row, *before, Field{name, before->content}, std::move(write),
                                        EditFrom::sheet);
    };
    if (setup_.nameBehavior.kind == NameColumnBehavior::Kind::editAsDouble) {
        auto* sheet = new NumericFieldEditViewController(prompts_, this);
        sheet->configure(setup_.nameBehavior.title + QStringLiteral(":"), field->name);
        sheet->callback = rename;
        sheet->writtenKey = context_;
        sheet->open();
        return;
    }
    if (CollectionSheets::shared().openSingleValue)
        CollectionSheets::shared().openSingleValue(
            SingleValueSheetRequest{this, setup_.nameBehavior.title, context_.configId, matchedRule, field->name, rename,
                                    context_});
}

// The counterpart of editName for the content column, with the extra condition that the delegate
// allows rows to be edited. The name is taken from the row as it is at the time of saving, so only
// the content differs in the updated row.
void PagedCollectionView::editContent(int row)
{
    if (!rowsEditable())
        return;
    const auto field = model_ ? model_->rowAt(row) : std::nullopt;
    if (!field || !CollectionSheets::shared().openSingleValue)
        return;
    QPointer<PagedCollectionView> self(this);
    CollectionSheets::shared().openSingleValue(SingleValueSheetRequest{
        this, tr("Content"), context_.configId, matchedRule, field->content,
        [self, row](const QByteArray& content) -> SheetFuture {
            if (!self)
                return std::nullopt;
            const auto before = self->model_->rowAt(row);
            auto write = self->model_->setContent(row, content);
            if (!before)
                return write; // fails: no such row
            return self->resolvingConflicts(row, *before, Field{before->name, content}, std::move(write),
                                            EditFrom::sheet);
        },
        context_});
}

// Writes name and content together. If the write meets a conflict, the returned future ends only
// when the user has answered, not when the first write comes back. A model must already be set.
vantor::Future<void> PagedCollectionView::updateRow(int row, const Field& updated)
{
    const auto before = model_->rowAt(row);
    auto write = model_->updateRow(row, updated);
    if (!before)
        return write; // fails: no such row
    return resolvingConflicts(row, *before, updated, std::move(write));
}

// Puts a future of its own in front of the write's. Success and ordinary failures pass through as
// they are; a WriteConflict is held back until it is settled, by recognising an earlier save of
// the same typing or by asking the user.
vantor::Future<void> PagedCollectionView::resolvingConflicts(int row, const Field& before, const Field& updated,
                                                             vantor::Future<void> write, EditFrom from)
{
    auto [done, result] = vantor::Promise<void>::withFuture(MainThreadExecutor::shared());
    QPointer<PagedCollectionView> self(this);
    // This typing's earlier save was sent and not answered: finding the
    // field holding exactly it means that save was made.
    const bool twin = unansweredRow_ == updated;
    hopToMainThread(write).whenComplete(
        [self, done = std::move(done), row, before, updated, twin, from](const vantor::Result<void>& outcome) {
            // Remembers a save whose answer never came. When the same row is saved again, it
            // compares equal at the top of this method, and a conflict may then turn out to be the
            // user's own earlier write.
            if (self && !outcome.ok() && isUnansweredError(outcome.error()))
                self->unansweredRow_ = updated;
            // For that check, the conflict's found must equal the SHA-1 written as 40 lower-case
            // hex characters, as toHex gives for the 20-byte digest. A changed name rules it out,
            // because the comparison covers the content alone.
            const auto* conflict = outcome.ok() ? nullptr : outcome.error().as<WriteConflict>();
            // (a check by the value's SHA-1, as a hash field's is)
            const bool earlierMade =
                conflict && twin && updated.name == before.name &&
                conflict->found == QCryptographicHash::hash(updated.content, QCryptographicHash::Sha1).toHex();
            if (earlierMade && (!self || !self->isVisible())) {
                // The view has gone, or waits hidden to go: whoever tells
                // the outcome over the window says it in these words.
                if (self)
                    self->unansweredRow_.reset();
                done.fail(EarlierSaveMade{});
                return;
            }
            // Without a conflict there is nothing to settle, and without a view there is nobody to
            // ask: the outcome goes on unchanged, a conflict then counting as a plain failure.
            if (!conflict || !self) {
                done.complete(outcome);
                return;
            }
            // The save of this typing that was sent and not answered was
            // made: the field holds exactly what it was to write.
            if (earlierMade) {
                // The lost answer is now accounted for. Left in place, it would make a later save
                // of the same row look like a repeat.
                self->unansweredRow_.reset();
                if (self->prompts_.alert)
                    self->prompts_.alert(self, earlierSaveMadeAlert());
                self->reloadKeepingSelection();
                // Told already: a sheet closes without more words.
                from == EditFrom::sheet ? done.fail(WriteSettled{}) : done.succeed();
                return;
            }
            self->askAboutConflict(row, before, updated, conflict->found, done, from);
        });
    return result;
}

// Lets the user overwrite, reload or cancel, and settles done accordingly in each case. Overwrite
// starts a new write that goes through resolvingConflicts again, so if that write conflicts too,
// the user is asked once more.
void PagedCollectionView::askAboutConflict(int row, const Field& before, const Field& updated,
                                           const QByteArray& found, vantor::Promise<void> done, EditFrom from)
{
    // A question that closes unanswered (with the view) ends the edit as
    // Cancel does.
    struct Pending {
        explicit Pending(vantor::Promise<void> promise) : done(std::move(promise)) {}
        vantor::Promise<void> done;
        bool answered = false;
        // Runs when the last copy of the answer callback is gone, so the caller's future comes to
        // an end even if no button was pressed.
        ~Pending()
        {
            if (!answered)
                done.fail(DravoError::userCanceled());
        }
    };
    // Shared because the callback may be copied: the copies must agree on one promise and one
    // answered flag, and only the last to go may cancel.
    auto pending = std::make_shared<Pending>(std::move(done));
    QPointer<PagedCollectionView> self(this);
    askAboutSaveConflict(prompts_, this, QString(),
                         [self, pending, row, before, updated, found, from](SaveConflictAnswer answer) {
                             // Set before anything else, so that the destructor does not fail a
                             // promise this answer settles.
                             pending->answered = true;
                             if (!self) {
                                 pending->done.fail(DravoError::userCanceled());
                                 return;
                             }
                             switch (answer) {
                             case SaveConflictAnswer::overwrite:
                                 // cascade hands the outcome of the second attempt to the first
                                 // caller's promise, so the caller still waits on a single future.
                                 self->resolvingConflicts(row, before, updated,
                                                          self->model_->overwriteRow(row, before, updated, found),
                                                          from)
                                     .cascade(pending->done);
                                 return;
                             case SaveConflictAnswer::reload:
                                 self->reloadKeepingSelection();
                                 // Nothing was written, as the user chose:
                                 // a sheet closes without more words.
                                 from == EditFrom::sheet ? pending->done.fail(WriteSettled{})
                                                         : pending->done.succeed();
                                 return;
                             case SaveConflictAnswer::cancel:
                                 pending->done.fail(DravoError::userCanceled());
                                 return;
                             }
                         });
}

namespace {

// How the delete question names a row of a key of this type: hashes by
// field, sets and sorted sets by member, lists by index, streams by entry id.
RowNaming rowNaming(const std::optional<RedisKeyType>& type)
{
    // A key without a type is treated as a hash, and hashes themselves take the default branch, as
    // do the types not listed.
    switch (type.value_or(RedisKeyType::hash)) {
    case RedisKeyType::set:
    case RedisKeyType::zset: return RowNaming::member;
    case RedisKeyType::list: return RowNaming::index;
    case RedisKeyType::stream: return RowNaming::entryId;
    default: return RowNaming::field;
    }
}

} // namespace

// Handles the Delete and Backspace keys and the menu item. It does nothing while a fetch is
// running, and asks first unless the connection's settings say otherwise.
void PagedCollectionView::deleteSelectedRows()
{
    const auto rows = selectedRows();
    if (rows.empty() || !model_ || model_->busy())
        return;
    const ConfigPtr config = ConfigManager::shared().find(context_.configId);
    // Only a setting stored as false skips the question: a missing configuration and a setting
    // never made both lead to asking.
    const bool ask = !config || config->deleteConfirmation.value_or(true);
    if (ask) {
        // The question in the body, under the title of the menu item that asked.
        const bool one = rows.size() == 1;
        const QString title = one ? tr("Delete Row") : tr("Delete %1 Rows").arg(rows.size());
        // The rows as the user saw them when asked.
        std::vector<Field> shown;
        std::vector<QByteArray> names;
        // A row the model no longer has is left out here, which makes shown shorter than rows. The
        // check after the answer sees that by its size test and deletes nothing.
        for (int row : rows)
            if (const auto field = model_->rowAt(row)) {
                shown.push_back(*field);
                // A member is the row's content (a sorted set's name column holds the score).
                names.push_back(rowNaming(context_.type) == RowNaming::member ? field->content : field->name);
            }
        const QString question = deleteRowsQuestion(rowNaming(context_.type), names);
        prompts_.confirm(this, title, question, tr("Delete"), [this, rows, shown](bool yes) {
            if (!yes || !model_ || model_->busy())
                return;
            // The page changed meanwhile: what was agreed to is not what is shown.
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (i >= shown.size() || model_->rowAt(rows[i]) != shown[i])
                    return;
            // The question named the rows: it is the action's one question,
            // and alert mode does not ask again after it.
            deleteRows(rows, true);
        });
        return;
    }
    deleteRows(rows, false);
}

// The numbers refer to the page on show, so they must be used before it changes. asked tells the
// model whether the user has already confirmed this deletion. Only a failure is handled here.
void PagedCollectionView::deleteRows(const std::vector<int>& rows, bool asked)
{
    QPointer<PagedCollectionView> self(this);
    hopToMainThread(model_->deleteRows(rows, asked))
        .whenFailure([self, context = context_](const vantor::Error& error) {
            // A view that has closed (the window moved to another database,
            // the view waits hidden to be deleted), or that closes as soon as
            // that database is shown, cannot say it; its window does.
            if ((!self || !self->window()->isVisible() || isOtherDatabase(error)) &&
                tellWindowOfWrite(context.redis, context.name, context.db, error))
                return;
            // Also the way out when the window could not be told, provided the view still exists.
            if (self)
                self->showError(error);
        });
}

// Errors for which valueWriteAlert gives no alert are passed over in silence.
void PagedCollectionView::showError(const vantor::Error& error)
{
    if (const auto alert = valueWriteAlert(error); alert && prompts_.alert)
        prompts_.alert(this, *alert);
}

void PagedCollectionView::copyToClipboard(const QByteArray& bytes)
{
    // Bytes that are not UTF-8 leave the clipboard as it was.
    if (const auto text = pasteboardText(bytes))
        QApplication::clipboard()->setText(*text);
}

void PagedCollectionView::copyContent(int row)
{
    if (const auto field = model_ ? model_->rowAt(row) : std::nullopt)
        copyToClipboard(field->content);
}

// Keeps the context in step with a renamed key, so that later notifications, refreshes and
// recorded failures carry the new name. Writes already under way hold a copy of the context and
// finish under the name they started with.
void PagedCollectionView::followRename(const QByteArray& newName)
{
    context_.name = newName;
    if (delegate_)
        delegate_->followRename(newName);
}

// Handles the refresh shortcuts. Unlike changeRowsShown it asks under a title of its own, and it
// emits refreshing only when a reload is really started, so not after Cancel.
void PagedCollectionView::refreshPage()
{
    if (!model_)
        return;
    // On a closed connection the whole view is built again once the window
    // has reconnected (the content view asks about typing first).
    if (WindowConnection::isClosed(context_.redis) && WindowConnection::owning(context_.redis)) {
        postRefreshKey(context_);
        return;
    }
    // A reload replaces the selection, and with it the row's editor.
    if (askingToLeaveRow_)
        return;
    if (hasUnsavedChanges()) {
        prompts_.confirm(this, tr("Refresh Content"),
                         tr("You have unsaved changes. Are you sure you want to discard them?"), tr("Discard"),
                         [this](bool discard) {
                             if (discard && model_) {
                                 reloadKeepingSelection();
                                 emit refreshing();
                             }
                         });
        return;
    }
    reloadKeepingSelection();
    emit refreshing();
}

// The table itself gets the focus, since its Delete, Backspace and Copy keys work only while it
// has it.
void PagedCollectionView::takeFocus()
{
    table_->setFocus();
}

// Remembers row numbers, not fields: after the reload the same positions are selected, whatever
// rows they now hold.
void PagedCollectionView::reloadKeepingSelection()
{
    const auto rows = selectedRows();
    QPointer<PagedCollectionView> self(this);
    model_->reloadCurrentPage([self, rows] {
        if (!self)
            return;
        // The new page may be shorter. With rows 2 and 9 remembered and 6 rows loaded, only row 2
        // is chosen again. Select without clearing adds each row to those before it;
        // ClearAndSelect would leave just the last.
        for (int row : rows)
            if (row < self->tableModel_->rowCount())
                self->table_->selectionModel()->select(self->tableModel_->index(row, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    });
}

// Tries again at each new size, because a page may arrive before the view is visible or has any
// width to share out.
void PagedCollectionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    resizeColumns();
}

// Works once per request. While the view is hidden or has no width, shouldResizeColumns_ stays set
// and a later call does the work; after that, widths the user has dragged are left alone until
// another fresh load asks.
void PagedCollectionView::resizeColumns()
{
    if (!shouldResizeColumns_ || !isVisible() || !tableModel_ || table_->viewport()->width() <= 0)
        return;
    shouldResizeColumns_ = false;
    const QFontMetrics metrics(table_->font());
    const int rows = std::min(tableModel_->rowCount(), measuredRows);
    // Gives the widest cell of a column among the measured rows, or 0 without rows. Text gets 16
    // pixels of margin, so 80 pixels of text ask for 96.
    auto measure = [&](int column) {
        int widest = 0;
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = tableModel_->index(row, column);
            const int width = tableModel_->data(index, CollectionTableModel::hexRole).toBool()
                                  ? hexCellWidth
                                  : metrics.horizontalAdvance(tableModel_->data(index, Qt::DisplayRole).toString()) +
                                        16;
            widest = std::max(widest, width);
        }
        return widest;
    };
    // The content column is the header's last section, which stretches to
    // the table's edge: it is given only what its rows need, so it still
    // fills the table, and follows it, when the table is laid out anew.
    const int available = table_->viewport()->width() - 20;
    if (table_->isColumnHidden(0)) {
        table_->setColumnWidth(1, measure(1));
        return;
    }
    // The header's title and sort arrow stay readable.
    const int least = std::max(setup_.nameColumnWidth, table_->horizontalHeader()->sectionSizeHint(0));
    // Leaves 200 pixels for the content, unless the name column's least width needs them. In a
    // viewport of 820 pixels, available is 800 and names get at most 600: with a least width of
    // 120, names measuring 700 get 600 and names measuring 90 get 120. At 300 pixels the limit
    // would be 80, so the least width of 120 wins.
    const int name = std::max(least, std::min(available - 200, measure(0)));
    table_->setColumnWidth(0, name);
    // The upper limit keeps a single very long value from asking for a column wider than 2000
    // pixels.
    table_->setColumnWidth(1, std::min(2000, measure(1)));
}

} // namespace dravo
