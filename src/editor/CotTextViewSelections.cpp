// Several selections in the code text view: the base view keeps one cursor
// (the main selection), the view keeps the others as cursors on the same
// document, makes edits at all of them in one step and paints them.

#include "editor/CotTextView.h"

#include "editor/SoftBreaks.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

namespace dravo {

namespace {
// Beyond this many carets typing no longer remembers the closings it
// inserts (each remembered one is a cursor that every edit moves).
constexpr size_t rememberedClosingsLimit = 64;

// Colours for drawing an extra selection: the palette's highlight brushes from the active group
// while the view has focus and from the inactive one otherwise, so the extras dim when focus goes.
QTextCharFormat selectionFormat(const QPalette& palette, bool focused)
{
    const QPalette::ColorGroup group = focused ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat format;
    format.setBackground(palette.brush(group, QPalette::Highlight));
    format.setForeground(palette.brush(group, QPalette::HighlightedText));
    return format;
}
}  // namespace

// The main selection goes in first and is passed as index 0, but its place in the result can
// differ, so callers find it through the list's main index. The list is a snapshot of plain
// numbers: unlike the cursors, it doesn't follow later edits.
SelectionList CotTextView::selections() const
{
    std::vector<TextSelection> ranges;
    ranges.reserve(extraCursors_.size() + 1);
    const QTextCursor main = textCursor();
    ranges.push_back({main.anchor(), main.position()});
    for (const QTextCursor& c : extraCursors_) ranges.push_back({c.anchor(), c.position()});
    return normalizedSelections(std::move(ranges), 0);
}

// Pairs of start and length, not start and end: a selection from 4 to 9 becomes {4, 5}, and which
// end the caret was on is lost.
std::vector<std::pair<int, int>> CotTextView::selectedRanges() const
{
    std::vector<std::pair<int, int>> ranges;
    for (const TextSelection& s : selections().ranges) ranges.emplace_back(s.start(), s.end() - s.start());
    return ranges;
}

// Replaces the whole set; an empty list is ignored, since the view can't be without a main
// selection. A read-only view takes only the main one. Positions given for the extras may come
// from another state of the text, so they are clamped to the document.
void CotTextView::setSelections(const SelectionList& list)
{
    if (list.ranges.empty()) return;
    const SelectionList all = normalizedSelections(list.ranges, list.main);
    // The last place a cursor can stand, because the character count includes the closing
    // paragraph separator: for "abc" the count is 4 and the last position 3.
    const int last = document()->characterCount() - 1;
    // Noted before the extras are cleared, so that going from several selections to one is
    // announced as well.
    const bool had = !extraCursors_.empty();
    extraCursors_.clear();
    if (!isReadOnly()) {
        extraCursors_.reserve(all.size() - 1);
        for (size_t i = 0; i < all.size(); ++i) {
            if (i == all.main) continue;
            QTextCursor cursor(document());
            cursor.setPosition(std::clamp(all.ranges[i].anchor, 0, last));
            cursor.setPosition(std::clamp(all.ranges[i].position, 0, last), QTextCursor::KeepAnchor);
            extraCursors_.push_back(cursor);
        }
    }
    const TextSelection& main = all.ranges[all.main];
    setSelection(main.anchor, main.position);
    if (had || !extraCursors_.empty()) selectionsChanged();
}

// Records what selections() reports after the change, not the list passed in, which may have been
// normalized, clamped or, in a read-only view, cut down to its main selection.
void CotTextView::setSelectedRangesWithUndo(const SelectionList& list)
{
    setSelections(list);
    appendSelectionUndo(selections());
}

void CotTextView::setSingleSelection(int anchor, int position)
{
    clearExtraSelections();
    setSelection(anchor, position);
}

// The new selection becomes the main one: it is appended and main is set to its index before
// setSelections puts the list in order. In a read-only view it replaces the current selection
// instead.
void CotTextView::addSelection(int anchor, int position)
{
    if (isReadOnly()) {
        setSelection(anchor, position);
        return;
    }
    SelectionList all = selections();
    all.ranges.push_back({anchor, position});
    all.main = all.ranges.size() - 1;
    setSelections(all);
}

void CotTextView::clearExtraSelections()
{
    if (extraCursors_.empty()) return;
    extraCursors_.clear();
    selectionsChanged();
}

// To be called after every change of extraCursors_ that should show. It ends the typing run, so
// code that wants to keep a run has to set it after this call. The notification is queued, so it
// arrives from the event loop rather than in the middle of the operation that changed the
// selections.
void CotTextView::selectionsChanged()
{
    typingRun_.reset();
    viewport()->update();
    QMetaObject::invokeMethod(this, &CotTextView::didLiveChangeSelection, Qt::QueuedConnection);
}

// ---- edits at every selection ----

void CotTextView::applyAtSelections(const SelectionList& before, const MultiEdit& edit, bool typing, bool cutLongLines)
{
    // How applyMultiEdit puts text into the document. Pasting asks for long lines to be cut into
    // pieces; the other edits insert the text whole, with the format at the cursor passed through
    // SoftBreaks::plainFormat.
    const TextInserter insert = [this, cutLongLines](QTextCursor& cursor, const QString& text) {
        if (cutLongLines)
            insertCutIntoPieces(cursor, text);
        else
            cursor.insertText(text, SoftBreaks::plainFormat(cursor.charFormat()));
    };
    // With no text to change, only the carets are placed: no edit block is opened and no selection
    // is recorded for undo. Backspace with every caret at the start of the document can end here.
    if (!edit.changesText()) {
        setSelections(applyMultiEdit(*document(), edit, insert));
        return;
    }
    // A keystroke joins the previous undo step only if nothing happened in between: same revision,
    // same number of undo steps, and the selections just as the last keystroke left them. Typing
    // "a" and then "b" at three carets is thus undone at once, while moving the carets between the
    // two makes two steps.
    const bool join = typing && typingRun_ && typingRun_->revision == document()->revision() &&
                      typingRun_->undoSteps == document()->availableUndoSteps() && typingRun_->after == before;
    // The selections are placed anew after the edit; as cursors, each would
    // have to follow every replacement.
    extraCursors_.clear();
    // This cursor only holds the edit block open, so that the replacements and the recorded
    // selections form one undo step.
    QTextCursor block(document());
    if (join) {
        block.joinPreviousEditBlock();
    } else {
        block.beginEditBlock();
        // Recorded ahead of the replacements, and only when a step begins. A joined keystroke
        // leaves it out, because the step already starts with the selections from before the run.
        appendSelectionUndo(before);
    }
    const SelectionList after = applyMultiEdit(*document(), edit, insert);
    appendSelectionUndo(after);
    block.endEditBlock();
    pendingSelection_.reset();
    setSelections(after);
    // Has to come last: setSelections may call selectionsChanged, which clears the run, and the
    // revision and the step count are final only once the block has ended.
    if (typing) typingRun_ = TypingRun{document()->revision(), document()->availableUndoSteps(), after};
    ensureCursorVisible();
}

// Types the text at every selection, in one of four ways: step over closings inserted earlier,
// insert an opening with its closing, wrap a selection in a pair, or simply replace. With pairs
// false, or with text longer than one character, only the last applies.
void CotTextView::typeAtSelections(const QString& text, bool pairs)
{
    const SelectionList before = selections();
    if (pairs && text.size() == 1) {
        // A closing character typed where typing put one at every caret
        // steps over them all.
        forgetStaleClosings();
        // Finds the remembered closing just behind a caret. The record alone is not enough: the
        // document must still hold that character there, as an edit may have replaced it. After
        // "(" typed behind "foo" the text is "foo()" with the caret at 4, and ")" matches the
        // record at 4.
        auto closingAt = [&](int at) {
            return std::find_if(insertedClosings_.begin(), insertedClosings_.end(), [&](const InsertedClosing& c) {
                return c.at.document() == document() && c.at.position() == at && c.character == text[0] &&
                       document()->characterAt(at) == text[0];
            });
        };
        // All carets step over or none does. If just one of them has no remembered closing behind
        // it, the character is inserted at each.
        if (std::all_of(before.ranges.begin(), before.ranges.end(), [&](const TextSelection& s) {
                return s.isEmpty() && closingAt(s.position) != insertedClosings_.end();
            })) {
            SelectionList after = before;
            for (TextSelection& s : after.ranges) {
                // Each closing can be stepped over once; a second ")" is then inserted as usual.
                // The search is repeated for every caret because erasing invalidates iterators
                // into the list. Since the text stays as it is, moving one caret doesn't shift the
                // places of the others.
                insertedClosings_.erase(closingAt(s.position));
                s.anchor = s.position = s.position + 1;
            }
            setSelections(after);
            return;
        }
    }
    // Looked up only after the step-over check. For a pair whose opening and closing are the same
    // character, that order lets a second keystroke leave the pair instead of opening another.
    const auto pair = pairs && text.size() == 1 ? std::find_if(pairs_.begin(), pairs_.end(),
                                                               [&](const auto& p) { return p.begin == text[0]; })
                                                : pairs_.end();
    MultiEdit edit;
    edit.main = before.main;
    std::vector<size_t> pairsAt;  // replacements whose caret sits before a closing
    // All positions put into the edit refer to the text as it is now; nothing changes until
    // applyAtSelections. The resulting selections are given as marks, each a replacement's index
    // and an offset into its new text, so they needn't account for shifts caused by the other
    // replacements.
    for (const TextSelection& s : before.ranges) {
        if (pair == pairs_.end()) {
            // Typing "x" over the selection from 2 to 5 replaces it with one character; the mark
            // {r, 1} puts the caret behind it, at 3 if nothing earlier in the text changed.
            const size_t r = edit.replace(s.start(), s.end(), text);
            edit.after.push_back({{r, int(text.size())}, {r, int(text.size())}});
        } else if (s.isEmpty()) {
            // Both characters go in as one replacement with the caret at offset 1, between them.
            const size_t r = edit.replace(s.start(), s.start(), QString(pair->begin) + pair->end);
            edit.after.push_back({{r, 1}, {r, 1}});
            pairsAt.push_back(edit.after.size() - 1);
        } else {
            // Wrapped in the pair, the old text still selected.
            const size_t open = edit.replace(s.start(), s.start(), QString(pair->begin));
            // With "foo" selected from 2 to 5, the opening goes in at 2 and the closing at 5. The
            // marks then stand for 3, behind the opening, and 6, before the closing, which is
            // "foo" again. They are swapped for a selection made backwards, so its caret stays at
            // the same end.
            const size_t close = edit.replace(s.end(), s.end(), QString(pair->end));
            const MultiEdit::Mark first{open, 1};
            const MultiEdit::Mark second{close, 0};
            edit.after.push_back(s.anchor <= s.position ? MultiEdit::Selection{first, second}
                                                        : MultiEdit::Selection{second, first});
        }
    }
    // Only plain typing may form a run. A pair or a wrapping gets an undo step of its own, and the
    // character typed after it starts a new step too, because no run is stored for it.
    applyAtSelections(before, edit, pair == pairs_.end());
    // Typing at carets keeps the closings typing inserted; typing over a
    // selection is no typing at their place.
    const bool atCarets = std::all_of(before.ranges.begin(), before.ranges.end(),
                                      [](const TextSelection& s) { return s.isEmpty(); });
    if (pairs && atCarets) closingsHoldAfterTyping();
    // Above the limit none of this keystroke's closings are remembered, so typing the closing
    // afterwards inserts it instead of stepping over.
    if (!pairsAt.empty() && pairsAt.size() <= rememberedClosingsLimit) {
        // The carets are where they were put, in order, unless some met.
        const SelectionList after = selections();
        // The numbers in pairsAt index edit.after and fit the view's list only while both have the
        // same length; if carets were merged, a closing would be remembered at the wrong place.
        if (after.size() == before.size()) {
            for (const size_t i : pairsAt) {
                // A cursor rather than a number, so that it moves with the text. Text typed at its
                // own position pushes it along: after "x" is typed between the brackets it still
                // stands right before the closing.
                QTextCursor closing(document());
                closing.setPosition(after.ranges[i].position);
                insertedClosings_.push_back({closing, pair->end});
            }
        }
    }
}

// Deletes the selected text where there is some, and otherwise one character or word beside the
// caret. Soft breaks next to the caret are passed over and stay in the document. The ranges are
// all worked out on the unchanged text and then removed in one edit.
void CotTextView::deleteAtSelections(bool backward, bool word)
{
    const SelectionList before = selections();
    const QTextDocument& doc = *document();
    const int length = int(layoutManager_->textLength());
    auto softAt = [&](int i) { return hasSoftBreaks_ && SoftBreaks::isSoftBreakAt(doc, i); };
    QTextCursor probe(document());
    MultiEdit edit;
    edit.main = before.main;
    for (const TextSelection& s : before.ranges) {
        int from = s.start();
        int to = s.end();
        if (s.isEmpty()) {
            // The value's character next to the caret, across soft breaks.
            int p = s.position;
            // With a soft break at 10 and the caret at 11, p goes back to 10 and the character at
            // 9 is removed; the break itself lies outside the range.
            if (backward) {
                while (p > 0 && softAt(p - 1)) --p;
                // Only soft breaks, or nothing, before the caret: the range is left empty, so this
                // caret stays put while the others still delete.
                if (p == 0) {
                    from = to = s.position;
                } else if (word) {
                    probe.setPosition(p);
                    probe.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
                    from = probe.position();
                    to = p;
                } else {
                    from = p - 1;
                    // A character outside the basic plane takes two code units, and both must go:
                    // with the pair at 4 and 5 and the caret at 6, from becomes 4. Removing only
                    // the low half would leave broken text.
                    if (from > 0 && doc.characterAt(from).isLowSurrogate() && doc.characterAt(from - 1).isHighSurrogate())
                        --from;
                    to = p;
                }
            } else {
                while (p < length && softAt(p)) ++p;
                if (p >= length) {
                    from = to = s.position;
                } else {
                    probe.setPosition(p);
                    // Moving by cursor positions takes a base letter together with its combining
                    // marks, where backspace removes only the last code point. At the end of a
                    // line the step leads into the next block, so the line break is what gets
                    // deleted.
                    probe.movePosition(word ? QTextCursor::NextWord : QTextCursor::NextCharacter,
                                       QTextCursor::KeepAnchor);
                    from = p;
                    to = probe.position();
                }
            }
        }
        // Also added when the range is empty, because the mark needs a replacement to refer to and
        // every selection has to keep its entry for edit.main to fit.
        const size_t r = edit.replace(from, to, QString());
        edit.after.push_back({{r, 0}, {r, 0}});
    }
    applyAtSelections(before, edit);
}

void CotTextView::newlineAtSelections()
{
    const SelectionList before = selections();
    MultiEdit edit;
    edit.main = before.main;
    for (const TextSelection& s : before.ranges) {
        if (!s.isEmpty()) {
            // Over a selection: a line break in its place, no indentation.
            const size_t r = edit.replace(s.start(), s.end(), QStringLiteral("\n"));
            edit.after.push_back({{r, 1}, {r, 1}});
            continue;
        }
        // newlineAt returns the text to insert and the caret's offset in it, which need not be the
        // end. It is asked about each caret while the text is still unchanged.
        const auto [text, caret] = newlineAt(s.position);
        const size_t r = edit.replace(s.position, s.position, text);
        edit.after.push_back({{r, caret}, {r, caret}});
    }
    applyAtSelections(before, edit);
}

void CotTextView::pasteAtSelections(const QString& text)
{
    const SelectionList before = selections();
    // As many lines as selections: one line at each; otherwise the whole
    // text at each.
    const QStringList lines = pastedLines(text);
    // With three lines on the clipboard and three selections, each gets its own line, in document
    // order; with two selections both get all three lines. A single selection takes the whole text
    // in any case.
    const bool oneLineEach = before.size() > 1 && size_t(lines.size()) == before.size();
    MultiEdit edit;
    edit.main = before.main;
    for (size_t i = 0; i < before.size(); ++i) {
        const TextSelection& s = before.ranges[i];
        // The piece is prepared for the place where it goes in, so its length may differ from the
        // line's; the caret mark uses the prepared length.
        const QString piece = pastedAt(oneLineEach ? lines[qsizetype(i)] : text, s.start());
        const size_t r = edit.replace(s.start(), s.end(), piece);
        edit.after.push_back({{r, int(piece.size())}, {r, int(piece.size())}});
    }
    // Not typing, so a paste never joins a typing run; the last argument turns on the cutting of
    // long lines.
    applyAtSelections(before, edit, false, true);
}

// Removes selected text only: a bare caret contributes an empty replacement and stays where it is.
// It checks for read-only itself because the context menu calls it directly.
void CotTextView::deleteSelections()
{
    if (isReadOnly()) return;
    const SelectionList before = selections();
    MultiEdit edit;
    edit.main = before.main;
    for (const TextSelection& s : before.ranges) {
        const size_t r = edit.replace(s.start(), s.end(), QString());
        edit.after.push_back({{r, 0}, {r, 0}});
    }
    applyAtSelections(before, edit);
}

void CotTextView::copySelections()
{
    const SelectionList all = selections();
    // With nothing selected anywhere the clipboard keeps what it holds.
    if (std::all_of(all.ranges.begin(), all.ranges.end(), [](const TextSelection& s) { return s.isEmpty(); })) return;
    QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
}

void CotTextView::cutSelections()
{
    if (isReadOnly()) {
        copySelections();
        return;
    }
    // The copy must come first, since it reads the selections that the deletion empties. In a
    // read-only view cutting comes down to copying.
    copySelections();
    deleteSelections();
}

// Moves every selection with one scratch cursor and then sets them all together; carets that end
// up at the same place, such as two on one line sent to its start, are merged by the normalizing
// in setSelections. The operation is a QTextCursor::MoveOperation passed as an int.
void CotTextView::moveSelections(int operation, bool select)
{
    const auto op = QTextCursor::MoveOperation(operation);
    const auto mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    const SelectionList before = selections();
    SelectionList after;
    after.main = before.main;
    after.ranges.reserve(before.size());
    QTextCursor cursor(document());
    const QTextDocument& doc = *document();
    const int length = int(layoutManager_->textLength());
    for (const TextSelection& s : before.ranges) {
        cursor.setPosition(s.anchor);
        cursor.setPosition(s.position, QTextCursor::KeepAnchor);
        cursor.movePosition(op, mode);
        // A caret at the end of one piece of a long line and at the start of
        // the next is at one place of the value: one key goes past both.
        if (hasSoftBreaks_) {
            // With a soft break at 10, Right from 9 reaches 10 and goes on to 11, and Left from 12
            // reaches 11 and goes on to 10. Only the one-character moves are corrected this way.
            const int p = cursor.position();
            if (op == QTextCursor::Right && p < length && SoftBreaks::isSoftBreakAt(doc, p))
                cursor.setPosition(p + 1, mode);
            else if (op == QTextCursor::Left && p > 0 && SoftBreaks::isSoftBreakAt(doc, p - 1))
                cursor.setPosition(p - 1, mode);
        }
        after.ranges.push_back({cursor.anchor(), cursor.position()});
    }
    setSelections(after);
    ensureCursorVisible();
}

// Key handling while there are several selections. True means the key is done with; false leaves
// it to the caller. Where the remaining handling is meant for one selection, the extras are
// cleared before false is returned. The order of the checks matters: copying comes before the
// read-only test so that it still works there.
bool CotTextView::handleKeyAtSelections(QKeyEvent* event)
{
    // The keypad flag is dropped so that Enter on the keypad counts as a key without modifiers.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        clearExtraSelections();
        return true;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelections();
        return true;
    }
    if (isReadOnly()) {
        clearExtraSelections();
        return false;
    }
    // Keys that leave one selection.
    for (const auto key :
         {QKeySequence::SelectAll, QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
          QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument, QKeySequence::MoveToNextPage,
          QKeySequence::MoveToPreviousPage, QKeySequence::SelectNextPage, QKeySequence::SelectPreviousPage}) {
        if (event->matches(key)) {
            clearExtraSelections();
            return false;
        }
    }
    if (event->matches(QKeySequence::Cut)) {
        cutSelections();
        return true;
    }
    // The caret keys move every selection, as the base view moves its own.
    static const std::pair<QKeySequence::StandardKey, std::pair<QTextCursor::MoveOperation, bool>> moves[] = {
        {QKeySequence::MoveToNextChar, {QTextCursor::Right, false}},
        {QKeySequence::MoveToPreviousChar, {QTextCursor::Left, false}},
        {QKeySequence::SelectNextChar, {QTextCursor::Right, true}},
        {QKeySequence::SelectPreviousChar, {QTextCursor::Left, true}},
        {QKeySequence::MoveToNextWord, {QTextCursor::WordRight, false}},
        {QKeySequence::MoveToPreviousWord, {QTextCursor::WordLeft, false}},
        {QKeySequence::SelectNextWord, {QTextCursor::WordRight, true}},
        {QKeySequence::SelectPreviousWord, {QTextCursor::WordLeft, true}},
        {QKeySequence::MoveToNextLine, {QTextCursor::Down, false}},
        {QKeySequence::MoveToPreviousLine, {QTextCursor::Up, false}},
        {QKeySequence::SelectNextLine, {QTextCursor::Down, true}},
        {QKeySequence::SelectPreviousLine, {QTextCursor::Up, true}},
        {QKeySequence::MoveToStartOfLine, {QTextCursor::StartOfLine, false}},
        {QKeySequence::MoveToEndOfLine, {QTextCursor::EndOfLine, false}},
        {QKeySequence::SelectStartOfLine, {QTextCursor::StartOfLine, true}},
        {QKeySequence::SelectEndOfLine, {QTextCursor::EndOfLine, true}},
        {QKeySequence::MoveToStartOfBlock, {QTextCursor::StartOfBlock, false}},
        {QKeySequence::MoveToEndOfBlock, {QTextCursor::EndOfBlock, false}},
        {QKeySequence::SelectStartOfBlock, {QTextCursor::StartOfBlock, true}},
        {QKeySequence::SelectEndOfBlock, {QTextCursor::EndOfBlock, true}},
    };
    for (const auto& [key, move] : moves) {
        if (event->matches(key)) {
            moveSelections(move.first, move.second);
            return true;
        }
    }
    // Shift with backspace deletes a character as well. Other modifiers are left to the word
    // deletions below, whose key sequences depend on the platform.
    if (event->key() == Qt::Key_Backspace && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        deleteAtSelections(true, false);
        return true;
    }
    if (event->matches(QKeySequence::Delete)) {
        deleteAtSelections(false, false);
        return true;
    }
    if (event->matches(QKeySequence::DeleteStartOfWord)) {
        deleteAtSelections(true, true);
        return true;
    }
    if (event->matches(QKeySequence::DeleteEndOfWord)) {
        deleteAtSelections(false, true);
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (modifiers == Qt::NoModifier) {
            newlineAtSelections();
            return true;
        }
        // Return with a modifier is left to the caller, and the extra selections stay.
        return false;
    }
    const QString text = event->text();
    // Tab is named because it doesn't count as printable. Alt is not ruled out, since on some
    // keyboards it is part of typing a character, whereas Control and Meta mark shortcuts.
    if (!text.isEmpty() && (text[0].isPrint() || text[0] == u'\t') &&
        !(modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        typeAtSelections(text, true);
        return true;
    }
    return false;
}

// ---- mouse ----

void CotTextView::mousePressEvent(QMouseEvent* event)
{
    // Control-click adds or removes a caret, Alt-drag makes a column selection, and other presses
    // go to the base view. Control and Alt together match neither special case.
    const auto modifiers = event->modifiers();
    if (event->button() == Qt::LeftButton && !isReadOnly() && (modifiers & Qt::ControlModifier) &&
        !(modifiers & (Qt::ShiftModifier | Qt::AltModifier))) {
        const int at = cursorForPosition(event->position().toPoint()).position();
        SelectionList all = selections();
        // Control-click on a caret of several takes it away.
        const auto hit = std::find_if(all.ranges.begin(), all.ranges.end(),
                                      [&](const TextSelection& s) { return s.isEmpty() && s.position == at; });
        if (hit != all.ranges.end() && all.size() > 1) {
            const size_t index = size_t(hit - all.ranges.begin());
            all.ranges.erase(hit);
            // Keeps main on the same selection after the removal: with main 2 and index 0 removed
            // it becomes 1. If the main one itself was removed, the last in the list takes over.
            if (all.main == index)
                all.main = all.ranges.size() - 1;
            else if (all.main > index)
                --all.main;
            setSelections(all);
            event->accept();
            return;
        }
        // The selection there stays; the click starts a new main one, which
        // dragging extends as the base view extends its own.
        const QTextCursor current = textCursor();
        // The old main selection becomes an extra before the base view moves its cursor. It is
        // inserted in order of start because painting finds the extras of a block by binary
        // search. An overlap with the new selection is settled when the button is released.
        extraCursors_.insert(std::lower_bound(extraCursors_.begin(), extraCursors_.end(), current,
                                              [](const QTextCursor& a, const QTextCursor& b) {
                                                  return a.selectionStart() < b.selectionStart();
                                              }),
                             current);
        // Passed on without Control, so that the base view treats it as an ordinary press, placing
        // its caret and starting a drag.
        QMouseEvent plain(event->type(), event->position(), event->globalPosition(), event->button(),
                          event->buttons(), modifiers & ~Qt::ControlModifier);
        QPlainTextEdit::mousePressEvent(&plain);
        // Needed here because extraCursors_ was changed directly, without setSelections.
        selectionsChanged();
        return;
    }
    if (event->button() == Qt::LeftButton && !isReadOnly() && (modifiers & Qt::AltModifier) &&
        !(modifiers & Qt::ControlModifier)) {
        clearExtraSelections();
        // Stored with the content offset taken off, the coordinates in which blockBoundingGeometry
        // places blocks; updateColumnSelection relies on this.
        columnStart_ = event->position() - contentOffset();
        updateColumnSelection(event->position().toPoint());
        event->accept();
        return;
    }
    // A right press keeps the extras, as the context menu it opens acts on all of them.
    if (event->button() != Qt::RightButton) clearExtraSelections();
    QPlainTextEdit::mousePressEvent(event);
}

void CotTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (columnStart_ && !(event->buttons() & Qt::LeftButton)) columnStart_.reset();  // its release went elsewhere
    if (columnStart_) {
        updateColumnSelection(event->position().toPoint());
        event->accept();
        return;
    }
    QPlainTextEdit::mouseMoveEvent(event);
    if (!extraCursors_.empty()) viewport()->update();
}

void CotTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (columnStart_) {
        // The selections were already set by the press and each move, so only the drag state has
        // to end. The base view isn't told, as it never saw the press.
        columnStart_.reset();
        event->accept();
        return;
    }
    QPlainTextEdit::mouseReleaseEvent(event);
    // A selection dragged over others takes them in.
    if (!extraCursors_.empty()) setSelections(selections());
}

void CotTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!extraCursors_.empty() && (event->modifiers() & Qt::ControlModifier)) {
        // A word picked with Control stays beside the other selections.
        QMouseEvent plain(event->type(), event->position(), event->globalPosition(), event->button(),
                          event->buttons(), event->modifiers() & ~Qt::ControlModifier);
        // The first press of the double click already made the main selection through
        // mousePressEvent; the base view now widens that one to the word, and setting the
        // selections anew merges any the word covers.
        QPlainTextEdit::mouseDoubleClickEvent(&plain);
        setSelections(selections());
        return;
    }
    QPlainTextEdit::mouseDoubleClickEvent(event);
}

void CotTextView::updateColumnSelection(const QPoint& at)
{
    // One selection per line shown between the start and the pointer, from
    // the start's x to the pointer's; lines too short get a caret at their
    // end. The line under the pointer holds the main one.
    const QPointF start = *columnStart_;
    const QPointF end = QPointF(at) - contentOffset();
    const QPointF offset = contentOffset();
    auto lineAt = [&](const QPointF& point) {
        const QTextCursor cursor = cursorForPosition((point + offset).toPoint());
        QTextBlock block = cursor.block();
        const QTextLayout* layout = block.layout();
        const QRectF geometry = blockBoundingGeometry(block);
        int line = 0;
        for (int i = 0; i < layout->lineCount(); ++i)
            if (geometry.top() + layout->lineAt(i).y() <= point.y()) line = i;
        return std::pair{block, line};
    };
    auto [firstBlock, firstLine] = lineAt(start);
    auto [lastBlock, lastLine] = lineAt(end);
    // Blocks are compared first, and lines only within the same block, since a wrapped block has
    // several. The ends are swapped for an upward drag so that the loop can run forwards; start
    // and end keep their x values.
    const bool downwards = firstBlock.blockNumber() < lastBlock.blockNumber() ||
                           (firstBlock == lastBlock && firstLine <= lastLine);
    if (!downwards) {
        std::swap(firstBlock, lastBlock);
        std::swap(firstLine, lastLine);
    }
    SelectionList list;
    for (QTextBlock block = firstBlock; block.isValid(); block = block.next()) {
        // Called for its effect, not its result: the layout has no lines to ask about until the
        // block has been laid out.
        blockBoundingRect(block);  // laid out
        const QTextLayout* layout = block.layout();
        const int lines = std::max(1, layout->lineCount());
        const int from = block == firstBlock ? firstLine : 0;
        const int to = block == lastBlock ? lastLine : lines - 1;
        for (int i = from; i <= to && i < lines; ++i) {
            int anchor = block.position();
            int position = anchor;
            if (layout->lineCount() > 0) {
                const QTextLine line = layout->lineAt(i);
                // xToCursor counts from the start of the block and stops at the line's end. In a
                // block at 100 with the drag going from column 4 to 9, a line of 6 characters
                // gives 104 to 106, and one of 2 gives a caret at 102. Dragging leftwards puts the
                // position before the anchor.
                anchor += line.xToCursor(start.x());
                position += line.xToCursor(end.x());
            }
            list.ranges.push_back({anchor, position});
        }
        if (block == lastBlock) break;
    }
    if (list.ranges.empty()) return;
    // The pointer's line is the last in the list on a downward drag and the first on an upward
    // one.
    list.main = downwards ? list.ranges.size() - 1 : 0;
    // A column over too many lines is not cut short; the selections from the last smaller one
    // stay.
    if (list.size() > maximumSelections) return;
    setSelections(list);
    ensureCursorVisible();
}

void CotTextView::dropEvent(QDropEvent* event)
{
    // A drop goes in at the place it is dropped, once.
    clearExtraSelections();
    QPlainTextEdit::dropEvent(event);
}

void CotTextView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(event->pos());
    // popup returns at once, so the menu can't be deleted here and has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Starts from Qt's standard menu and redirects its actions, recognized by object name. Undo and
// redo are redirected in any case, the others only when there are several selections.
QMenu* CotTextView::createContextMenu(const QPoint& at)
{
    QMenu* menu = createStandardContextMenu(at);
    const bool several = !extraCursors_.empty();
    const SelectionList all = selections();
    const bool anySelected =
        std::any_of(all.ranges.begin(), all.ranges.end(), [](const TextSelection& s) { return !s.isEmpty(); });
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        // Removes every connection of the action's trigger before adding the new one; otherwise
        // the base view's own slot would run as well.
        auto rewire = [&](auto slot) {
            QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, slot);
        };
        // Undo and redo bring back the selections of their step.
        if (name == QLatin1String("edit-undo")) rewire(&CotTextView::undoWithSelection);
        if (name == QLatin1String("edit-redo")) rewire(&CotTextView::redoWithSelection);
        if (!several) continue;
        if (name == QLatin1String("edit-cut")) {
            rewire(&CotTextView::cutSelections);
            // The standard menu judges by the main cursor alone, so the action would be disabled
            // when only an extra selection holds text.
            action->setEnabled(anySelected && !isReadOnly());
        } else if (name == QLatin1String("edit-copy")) {
            rewire(&CotTextView::copySelections);
            action->setEnabled(anySelected);
        } else if (name == QLatin1String("edit-delete")) {
            rewire(&CotTextView::deleteSelections);
            action->setEnabled(anySelected && !isReadOnly());
        } else if (name == QLatin1String("select-all")) {
            // Added to the existing connection instead of replacing it: slots run in the order
            // they were connected, so the base view selects everything first and the extras are
            // dropped afterwards.
            connect(action, &QAction::triggered, this, &CotTextView::clearExtraSelections);
        }
    }
    return menu;
}

// ---- painting ----

void CotTextView::paintEvent(QPaintEvent* event)
{
    if (extraCursors_.empty()) {
        QPlainTextEdit::paintEvent(event);
        return;
    }
    paintSeveralSelections(event);
}

void CotTextView::paintSeveralSelections(QPaintEvent* event)
{
    // The base view's painting (which knows one selection), with the extra
    // selections among the ones drawn and their carets drawn as its own.
    QPainter painter(viewport());
    QPointF offset(contentOffset());
    QRect area = event->rect();
    const QRect viewportRect = viewport()->rect();
    const bool editable = !isReadOnly();
    const qreal maximumWidth = document()->documentLayout()->documentSize().width();
    painter.setBrushOrigin(offset);
    // Keeps full-width selections out of the right margin, yet leaves room for the width of a
    // caret standing at the end of the widest line.
    const int maxX = int(offset.x() + std::max(qreal(viewportRect.width()), maximumWidth) -
                         document()->documentMargin() + cursorWidth());
    area.setRight(std::min(area.right(), maxX));
    painter.setClipRect(area);

    QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
    painter.setPen(context.palette.text().color());
    const QTextCharFormat extraFormat = selectionFormat(context.palette, hasFocus());
    // The extra carets blink with the main one; when that is out of sight
    // they stay lit.
    const QRect mainCaret = cursorRect();
    const bool mainInSight = viewportRect.intersects(mainCaret);
    // The paint context gives -1 as the cursor position during the dark half of the blink, so the
    // extras take their phase from it. Without focus they aren't drawn.
    const bool lit = hasFocus() && (context.cursorPosition != -1 || !mainInSight);
    // The repaint is asked for only when the state flips. The paint that follows finds the stored
    // value equal and asks for none, so painting doesn't keep triggering itself.
    if (lit != extraCaretsLit_) {
        extraCaretsLit_ = lit;
        // The blink repaints the main caret only; the others follow.
        viewport()->update();
    }

    // The extra cursors are in document order: those of a block are found by
    // its position.
    auto firstFrom = [&](int position) {
        // Searching by end works because normalized selections don't overlap, so their ends are in
        // order like their starts. For a block at 40, a selection from 30 to 45 is found, while
        // one from 30 to 39 is passed over.
        return std::lower_bound(extraCursors_.begin(), extraCursors_.end(), position,
                                [](const QTextCursor& c, int at) { return c.selectionEnd() < at; });
    };

    QTextBlock block = firstVisibleBlock();
    while (block.isValid()) {
        const QRectF r = blockBoundingRect(block).translated(offset);
        QTextLayout* layout = block.layout();
        // A hidden block isn't drawn, but its height still goes into the offset on which the
        // blocks below depend.
        if (!block.isVisible()) {
            offset.ry() += r.height();
            block = block.next();
            continue;
        }
        if (r.bottom() >= area.top() && r.top() <= area.bottom()) {
            const QTextBlockFormat blockFormat = block.blockFormat();
            const QBrush background = blockFormat.background();
            if (background != Qt::NoBrush) {
                QRectF contents = r;
                contents.setWidth(std::max(r.width(), maximumWidth));
                painter.fillRect(contents, background);
            }
            QList<QTextLayout::FormatRange> ranges;
            const int blockStart = block.position();
            const int blockLength = block.length();
            auto addRange = [&](const QTextCursor& cursor, const QTextCharFormat& format) {
                // Relative to the block, and so possibly negative: a selection from 30 to 45 in a
                // block at 40 gives start -10 and length 15. Ranges that are empty or lie wholly
                // in other blocks are left out.
                const int start = cursor.selectionStart() - blockStart;
                const int end = cursor.selectionEnd() - blockStart;
                if (start < blockLength && end > 0 && end > start) ranges.append({start, end - start, format});
            };
            for (const QAbstractTextDocumentLayout::Selection& selection : std::as_const(context.selections)) {
                if (selection.cursor.hasSelection()) {
                    addRange(selection.cursor, selection.format);
                } else if (selection.format.hasProperty(QTextFormat::FullWidthSelection) &&
                           block.contains(selection.cursor.position())) {
                    const QTextLine line = layout->lineForTextPosition(selection.cursor.position() - blockStart);
                    int length = line.textLength();
                    // On the block's last line the range takes in the separator as well: for "abc"
                    // the block length is 4, and the line's length of 3 becomes 4.
                    if (line.textStart() + length == blockLength - 1) ++length;
                    ranges.append({line.textStart(), length, selection.format});
                }
            }
            std::vector<int> carets;
            for (auto it = firstFrom(blockStart); it != extraCursors_.end() && it->selectionStart() < blockStart + blockLength;
                 ++it) {
                addRange(*it, extraFormat);
                // The caret is tested apart from the range: a selection over three blocks is
                // highlighted in each of them but has its caret in only one.
                if (it->position() >= blockStart && it->position() < blockStart + blockLength)
                    carets.push_back(it->position() - blockStart);
            }
            const bool drawCursor = (editable || (textInteractionFlags() & Qt::TextSelectableByKeyboard)) &&
                                    context.cursorPosition >= blockStart &&
                                    context.cursorPosition < blockStart + blockLength;
            layout->draw(&painter, offset, ranges, area);
            if (drawCursor || (editable && context.cursorPosition < -1 && !layout->preeditAreaText().isEmpty())) {
                int position = context.cursorPosition;
                // While an input method is composing, a position below -1 encodes the caret's
                // offset n in the composed text as -(n + 2): -5 stands for 3 characters past the
                // start of that text.
                if (position < -1)
                    position = layout->preeditAreaPosition() - (position + 2);
                else
                    position -= blockStart;
                layout->drawCursor(&painter, offset, position, cursorWidth());
            }
            if (lit)
                for (const int caret : carets) layout->drawCursor(&painter, offset, caret, cursorWidth());
        }
        offset.ry() += r.height();
        // Leaving here keeps block valid, which tells the code below that the document didn't end
        // inside the view.
        if (offset.y() > viewportRect.height()) break;
        block = block.next();
    }
    // Fills the space below the last block, only if the loop ran out of blocks and the text either
    // can't scroll or may be scrolled past its end.
    if (backgroundVisible() && !block.isValid() && offset.y() <= area.bottom() &&
        (centerOnScroll() || verticalScrollBar()->maximum() == verticalScrollBar()->minimum()))
        painter.fillRect(QRect(QPoint(area.left(), int(offset.y())), area.bottomRight()), palette().window());
}

}  // namespace dravo
