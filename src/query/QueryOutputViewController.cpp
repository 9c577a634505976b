// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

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
#include <deque>
#include <mutex>

namespace dravo {

namespace {

const QString preferTableKey = QStringLiteral("queryPreferTableView");

// Replies of up to this many elements are shown at once; bigger ones are
// rendered in the background and put into the view a slice at a time, the
// first lines as soon as they are ready.
constexpr qsizetype inlineLines = 5000;
constexpr qsizetype linesPerPiece = 100;
// Main-loop time given to putting text into the view, or to taking apart a
// big text that was replaced, per turn.
constexpr qint64 sliceMs = 8;
// A text of more lines than this is taken apart a slice at a time.
constexpr int bigDocumentBlocks = 20000;
constexpr int blocksPerTeardown = 2000;

// Empties a replaced document from its end, a slice per turn of the main
// loop, then deletes it: clearing a text of a million lines at once would
// hold the window for a long moment.
void tearDown(QPointer<QTextDocument> document)
{
    if (!document)
        return;
    QElapsedTimer clock;
    clock.start();
    while (!document->isEmpty() && clock.elapsed() < sliceMs) {
        QTextCursor cursor(document);
        cursor.setPosition(document->findBlockByNumber(std::max(0, document->blockCount() - blocksPerTeardown)).position());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    if (document->isEmpty()) {
        delete document.data();
        return;
    }
    QTimer::singleShot(0, document, [document] { tearDown(document); });
}

// Big things made in the background are also let go there.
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
    bool textDone = false;          // guarded by mutex
    bool wakePosted = false;        // guarded by mutex
    bool tablePending = false;      // main thread only
    bool firstPiece = true;         // main thread only
    QPointer<QueryOutputViewController> view; // read on the main thread only
};

std::optional<QueryTable> QueryTableModel::takeTable()
{
    beginResetModel();
    std::optional<QueryTable> table = std::exchange(table_, std::nullopt);
    endResetModel();
    return table;
}

void QueryTableModel::setTable(std::optional<QueryTable> table)
{
    beginResetModel();
    table_ = std::move(table);
    endResetModel();
}

int QueryTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !table_ ? 0 : int(table_->rows.size());
}

int QueryTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !table_ || table_->rows.empty() ? 0 : int(table_->rows.front().size());
}

QVariant QueryTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !table_ || !index.isValid() || std::size_t(index.row()) >= table_->rows.size())
        return {};
    const QStringList& row = table_->rows[std::size_t(index.row())];
    return index.column() < row.size() ? row[index.column()] : QString();
}

QVariant QueryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || !table_)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < table_->headers.size())
        return table_->headers[section];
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

void QueryOutputViewController::showResponse(const QueryResponse& response)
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
    segments_->setTabEnabled(0, true);
    segments_->setTabEnabled(1, false);
    const bool big = estimatedLines(response) > inlineLines;
    const QueryCommandResult* single =
        response.kind == QueryResponse::Kind::success && response.results.size() == 1 ? &response.results.front()
                                                                                      : nullptr;
    if (!big) {
        if (single && single->reply()) {
            response_ = single->sharedReply();
            exportButton_->setEnabled(true);
            updateTable(single->words, *single->reply());
        }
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
    // comes; the table follows when it is ready.
    auto feed = std::make_shared<Feed>();
    feed->response = std::make_shared<const QueryResponse>(response); // shares the replies
    feed->view = this;
    feed_ = feed;
    clearText();
    if (single && single->reply()) {
        response_ = single->sharedReply();
        exportButton_->setEnabled(true);
        if (model_.table())
            releaseInBackground(model_.takeTable());
        model_.setTable(std::nullopt);
        feed->tablePending = true;
        QThreadPool::globalInstance()->start([feed] {
            std::optional<QueryTable> table;
            if (!feed->cancelled) {
                const QueryCommandResult& result = feed->response->results.front();
                table = tableRows(result.words, *result.reply());
            }
            auto shared = std::make_shared<std::optional<QueryTable>>(std::move(table));
            postToMainThread([feed, shared]() mutable {
                if (feed->view)
                    feed->view->tableReady(std::move(feed), std::move(*shared));
                else
                    releaseInBackground(std::move(*shared));
            });
        });
    }
    QThreadPool::globalInstance()->start([feed] {
        const auto wake = [&feed] {
            // Called with the mutex held.
            if (feed->wakePosted)
                return;
            feed->wakePosted = true;
            postToMainThread([weak = std::weak_ptr<Feed>(feed)] {
                if (auto f = weak.lock(); f && f->view)
                    f->view->drainFeed();
            });
        };
        renderResponsePieces(*feed->response, linesPerPiece, [&](OutputPiece&& piece) {
            if (feed->cancelled)
                return false;
            std::lock_guard lock(feed->mutex);
            feed->pieces.push_back(std::move(piece));
            wake();
            return true;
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
    while (true) {
        std::optional<OutputPiece> piece;
        {
            std::lock_guard lock(feed->mutex);
            if (feed->pieces.empty()) {
                // The worker posts again when it has more.
                feed->wakePosted = false;
                break;
            }
            piece = std::move(feed->pieces.front());
            feed->pieces.pop_front();
        }
        appendPiece(*piece);
        if (feed->firstPiece) {
            feed->firstPiece = false;
            textView_->moveCursor(QTextCursor::Start);
        }
        if (clock.elapsed() >= sliceMs) {
            // The rest after the window had its turn (paints, input).
            QTimer::singleShot(0, this, [this, feed] {
                if (feed_ == feed)
                    drainFeed();
            });
            break;
        }
    }
    draining_ = false;
}

void QueryOutputViewController::tableReady(std::shared_ptr<Feed> feed, std::optional<QueryTable> table)
{
    if (feed != feed_) {
        releaseInBackground(std::move(table));
        return;
    }
    feed->tablePending = false;
    if (!table || table->rows.empty()) {
        segments_->setTabEnabled(1, false);
        applyPreferredTab();
        return;
    }
    const bool headers = !table->headers.isEmpty();
    model_.setTable(std::move(table));
    tableView_->horizontalHeader()->setVisible(headers);
    segments_->setTabEnabled(1, true);
    applyPreferredTab();
}

void QueryOutputViewController::clearText()
{
    QTextDocument* old = textView_->document();
    if (old->blockCount() < bigDocumentBlocks) {
        old->clear();
        return;
    }
    // The view gets a new, empty document at once; the old one goes in slices.
    auto* fresh = new QTextDocument(textView_);
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(old->defaultFont());
    fresh->setDocumentMargin(old->documentMargin());
    fresh->setUndoRedoEnabled(false);
    old->setParent(nullptr); // kept from the view's deleting it
    textView_->setDocument(fresh);
    old->setParent(this);
    tearDown(old);
}

void QueryOutputViewController::appendPiece(const OutputPiece& piece)
{
    const QPalette palette = textView_->palette();
    std::array<std::optional<QTextCharFormat>, 6> formats;
    QTextCursor cursor(textView_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const OutputPiece::Span& span : piece.spans) {
        auto& format = formats[std::size_t(span.role)];
        if (!format) {
            format.emplace();
            format->setForeground(roleColor(span.role, palette));
        }
        cursor.insertText(piece.text.mid(span.start, span.length), *format);
    }
    cursor.endEditBlock();
}

void QueryOutputViewController::updateTable(const QList<QByteArray>& words, const vantor::RESPValue& reply)
{
    std::optional<QueryTable> table = tableRows(words, reply);
    if (model_.table())
        releaseInBackground(model_.takeTable());
    if (!table || table->rows.empty()) {
        model_.setTable(std::nullopt);
        segments_->setTabEnabled(1, false);
        return;
    }
    const bool headers = !table->headers.isEmpty();
    model_.setTable(std::move(table));
    tableView_->horizontalHeader()->setVisible(headers);
    segments_->setTabEnabled(1, true);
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
    QApplication::clipboard()->setText(copiedRowsText(model_.table()->rows, rows));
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
    box.exec();
}

} // namespace dravo
