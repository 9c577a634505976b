#include "editor/CotTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <cmath>

namespace dravo {

// Undo and redo of an edit made by replaceTextInRanges pass through two of
// these: the first (placed before the text changes) gives the selection
// before the edit when undone, the last gives the selection after it when
// redone.
class SelectionUndoItem : public QAbstractUndoItem {
public:
    SelectionUndoItem(CotTextView* view, std::pair<int, int> selection, bool onUndo)
        : view_(view), selection_(selection), onUndo_(onUndo)
    {
    }
    void undo() override
    {
        if (onUndo_ && view_) view_->pendingSelection_ = selection_;
    }
    void redo() override
    {
        if (!onUndo_ && view_) view_->pendingSelection_ = selection_;
    }

private:
    QPointer<CotTextView> view_;
    std::pair<int, int> selection_;  // anchor, position
    bool onUndo_;
};

namespace {
// Line breaks that the document keeps inside a block.
bool hasInnerBreaks(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x2028 || u == 0x0085 || u == 0x000B || u == 0x000C) return true;
    }
    return false;
}
}  // namespace

CotTextView::CotTextView(QWidget* parent)
    : QPlainTextEdit(parent),
      layoutManager_(new LayoutManager(document(), this)),
      pairs_{{u'{', u'}'}, {u'[', u']'}, {u'"', u'"'}}
{
    document()->setDocumentMargin(verticalInset);
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] {
        QMetaObject::invokeMethod(this, &CotTextView::didLiveChangeSelection, Qt::QueuedConnection);
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        QMetaObject::invokeMethod(this, &CotTextView::didLiveChangeSelection, Qt::QueuedConnection);
    });
    // Undo through the context menu or the document: put the selection back
    // once the document has finished.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        if (!pendingSelection_) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!pendingSelection_) return;
                const auto [anchor, position] = *pendingSelection_;
                pendingSelection_.reset();
                setSelection(anchor, position);
            },
            Qt::QueuedConnection);
    });
}

void CotTextView::setText(const QString& text)
{
    if (loadTimer_) {
        delete loadTimer_;
        loadTimer_ = nullptr;
        setReadOnly(readOnlyBeforeLoad_);
        document()->setUndoRedoEnabled(true);
    }
    loaded_ = LosslessText::load(text);
    unfaithfulOriginal_ = loaded_.faithful ? QString() : text;
    layoutManager_->hintInnerBreaksOfNextText(hasInnerBreaks(loaded_.shown));
    if (loaded_.shown.size() <= progressiveLoadThreshold) {
        setPlainText(loaded_.shown);
        document()->setModified(false);
        emit loadFinished();
        return;
    }
    loadingOriginal_ = text;
    readOnlyBeforeLoad_ = isReadOnly();
    setReadOnly(true);
    loadedUpTo_ = sliceEnd(0);
    setPlainText(loaded_.shown.left(loadedUpTo_));
    // The slices that follow are no edit of the user's.
    document()->setUndoRedoEnabled(false);
    loadTimer_ = new QTimer(this);
    connect(loadTimer_, &QTimer::timeout, this, &CotTextView::loadNextSlices);
    loadTimer_->start(0);
}

void CotTextView::setReadOnlyState(bool readOnly)
{
    if (loadTimer_)
        readOnlyBeforeLoad_ = readOnly;
    else
        setReadOnly(readOnly);
}

qsizetype CotTextView::sliceEnd(qsizetype from) const
{
    // After the first line break past the slice length, never between the
    // CR and LF of one break; a line longer than that goes in whole.
    const QString& shown = loaded_.shown;
    qsizetype i = std::min(from + loadSliceLength, shown.size());
    while (i < shown.size()) {
        const QChar c = shown[i++];
        if (c == u'\n' || c == QChar(QChar::ParagraphSeparator)) return i;
        if (c == u'\r') return i < shown.size() && shown[i] == u'\n' ? i + 1 : i;
    }
    return shown.size();
}

void CotTextView::loadNextSlices()
{
    QElapsedTimer turn;
    turn.start();
    QTextCursor end(document());
    layoutManager_->setAppendingHintedText(true);
    while (loadedUpTo_ < loaded_.shown.size() && turn.elapsed() < loadSliceMilliseconds) {
        const qsizetype next = sliceEnd(loadedUpTo_);
        end.movePosition(QTextCursor::End);
        end.insertText(QStringView(loaded_.shown).mid(loadedUpTo_, next - loadedUpTo_).toString());
        loadedUpTo_ = next;
    }
    layoutManager_->setAppendingHintedText(false);
    if (loadedUpTo_ >= loaded_.shown.size()) finishLoading();
}

void CotTextView::finishLoading()
{
    loadTimer_->deleteLater();
    loadTimer_ = nullptr;
    loadingOriginal_.clear();
    document()->setUndoRedoEnabled(true);
    document()->setModified(false);
    setReadOnly(readOnlyBeforeLoad_);
    emit loadFinished();
}

QString CotTextView::text() const
{
    if (loadTimer_) return loadingOriginal_;
    if (!loaded_.faithful && !document()->isModified()) return unfaithfulOriginal_;
    return LosslessText::restore(document()->toRawText(), loaded_);
}

QMimeData* CotTextView::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    LosslessText::Loaded form = loaded_;
    form.leadingByteOrderMark = false;
    data->setText(LosslessText::restore(textCursor().selection().toRawText(), form));
    return data;
}

void CotTextView::setTextFont(const std::optional<QFont>& font)
{
    if (!font) return;
    layoutManager_->setTextFont(*font);
    layoutManager_->updateFontMetrics();
    setFont(*font);
}

std::optional<qreal> CotTextView::contentHeight() const
{
    qreal height = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next())
        height += blockBoundingRect(block).height();
    return std::ceil(height + 2 * document()->documentMargin() + 2 * frameWidth());
}

void CotTextView::setSelection(int anchor, int position)
{
    QTextCursor cursor = textCursor();
    const int end = document()->characterCount() - 1;
    cursor.setPosition(std::clamp(anchor, 0, end));
    cursor.setPosition(std::clamp(position, 0, end), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

bool CotTextView::replaceTextInRanges(const QStringList& texts, const std::vector<std::pair<int, int>>& ranges,
                                      const std::vector<std::pair<int, int>>& selectAfter)
{
    if (texts.isEmpty() || ranges.empty()) return false;
    if (isReadOnly()) return false;
    const QTextCursor current = textCursor();
    const std::pair<int, int> before{current.anchor(), current.position()};

    QTextCursor edit(document());
    edit.beginEditBlock();
    document()->appendUndoItem(new SelectionUndoItem(this, before, true));
    const size_t count = std::min<size_t>(texts.size(), ranges.size());
    for (size_t i = count; i-- > 0;) {
        edit.setPosition(ranges[i].first);
        edit.setPosition(ranges[i].first + ranges[i].second, QTextCursor::KeepAnchor);
        edit.insertText(texts[qsizetype(i)]);
    }
    std::pair<int, int> after{textCursor().anchor(), textCursor().position()};
    if (!selectAfter.empty()) {
        after = {selectAfter.front().first, selectAfter.back().first + selectAfter.back().second};
    }
    document()->appendUndoItem(new SelectionUndoItem(this, after, false));
    edit.endEditBlock();
    pendingSelection_.reset();
    setSelection(after.first, after.second);
    return true;
}

void CotTextView::undoWithSelection()
{
    undo();
    if (pendingSelection_) {
        const auto [anchor, position] = *pendingSelection_;
        pendingSelection_.reset();
        setSelection(anchor, position);
    }
}

void CotTextView::redoWithSelection()
{
    redo();
    if (pendingSelection_) {
        const auto [anchor, position] = *pendingSelection_;
        pendingSelection_.reset();
        setSelection(anchor, position);
    }
}

bool CotTextView::insertPaired(const QString& typed)
{
    if (typed.size() != 1) return false;
    auto pair = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.begin == typed[0]; });
    if (pair == pairs_.end()) return false;
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        cursor.insertText(QString(pair->begin) + pair->end);
        cursor.movePosition(QTextCursor::PreviousCharacter);
        setTextCursor(cursor);
        return true;
    }
    // Wrap the selection: the pair goes around it and the old text stays
    // selected; its characters are left untouched.
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    return replaceTextInRanges({QString(pair->begin), QString(pair->end)}, {{start, 0}, {end, 0}},
                               {{start + 1, end - start}});
}

void CotTextView::insertNewlineWithIndentation()
{
    QTextCursor cursor = textCursor();
    const int caret = cursor.position();
    const QTextBlock block = cursor.block();
    const QString blockText = block.text();
    const int offset = caret - block.position();

    // The line that holds the caret, its terminator included.
    int lineStart = offset;
    while (lineStart > 0 && !isLineTerminator(blockText[lineStart - 1])) --lineStart;
    int lineEnd = offset;
    while (lineEnd < blockText.size() && !isLineTerminator(blockText[lineEnd])) ++lineEnd;
    QString line = blockText.mid(lineStart, lineEnd - lineStart);
    if (lineEnd < blockText.size())
        line += blockText[lineEnd];
    else if (block.next().isValid())
        line += QChar(QChar::ParagraphSeparator);

    // The last three user-perceived characters, trimmed.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    graphemes.toEnd();
    for (int i = 0; i < 3 && graphemes.position() > 0; ++i) graphemes.toPreviousBoundary();
    const QString tail = line.mid(graphemes.position()).trimmed();
    const bool bracketRule = tail.endsWith(QLatin1String("[]")) || tail.endsWith(QLatin1String("{}"));

    int spaces = 0;
    while (spaces < line.size() && line[spaces] == u' ') ++spaces;

    QString inserted = QStringLiteral("\n") + QString(spaces, u' ');
    if (bracketRule) inserted += QStringLiteral("  \n") + QString(spaces, u' ');
    cursor.insertText(inserted);
    cursor.setPosition(caret + 1 + spaces + (bracketRule ? 2 : 0));
    setTextCursor(cursor);
}

void CotTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Undo)) {
        undoWithSelection();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        redoWithSelection();
        return;
    }
    if (!isReadOnly()) {
        // AltGr (group switch) is how many keyboards type brackets.
        const auto modifiers =
            event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);
        if (modifiers == Qt::NoModifier) {
            if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                !textCursor().hasSelection() && !(event->modifiers() & Qt::ShiftModifier)) {
                insertNewlineWithIndentation();
                return;
            }
            if (insertPaired(event->text())) return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CotTextView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    QMetaObject::invokeMethod(this, &CotTextView::didBecomeFirstResponder, Qt::QueuedConnection);
}

void CotTextView::focusOutEvent(QFocusEvent* event)
{
    if (shouldClearSelectionWhenBlur) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(0);
        setTextCursor(cursor);
    }
    QPlainTextEdit::focusOutEvent(event);
}

void CotTextView::enumerateLineFragments(
    const QRectF& rect, bool skipWrappedFragments,
    const std::function<void(LineFragmentKind, qsizetype, const QRectF&)>& body)
{
    const qsizetype textLength = layoutManager_->textLength();
    const QTextCursor cursor = textCursor();
    const qsizetype selStart = cursor.selectionStart();
    const qsizetype selLength = cursor.selectionEnd() - selStart;
    const bool endsWithBreak =
        textLength > 0 && isLineTerminator(document()->characterAt(int(textLength - 1)));
    const QPointF offset = contentOffset();

    qsizetype number = 0;
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF geometry = blockBoundingGeometry(block).translated(offset);
        if (geometry.top() > rect.bottom()) break;
        if (!block.isVisible() || geometry.bottom() < rect.top()) continue;
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF lineRect(geometry.left(), geometry.top() + line.y(), geometry.width(), line.height());
            if (lineRect.top() > rect.bottom()) break;
            const qsizetype position = block.position() + line.textStart();
            const bool startsLine = i == 0 || isLineTerminator(document()->characterAt(int(position - 1)));
            if (!startsLine) {
                if (skipWrappedFragments) break;
                if (lineRect.bottom() < rect.top()) continue;
                if (number == 0) number = layoutManager_->lineNumber(position);
                body(LineFragmentKind::wrapped, number, lineRect);
                continue;
            }
            number = layoutManager_->lineNumber(position);
            if (lineRect.bottom() < rect.top()) continue;
            const auto [start, length] = layoutManager_->lineRange(position, 0);
            const qsizetype end = start + length;
            bool selected = (selStart >= start && selStart < end) ||
                            (start >= selStart && start < selStart + selLength);
            if (!selected && end == textLength && selStart + selLength == textLength) {
                // The caret at the very end: on the last line when the text has
                // no final break, else on the empty line after it.
                selected = length == 0 ? selStart == start : !endsWithBreak;
            }
            body(selected ? LineFragmentKind::selected : LineFragmentKind::normal, number, lineRect);
        }
    }
}

}  // namespace dravo
