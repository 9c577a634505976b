#pragma once

#include "editor/LayoutManager.h"
#include "editor/LosslessText.h"
#include "editor/MultiCursor.h"

#include <QPlainTextEdit>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace dravo {

// An opening and a closing element that typing inserts together.
template <class T>
struct Pair {
    T begin;
    T end;
    friend bool operator==(const Pair&, const Pair&) = default;
};

// What a line fragment of the text is, for the gutter.
enum class LineFragmentKind { normal = 0, selected = 1, wrapped = 2 };

// The text view of every code editor. Typing aids for JSON-like text (bracket
// and quote pairs, wrapping a selection in a pair, indentation on Return),
// lossless loading and reading of the text, and the line services the gutter
// and highlighter read. Besides the base view's own cursor (the main
// selection) it keeps any number of further selections, added with the mouse
// or by the find panel: typing, deleting, pasting, the typing aids and the
// caret keys act at every one of them as one undoable edit.
class CotTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CotTextView(QWidget* parent = nullptr);
    // A document of many lines or characters is destroyed on the thread
    // pool, with the view's own copies of a long text: Qt visits every block
    // to free a document (a second or more for millions of lines), and
    // giving large buffers back to the system takes a while too.
    ~CotTextView() override;
    // Documents of at least this many blocks or characters go to the thread
    // pool.
    static constexpr int backgroundReleaseBlockCount = 50'000;
    static constexpr int backgroundReleaseLength = 4 << 20;

    // ---- text ----
    // Shows a text; reading it back with text() gives the same characters.
    // A long text is put in the document a slice of lines at a time, between
    // turns of the event loop, so its first screen shows at once and the
    // window keeps answering. The user may edit meanwhile; text() gives the
    // whole text with the edits. The document keeps no undo history until
    // the whole text is in (it cannot leave the slices out of it), so edits
    // made while a text loads cannot be undone.
    void setText(const QString& text);
    // What setText works out from a text before it shows it; each pass over
    // a value of many megabytes takes a while, so a host that has the text on
    // another thread can prepare it there (prepare is safe on any thread).
    struct PreparedText {
        QString given;
        LosslessText::Loaded loaded;
        std::vector<qsizetype> softBreaks;
        bool innerBreaks = false;
        qsizetype lineCount = 1;
    };
    // Once `stop` is set (from any thread) it gives up between its passes;
    // what it gives then is for nothing but freeing.
    static PreparedText prepare(const QString& text, const std::atomic<bool>* stop = nullptr);
    // A text given as a prepared whole continues the first part given
    // before it (see setTextPart) when it begins with that part: the lines
    // already in stay and the rest follows in slices. Otherwise it replaces
    // what is shown.
    void setText(PreparedText prepared);
    // The beginning of a text whose whole comes later through setText, shown
    // at once (a host that formats a value of many megabytes shows the first
    // lines before the whole is formatted). The view counts as loading until
    // the whole is in; meanwhile text() gives only the part.
    void setTextPart(PreparedText part);
    QString text() const;
    bool isLoading() const { return loadTimer_ != nullptr; }
    // Whether the user edited the text given last before all of it was in.
    bool editedWhileLoading() const { return editedWhileLoading_; }
    // Whether a slice of the loading text is going in (its changes of the
    // document are none of the user's).
    bool isAppendingSlice() const { return appending_; }
    // The document length of the text given, as loaded (without the user's
    // edits); -1 while it loads.
    qsizetype loadedTextLength() const { return loadedLength_; }
    // Read-only or not; while only the first part of a text is in, this
    // takes effect when the whole is given.
    void setReadOnlyState(bool readOnly);
    // Texts longer than this (in code units) load in slices of about
    // loadSliceLength (at most loadSliceLines lines), for at most
    // loadSliceMilliseconds per turn.
    static constexpr qsizetype progressiveLoadThreshold = 256 * 1024;
    static constexpr qsizetype loadSliceLength = 64 * 1024;
    static constexpr qsizetype loadSliceLines = 1024;
    static constexpr int loadSliceMilliseconds = 8;
    // Whether the text equals the text given to setText, told from the edits
    // made since it loaded without reading the whole text; none when that
    // cannot be told cheaply (the caller then compares the texts).
    std::optional<bool> unchangedSinceLoad() const;
    // Whether a line of the text was put in as pieces (see SoftBreaks).
    bool hasSoftBreaks() const { return hasSoftBreaks_; }
    // Whether the loaded text keeps its exact characters in this view; when
    // false the host shows it read-only.
    bool isFaithful() const { return loaded_.faithful; }
    const LosslessText::Loaded& loadedForm() const { return loaded_; }

    // ---- typing aids ----
    bool shouldClearSelectionWhenBlur = false;
    // The text is JSON: Return inside a string literal puts in the line
    // break alone (the string keeps what is typed there, indentation would
    // be data the user never typed).
    bool jsonStrings = false;
    // Whether a position is inside a JSON string literal, the text read as
    // the JSON editor reads it back: from the start, a line break in a
    // literal not ending it, soft breaks not counted. Each line's state at
    // its end is kept until an edit before it, so asking again near the
    // last place asked costs a line.
    bool isInsideJSONString(qsizetype position) const;
    const std::vector<Pair<QChar>>& matchingBracketPairs() const { return pairs_; }

    // ---- font and geometry ----
    // The font lives in the layout manager; none is ignored.
    void setTextFont(const std::optional<QFont>& font);
    QFont textFont() const { return layoutManager_->textFont(); }
    // The zoom factor: the size of the font shown over the text font's size.
    // Writing it shows the text font at that factor, limited to minimumScale
    // to maximumScale; the factor stays when the text font changes.
    qreal scale() const;
    void setScale(qreal scale);
    static constexpr qreal minimumScale = 0.25;
    static constexpr qreal maximumScale = 4.0;
    // The height the whole text needs, with the insets.
    std::optional<qreal> contentHeight() const;
    // The text inset at top and bottom, in pixels.
    static constexpr int verticalInset = 2;

    // ---- selections ----
    // Every selection in document order; the main one is the base view's
    // cursor (input methods, scrolling and the find panel follow it).
    SelectionList selections() const;
    // The selections as (start, length), ascending.
    std::vector<std::pair<int, int>> selectedRanges() const;
    // Replaces every selection (overlapping ones are merged). A read-only
    // view keeps only the main one.
    void setSelections(const SelectionList& selections);
    // Sets the selections and records them in the undo history: undoing or
    // redoing past this point selects them again.
    void setSelectedRangesWithUndo(const SelectionList& selections);
    // One selection, any others dropped.
    void setSingleSelection(int anchor, int position);
    // A further selection, which becomes the main one; the others stay.
    void addSelection(int anchor, int position);
    bool hasSeveralSelections() const { return !extraCursors_.empty(); }
    // Back to the main selection alone.
    void clearExtraSelections();
    // The find panel selects at most this many matches at once.
    static constexpr size_t maximumSelections = 10'000;
    // Copies, cuts or deletes what every selection holds (a copy of several
    // selections is their texts, one a line).
    void copySelections();
    void cutSelections();
    void deleteSelections();
    // The base view's context menu, its actions acting at every selection.
    QMenu* createContextMenu(const QPoint& at);

    // ---- edits ----
    // Replaces the ranges (ascending, not overlapping) by the texts as one
    // undoable edit, then selects selectAfter (start, length) or, when that is
    // empty and the ranges are the view's several selections, the texts put
    // in their place. Undo restores the text and every selection before the
    // edit; redo the text and the selections after it.
    bool replaceTextInRanges(const QStringList& texts, const std::vector<std::pair<int, int>>& ranges,
                             const std::vector<std::pair<int, int>>& selectAfter = {});
    void undoWithSelection();
    void redoWithSelection();

    // ---- line services ----
    LayoutManager* layoutManager() const { return layoutManager_; }
    qsizetype lineNumber(qsizetype index) { return layoutManager_->lineNumber(index); }
    // The number of the text's last line; while a text loads, that of the
    // whole text, so the gutter (and with it the width the text is laid out
    // in) does not change as slices come in: a change of width lays out
    // every block again.
    qsizetype lastLineNumber();
    // Calls body for each line fragment that meets the rectangle (in viewport
    // coordinates) with its kind, line number and rectangle.
    void enumerateLineFragments(const QRectF& rect, bool skipWrappedFragments,
                                const std::function<void(LineFragmentKind, qsizetype, const QRectF&)>& body);

    // The protected geometry of the base view, for the gutter.
    QPointF visibleContentOffset() const { return contentOffset(); }

signals:
    // The whole text given to setText is in the document.
    void loadFinished();
    void didBecomeFirstResponder();
    void didLiveChangeSelection();
    // The zoom factor changed (through setScale or the view's own zoom).
    void scaleChanged(qreal scale);

protected:
    // Copies and drags carry the selected characters as they are (no-break
    // spaces stay, line breaks in the value's own style).
    QMimeData* createMimeDataFromSelection() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    // Pasted or dropped text with a very long line goes in as pieces too.
    void insertFromMimeData(const QMimeData* source) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Several selections: the view paints the extra ones and their carets.
    void paintEvent(QPaintEvent* event) override;
    // Control-click adds a caret, Control-drag a selection, Alt-drag a
    // column of selections; a plain click leaves one.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Keys while there are several selections; true when handled.
    bool handleKeyAtSelections(QKeyEvent* event);
    // Makes an edit at every selection as one undoable step; consecutive
    // typing joins the step before.
    void applyAtSelections(const SelectionList& before, const MultiEdit& edit, bool typing = false,
                           bool cutLongLines = false);
    void typeAtSelections(const QString& text, bool pairs);
    // What an input method's event does to the text, at every selection.
    void inputMethodEdit(QInputMethodEvent* event);
    void deleteAtSelections(bool backward, bool word);
    void newlineAtSelections();
    void pasteAtSelections(const QString& text);
    void moveSelections(int operation, bool select);
    // What Return inserts at a caret and where the caret goes in it.
    std::pair<QString, int> newlineAt(int caret) const;
    // The JSON literal state at a position (see isInsideJSONString): 0
    // outside strings, 1 inside one, 2 right after a reverse solidus there.
    int literalStateAt(qsizetype position) const;
    // Text pasted at a position, as it goes into the document: in JSON, a CR
    // inside a string literal as its escape \r. The document holds no CR of
    // its own; it would come back as the value's line break, which the
    // save writes into the string as \n.
    QString pastedAt(const QString& text, qsizetype position) const;
    // Puts text in at the cursor, lines longer than the soft-break limit in
    // pieces.
    void insertCutIntoPieces(QTextCursor& cursor, const QString& text);
    void selectionsChanged();
    void appendSelectionUndo(const SelectionList& selections);
    void updateColumnSelection(const QPoint& at);
    void paintSeveralSelections(QPaintEvent* event);

    bool insertPaired(const QString& typed);
    // Forgets the remembered closings when an edit other than typing came
    // since they last held.
    void forgetStaleClosings();
    // The edit just made was typing at a caret: the remembered closings hold.
    void closingsHoldAfterTyping() { closingsEdits_ = edits_; }
    // A key that breaks the line the way Return does (Shift+Return, or a
    // key whose text is a line or paragraph separator).
    static bool actsAsReturn(const QKeyEvent* event);
    // Typing the closing character of a pair that typing inserted moves
    // over it instead of adding another; true when it did.
    bool stepOverInsertedClosing(const QString& typed);
    void insertNewlineWithIndentation();
    void setSelection(int anchor, int position);
    void startText(PreparedText prepared, bool partial);
    // Whether a whole text continues the part shown: the same characters
    // first, cut into the same pieces, with the same line endings.
    bool continuesPart(const PreparedText& whole) const;
    void loadNextSlices();
    qsizetype sliceEnd(qsizetype from) const;
    void finishLoading();
    // Puts loaded_.shown[from, to) at the end of the document, with soft
    // breaks where softBreaks_ says.
    void appendShown(qsizetype from, qsizetype to);
    // The document's raw text of a range, soft breaks left out.
    QString rawText(qsizetype from, qsizetype to) const;
    // Widens the range of the document that edits touched since the load.
    void noteEdit(int position, int removed, int added);
    void loadEnded();
    // Keys that would delete or insert a block separator next to a soft
    // break; true when handled.
    bool handleKeyNearSoftBreak(QKeyEvent* event);
    // Left and Right step over a soft break as over nothing.
    void stepOverSoftBreak(QKeyEvent* event);
    // The format for typed text at the caret: never that of a soft break.
    void clearSoftFormatAtCaret();

    LayoutManager* layoutManager_;
    std::vector<Pair<QChar>> pairs_;
    // Closing characters that typing inserted: a cursor just before each
    // (moving with edits around it) and the character, the innermost last.
    // They hold only while every edit since was typing at a caret: undo,
    // redo, paste, deleting or any other edit forgets them all.
    struct InsertedClosing {
        QTextCursor at;
        QChar character;
    };
    std::vector<InsertedClosing> insertedClosings_;
    // The document's edits so far, and their count when the remembered
    // closings last held.
    quint64 edits_ = 0;
    quint64 closingsEdits_ = 0;
    LosslessText::Loaded loaded_;
    // Positions in loaded_.shown before which a soft break goes.
    std::vector<qsizetype> softBreaks_;
    bool hasSoftBreaks_ = false;
    // The blocks from the start whose user state holds the JSON literal
    // state at their end (see isInsideJSONString).
    mutable int literalStatesKnown_ = 0;
    qreal lastScale_ = 1;
    // Document length once the text given was in (-1 before), and the range
    // of the document touched by edits since (-1 when none).
    qsizetype loadedLength_ = -1;
    qsizetype touchedFrom_ = -1;
    qsizetype touchedTo_ = -1;
    // The text as given when it cannot be shown faithfully.
    QString unfaithfulOriginal_;
    // While a long text loads: the text as given, how much of loaded_.shown
    // is in the document, the timer of the next slice, and the read-only
    // state to restore.
    QString loadingOriginal_;
    qsizetype loadedUpTo_ = 0;
    qsizetype loadingLineCount_ = 0;  // lines of the text that loads in slices
    QTimer* loadTimer_ = nullptr;
    // Only a first part is in loaded_, and whether it has inner breaks.
    bool awaitingWhole_ = false;
    // Slices are going in; the user edited while the text loaded.
    bool appending_ = false;
    bool editedWhileLoading_ = false;
    bool partInnerBreaks_ = false;
    bool readOnlyBeforeLoad_ = false;
    // Set by the selection steps of an edit as undo or redo runs through
    // them; applied once the document has finished.
    std::optional<SelectionList> pendingSelection_;
    // The selections besides the main one, in document order.
    std::vector<QTextCursor> extraCursors_;
    // The last typing at several selections, which the next one joins in the
    // undo history when nothing happened in between.
    struct TypingRun {
        int revision = 0;
        int undoSteps = 0;
        SelectionList after;
    };
    std::optional<TypingRun> typingRun_;
    // Where an Alt-drag started, in document coordinates.
    std::optional<QPointF> columnStart_;
    // Whether the extra carets were drawn lit last time (they blink with the
    // main caret).
    bool extraCaretsLit_ = true;
    friend class SelectionUndoItem;
};

}  // namespace dravo
