// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "platform/NestedLoopGuard.h"

#include "query/QueryOutputViewController.h"

#include "model/Alert.h"
#include "platform/NamedAssets.h"
#include "platform/SettingsStore.h"

#include "platform/MainThread.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace dravo {

namespace {

const QString preferTableKey = QStringLiteral("queryPreferTableView");

// Replies of up to this many elements are shown at once; bigger ones are
// rendered in the background and put into the view a slice at a time, the
// first lines as soon as they are ready.
constexpr qsizetype inlineLines = 5000;
constexpr qsizetype linesPerPiece = 100;
// Pieces made ahead of what the view has taken in: the worker waits while
// this many are waiting, so the whole text never waits in the queue beside
// the document that takes it in.
constexpr std::size_t queuedPieces = 32;
// Main-loop time given to putting text into the view per turn.
constexpr qint64 sliceMs = 8;
// A replaced text of more blocks than this is deleted off the main thread.
constexpr int bigDocumentBlocks = 20000;
// Rows a big table shows more of per turn of the main loop: the table view's
// header makes room for each row, which for a million rows at once held the
// window for a long moment.
constexpr int rowsPerTurn = 10000;

// Qt's text document keeps its characters and fragments in arrays that double
// as the text grows, through realloc. glibc serves blocks under its mmap
// threshold from the heap, where a realloc copies; and the threshold rises to
// the size of each mapped block that is freed (up to 32 MB), a big reply's
// for one, with the heap's trim threshold at twice that. A text of a million
// lines then copied tens of megabytes at each doubling, touching every page
// anew: stalls of 100 to 300 ms in the window. With both thresholds fixed, a
// block that outgrows the threshold is mapped (the heap's top keeps no room
// for it) and from then on grows by moving its pages.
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

// Big things made in the background are also let go there. The heap is not
// trimmed after them (malloc_trim): it holds the heap's locks while it walks
// the free memory, a few hundred milliseconds after a million-line text on a
// loaded machine, and the window waits that long for its next allocation.
// The big blocks are mapped (keepBigBlocksMapped) and go back to the system
// as they are freed.
template <class T>
void releaseInBackground(T&& value)
{
    QThreadPool::globalInstance()->start([doomed = std::make_shared<std::decay_t<T>>(std::forward<T>(value))]() mutable {
        doomed.reset();
    });
}

QColor colorNamed(const QString& name, QColor fallback)
{
    const auto color = NamedAssets::color(name);
    return color ? QColor(color->red, color->green, color->blue, color->alpha) : fallback;
}

QColor roleColor(OutputRole role, const QPalette& palette)
{
    switch (role) {
    case OutputRole::command:
        return colorNamed(QStringLiteral("COMMAND"), palette.color(QPalette::Text));
    case OutputRole::integer:
        return colorNamed(QStringLiteral("editorNumber"), palette.color(QPalette::Text));
    case OutputRole::nil:
        return colorNamed(QStringLiteral("NIL_RESULT"), palette.color(QPalette::PlaceholderText));
    case OutputRole::error:
        return QColor(Qt::red);
    case OutputRole::label:
        return palette.color(QPalette::PlaceholderText);
    case OutputRole::string:
        break;
    }
    return palette.color(QPalette::Text);
}

} // namespace

// The rendering of one big response: pieces of text made by a worker and
// taken by the view on the main thread.
struct QueryOutputViewController::Feed {
    std::shared_ptr<const QueryResponse> response;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::deque<OutputPiece> pieces; // guarded by mutex
    std::condition_variable room;   // the view took pieces, or cancelled
    bool textDone = false;          // guarded by mutex
    bool wakePosted = false;        // guarded by mutex
    bool tablePending = false;      // main thread only
    bool firstPiece = true;         // main thread only
    QPointer<QueryOutputViewController> view; // read on the main thread only
};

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

    textView_ = new QPlainTextEdit(this);
    textView_->setObjectName(QStringLiteral("textView"));
    textView_->setReadOnly(true);
    textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    textView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    textView_->document()->setDocumentMargin(6);
    textView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The text is replaced by each run: nothing to undo, nothing to keep.
    textView_->setUndoRedoEnabled(false);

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
    cancelFeed();
}

void QueryOutputViewController::releaseTable()
{
    releaseInBackground(model_.takeTable());
}

void QueryOutputViewController::cancelFeed()
{
    if (!feed_)
        return;
    {
        std::lock_guard lock(feed_->mutex);
        feed_->cancelled = true;
    }
    feed_->room.notify_all();
}

void QueryOutputViewController::releaseShownResponse()
{
    // What the last response holds may be big: it is let go off the main
    // thread.
    cancelFeed();
    if (feed_)
        releaseInBackground(std::move(feed_));
    feed_.reset();
    if (response_)
        releaseInBackground(std::move(response_));
    response_.reset();
    exportButton_->setEnabled(false);
}

void QueryOutputViewController::showResponse(const QueryResponse& response)
{
    releaseShownResponse();
    segments_->setTabEnabled(0, true);
    segments_->setTabEnabled(1, false);
    const bool big = estimatedLines(response) > inlineLines;
    const QueryCommandResult* single =
        response.kind == QueryResponse::Kind::success && response.results.size() == 1 ? &response.results.front()
                                                                                      : nullptr;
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
    if (!big) {
        std::vector<OutputPiece> pieces;
        if (renderResponsePieces(response, inlineLines, [&](OutputPiece&& piece) {
                pieces.push_back(std::move(piece));
                return true;
            })) {
            clearText();
            for (const OutputPiece& piece : pieces)
                appendPiece(piece);
            textView_->moveCursor(QTextCursor::Start);
        }
        applyPreferredTab();
        return;
    }

    // A big reply: the text is made in the background and shown as it
    // comes.
    keepBigBlocksMapped();
    auto feed = std::make_shared<Feed>();
    feed->response = std::make_shared<const QueryResponse>(response); // shares the replies
    feed->view = this;
    feed_ = feed;
    clearText();
    if (tableLeft) {
        feed->tablePending = true;
        showMoreRows();
    }
    QThreadPool::globalInstance()->start([feed] {
        const auto wake = [&feed] {
            // Called with the mutex held.
            if (feed->wakePosted)
                return;
            feed->wakePosted = true;
            postToMainThread([view = feed->view] {
                if (view)
                    view->drainFeed();
            });
        };
        renderResponsePieces(*feed->response, linesPerPiece, [&](OutputPiece&& piece) {
            std::unique_lock lock(feed->mutex);
            if (feed->cancelled)
                return false;
            feed->pieces.push_back(std::move(piece));
            wake();
            if (feed->pieces.size() >= queuedPieces) {
                // The pool may run another task while this one waits.
                QThreadPool::globalInstance()->releaseThread();
                feed->room.wait(lock, [&] { return feed->cancelled || feed->pieces.size() < queuedPieces; });
                lock.unlock();
                QThreadPool::globalInstance()->reserveThread();
            }
            return !feed->cancelled;
        });
        std::lock_guard lock(feed->mutex);
        feed->textDone = true;
        wake();
    });
    applyPreferredTab();
}

bool QueryOutputViewController::isRendering() const
{
    if (!feed_)
        return false;
    if (feed_->tablePending)
        return true;
    std::lock_guard lock(feed_->mutex);
    return !feed_->textDone || !feed_->pieces.empty();
}

void QueryOutputViewController::drainFeed()
{
    const std::shared_ptr<Feed> feed = feed_;
    if (!feed || draining_)
        return;
    draining_ = true;
    QElapsedTimer clock;
    clock.start();
    // The whole slice is one edit: the view takes the new lines in, and lays
    // out the page at the end of the text for its scroll range, once per
    // slice instead of once per piece.
    QTextCursor cursor(textView_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    RoleFormats formats;
    // The pieces were made in the worker's heap: they are freed on a pool
    // thread, so the window never waits for a lock the worker holds.
    std::vector<OutputPiece> inserted;
    bool more = false;
    while (true) {
        {
            std::lock_guard lock(feed->mutex);
            if (feed->pieces.empty()) {
                // The worker posts again when it has more.
                feed->wakePosted = false;
                break;
            }
            inserted.push_back(std::move(feed->pieces.front()));
            feed->pieces.pop_front();
        }
        feed->room.notify_one();
        insertPiece(cursor, inserted.back(), formats);
        if (clock.elapsed() >= sliceMs) {
            more = true;
            break;
        }
    }
    cursor.endEditBlock();
    if (!inserted.empty()) {
        if (feed->firstPiece) {
            feed->firstPiece = false;
            textView_->moveCursor(QTextCursor::Start);
        }
        releaseInBackground(std::move(inserted));
    }
    if (more) {
        // The rest after the window had its turn (paints, input).
        QTimer::singleShot(0, this, [this, weak = std::weak_ptr<Feed>(feed)] {
            if (current(weak))
                drainFeed();
        });
    }
    draining_ = false;
}

std::shared_ptr<QueryOutputViewController::Feed> QueryOutputViewController::current(const std::weak_ptr<Feed>& feed) const
{
    const bool same = feed_ && !feed.owner_before(feed_) && !feed_.owner_before(feed);
    return same ? feed_ : nullptr;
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
    clearText();
    applyPreferredTab();
}

void QueryOutputViewController::clearText()
{
    QTextDocument* old = textView_->document();
    if (old->blockCount() < bigDocumentBlocks) {
        old->clear();
        return;
    }
    // The view gets a new, empty document at once; the old one, a million
    // lines maybe, is deleted on a pool thread. Nothing reaches it any more:
    // it is out of the view, its signals are cut and it belongs to no thread.
    auto* fresh = new QTextDocument(textView_);
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(old->defaultFont());
    fresh->setDocumentMargin(old->documentMargin());
    fresh->setUndoRedoEnabled(false);
    old->setParent(nullptr); // kept from the view's deleting it
    textView_->setDocument(fresh);
    old->disconnect();
    if (QAbstractTextDocumentLayout* layout = old->documentLayout())
        layout->disconnect();
    old->moveToThread(nullptr);
    QThreadPool::globalInstance()->start([old] { delete old; });
}

void QueryOutputViewController::appendPiece(const OutputPiece& piece)
{
    QTextCursor cursor(textView_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    RoleFormats formats;
    insertPiece(cursor, piece, formats);
    cursor.endEditBlock();
}

void QueryOutputViewController::insertPiece(QTextCursor& cursor, const OutputPiece& piece, RoleFormats& formats) const
{
    for (const OutputPiece::Span& span : piece.spans) {
        auto& format = formats[std::size_t(span.role)];
        if (!format) {
            format.emplace();
            format->setForeground(roleColor(span.role, textView_->palette()));
        }
        cursor.insertText(piece.text.mid(span.start, span.length), *format);
    }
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
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, window());
    box.setWindowModality(Qt::WindowModal);
    NestedLoopScope nested;
    box.exec();
}

} // namespace dravo
