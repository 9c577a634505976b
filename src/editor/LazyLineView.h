#pragma once

#include "editor/HeldInput.h"
#include "editor/LazyLines.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QTextLayout>

#include <compare>
#include <memory>
#include <vector>

namespace dravo {

class FindBar;
class LazyLinesFinder;

// A place in a LazyLines text: a line and a column (UTF-16 code units) in it.
struct LinePosition {
    qsizetype line = 0;
    qsizetype column = 0;
    friend auto operator<=>(const LinePosition&, const LinePosition&) = default;
};

// A read-only view of a LazyLines text of any size: it draws only the lines
// in sight, and of a long line only the columns in sight, so showing ten
// million lines or a line of fifty megabytes costs what a screenful does.
// Every line is one row of the editor font (monospaced; no wrapping), with a
// line-number gutter like the code editor's. The user selects with the mouse
// (double-click: a word; dragging past an edge scrolls) and the keyboard,
// copies (the source's own line breaks), selects all, finds (Control-F opens
// a find panel above the text) and zooms (Control and the wheel, or the zoom
// keys). Keys and actions that would change the text (typing, Return, Tab,
// Backspace, Delete, paste, cut, a drop) change nothing and emit
// editRequested with the caret, for a host that offers an editor instead.
class LazyLineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LazyLineView(QWidget* parent = nullptr);
    ~LazyLineView() override;

    // ---- text ----
    // Shows a text from its first line, caret at the start, nothing selected.
    void setLines(std::shared_ptr<const LazyLines> lines);
    const std::shared_ptr<const LazyLines>& lines() const { return lines_; }
    qsizetype lineCount() const;

    // ---- gutter ----
    void setLineNumbersVisible(bool visible);
    bool lineNumbersVisible() const { return lineNumbersVisible_; }
    int gutterWidth() const;

    // ---- font and zoom ----
    // The font at zoom 1 (the editor font, see editorQFont); the view shows
    // it at scale().
    void setTextFont(const QFont& font);
    QFont textFont() const { return textFont_; }
    // The zoom factor, as CotTextView's: minimumScale to maximumScale.
    qreal scale() const { return scale_; }
    // The font the text is drawn in: the text font at the zoom factor.
    QFont shownFont() const { return shownFont_; }
    void setScale(qreal scale);
    static constexpr qreal minimumScale = 0.25;
    static constexpr qreal maximumScale = 4.0;
    // The row height and the width of a character of the font shown.
    qreal lineHeight() const { return lineHeight_; }
    qreal characterWidth() const { return charWidth_; }
    // Space above the first line and left of every line, as in the code view.
    static constexpr int inset = 2;

    // ---- geometry ----
    qsizetype firstVisibleLine() const;
    // Lines that fit in the viewport whole (at least one).
    qsizetype visibleLineCount() const;
    // The position nearest to a point of the viewport.
    LinePosition positionAt(const QPointF& point) const;
    // The rectangle (viewport coordinates) of the character at a position,
    // one character wide at a line's end.
    QRectF characterRect(LinePosition position) const;
    // Scrolls the least that brings the caret into sight; `centered` puts a
    // caret out of sight in the middle.
    void ensureCaretVisible(bool centered = false);

    // ---- selection ----
    LinePosition caret() const { return caret_; }
    LinePosition anchor() const { return anchor_; }
    bool hasSelection() const { return caret_ != anchor_; }
    LinePosition selectionStart() const { return std::min(anchor_, caret_); }
    LinePosition selectionEnd() const { return std::max(anchor_, caret_); }
    // Selects from anchor to caret (each kept inside the text).
    void setSelection(LinePosition anchor, LinePosition caret);
    void setCaret(LinePosition caret) { setSelection(caret, caret); }
    void selectAll();
    // The selected characters as a copy keeps them, lines joined with the
    // source's line breaks.
    QString selectedText() const;
    // Puts the selection on the clipboard. A selection of many lines is put
    // together on the thread pool and reaches the clipboard when ready.
    void copy();
    // Selections larger than these are put together off the main thread.
    static constexpr qsizetype copyInPlaceLines = 10'000;
    static constexpr qsizetype copyInPlaceLength = 1 << 20;

    // ---- find ----
    FindBar* findBar() const { return findBar_; }
    LazyLinesFinder* finder() const { return finder_; }
    // Opens the find panel above the text.
    void showFind();

    // ---- input held for an editor ----
    // While set, the keys and committed input-method text the view gets
    // are kept, in order, rather than acted on, and clicks leave the
    // selection alone: a host that answers editRequested by preparing an
    // editor sets it there (so the key that asked is kept too) and hands
    // what was typed meanwhile to the editor once it is ready.
    void setHoldingInput(bool holding);
    bool isHoldingInput() const { return holding_; }
    // The input kept since holding began, oldest first; the view keeps none.
    std::vector<std::unique_ptr<QEvent>> takeHeldInput();

    // Columns beyond the ones in sight that drawing asks the source for, on
    // either side.
    static constexpr qsizetype columnMargin = 16;
    // The lines the last paint drew (for tests and benchmarks).
    qsizetype lastPaintedLines() const { return lastPaintedLines_; }

signals:
    // The user tried to change the text; the caret's place.
    void editRequested(qsizetype line, qsizetype column);
    void selectionChanged();
    void scaleChanged(qreal scale);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab asks for an edit rather than leaving the view (it still moves
    // through the find panel).
    bool focusNextPrevChild(bool next) override;

private:
    class Gutter;
    friend class Gutter;
    // The part of a line drawn: the characters from `from` as the source
    // gave them, laid out from x (content coordinates, before scrolling).
    struct Segment {
        qsizetype from = 0;
        QString text;
        qreal x = 0;
    };
    Segment segment(qsizetype line) const;
    // Lays a segment out in one row (the source's colours, when given, change
    // no widths: the font is monospaced and they set colours only).
    void layOut(QTextLayout& layout, const Segment& segment, const QList<QTextLayout::FormatRange>& formats = {}) const;
    qreal columnX(qsizetype line, qsizetype column) const;
    qsizetype lineLength(qsizetype line) const;
    LinePosition clamped(LinePosition position) const;
    void updateMetrics();
    void updateScrollBars();
    // How far the text is scrolled sideways, in pixels.
    qreal horizontalOffset() const;
    void setHorizontalOffset(qreal x);
    void updateGeometries();
    void paintGutter(QPainter& painter, const QRect& rect);
    // Moves the caret, extending the selection or not.
    void moveCaret(LinePosition caret, bool extend);
    bool handleMovementKey(QKeyEvent* event);
    bool isEditKey(QKeyEvent* event) const;
    void requestEdit();
    LinePosition wordStart(LinePosition position, bool backward) const;
    void selectWordAt(LinePosition position);
    void dragTo(const QPoint& point);
    void scheduleSelectionClipboard();
    // The selected text, assembled off the main thread when large, for a
    // clipboard mode.
    void putSelectionOn(int mode);
    void restartBlink();

    std::shared_ptr<const LazyLines> lines_;
    qsizetype longest_ = 0;
    LinePosition anchor_;
    LinePosition caret_;
    // The column Up and Down keep to.
    qsizetype preferredColumn_ = -1;
    QFont textFont_;
    QFont shownFont_;
    qreal scale_ = 1;
    qreal lineHeight_ = 16;
    qreal ascent_ = 12;
    qreal charWidth_ = 8;
    qreal horizontalUnit_ = 1;
    bool lineNumbersVisible_ = true;
    Gutter* gutter_;
    bool gutterShowsSelection_ = false;
    FindBar* findBar_ = nullptr;
    LazyLinesFinder* finder_ = nullptr;
    bool dragging_ = false;
    QPoint lastDragPoint_;
    QBasicTimer autoScroll_;
    QBasicTimer blink_;
    bool caretShown_ = true;
    bool selectionClipboardScheduled_ = false;
    // Clipboard texts being put together, by mode; a newer one wins.
    quint64 clipboardGeneration_[2] = {0, 0};
    qsizetype lastPaintedLines_ = 0;
    bool holding_ = false;
    HeldInput held_;
};

}  // namespace dravo
