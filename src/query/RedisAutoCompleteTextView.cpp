/*
 * Edits console text with word completion, while very long lines are kept in the document as
 * pieces joined by separators that aren't part of the text. Two kinds of position run side by
 * side: document positions for cursors and blocks, and offsets in text() for the data source,
 * lastPos_ and valueChanged; the sorted softBreaks_ converts between them. A content change
 * reaches documentChanged, which drops the cached text and finds the breaks again before it tells
 * listeners. A typed key goes through keyPressEvent to the pop-up or into the text, and complete()
 * then looks up the word at the caret. insertCandidate relies on the substring_ left by that last
 * lookup.
 */
#include "query/RedisAutoCompleteTextView.h"

#include "editor/SoftBreaks.h"
#include "platform/NamedAssets.h"
#include "query/CompletionItemDelegate.h"
#include "query/CompletionListModel.h"
#include "query/PartialWord.h"

#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QScreen>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace dravo {

namespace {

// Gives nullopt when the assets lack the name, so that each caller can fall back to a palette
// colour of its own.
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
    // The two offsets may come in either order and may lie past the end: a remembered caret of 10
    // in a text since cut to 6 counts from 6.
    const int from = qBound(0, std::min(a, b), int(text.size()));
    const int to = qBound(0, std::max(a, b), int(text.size()));
    if (to - from <= 1)
        return to - from;
    const QString span = text.mid(from, to - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, span);
    int count = 0;
    // toNextBoundary gives -1 once the end is passed, which ends the loop. A letter followed by a
    // combining accent is two UTF-16 units but adds one to the count.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The vertical gap between two rows of the pop-up. buildPopover gives half of it to each side of a
// row, and complete() uses it to work out the table's height, so both must follow the same
// constant.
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
        // Escaping has to come before the line feeds are replaced; the other way round, the
        // inserted <br> tags would be escaped and shown as text.
        QString escaped = run.text.toHtmlEscaped();
        escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
        // The two-argument arg() fills both places in one pass, so a "%1" within the run's own
        // text stays as it is. color.name() has the form #rrggbb, so an asset's alpha is dropped
        // here.
        html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(color.name(), escaped);
    }
    return html;
}

RedisAutoCompleteTextView::RedisAutoCompleteTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    // Built before the signals are connected, because caretMoved reads popover_ without a null
    // check.
    buildPopover();
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &RedisAutoCompleteTextView::caretMoved);
    connect(document(), &QTextDocument::contentsChange, this, &RedisAutoCompleteTextView::documentChanged);
}

RedisAutoCompleteTextView::~RedisAutoCompleteTextView()
{
    // Its children, among them the table, the model and the description box, are deleted with it.
    delete popover_; // a top-level window of its own
}

QString RedisAutoCompleteTextView::text() const
{
    if (text_)
        return *text_;
    // characterCount() includes the document's final block separator, which is no part of the
    // text, hence the 1 taken off.
    QString text = softBreaks_.empty()
                       ? document()->toRawText()
                       : SoftBreaks::rawTextWithout(*document(), 0, document()->characterCount() - 1, u"\n");
    // Block separators become line feeds. Unlike toPlainText() a no-break
    // space stays what it is (redis-cli sends it as part of a word), and so
    // does a line separator, which breaks the line outside quotes and is sent
    // as typed inside them.
    for (QChar& c : text) {
        switch (c.unicode()) {
        case 0xfdd0: // frame marks
        case 0xfdd1:
        case QChar::ParagraphSeparator:
            c = u'\n';
            break;
        default:
            break;
        }
    }
    text_ = std::move(text);
    return *text_;
}

void RedisAutoCompleteTextView::setText(const QString& text)
{
    // Without long lines the base call does the whole job. Otherwise the document is emptied first
    // and filled with undo switched off, so that the filling leaves no undo step.
    if (SoftBreaks::positionsFor(text).empty()) {
        setPlainText(text);
        return;
    }
    setPlainText(QString());
    QTextDocument* doc = document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    insertInPieces(cursor, text);
    doc->setUndoRedoEnabled(undo);
    // The insertion pushes the view's caret along to the end; this puts it at the start, where
    // setPlainText leaves it too.
    moveCursor(QTextCursor::Start);
}

void RedisAutoCompleteTextView::insertText(const QString& text)
{
    QTextCursor cursor = textCursor();
    insertInPieces(cursor, text);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void RedisAutoCompleteTextView::insertInPieces(QTextCursor& cursor, const QString& text)
{
    const std::vector<qsizetype> positions = SoftBreaks::positionsFor(text);
    // Read before the selection is removed, and stripped of the soft-break mark, so that inserted
    // text can't take that mark from its surroundings.
    const QTextCharFormat plain = SoftBreaks::plainFormat(cursor.charFormat());
    // Looked for from this edit on.
    if (!positions.empty())
        mayHaveSoftBreaks_ = true;
    // The edit block makes the removal and all the pieces one undo step, and one change report to
    // documentChanged.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    qsizetype at = 0;
    // Each position ends a piece. With positions 4000 and 8000 in a text of 9000 units, the pieces
    // are 0-4000, 4000-8000 and, after the loop, 8000-9000. The separator between them carries the
    // soft format, the pieces the plain one.
    for (const qsizetype p : positions) {
        cursor.insertText(text.mid(at, p - at), plain);
        cursor.insertBlock(QTextBlockFormat(), SoftBreaks::softFormat());
        at = p;
    }
    cursor.insertText(text.mid(at), plain);
    cursor.endEditBlock();
}

// The separator that begins a block stands one position before the block's first character.
// Walking the blocks in document order gives the ascending list that the binary searches need.
std::vector<int> RedisAutoCompleteTextView::findSoftBreaks() const
{
    std::vector<int> found;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (SoftBreaks::startsAfterSoftBreak(block))
            found.push_back(block.position() - 1);
    }
    return found;
}

// Counts the breaks strictly before the position. With breaks at 4 and 9, position 4 has none
// before it and position 5 has one, so valueOffset gives 4 for both.
qsizetype RedisAutoCompleteTextView::softBreaksBefore(int documentPosition) const
{
    return std::lower_bound(softBreaks_.begin(), softBreaks_.end(), documentPosition) - softBreaks_.begin();
}

int RedisAutoCompleteTextView::valueOffset(int documentPosition) const
{
    return documentPosition - int(softBreaksBefore(documentPosition));
}

// Binary search for the number of breaks to add back. With breaks at document positions 4 and 9,
// the text offsets are 4 and 8. Offset 4 gives position 4, or 5 with afterBreak; offset 8 gives 9,
// or 10 with afterBreak.
int RedisAutoCompleteTextView::documentPosition(int valueOffset, bool afterBreak) const
{
    // Soft break k stands at offset softBreaks_[k] - k of the text.
    qsizetype low = 0;
    qsizetype high = qsizetype(softBreaks_.size());
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        const int at = softBreaks_[std::size_t(middle)] - int(middle);
        if (at < valueOffset || (afterBreak && at == valueOffset))
            low = middle + 1;
        else
            high = middle;
    }
    return valueOffset + int(low);
}

void RedisAutoCompleteTextView::setLayoutFormats(const QTextBlock& block, const QList<QTextLayout::FormatRange>& formats)
{
    // While the flag is set, documentChanged ignores what the new layout reports. The text is the
    // same, so the cache stays valid and no valueChanged goes out.
    formatting_ = true;
    block.layout()->setFormats(formats);
    document()->markContentsDirty(block.position(), block.length());
    formatting_ = false;
}

void RedisAutoCompleteTextView::documentChanged(int position, int removed, int added)
{
    if (formatting_)
        return;
    // Dropped before the signal, so that a listener calling text() reads the new content.
    text_.reset();
    // The flag is never cleared again, as undo can bring back a break that was deleted. Until a
    // break has been inserted, edits skip the walk over all blocks.
    if (!mayHaveSoftBreaks_) {
        emit valueChanged(position, removed, added);
        return;
    }
    // The old list stays in before, since position and removed refer to the document as it was;
    // added is measured against the new list. With an old break at 4, removing 3 units from
    // position 3 is reported as 2 removed at 3.
    const std::vector<int> before = std::exchange(softBreaks_, findSoftBreaks());
    const auto within = [](const std::vector<int>& breaks, int from, int to) {
        return int(std::lower_bound(breaks.begin(), breaks.end(), to) - std::lower_bound(breaks.begin(), breaks.end(), from));
    };
    emit valueChanged(position - within(before, 0, position), removed - within(before, position, position + removed),
                      added - within(softBreaks_, position, position + added));
}

bool RedisAutoCompleteTextView::handleKeyNearSoftBreak(QKeyEvent* event)
{
    QTextCursor cursor = textCursor();
    const QTextDocument& doc = *document();
    const int length = doc.characterCount() - 1;
    // The bounds check leaves out the document's final separator and lets callers ask about
    // position -1.
    const auto softAt = [&](int p) { return p >= 0 && p < length && SoftBreaks::isSoftBreakAt(doc, p); };
    if (!isReadOnly() && !cursor.hasSelection() && cursor.charFormat().hasProperty(SoftBreaks::property)) {
        // Typed at the start of a piece, text would take the soft break's
        // format, and a line break typed after it would be soft.
        setCurrentCharFormat(SoftBreaks::plainFormat(cursor.charFormat()));
    }
    // Without the keypad flag, Enter on the keypad counts as an unmodified key.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isReadOnly() || modifiers != Qt::NoModifier)
            return false;
        // A line break of the user's, whatever the format next to it.
        cursor.insertText(QStringLiteral("\n"), SoftBreaks::plainFormat(cursor.charFormat()));
        setTextCursor(cursor);
        return true;
    }
    // Left and Right: the end of a piece and the start of the next one are
    // one place of the text, so one key goes past both.
    const bool selecting =
        event->matches(QKeySequence::SelectNextChar) || event->matches(QKeySequence::SelectPreviousChar);
    const bool next = event->matches(QKeySequence::MoveToNextChar) || event->matches(QKeySequence::SelectNextChar);
    const bool previous =
        event->matches(QKeySequence::MoveToPreviousChar) || event->matches(QKeySequence::SelectPreviousChar);
    // With a selection and no selecting key, the cursor is left alone, so the base view handles
    // the selection itself.
    if ((next || previous) && (selecting || !cursor.hasSelection())) {
        int p = cursor.position();
        // With a break at 4 and the caret at 4, Right first moves the caret to 5, and the base
        // view then goes on to 6. The two steps pass one character of the text.
        while (next && softAt(p))
            ++p;
        while (previous && softAt(p - 1))
            --p;
        if (p != cursor.position()) {
            cursor.setPosition(p, selecting ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
            setTextCursor(cursor);
        }
        return false; // the view moves on from there
    }
    if (isReadOnly() || modifiers != Qt::NoModifier || cursor.hasSelection())
        return false;
    // Backspace and Delete act on the text's character beyond the soft breaks.
    if (event->key() == Qt::Key_Backspace && softAt(cursor.position() - 1)) {
        int p = cursor.position();
        while (softAt(p - 1))
            --p;
        // At the start of the text there is nothing to delete, but the key is still taken. Passed
        // on, it would have the base view remove the separator. Delete below does the same at the
        // end.
        if (p > 0) {
            cursor.setPosition(p);
            cursor.deletePreviousChar();
            setTextCursor(cursor);
        }
        return true;
    }
    if (event->key() == Qt::Key_Delete && softAt(cursor.position())) {
        int p = cursor.position();
        while (softAt(p))
            ++p;
        if (p < length) {
            cursor.setPosition(p);
            cursor.deleteChar();
            setTextCursor(cursor);
        }
        return true;
    }
    return false;
}

QMimeData* RedisAutoCompleteTextView::createMimeDataFromSelection() const
{
    if (softBreaks_.empty())
        return QPlainTextEdit::createMimeDataFromSelection();
    // Cut from text() by text offsets, so a selection across a break comes out as one unbroken
    // line.
    const QTextCursor cursor = textCursor();
    const int from = valueOffset(cursor.selectionStart());
    const int to = valueOffset(cursor.selectionEnd());
    auto* data = new QMimeData;
    data->setText(text().mid(from, to - from));
    return data;
}

void RedisAutoCompleteTextView::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertText(source->text());
}

void RedisAutoCompleteTextView::inputMethodEvent(QInputMethodEvent* event)
{
    // Input methods deliver text without passing through keyPressEvent, so the soft-break mark has
    // to be taken off the typing format here as well.
    const QTextCursor cursor = textCursor();
    if (mayHaveSoftBreaks_ && !isReadOnly() && !cursor.hasSelection() &&
        cursor.charFormat().hasProperty(SoftBreaks::property))
        setCurrentCharFormat(SoftBreaks::plainFormat(cursor.charFormat()));
    QPlainTextEdit::inputMethodEvent(event);
}

void RedisAutoCompleteTextView::buildPopover()
{
    // The window has no parent and doesn't activate, and its table takes no focus. The keyboard
    // thus stays with the text view, whose keyPressEvent moves and accepts the rows.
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
    // No scroll bars are needed, as complete() makes the table tall enough for the whole list.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 200 + 120 = 320, the same width as the description label below.
    table_->setFixedWidth(autocompletionPopoverMinimumWidth + 120);
    table_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(table_, &QListView::doubleClicked, this, [this] { insertCandidate(); });
    // Connected after setModel, because setting a model gives the view a new selection model.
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
    // The 8 above and 8 below are the 16 added to five line heights in the limit that follows.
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
    const QString text = this->text();
    // With a selection, its start counts as the caret, here as in caretMoved and insertCandidate.
    const int caret = valueOffset(textCursor().selectionStart());
    const PartialWord word = PartialWord::at(text, caret);
    substring_ = text.mid(word.start, word.length);
    std::vector<Candidate> found;
    if (dataSource_)
        found = dataSource_->completionCandidates(substring_, {word.start, word.length});
    model_->setCandidates(std::move(found), substring_);
    // Tested on the model, since found has been moved into it.
    if (model_->candidates().empty()) {
        closePopover();
        return;
    }
    lastPos_ = caret;
    const int rows = int(model_->candidates().size());
    // Each row takes its height plus the gap, and one more gap covers the outer edges. With the
    // 20-point rows, three rows give 3 * 22 + 2 = 68.
    table_->setFixedHeight(rows * (CompletionItemDelegate::rowHeight + rowSpacing) + rowSpacing);
    selectRow(0);
    // Called outright because currentRowChanged stays silent when row 0 is already the current
    // one.
    showDescription(0);
    placePopover(word.start);
    popover_->show();
    popover_->raise();
}

void RedisAutoCompleteTextView::placePopover(int wordStart)
{
    QTextCursor cursor(document());
    // Taken after a break, so that a word starting a piece has the pop-up under itself and not at
    // the end of the piece before.
    cursor.setPosition(documentPosition(wordStart, true));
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
    // The row is -1 when the table has no current index.
    if (row < 0 || row >= int(candidates.size()))
        return;
    const Candidate& candidate = candidates[std::size_t(row)];
    if (candidate.description) {
        descriptionLabel_->setText(styledTextHtml(*candidate.description, palette()));
        descriptionBox_->show();
        // The description box reaches down to the pop-up's lower edge, so the bottom margin goes;
        // without the box, 4 points return below the rows.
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
        // Counts back the length of substring_ from the caret, so the word last looked up must
        // still end there. With "ge" typed and the caret at 12, units 10 to 12 are replaced.
        // Starting after a break keeps the separator out of the replaced range.
        cursor.setPosition(documentPosition(std::max(0, valueOffset(caret) - int(substring_.size())), true));
        cursor.setPosition(caret, QTextCursor::KeepAnchor);
        cursor.insertText(insertion, SoftBreaks::plainFormat(cursor.charFormat()));
        setTextCursor(cursor);
    }
    // An appended space begins the next word, so its candidates are asked for at once.
    if (appendSpace)
        complete();
    else
        closePopover();
}

bool RedisAutoCompleteTextView::selectedCandidateAddsNothing() const
{
    const int row = table_->currentIndex().row();
    const auto& candidates = model_->candidates();
    if (row < 0 || row >= int(candidates.size()))
        return false;
    // With "get" typed and "GET" selected this is true, and Return then leaves the typed letters
    // as they are.
    return candidates[std::size_t(row)].value.compare(substring_, Qt::CaseInsensitive) == 0;
}

void RedisAutoCompleteTextView::caretMoved()
{
    if (!popover_->isVisible() || lastPos_ < 0)
        return;
    // A distance of one is let through, because typing a character moves the caret before
    // complete() has updated lastPos_. From 5 to 6 the pop-up stays; a click at 9 closes it.
    if (characterDistance(text(), lastPos_, valueOffset(textCursor().selectionStart())) >= 2)
        closePopover();
}

void RedisAutoCompleteTextView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier)) == Qt::ShiftModifier) {
        // Shift+Return is Return. The base view would put a line separator
        // in the line: the screen shows a new line, but the text holds
        // U+2028, which goes to the server as typed inside quotes.
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & Qt::KeypadModifier, QStringLiteral("\r"),
                        event->isAutoRepeat(), ushort(event->count()));
        // The copy has no Shift, so this goes one level deep. Its accepted state is copied back
        // because the caller looks at the original event.
        keyPressEvent(&plain);
        event->setAccepted(plain.isAccepted());
        return;
    }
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
            // A word typed out in full and a quick Return: the line ends, as
            // typed, rather than the pop-up taking the key for nothing.
            if (event->key() != Qt::Key_Tab && selectedCandidateAddsNothing()) {
                // Leaving the switch here sends the Return on to the editing step at the end, as
                // if no pop-up had been open.
                closePopover();
                break;
            }
            insertCandidate();
            return;
        }
        break;
    case Qt::Key_Space:
        // The space itself still goes into the text below, and the complete() after it may open
        // the pop-up again.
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
            // Adding rows before the remainder keeps the value from going negative: with three
            // rows, Up from row 0 gives (0 - 1 + 3) % 3 = 2, and Down from row 2 gives 0.
            selectRow((table_->currentIndex().row() + step + rows) % rows);
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
        return;
    default:
        break;
    }
    // The base view gets the key unless the soft-break handling has dealt with it. The lookup
    // comes last, so that it sees the edited text and the new caret.
    if (!mayHaveSoftBreaks_ || !handleKeyNearSoftBreak(event))
        QPlainTextEdit::keyPressEvent(event);
    complete();
}

} // namespace dravo
