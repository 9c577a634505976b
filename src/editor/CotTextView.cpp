#include "editor/CotTextView.h"

#include "editor/CotDocumentLayout.h"
#include "editor/EditorFont.h"
#include "editor/SoftBreaks.h"
#include "platform/ThreadPool.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextDocumentLayout>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace dravo {

// A point in the undo history that selects the same selections whether undo
// or redo passes it. An edit at several selections is wrapped in two: undo
// passes the last one first and ends at the selections before the edit, redo
// ends at those after it.
class SelectionUndoItem : public QAbstractUndoItem {
public:
    SelectionUndoItem(CotTextView* view, SelectionList selections) : view_(view), selections_(std::move(selections)) {}
    void undo() override
    {
        if (view_) view_->pendingSelection_ = selections_;
    }
    void redo() override
    {
        if (view_) view_->pendingSelection_ = selections_;
    }

private:
    QPointer<CotTextView> view_;
    SelectionList selections_;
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

// The number of lines, as the line-range cache counts them (a CR LF ends one).
qsizetype countLines(const QString& text)
{
    qsizetype lines = 1;
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = p + text.size();
    for (; p < end; ++p) {
        const char16_t u = *p;
        if (u > 0x0D && u != 0x0085 && u != 0x2028 && u != 0x2029) continue;
        if (u < 0x0A) continue;
        ++lines;
        if (u == 0x0D && p + 1 < end && p[1] == 0x0A) ++p;
    }
    return lines;
}

// The view's document, laid out by a CotDocumentLayout.
QTextDocument* installDocument(QPlainTextEdit* view)
{
    auto* document = new QTextDocument(view);
    document->setDocumentLayout(new CotDocumentLayout(document, view));
    view->setDocument(document);
    document->setDefaultFont(view->font());
    return document;
}
}  // namespace

CotTextView::CotTextView(QWidget* parent)
    : QPlainTextEdit(parent),
      layoutManager_(new LayoutManager(installDocument(this), this)),
      pairs_{{u'{', u'}'}, {u'[', u']'}, {u'"', u'"'}}
{
    document()->setDocumentMargin(verticalInset);
    layoutManager_->setTextFont(font());
    layoutManager_->updateFontMetrics();
    connect(document(), &QTextDocument::contentsChange, this, &CotTextView::noteEdit);
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int) {
        // The literal states of the blocks from the edited one on no longer hold.
        const QTextBlock edited = document()->findBlock(position);
        literalStatesKnown_ = std::min(literalStatesKnown_, edited.isValid() ? edited.blockNumber() : 0);
    });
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
                const SelectionList selections = std::move(*pendingSelection_);
                pendingSelection_.reset();
                setSelections(selections);
            },
            Qt::QueuedConnection);
    });
}

CotTextView::~CotTextView()
{
    QTextDocument* old = document();
    if (!old || old->parent() != this ||
        (old->blockCount() < backgroundReleaseBlockCount && old->characterCount() < backgroundReleaseLength))
        return;
    // Nothing hears the view or the document again; no cursor of this
    // thread stays on the document (the view's goes with the swap).
    blockSignals(true);
    insertedClosings_.clear();
    extraCursors_.clear();
    setExtraSelections({});
    auto* empty = new QTextDocument(this);
    empty->setDocumentLayout(new QPlainTextDocumentLayout(empty));
    setDocument(empty);
    QObject::disconnect(old, nullptr, nullptr, nullptr);
    if (QAbstractTextDocumentLayout* layout = old->documentLayout())
        QObject::disconnect(layout, nullptr, nullptr, nullptr);
    old->setParent(nullptr);
    old->moveToThread(nullptr);
    startInThreadPool([old, loaded = std::move(loaded_), original = std::move(loadingOriginal_),
                       unfaithful = std::move(unfaithfulOriginal_),
                       breaks = std::move(softBreaks_),
                       lines = layoutManager_->takeCache()]() mutable {
        delete old;
        loaded = {};
        original = {};
        unfaithful = {};
        breaks = {};
        lines = {};
#ifdef __GLIBC__
        // What it held in the heap goes back to the system.
        malloc_trim(0);
#endif
    });
}

CotTextView::PreparedText CotTextView::prepare(const QString& text, const std::atomic<bool>* stop)
{
    const auto stopped = [stop] { return stop && stop->load(); };
    PreparedText prepared;
    prepared.given = text;
    if (stopped()) return prepared;
    prepared.loaded = LosslessText::load(text);
    if (stopped()) return prepared;
    prepared.softBreaks = SoftBreaks::positionsFor(prepared.loaded.shown);
    if (stopped()) return prepared;
    prepared.innerBreaks = hasInnerBreaks(prepared.loaded.shown);
    prepared.lineCount = countLines(prepared.loaded.shown);
    return prepared;
}

void CotTextView::setText(const QString& text)
{
    setText(prepare(text));
}

void CotTextView::setText(PreparedText prepared)
{
    if (awaitingWhole_ && continuesPart(prepared)) {
        // The lines of the part stay; the rest follows in slices.
        awaitingWhole_ = false;
        loaded_ = std::move(prepared.loaded);
        softBreaks_ = std::move(prepared.softBreaks);
        hasSoftBreaks_ = !softBreaks_.empty();
        layoutManager_->setMayHaveSoftBreaks(hasSoftBreaks_);
        loadingOriginal_ = std::move(prepared.given);
        loadingLineCount_ = prepared.lineCount;
        loadTimer_->start(0);
        return;
    }
    startText(std::move(prepared), false);
}

void CotTextView::setTextPart(PreparedText part)
{
    startText(std::move(part), true);
}

bool CotTextView::continuesPart(const PreparedText& whole) const
{
    const LosslessText::Loaded& next = whole.loaded;
    const qsizetype partLength = loaded_.shown.size();
    if (!loaded_.faithful || !next.faithful || next.leadingByteOrderMark != loaded_.leadingByteOrderMark ||
        (loaded_.ending != LosslessText::LineEnding::none && loaded_.ending != next.ending) ||
        whole.innerBreaks != partInnerBreaks_ || !next.shown.startsWith(loaded_.shown))
        return false;
    // A CR that ends the part went in as a break of its own; in the whole it
    // is half of a CR LF.
    if (loaded_.shown.endsWith(u'\r') && next.shown.size() > partLength && next.shown[partLength] == u'\n')
        return false;
    // The pieces already in are the whole text's pieces there.
    const auto partEnd = std::lower_bound(whole.softBreaks.begin(), whole.softBreaks.end(), partLength);
    return std::equal(softBreaks_.begin(), softBreaks_.end(), whole.softBreaks.begin(), partEnd);
}

void CotTextView::startText(PreparedText prepared, bool partial)
{
    const QString& text = prepared.given;
    awaitingWhole_ = partial;
    partInnerBreaks_ = prepared.innerBreaks;
    if (loadTimer_) {
        delete loadTimer_;
        loadTimer_ = nullptr;
        setReadOnly(readOnlyBeforeLoad_);
        document()->setUndoRedoEnabled(true);
    }
    loadedLength_ = -1;
    loadingLineCount_ = 0;
    editedWhileLoading_ = false;
    touchedFrom_ = touchedTo_ = -1;
    clearExtraSelections();
    typingRun_.reset();
    insertedClosings_.clear();
    loaded_ = std::move(prepared.loaded);
    unfaithfulOriginal_ = loaded_.faithful ? QString() : text;
    softBreaks_ = std::move(prepared.softBreaks);
    hasSoftBreaks_ = !softBreaks_.empty();
    layoutManager_->setMayHaveSoftBreaks(hasSoftBreaks_);
    layoutManager_->hintInnerBreaksOfNextText(prepared.innerBreaks);
    const qsizetype size = loaded_.shown.size();
    if (size <= progressiveLoadThreshold && !hasSoftBreaks_ && !partial) {
        setPlainText(loaded_.shown);
        document()->setModified(false);
        loadEnded();
        return;
    }
    if (size > progressiveLoadThreshold || partial) loadingLineCount_ = prepared.lineCount;
    // The first piece replaces the text; the rest is appended without undo.
    loadedUpTo_ = std::min(size <= progressiveLoadThreshold ? size : sliceEnd(0),
                           hasSoftBreaks_ ? softBreaks_.front() : size);
    setPlainText(loaded_.shown.left(loadedUpTo_));
    if (size <= progressiveLoadThreshold && !partial) {
        document()->setUndoRedoEnabled(false);
        layoutManager_->setAppendingHintedText(true);
        appendShown(loadedUpTo_, size);
        layoutManager_->setAppendingHintedText(false);
        document()->setUndoRedoEnabled(true);
        document()->setModified(false);
        loadEnded();
        return;
    }
    loadingOriginal_ = text;
    readOnlyBeforeLoad_ = isReadOnly();
    // Read-only until the whole text is in: the slices that follow are no
    // edit of the user's, and the document cannot leave them out of its undo
    // history, so it keeps none until then; an edit made meanwhile could not
    // be undone (and a first part may yet be replaced by the whole).
    setReadOnly(true);
    document()->setUndoRedoEnabled(false);
    loadTimer_ = new QTimer(this);
    connect(loadTimer_, &QTimer::timeout, this, &CotTextView::loadNextSlices);
    loadTimer_->start(0);
}

qsizetype CotTextView::lastLineNumber()
{
    // Asked after every slice, so the line starts are counted a slice at a
    // time rather than all at once after the load.
    const qsizetype number = layoutManager_->lineNumber(layoutManager_->textLength());
    return std::max(number, loadingLineCount_);
}

void CotTextView::loadEnded()
{
    if (editedWhileLoading_) {
        // The length the document would have without the user's edits; the
        // touched range holds them.
        loadedLength_ = loaded_.shown.size() + qsizetype(softBreaks_.size());
        // A CR LF is one block separator (and every CR is in one, or the
        // text would not be faithful).
        if (loaded_.ending == LosslessText::LineEnding::crlf) loadedLength_ -= loaded_.shown.count(u'\r');
    } else {
        loadedLength_ = layoutManager_->textLength();
        touchedFrom_ = touchedTo_ = -1;
    }
    emit loadFinished();
}

void CotTextView::noteEdit(int position, int removed, int added)
{
    if (removed == 0 && added == 0) return;
    ++edits_;
    if (loadTimer_) {
        // Slices go in at the end, after everything the user touched.
        if (appending_) return;
        editedWhileLoading_ = true;
    } else if (loadedLength_ < 0) {
        return;
    }
    const qsizetype length = layoutManager_->textLength();
    if (touchedFrom_ < 0) {
        touchedFrom_ = position;
        touchedTo_ = position + added;
    } else {
        // The touched range moves with an edit before its end, and grows
        // over an edit outside it.
        const qsizetype to = touchedTo_ >= position + removed ? touchedTo_ + added - removed : position + added;
        touchedFrom_ = std::min<qsizetype>(touchedFrom_, position);
        touchedTo_ = std::max<qsizetype>(to, position + added);
    }
    touchedFrom_ = std::clamp<qsizetype>(touchedFrom_, 0, length);
    touchedTo_ = std::clamp<qsizetype>(touchedTo_, touchedFrom_, length);
}

std::optional<bool> CotTextView::unchangedSinceLoad() const
{
    // Texts whose breaks the document does not keep one for one are
    // compared by the caller.
    if (loadedLength_ < 0 || loadTimer_ || !loaded_.faithful || loaded_.ending == LosslessText::LineEnding::crlf)
        return std::nullopt;
    if (layoutManager_->textLength() != loadedLength_) return false;
    if (!document()->isModified() || touchedFrom_ < 0) return true;
    constexpr qsizetype longest = 1 << 20;
    if (touchedTo_ - touchedFrom_ > longest) return std::nullopt;
    // Outside the touched range the text is as loaded (the length is the
    // same, so nothing after it moved); inside, each position is compared
    // with the loaded text at that position.
    const QTextDocument& doc = *document();
    const QStringView shown(loaded_.shown);
    // Soft break j of the loaded text stood at document position
    // softBreaks_[j] + j.
    const qsizetype breaks = qsizetype(softBreaks_.size());
    qsizetype k = 0;
    for (qsizetype high = breaks; k < high;) {
        const qsizetype middle = (k + high) / 2;
        if (softBreaks_[middle] + middle < touchedFrom_)
            k = middle + 1;
        else
            high = middle;
    }
    for (qsizetype d = touchedFrom_; d < touchedTo_; ++d) {
        while (k < breaks && softBreaks_[k] + k < d) ++k;
        const bool softThen = k < breaks && softBreaks_[k] + k == d;
        const bool softNow = hasSoftBreaks_ && SoftBreaks::isSoftBreakAt(doc, d);
        if (softThen || softNow) {
            if (softThen != softNow) return false;
            continue;
        }
        const qsizetype before = k;
        QChar then = shown[d - before];
        if (then == u'\n' || then == u'\r') then = QChar(QChar::ParagraphSeparator);
        if (doc.characterAt(int(d)) != then) return false;
    }
    return true;
}

void CotTextView::appendShown(qsizetype from, qsizetype to)
{
    appending_ = true;
    QTextCursor end(document());
    // Inside an edit block the cursor does not lay out the block it moves
    // to (a piece of a long line takes milliseconds) to learn its x.
    end.beginEditBlock();
    end.movePosition(QTextCursor::End);
    const QTextCharFormat plain = SoftBreaks::plainFormat();
    const QTextCharFormat soft = SoftBreaks::softFormat();
    const QStringView shown(loaded_.shown);
    qsizetype at = from;
    for (auto it = std::lower_bound(softBreaks_.begin(), softBreaks_.end(), from);
         it != softBreaks_.end() && *it < to; ++it) {
        if (*it > at) end.insertText(shown.mid(at, *it - at).toString(), plain);
        end.insertBlock(QTextBlockFormat(), soft);
        at = *it;
    }
    if (at < to) end.insertText(shown.mid(at, to - at).toString(), plain);
    end.endEditBlock();
    appending_ = false;
}

QString CotTextView::rawText(qsizetype from, qsizetype to) const
{
    if (!hasSoftBreaks_) {
        QTextCursor range(document());
        range.setPosition(int(from));
        range.setPosition(int(to), QTextCursor::KeepAnchor);
        return from == 0 && to >= layoutManager_->textLength() ? document()->toRawText()
                                                                : range.selection().toRawText();
    }
    return SoftBreaks::rawTextWithout(*document(), from, to);
}

void CotTextView::setReadOnlyState(bool readOnly)
{
    readOnlyBeforeLoad_ = readOnly;
    // While a text loads the view stays read-only; this applies once it is in.
    if (!isLoading()) setReadOnly(readOnly);
}

qsizetype CotTextView::sliceEnd(qsizetype from) const
{
    // After the first line break past the slice length, never between the
    // CR and LF of one break; or at the first soft break past it. A line
    // longer than that without soft breaks goes in whole. A slice of short
    // lines ends after loadSliceLines of them: each is a block to make.
    const QString& shown = loaded_.shown;
    qsizetype i = std::min(from + loadSliceLength, shown.size());
    qsizetype lines = 0;
    for (qsizetype j = from; j < i; ++j) {
        const QChar c = shown[j];
        if (c != u'\n' && c != u'\r' && c != QChar(QChar::ParagraphSeparator)) continue;
        if (c == u'\r' && j + 1 < shown.size() && shown[j + 1] == u'\n') ++j;
        if (++lines == loadSliceLines) return j + 1;
    }
    const auto soft = std::lower_bound(softBreaks_.begin(), softBreaks_.end(), i);
    const qsizetype limit = soft == softBreaks_.end() ? shown.size() : *soft;
    while (i < limit) {
        const QChar c = shown[i++];
        if (c == u'\n' || c == QChar(QChar::ParagraphSeparator)) return i;
        if (c == u'\r') return i < shown.size() && shown[i] == u'\n' ? i + 1 : i;
    }
    return limit;
}

void CotTextView::loadNextSlices()
{
    QElapsedTimer turn;
    turn.start();
    layoutManager_->setAppendingHintedText(true);
    while (loadedUpTo_ < loaded_.shown.size() && turn.elapsed() < loadSliceMilliseconds) {
        const qsizetype next = sliceEnd(loadedUpTo_);
        appendShown(loadedUpTo_, next);
        loadedUpTo_ = next;
    }
    layoutManager_->setAppendingHintedText(false);
    if (loadedUpTo_ < loaded_.shown.size()) return;
    if (awaitingWhole_)
        loadTimer_->stop();  // until the whole is given
    else
        finishLoading();
}

void CotTextView::finishLoading()
{
    loadTimer_->deleteLater();
    loadTimer_ = nullptr;
    loadingLineCount_ = 0;
    loadingOriginal_.clear();
    document()->setUndoRedoEnabled(true);
    document()->setModified(editedWhileLoading_);
    setReadOnly(readOnlyBeforeLoad_);
    loadEnded();
}

QString CotTextView::text() const
{
    if (loadTimer_) {
        if (!editedWhileLoading_) return loadingOriginal_;
        // The document with the user's edits, then the rest still to come
        // (which has the value's own line breaks).
        const QString raw = hasSoftBreaks_
                                ? SoftBreaks::rawTextWithout(*document(), 0, layoutManager_->textLength())
                                : document()->toRawText();
        QString whole = LosslessText::restore(raw, loaded_);
        whole += QStringView(loaded_.shown).mid(loadedUpTo_);
        return whole;
    }
    if (!loaded_.faithful && !document()->isModified()) return unfaithfulOriginal_;
    if (hasSoftBreaks_) {
        // One pass: the pieces joined, the value's own breaks written out.
        const QString lineBreak = LosslessText::terminator(loaded_.ending);
        const QString mark = loaded_.leadingByteOrderMark ? QString(QChar(0xFEFF)) : QString();
        return SoftBreaks::rawTextWithout(*document(), 0, layoutManager_->textLength(), lineBreak, mark);
    }
    return LosslessText::restore(document()->toRawText(), loaded_);
}

QMimeData* CotTextView::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    LosslessText::Loaded form = loaded_;
    form.leadingByteOrderMark = false;
    if (!extraCursors_.empty()) {
        // Several selections: their texts, one a line, so that a paste at
        // as many carets puts one at each.
        QString raw;
        bool first = true;
        for (const TextSelection& s : selections().ranges) {
            if (s.isEmpty()) continue;
            if (!first) raw += QChar(QChar::ParagraphSeparator);
            raw += rawText(s.start(), s.end());
            first = false;
        }
        data->setText(LosslessText::restore(raw, form));
        return data;
    }
    const QTextCursor cursor = textCursor();
    data->setText(LosslessText::restore(rawText(cursor.selectionStart(), cursor.selectionEnd()), form));
    return data;
}

void CotTextView::setTextFont(const std::optional<QFont>& font)
{
    if (!font) return;
    const qreal zoom = scale();
    layoutManager_->setTextFont(*font);
    layoutManager_->updateFontMetrics();
    setFont(scaledFont(*font, zoom));
}

qreal CotTextView::scale() const
{
    const QFont base = textFont();
    const QFont shown = font();
    if (base.pointSizeF() > 0 && shown.pointSizeF() > 0) return shown.pointSizeF() / base.pointSizeF();
    if (base.pixelSize() > 0 && shown.pixelSize() > 0) return qreal(shown.pixelSize()) / base.pixelSize();
    return 1;
}

void CotTextView::setScale(qreal zoom)
{
    if (!std::isfinite(zoom)) return;
    zoom = std::clamp(zoom, minimumScale, maximumScale);
    if (qFuzzyCompare(zoom, scale())) return;
    setFont(scaledFont(textFont(), zoom));
}

void CotTextView::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    // A read-only view edits nothing, so it has no use for several carets.
    if (event->type() == QEvent::ReadOnlyChange && isReadOnly()) clearExtraSelections();
    if (event->type() != QEvent::FontChange) return;
    const qreal zoom = scale();
    if (qFuzzyCompare(zoom, lastScale_)) return;
    lastScale_ = zoom;
    emit scaleChanged(zoom);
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
    const SelectionList before = selections();
    const size_t count = std::min<size_t>(texts.size(), ranges.size());

    // The selections after the edit: those asked for; or, when the ranges are
    // the view's several selections, the texts put in their place.
    std::optional<SelectionList> after;
    if (!selectAfter.empty()) {
        SelectionList list;
        for (const auto& [start, length] : selectAfter) list.ranges.push_back({start, start + length});
        list.main = selectAfter.size() == before.size() ? before.main : 0;
        after = std::move(list);
    } else if (before.size() > 1 && before.size() == ranges.size() &&
               std::equal(ranges.begin(), ranges.end(), before.ranges.begin(), [](const auto& r, const TextSelection& s) {
                   return r.first == s.start() && r.second == s.end() - s.start();
               })) {
        SelectionList list;
        list.main = before.main;
        int offset = 0;
        for (size_t i = 0; i < ranges.size(); ++i) {
            const int length = i < count ? int(texts[qsizetype(i)].size()) : ranges[i].second;
            list.ranges.push_back({ranges[i].first + offset, ranges[i].first + offset + length});
            offset += length - ranges[i].second;
        }
        after = std::move(list);
    }
    // Selections that are replaced anyway need not follow every replacement.
    if (after) extraCursors_.clear();

    QTextCursor edit(document());
    edit.beginEditBlock();
    appendSelectionUndo(before);
    for (size_t i = count; i-- > 0;) {
        edit.setPosition(ranges[i].first);
        edit.setPosition(ranges[i].first + ranges[i].second, QTextCursor::KeepAnchor);
        edit.insertText(texts[qsizetype(i)]);
    }
    if (!after) after = selections();
    appendSelectionUndo(*after);
    edit.endEditBlock();
    pendingSelection_.reset();
    typingRun_.reset();
    setSelections(*after);
    return true;
}

void CotTextView::appendSelectionUndo(const SelectionList& list)
{
    if (document()->isUndoRedoEnabled()) document()->appendUndoItem(new SelectionUndoItem(this, list));
}

void CotTextView::undoWithSelection()
{
    // The step's own selections come back with it; any other ones go (and
    // need not follow every change undo makes).
    extraCursors_.clear();
    typingRun_.reset();
    insertedClosings_.clear();
    undo();
    if (pendingSelection_) {
        const SelectionList selections = std::move(*pendingSelection_);
        pendingSelection_.reset();
        setSelections(selections);
    } else {
        selectionsChanged();
    }
}

void CotTextView::redoWithSelection()
{
    extraCursors_.clear();
    typingRun_.reset();
    insertedClosings_.clear();
    redo();
    if (pendingSelection_) {
        const SelectionList selections = std::move(*pendingSelection_);
        pendingSelection_.reset();
        setSelections(selections);
    } else {
        selectionsChanged();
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
        QTextCursor closing(document());
        closing.setPosition(cursor.position());
        insertedClosings_.push_back({closing, pair->end});
        closingsHoldAfterTyping();
        return true;
    }
    // Wrap the selection: the pair goes around it and the old text stays
    // selected; its characters are left untouched.
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    return replaceTextInRanges({QString(pair->begin), QString(pair->end)}, {{start, 0}, {end, 0}},
                               {{start + 1, end - start}});
}

void CotTextView::forgetStaleClosings()
{
    if (edits_ != closingsEdits_) insertedClosings_.clear();
}

bool CotTextView::stepOverInsertedClosing(const QString& typed)
{
    if (typed.size() != 1) return false;
    forgetStaleClosings();
    QTextCursor cursor = textCursor();
    const int caret = cursor.position();
    // Closings the caret has left behind, or whose character is gone, are
    // forgotten; so is everything when the caret is elsewhere.
    while (!insertedClosings_.empty()) {
        const InsertedClosing& closing = insertedClosings_.back();
        const bool stillThere = closing.at.document() == document() &&
                                document()->characterAt(closing.at.position()) == closing.character;
        if (stillThere && closing.at.position() >= caret) break;
        insertedClosings_.pop_back();
    }
    if (insertedClosings_.empty() || cursor.hasSelection()) return false;
    const InsertedClosing& innermost = insertedClosings_.back();
    if (innermost.at.position() != caret || innermost.character != typed[0]) return false;
    insertedClosings_.pop_back();
    cursor.movePosition(QTextCursor::NextCharacter);
    setTextCursor(cursor);
    return true;
}

namespace {

// Where a reading of JSON text stands: inside a string literal or not, and
// right after a reverse solidus there. The save's reading: a control
// character (a line break among them) neither ends a literal nor is
// escaped by a reverse solidus before it.
struct LiteralState {
    bool inString = false;
    bool escaped = false;
};

LiteralState readLiterals(LiteralState state, QStringView text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!state.inString)
            state.inString = c == u'"';
        else if (state.escaped)
            state.escaped = false;
        else if (c == u'\\')
            state.escaped = true;
        else if (c == u'"')
            state.inString = false;
    }
    return state;
}

int encodedLiteralState(LiteralState state)
{
    return state.inString ? (state.escaped ? 2 : 1) : 0;
}

LiteralState decodedLiteralState(int state)
{
    return {state >= 1, state == 2};
}

} // namespace

bool CotTextView::isInsideJSONString(qsizetype position) const
{
    return decodedLiteralState(literalStateAt(position)).inString;
}

QString CotTextView::pastedAt(const QString& text, qsizetype position) const
{
    if (!jsonStrings || !text.contains(u'\r')) return text;
    LiteralState state = decodedLiteralState(literalStateAt(position));
    QString pasted;
    pasted.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && state.inString) {
            // A CR LF goes in as \r and the line break, written \n.
            pasted += QLatin1String("\\r");
            state.escaped = false;
            continue;
        }
        pasted += text[i];
        state = readLiterals(state, QStringView(text).mid(i, 1));
    }
    return pasted;
}

int CotTextView::literalStateAt(qsizetype position) const
{
    const QTextDocument& doc = *document();
    const QTextBlock target = doc.findBlock(int(position));
    if (!target.isValid()) return 0;
    // The state at the start of a block: a line break of the text (not a
    // soft one) is a character that ends any escape.
    const auto startOf = [&](const QTextBlock& block, LiteralState before) {
        if (!(hasSoftBreaks_ && SoftBreaks::startsAfterSoftBreak(block))) before.escaped = false;
        return before;
    };
    const int known = std::min(literalStatesKnown_, target.blockNumber());
    QTextBlock block = doc.begin();
    LiteralState state;
    if (known > 0) {
        const QTextBlock last = doc.findBlockByNumber(known - 1);
        state = decodedLiteralState(last.userState());
        block = last.next();
    }
    for (; block.isValid() && block != target; block = block.next()) {
        state = readLiterals(block == doc.begin() ? state : startOf(block, state), block.text());
        block.setUserState(encodedLiteralState(state));
    }
    literalStatesKnown_ = std::max(literalStatesKnown_, target.blockNumber());
    if (target != doc.begin()) state = startOf(target, state);
    return encodedLiteralState(readLiterals(state, QStringView(target.text()).left(position - target.position())));
}

std::pair<QString, int> CotTextView::newlineAt(int caret) const
{
    // Inside a string the line break is the string's (the save keeps it
    // as \n): nothing the user did not type goes in with it.
    if (jsonStrings && isInsideJSONString(caret)) return {QStringLiteral("\n"), 1};
    const QTextDocument& doc = *document();
    // The line that holds the caret, its terminator included; read in place,
    // since a line may be megabytes long.
    const auto [lineStart, lineLength] = layoutManager_->lineRange(caret, 0);
    const qsizetype lineEnd = lineStart + lineLength;
    auto softAt = [&](qsizetype i) { return hasSoftBreaks_ && SoftBreaks::isSoftBreakAt(doc, i); };

    int spaces = 0;
    for (qsizetype i = lineStart; i < lineEnd; ++i) {
        const QChar c = doc.characterAt(int(i));
        if (c == u' ')
            ++spaces;
        else if (!softAt(i))
            break;
    }

    // The last three user-perceived characters, trimmed.
    constexpr qsizetype tailLength = 64;
    QString line;
    for (qsizetype i = lineEnd; i > lineStart && line.size() < tailLength;) {
        --i;
        if (!softAt(i)) line.prepend(doc.characterAt(int(i)));
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    graphemes.toEnd();
    for (int i = 0; i < 3 && graphemes.position() > 0; ++i) graphemes.toPreviousBoundary();
    const QString tail = line.mid(graphemes.position()).trimmed();
    const bool bracketRule = tail.endsWith(QLatin1String("[]")) || tail.endsWith(QLatin1String("{}"));

    QString inserted = QStringLiteral("\n") + QString(spaces, u' ');
    if (bracketRule) inserted += QStringLiteral("  \n") + QString(spaces, u' ');
    return {inserted, 1 + spaces + (bracketRule ? 2 : 0)};
}

void CotTextView::insertNewlineWithIndentation()
{
    QTextCursor cursor = textCursor();
    const int caret = cursor.position();
    const auto [inserted, caretOffset] = newlineAt(caret);
    // The new line breaks are the user's, whatever the format next to them.
    cursor.insertText(inserted, SoftBreaks::plainFormat(cursor.charFormat()));
    cursor.setPosition(caret + caretOffset);
    setTextCursor(cursor);
}

bool CotTextView::handleKeyNearSoftBreak(QKeyEvent* event)
{
    QTextCursor cursor = textCursor();
    const QTextDocument& doc = *document();
    const bool plainKey = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!cursor.hasSelection() || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        // Return over a selection: a line break of the user's in its place.
        cursor.insertText(QStringLiteral("\n"), SoftBreaks::plainFormat(cursor.charFormat()));
        setTextCursor(cursor);
        return true;
    }
    if (!plainKey || cursor.hasSelection()) return false;
    // Backspace and Delete act on the value's character next to the caret,
    // across the soft breaks in between.
    if (event->key() == Qt::Key_Backspace) {
        qsizetype p = cursor.position();
        if (p == 0 || !SoftBreaks::isSoftBreakAt(doc, p - 1)) return false;
        while (p > 0 && SoftBreaks::isSoftBreakAt(doc, p - 1)) --p;
        if (p == 0) return true;
        cursor.setPosition(int(p));
        cursor.deletePreviousChar();
        setTextCursor(cursor);
        return true;
    }
    if (event->key() == Qt::Key_Delete) {
        qsizetype p = cursor.position();
        const qsizetype length = layoutManager_->textLength();
        if (p >= length || !SoftBreaks::isSoftBreakAt(doc, p)) return false;
        while (p < length && SoftBreaks::isSoftBreakAt(doc, p)) ++p;
        if (p >= length) return true;
        cursor.setPosition(int(p));
        cursor.deleteChar();
        setTextCursor(cursor);
        return true;
    }
    return false;
}

void CotTextView::stepOverSoftBreak(QKeyEvent* event)
{
    const bool select = event->matches(QKeySequence::SelectNextChar) || event->matches(QKeySequence::SelectPreviousChar);
    const bool next = select ? event->matches(QKeySequence::SelectNextChar) : event->matches(QKeySequence::MoveToNextChar);
    const bool previous =
        select ? event->matches(QKeySequence::SelectPreviousChar) : event->matches(QKeySequence::MoveToPreviousChar);
    QTextCursor cursor = textCursor();
    if ((!next && !previous) || (cursor.hasSelection() && !select)) return;
    // The caret at the end of a piece and at the start of the next one is at
    // the same place of the value: one key goes past both.
    const qsizetype p = cursor.position();
    const QTextDocument& doc = *document();
    qsizetype to = p;
    if (next && p < layoutManager_->textLength() && SoftBreaks::isSoftBreakAt(doc, p)) to = p + 1;
    if (previous && p > 0 && SoftBreaks::isSoftBreakAt(doc, p - 1)) to = p - 1;
    if (to == p) return;
    cursor.setPosition(int(to), select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
}

void CotTextView::clearSoftFormatAtCaret()
{
    // Text typed into a piece whose own characters are all gone would take
    // the soft break's format, and a line break typed after it would be soft.
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() && cursor.charFormat().hasProperty(SoftBreaks::property))
        setCurrentCharFormat(SoftBreaks::plainFormat(cursor.charFormat()));
}

void CotTextView::insertCutIntoPieces(QTextCursor& cursor, const QString& text)
{
    const QTextCharFormat plain = SoftBreaks::plainFormat(cursor.charFormat());
    const std::vector<qsizetype> positions = SoftBreaks::positionsFor(text);
    if (positions.empty()) {
        cursor.insertText(text, plain);
        return;
    }
    // The lines count pieces as one from the first edit on.
    hasSoftBreaks_ = true;
    layoutManager_->setMayHaveSoftBreaks(true);
    const QTextCharFormat soft = SoftBreaks::softFormat();
    cursor.removeSelectedText();
    qsizetype at = 0;
    for (const qsizetype p : positions) {
        cursor.insertText(text.mid(at, p - at), plain);
        cursor.insertBlock(QTextBlockFormat(), soft);
        at = p;
    }
    cursor.insertText(text.mid(at), plain);
}

void CotTextView::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertedClosings_.clear();
    const QString given = source->text();
    if (!extraCursors_.empty()) {
        pasteAtSelections(given);
        return;
    }
    const QString text = pastedAt(given, textCursor().selectionStart());
    if (SoftBreaks::positionsFor(text).empty()) {
        if (text == given) {
            QPlainTextEdit::insertFromMimeData(source);
        } else {
            QMimeData plain;
            plain.setText(text);
            QPlainTextEdit::insertFromMimeData(&plain);
        }
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    insertCutIntoPieces(cursor, text);
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CotTextView::inputMethodEvent(QInputMethodEvent* event)
{
    // Composing and committing text at the carets is typing: the closings
    // typing inserted still hold after it. An input method that replaces
    // text around the caret, or text typed over a selection, forgets them.
    const SelectionList before = selections();
    const bool typing = !isReadOnly() && event->replacementLength() == 0 &&
                        std::all_of(before.ranges.begin(), before.ranges.end(),
                                    [](const TextSelection& s) { return s.isEmpty(); });
    if (typing) forgetStaleClosings();
    inputMethodEdit(event);
    if (typing) closingsHoldAfterTyping();
}

void CotTextView::inputMethodEdit(QInputMethodEvent* event)
{
    if (!extraCursors_.empty() && !isReadOnly() && !event->commitString().isEmpty() &&
        event->replacementLength() == 0) {
        // Text being composed shows at the main caret only; what is committed
        // goes in at every selection. The composition goes on from there.
        typeAtSelections(event->commitString(), false);
        QList<QInputMethodEvent::Attribute> attributes;
        for (const QInputMethodEvent::Attribute& a : event->attributes())
            if (a.type != QInputMethodEvent::Selection) attributes.append(a);
        QInputMethodEvent rest(event->preeditString(), attributes);
        QPlainTextEdit::inputMethodEvent(&rest);
        event->accept();
        return;
    }
    if (hasSoftBreaks_ && !isReadOnly()) clearSoftFormatAtCaret();
    QPlainTextEdit::inputMethodEvent(event);
}

bool CotTextView::actsAsReturn(const QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return (event->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier)) == Qt::ShiftModifier ||
               event->matches(QKeySequence::InsertLineSeparator);
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    return text.size() == 1 && (text[0] == QChar::LineSeparator || text[0] == QChar::ParagraphSeparator);
}

void CotTextView::keyPressEvent(QKeyEvent* event)
{
    if (actsAsReturn(event)) {
        // Shift+Return is Return: the value's own line break with Return's
        // indentation and brackets, at every caret. The base view would put
        // a line separator inside the line, which the screen shows as a line
        // break but the value keeps as U+2028.
        QKeyEvent plain(event->type(), event->key() == Qt::Key_Enter ? Qt::Key_Enter : Qt::Key_Return,
                        event->modifiers() & Qt::KeypadModifier, QStringLiteral("\r"), event->isAutoRepeat(),
                        ushort(event->count()));
        keyPressEvent(&plain);
        event->setAccepted(plain.isAccepted());
        return;
    }
    forgetStaleClosings();
    if (event->matches(QKeySequence::Undo)) {
        undoWithSelection();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        redoWithSelection();
        return;
    }
    if (!extraCursors_.empty() && handleKeyAtSelections(event)) {
        event->accept();
        return;
    }
    typingRun_.reset();
    if (hasSoftBreaks_) stepOverSoftBreak(event);
    if (!isReadOnly() && hasSoftBreaks_) {
        clearSoftFormatAtCaret();
        if (handleKeyNearSoftBreak(event)) return;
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
            if (stepOverInsertedClosing(event->text())) return;
            if (insertPaired(event->text())) return;
        }
    }
    // Text typed at a caret keeps the closings typing inserted; any other
    // edit of the base view's forgets them.
    const QString typed = event->text();
    const bool typing = !isReadOnly() && !textCursor().hasSelection() && !typed.isEmpty() &&
                        (typed[0].isPrint() || typed[0].isSurrogate()) &&
                        !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    QPlainTextEdit::keyPressEvent(event);
    if (typing) closingsHoldAfterTyping();
}

void CotTextView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    QMetaObject::invokeMethod(this, &CotTextView::didBecomeFirstResponder, Qt::QueuedConnection);
}

void CotTextView::focusOutEvent(QFocusEvent* event)
{
    // The selection goes when the user leaves the editor for another
    // widget; a menu (the view's own context menu among them), a pop-up or
    // the window losing activation keeps it, for the menu acts on it.
    const Qt::FocusReason reason = event->reason();
    const bool leaving = reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
                         reason != Qt::MenuBarFocusReason;
    if (shouldClearSelectionWhenBlur && leaving) {
        clearExtraSelections();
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
    // Every selection marks its lines; they are in document order and do not
    // overlap, so the ones that can meet a line are found by their ends.
    const SelectionList all = selections();
    const std::vector<TextSelection>& ranges = all.ranges;
    const bool endsWithBreak = textLength > 0 && isLineTerminator(document()->characterAt(int(textLength - 1))) &&
                               !(hasSoftBreaks_ && SoftBreaks::isSoftBreakAt(*document(), textLength - 1));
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
            const bool startsLine = i == 0 ? !(hasSoftBreaks_ && SoftBreaks::startsAfterSoftBreak(block))
                                           : isLineTerminator(document()->characterAt(int(position - 1)));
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
            bool selected = false;
            auto it = std::lower_bound(ranges.begin(), ranges.end(), start,
                                       [](const TextSelection& r, qsizetype at) { return r.end() < at; });
            for (; it != ranges.end() && it->start() < end && !selected; ++it) {
                const qsizetype selStart = it->start();
                const qsizetype selLength = it->end() - selStart;
                selected = (selStart >= start && selStart < end) || (start >= selStart && start < selStart + selLength);
            }
            if (!selected && end == textLength && !ranges.empty() && ranges.back().end() == textLength) {
                // The caret at the very end: on the last line when the text has
                // no final break, else on the empty line after it.
                selected = length == 0 ? ranges.back().start() == start : !endsWithBreak;
            }
            body(selected ? LineFragmentKind::selected : LineFragmentKind::normal, number, lineRect);
        }
    }
}

}  // namespace dravo
