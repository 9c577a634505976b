// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "query/QueryOutputViewController.h"

#include "model/Alert.h"
#include "platform/NamedAssets.h"
#include "platform/SettingsStore.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTextCursor>
#include <QVBoxLayout>

namespace dravo {

namespace {

const QString preferTableKey = QStringLiteral("queryPreferTableView");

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
    response_.reset();
    exportButton_->setEnabled(false);
    segments_->setTabEnabled(0, true);
    segments_->setTabEnabled(1, false);
    if (response.kind == QueryResponse::Kind::success && response.results.size() == 1) {
        const QueryCommandResult& only = response.results.front();
        if (const vantor::RESPValue* reply = only.reply()) {
            response_ = *reply;
            exportButton_->setEnabled(true);
            updateTable(only.words, *reply);
        }
    }
    if (const auto runs = renderResponse(response))
        setText(*runs);
    applyPreferredTab();
}

void QueryOutputViewController::setText(const std::vector<OutputRun>& runs)
{
    const QPalette palette = textView_->palette();
    QTextDocument* document = textView_->document();
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // Neighbouring runs of one role go in together: fewer fragments to lay out.
    QString pending;
    std::optional<OutputRole> pendingRole;
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        QTextCharFormat format;
        format.setForeground(roleColor(*pendingRole, palette));
        cursor.insertText(pending, format);
        pending.clear();
    };
    for (const OutputRun& run : runs) {
        if (pendingRole != run.role) {
            flush();
            pendingRole = run.role;
        }
        pending += run.text;
    }
    flush();
    cursor.endEditBlock();
    textView_->moveCursor(QTextCursor::Start);
}

void QueryOutputViewController::updateTable(const QList<QByteArray>& words, const vantor::RESPValue& reply)
{
    std::optional<QueryTable> table = tableRows(words, reply);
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
    const vantor::RESPValue reply = *response_;
    const QString path = chooseFile_ ? chooseFile_() : QFileDialog::getSaveFileName(this, tr("Export"));
    if (path.isEmpty())
        return;
    const auto bytes = exportData(reply);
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
