#pragma once

#include <QAbstractScrollArea>

namespace dravo {

class HexEditModel;

// Paints the bytes of a HexEditModel: an optional column of line offsets,
// the bytes in hex grouped by bytesPerColumn, and their printable characters.
// Only the rows in sight are painted, straight from the bytes, so opening a
// value costs the same whatever its size. Hex digits overwrite nibbles (or
// insert bytes after Insert), Backspace and Delete remove, the usual undo and
// redo keys work; the arrows, Home/End and the page keys move, with Shift
// extending the selection.
class HexView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit HexView(HexEditModel* model, QWidget* parent = nullptr);

    static constexpr int bytesPerRow = 16;
    int bytesPerColumn = 4;

    void setShowsLineNumbers(bool shows);
    // Typing goes to the character column (printable characters become
    // bytes) instead of the hex digits; a click in a column or Tab switches.
    bool inTextColumn() const { return inTextColumn_; }
    void setInTextColumn(bool inText);
    bool showsLineNumbers() const { return showsLineNumbers_; }
    HexEditModel* model() const { return model_; }

    qsizetype rowCount() const;
    qsizetype firstVisibleRow() const;
    int visibleRowCount() const;
    // The rows painted by the last paint (for tests and benchmarks).
    qsizetype lastPaintedRows() const { return lastPaintedRows_; }
    // Scrolls so the caret's row is in sight.
    void ensureCursorVisible();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Tab switches between the columns rather than leaving the view.
    bool focusNextPrevChild(bool) override { return false; }

private:
    void updateScrollRange();
    qreal gutterWidth() const;
    qreal hexX(int column) const;
    qreal textX() const;
    qsizetype byteAt(const QPoint& position) const;

    HexEditModel* model_;
    bool showsLineNumbers_ = true;
    bool inTextColumn_ = false;
    qreal charWidth_ = 8;
    int lineHeight_ = 16;
    qsizetype lastPaintedRows_ = 0;
};

}  // namespace dravo
