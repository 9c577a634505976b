#include "query/RedisAutoCompleteTextView.h"

#include "platform/NamedAssets.h"
#include "query/CompletionItemDelegate.h"
#include "query/CompletionListModel.h"
#include "query/PartialWord.h"

#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace dravo {

namespace {

std::optional<QColor> namedColor(const QString& name)
{
    const auto color = NamedAssets::color(name);
    if (!color)
        return std::nullopt;
    return QColor(color->red, color->green, color->blue, color->alpha);
}

// User-perceived characters between two UTF-16 offsets of the text.
int characterDistance(const QString& text, int a, int b)
{
    const int from = qBound(0, std::min(a, b), int(text.size()));
    const int to = qBound(0, std::max(a, b), int(text.size()));
    if (to - from <= 1)
        return to - from;
    const QString span = text.mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, span);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

constexpr int rowSpacing = 2;

} // namespace

QString styledTextHtml(const StyledText& text, const QPalette& palette)
{
    QString html;
    for (const TextRun& run : text) {
        QColor color = palette.color(QPalette::Text);
        if (run.color == TextRun::Color::label)
            color = namedColor(QStringLiteral("autocompleteLabelColor")).value_or(palette.color(QPalette::WindowText));
        else if (run.color == TextRun::Color::secondaryText)
            color = palette.color(QPalette::PlaceholderText);
        QString escaped = run.text.toHtmlEscaped();
        escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(color.name(), escaped);
    }
    return html;
}

RedisAutoCompleteTextView::RedisAutoCompleteTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    buildPopover();
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &RedisAutoCompleteTextView::caretMoved);
}

RedisAutoCompleteTextView::~RedisAutoCompleteTextView()
{
    delete popover_; // a top-level window of its own
}

void RedisAutoCompleteTextView::buildPopover()
{
    popover_ = new QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    popover_->setObjectName(QStringLiteral("autocompletePopover"));
    popover_->setAttribute(Qt::WA_ShowWithoutActivating);
    popover_->setFrameShape(QFrame::StyledPanel);
    popover_->setAutoFillBackground(true);
    popover_->setPalette(palette());

    model_ = new CompletionListModel(popover_);
    table_ = new QListView(popover_);
    table_->setObjectName(QStringLiteral("autocompleteTableView"));
    table_->setModel(model_);
    table_->setItemDelegate(new CompletionItemDelegate(table_));
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setFrameShape(QFrame::NoFrame);
    // One point around each row: rows 20 points high, 22 apart.
    table_->setSpacing(rowSpacing / 2);
    table_->setUniformItemSizes(true);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setFixedWidth(autocompletionPopoverMinimumWidth + 120);
    table_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(table_, &QListView::doubleClicked, this, [this] { insertCandidate(); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showDescription(current.row()); });

    descriptionBox_ = new QFrame(popover_);
    descriptionBox_->setObjectName(QStringLiteral("autocompleteDescriptionBox"));
    descriptionBox_->setAutoFillBackground(true);
    QPalette boxPalette = descriptionBox_->palette();
    boxPalette.setColor(QPalette::Window, namedColor(QStringLiteral("autocompleteDescriptionBackgroundColor"))
                                              .value_or(palette().color(QPalette::Midlight)));
    descriptionBox_->setPalette(boxPalette);
    auto* boxLayout = new QVBoxLayout(descriptionBox_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);
    auto* separator = new QFrame(descriptionBox_);
    separator->setFrameShape(QFrame::HLine);
    separator->setFixedHeight(1);
    boxLayout->addWidget(separator);
    descriptionLabel_ = new QLabel(descriptionBox_);
    descriptionLabel_->setObjectName(QStringLiteral("autocompleteDescriptionLabel"));
    descriptionLabel_->setTextFormat(Qt::RichText);
    descriptionLabel_->setWordWrap(true);
    descriptionLabel_->setFixedWidth(320);
    descriptionLabel_->setContentsMargins(8, 8, 8, 8);
    // At most five lines.
    descriptionLabel_->setMaximumHeight(fontMetrics().lineSpacing() * 5 + 16);
    boxLayout->addWidget(descriptionLabel_);
    descriptionBox_->hide();

    auto* layout = new QVBoxLayout(popover_);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(4);
    layout->addWidget(table_);
    layout->addWidget(descriptionBox_);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool RedisAutoCompleteTextView::isPopoverVisible() const
{
    return popover_->isVisible();
}

const std::vector<Candidate>& RedisAutoCompleteTextView::candidates() const
{
    return model_->candidates();
}

void RedisAutoCompleteTextView::closePopover()
{
    popover_->hide();
}

void RedisAutoCompleteTextView::complete()
{
    if (!window() || !window()->isVisible())
        return;
    const QString text = toPlainText();
    const int caret = textCursor().selectionStart();
    const PartialWord word = PartialWord::at(text, caret);
    substring_ = text.mid(word.start, word.length);
    std::vector<Candidate> found;
    if (dataSource_)
        found = dataSource_->completionCandidates(substring_, {word.start, word.length});
    model_->setCandidates(std::move(found), substring_);
    if (model_->candidates().empty()) {
        closePopover();
        return;
    }
    lastPos_ = caret;
    const int rows = int(model_->candidates().size());
    table_->setFixedHeight(rows * (CompletionItemDelegate::rowHeight + rowSpacing) + rowSpacing);
    selectRow(0);
    showDescription(0);
    placePopover(word.start);
    popover_->show();
    popover_->raise();
}

void RedisAutoCompleteTextView::placePopover(int wordStart)
{
    QTextCursor cursor(document());
    cursor.setPosition(wordStart);
    const QRect rect = cursorRect(cursor);
    popover_->adjustSize();
    const QPoint below = viewport()->mapToGlobal(QPoint(rect.left() - 10, rect.bottom() + 4));
    popover_->move(below);
}

void RedisAutoCompleteTextView::selectRow(int row)
{
    const QModelIndex index = model_->index(row, 0);
    table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    table_->scrollTo(index);
}

void RedisAutoCompleteTextView::showDescription(int row)
{
    const auto& candidates = model_->candidates();
    if (row < 0 || row >= int(candidates.size()))
        return;
    const Candidate& candidate = candidates[std::size_t(row)];
    if (candidate.description) {
        descriptionLabel_->setText(styledTextHtml(*candidate.description, palette()));
        descriptionBox_->show();
        popover_->layout()->setContentsMargins(0, 4, 0, 0);
    } else {
        descriptionBox_->hide();
        popover_->layout()->setContentsMargins(0, 4, 0, 4);
    }
    popover_->adjustSize();
}

void RedisAutoCompleteTextView::insertCandidate()
{
    const int row = table_->currentIndex().row();
    const auto& candidates = model_->candidates();
    if (row < 0 || row >= int(candidates.size())) {
        closePopover();
        return;
    }
    const Candidate candidate = candidates[std::size_t(row)];
    const bool appendSpace = candidate.shouldAppendSpace.value_or(false);
    const QString insertion = candidate.value + (appendSpace ? QStringLiteral(" ") : QString());
    // A read-only view refuses the change.
    if (!isReadOnly()) {
        QTextCursor cursor = textCursor();
        const int caret = cursor.selectionStart();
        cursor.setPosition(std::max(0, caret - int(substring_.size())));
        cursor.setPosition(caret, QTextCursor::KeepAnchor);
        cursor.insertText(insertion);
        setTextCursor(cursor);
    }
    if (appendSpace)
        complete();
    else
        closePopover();
}

void RedisAutoCompleteTextView::caretMoved()
{
    if (!popover_->isVisible() || lastPos_ < 0)
        return;
    if (characterDistance(toPlainText(), lastPos_, textCursor().selectionStart()) >= 2)
        closePopover();
}

void RedisAutoCompleteTextView::keyPressEvent(QKeyEvent* event)
{
    // Shortcuts with Control belong to the text view alone.
    if (event->modifiers() & Qt::ControlModifier) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    const bool visible = popover_->isVisible();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
        if (visible) {
            insertCandidate();
            return;
        }
        break;
    case Qt::Key_Space:
        if (visible)
            closePopover();
        break;
    case Qt::Key_Escape:
        if (visible)
            closePopover();
        else
            complete();
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (visible) {
            const int rows = int(model_->candidates().size());
            const int step = event->key() == Qt::Key_Down ? 1 : -1;
            selectRow((table_->currentIndex().row() + step + rows) % rows);
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
        return;
    default:
        break;
    }
    QPlainTextEdit::keyPressEvent(event);
    complete();
}

} // namespace dravo
