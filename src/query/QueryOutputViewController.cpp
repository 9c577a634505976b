// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "platform/ThreadPool.h"
#include "protocol/RESPValue.h"


#include "query/QueryOutputViewController.h"

#include "editor/LazyLineView.h"
#include "query/ReplyLines.h"

#include "model/Alert.h"
#include "editor/AssetColor.h"
#include "platform/SettingsStore.h"

#include "platform/MainThread.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <atomic>
#include <limits>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dravo {

namespace {

const QString preferTableKey = QStringLiteral("queryPreferTableView");

// The lines of replies of up to this many elements are counted at once;
// those of bigger ones in the background, the text empty meanwhile.
constexpr qsizetype inlineLines = 5000;
// Rows a big table shows more of per turn of the main loop: the table view's
// header makes room for each row, which for a million rows at once held the
// window for a long moment.
constexpr int rowsPerTurn = 10000;

// glibc serves blocks under its mmap threshold from the heap, and the
// threshold rises to the size of each mapped block that is freed (up to
// 32 MB), a big reply's array for one, with the heap's trim threshold at
// twice that. A reply of a million elements that came after another then
// lived in the heap, and its memory stayed with the process once it was let
// go. With both thresholds fixed, a big block is mapped and goes back to the
// system as it is freed.
void keepBigBlocksMapped()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    });
#endif
}

// Big things are let go in the background. The heap is not trimmed after
// them (malloc_trim): it holds the heap's locks while it walks the free
// memory, a few hundred milliseconds after a million-element reply on a
// loaded machine, and the window waits that long for its next allocation.
// The big blocks are mapped (keepBigBlocksMapped) and go back to the system
// as they are freed.
template <class T>
void releaseInBackground(T&& value)
{
    startInThreadPool([doomed = std::make_shared<std::decay_t<T>>(std::forward<T>(value))]() mutable {
        doomed.reset();
    });
}

// The colour of a role on the palette's text background (the view's, at
// each paint: the colours follow a change of theme).
QColor roleColor(OutputRole role, const QPalette& palette)
{
    switch (role) {
    case OutputRole::command:
        return assetColor("COMMAND", palette.color(QPalette::Text), palette);
    case OutputRole::integer:
        return assetColor("editorNumber", palette.color(QPalette::Text), palette);
    case OutputRole::nil:
        return assetColor("NIL_RESULT", palette.color(QPalette::PlaceholderText), palette);
    case OutputRole::error:
        // Red that reads on the text background in either appearance.
        return isDarkText(palette) ? QColor(0xFF, 0x6B, 0x6B) : QColor(0xD7, 0x00, 0x15);
    case OutputRole::label:
        return palette.color(QPalette::PlaceholderText);
    case OutputRole::string:
        break;
    }
    return palette.color(QPalette::Text);
}

} // namespace

// The making of what shows of one response: its lines counted in the
// background for a big one, its table told of its rows a turn at a time.
struct QueryOutputViewController::Feed {
    std::shared_ptr<const QueryResponse> response;
    std::atomic<bool> cancelled{false};
    bool linesPending = false; // main thread only
    bool rowsLeft = false;     // main thread only: rows the table was not told of yet
    bool tablePending = false; // main thread only: being told of them
};

namespace {

// The text before any response and after clearing: one empty line.
std::shared_ptr<const LazyLines> noText()
{
    static const std::shared_ptr<const LazyLines> empty =
        ReplyLines::make(std::make_shared<const QueryResponse>(QueryResponse::simpleError(QString())));
    return empty;
}

} // namespace

std::optional<QueryTableSource> QueryTableModel::takeTable()
{
    beginResetModel();
    std::optional<QueryTableSource> table = std::exchange(table_, std::nullopt);
    shown_ = 0;
    endResetModel();
    return table;
}

int QueryTableModel::allRows() const
{
    return table_ ? int(std::min<qsizetype>(table_->rowCount(), std::numeric_limits<int>::max())) : 0;
}

void QueryTableModel::setTable(std::optional<QueryTableSource> table, std::optional<int> shownRows)
{
    beginResetModel();
    table_ = std::move(table);
    const int all = allRows();
    shown_ = std::min(shownRows.value_or(all), all);
    endResetModel();
}

bool QueryTableModel::showMoreRows(int count)
{
    const int all = allRows();
    const int more = std::min(count, all - shown_);
    if (more > 0) {
        beginInsertRows({}, shown_, shown_ + more - 1);
        shown_ += more;
        endInsertRows();
    }
    return shown_ < all;
}

int QueryTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !table_ ? 0 : shown_;
}

int QueryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !table_ ? 0 : table_->columnCount();
}

QVariant QueryTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !table_ || !index.isValid() || index.row() >= shown_)
        return {};
    return table_->cell(index.row(), index.column());
}

QVariant QueryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || !table_)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < table_->headers().size())
        return table_->headers()[section];
    return tr("Data");
}

QueryOutputViewController::QueryOutputViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("queryOutput"));
    segments_ = new QTabBar(this);
    segments_->setObjectName(QStringLiteral("dataTypeSegmentedControl"));
    segments_->addTab(tr("Text"));
    segments_->addTab(tr("Table"));
    segments_->setTabEnabled(1, false);
    segments_->setDrawBase(false);
    exportButton_ = new QPushButton(tr("Export…"), this);
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    exportButton_->setEnabled(false);

    // Read-only: a try to change the text changes nothing.
    textView_ = new LazyLineView(this);
    textView_->setObjectName(QStringLiteral("textView"));
    textView_->setTextFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    textView_->setLineNumbersVisible(false);
    textView_->setLines(noText());

    tableView_ = new QTableView(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setModel(&model_);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->verticalHeader()->hide();
    tableView_->verticalHeader()->setDefaultSectionSize(tableView_->fontMetrics().height() + 6);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);

    tableViewMenu_ = new QMenu(this);
    tableViewMenu_->setObjectName(QStringLiteral("tableViewMenu"));
    auto* copyAction = new QAction(tr("Copy"), this);
    copyAction->setObjectName(QStringLiteral("copyRowsAction"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setShortcutContext(Qt::WidgetShortcut);
    connect(copyAction, &QAction::triggered, this, &QueryOutputViewController::copySelectedRows);
    tableViewMenu_->addAction(copyAction);
    tableView_->addAction(copyAction);
    connect(tableView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        // The menu acts on the row under the pointer when it is not selected.
        const QModelIndex clicked = tableView_->indexAt(point);
        if (clicked.isValid() && !tableView_->selectionModel()->isRowSelected(clicked.row(), {}))
            tableView_->selectRow(clicked.row());
        tableViewMenu_->popup(tableView_->viewport()->mapToGlobal(point));
    });

    tabView_ = new QStackedWidget(this);
    tabView_->setObjectName(QStringLiteral("tabView"));
    tabView_->addWidget(textView_);
    tabView_->addWidget(tableView_);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    bar->addWidget(segments_);
    bar->addStretch(1);
    bar->addWidget(exportButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(tabView_, 1);

    connect(segments_, &QTabBar::currentChanged, this, &QueryOutputViewController::segmentSelected);
    connect(exportButton_, &QPushButton::clicked, this, &QueryOutputViewController::exportResponse);
}

QueryOutputViewController::~QueryOutputViewController()
{
    // Nothing big is let go here: the window may be closing a million
    // elements.
    releaseShownResponse();
    if (model_.table())
        releaseTable();
    showLines(nullptr);
}

void QueryOutputViewController::releaseTable()
{
    releaseInBackground(model_.takeTable());
}

void QueryOutputViewController::releaseShownResponse()
{
    // What the last response holds may be big: it is let go off the main
    // thread.
    if (feed_) {
        feed_->cancelled = true;
        releaseInBackground(std::move(feed_));
    }
    feed_.reset();
    if (response_)
        releaseInBackground(std::move(response_));
    response_.reset();
    exportButton_->setEnabled(false);
}

void QueryOutputViewController::showLines(std::shared_ptr<const ReplyLines> lines)
{
    std::shared_ptr<const ReplyLines> old = std::exchange(lines_, std::move(lines));
    textView_->setLines(lines_ ? std::shared_ptr<const LazyLines>(lines_) : noText());
    if (old)
        releaseInBackground(std::move(old));
}

void QueryOutputViewController::showResponse(const QueryResponse& response)
{
    releaseShownResponse();
    segments_->setTabEnabled(0, true);
    segments_->setTabEnabled(1, false);
    const bool big = estimatedLines(response, inlineLines) > inlineLines;
    const QueryCommandResult* single =
        response.kind == QueryResponse::Kind::success && response.results.size() == 1 ? &response.results.front()
                                                                                      : nullptr;
    auto feed = std::make_shared<Feed>();
    feed->response = std::make_shared<const QueryResponse>(response); // shares the replies
    feed_ = feed;
    bool tableLeft = false;
    if (single && single->reply()) {
        response_ = single->sharedReply();
        exportButton_->setEnabled(true);
        // The table reads its cells from the reply as they show; a big one
        // is told of its rows over several turns (see showMoreRows).
        tableLeft = updateTable(single->words, response_, big ? std::optional<int>(rowsPerTurn) : std::nullopt) &&
                    big && model_.showMoreRows(0);
    } else if (model_.table()) {
        // The table segment is off until a single reply comes: the rows of
        // an earlier reply no longer show, and that reply is let go.
        releaseTable();
    }
    const ReplyLines::Colours colours = roleColor;
    if (!big) {
        // A success without commands has no text: the text stays.
        if (auto lines = ReplyLines::make(feed->response, colours))
            showLines(std::move(lines));
        applyPreferredTab();
        return;
    }

    // A big reply: its lines are counted in the background, the text empty
    // meanwhile.
    keepBigBlocksMapped();
    showLines(nullptr);
    // The table's header keeps room for each row it is told of (8 bytes a
    // row): the rest of the rows are told once the table shows.
    feed->rowsLeft = tableLeft;
    feed->linesPending = true;
    startInThreadPool([feed, colours, view = QPointer<QueryOutputViewController>(this)] {
        std::shared_ptr<const ReplyLines> lines = ReplyLines::make(feed->response, colours, &feed->cancelled);
        postToMainThread([feed, lines = std::move(lines), view]() mutable {
            if (view && view->current(feed)) {
                feed->linesPending = false;
                view->showLines(std::move(lines));
                // Drawn now, before a turn of the table's rows if it shows.
                if (view->textView_->isVisible())
                    view->textView_->viewport()->repaint();
            }
            // What came too late is let go where it cannot hold the window.
            releaseInBackground(std::pair(std::move(feed), std::move(lines)));
        });
    });
    applyPreferredTab();
    if (tabView_->currentIndex() == 1)
        showAllRows();
}

bool QueryOutputViewController::isRendering() const
{
    return feed_ && (feed_->linesPending || feed_->tablePending);
}

bool QueryOutputViewController::current(const std::weak_ptr<Feed>& feed) const
{
    return feed_ && !feed.owner_before(feed_) && !feed_.owner_before(feed);
}

void QueryOutputViewController::showAllRows()
{
    if (!feed_ || !feed_->rowsLeft)
        return;
    feed_->rowsLeft = false;
    feed_->tablePending = true;
    showMoreRows();
}

void QueryOutputViewController::showMoreRows()
{
    if (!model_.showMoreRows(0)) {
        feed_->tablePending = false;
        return;
    }
    QTimer::singleShot(0, this, [this, weak = std::weak_ptr<Feed>(feed_)] {
        if (current(weak)) {
            model_.showMoreRows(rowsPerTurn);
            showMoreRows();
        }
    });
}

void QueryOutputViewController::clearOutput()
{
    releaseShownResponse();
    if (model_.table())
        releaseTable();
    model_.setTable(std::nullopt);
    segments_->setTabEnabled(0, true);
    segments_->setTabEnabled(1, false);
    showLines(nullptr);
    applyPreferredTab();
}

bool QueryOutputViewController::updateTable(const QList<QByteArray>& words,
                                            std::shared_ptr<const vantor::RESPValue> reply,
                                            std::optional<int> shownRows)
{
    std::optional<QueryTableSource> table = QueryTableSource::of(words, std::move(reply));
    if (model_.table())
        releaseTable();
    if (!table || table->rowCount() == 0) {
        model_.setTable(std::nullopt);
        segments_->setTabEnabled(1, false);
        return false;
    }
    const bool headers = !table->headers().isEmpty();
    model_.setTable(std::move(table), shownRows);
    tableView_->horizontalHeader()->setVisible(headers);
    segments_->setTabEnabled(1, true);
    return true;
}

void QueryOutputViewController::applyPreferredTab()
{
    switching_ = true;
    if (SettingsStore::standard().boolean(preferTableKey) && segments_->isTabEnabled(1)) {
        segments_->setCurrentIndex(1);
        tabView_->setCurrentIndex(1);
    } else if (!segments_->isTabEnabled(segments_->currentIndex())) {
        segments_->setCurrentIndex(0);
        tabView_->setCurrentIndex(0);
    }
    switching_ = false;
}

void QueryOutputViewController::segmentSelected(int index)
{
    if (index < 0)
        return;
    tabView_->setCurrentIndex(index);
    if (index == 1)
        showAllRows();
    if (switching_)
        return;
    if (index == 1)
        SettingsStore::standard().setValue(preferTableKey, true);
    else if (segments_->isTabEnabled(1))
        SettingsStore::standard().setValue(preferTableKey, false);
}

void QueryOutputViewController::copySelectedRows()
{
    if (!model_.table())
        return;
    QList<int> rows;
    for (const QModelIndex& index : tableView_->selectionModel()->selectedRows())
        rows << index.row();
    QApplication::clipboard()->setText(copiedRowsText(*model_.table(), rows));
}

void QueryOutputViewController::exportResponse()
{
    if (!response_)
        return;
    // The reply is taken now: a run that ends meanwhile changes nothing.
    const std::shared_ptr<const vantor::RESPValue> reply = response_;
    const QString path = chooseFile_ ? chooseFile_() : QFileDialog::getSaveFileName(this, tr("Export"));
    if (path.isEmpty())
        return;
    const auto bytes = exportData(*reply);
    if (!bytes) {
        showAlert(tr("Failed to export"), tr("The response format is not supported."));
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
        showAlert(tr("Failed to export"), file.errorString());
}

void QueryOutputViewController::showAlert(const QString& title, const QString& text)
{
    if (alerts_) {
        dravo::showAlert(*alerts_, window(), title, text);
        return;
    }
    // A sheet on the window, without a loop of its own: the box goes with
    // the window.
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("exportAlert"));
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace dravo
