#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace dravo {

class CotTextView;

// The line-number gutter beside a code text view: numbers of the visible
// lines only, "-" on the continuation fragments of wrapped lines, and, once
// the text view has had the focus, the selected lines' numbers in a highlight
// colour. Just wide enough for the highest number (room for four digits at
// least); follows the text view's font and zoom. Clicking and dragging
// selects whole lines; Shift extends the selection; Control (Command on a
// Mac keyboard) takes lines out of the selection or adds them to it; the
// wheel scrolls the text.
class LineNumberView : public QWidget {
    Q_OBJECT
public:
    explicit LineNumberView(CotTextView* textView, QWidget* parent = nullptr);

    // Sizes of the number glyphs, from the text view's font.
    struct DrawingInfo {
        QFont font;
        qreal charWidth = 0;  // advance of "8"
        qreal padding = 0;    // equal to charWidth
    };
    static DrawingInfo drawingInfo(const QFont& textFont);
    // ceil(2 x padding + max(digits, 4) x charWidth), at least 32.
    static int requiredThickness(qreal charWidth, qsizetype lastLineNumber);
    // From this many lines on the gutter keeps room for one digit more than
    // the highest number needs, and does not narrow while the text stays
    // that long: a change of its width changes the text's, and Qt lays every
    // block out again (seconds for a million lines), so a key that adds the
    // line with one more digit must not change it.
    static constexpr qsizetype roomyFrom = 50'000;

    int thickness() const { return thickness_; }
    bool shouldDrawSelectedState() const { return shouldDrawSelectedState_; }
    bool drawsSeparator = true;

    // The gutter's colours, worked out from the text's palette at each
    // paint (a light or a dark one): the background is the text's, the
    // selected lines' numbers are in the text colour, the others as faint
    // as they can be while they still read as text does (a contrast of 4.5
    // with the background).
    struct Colors {
        QColor background;
        QColor number;
        QColor selectedNumber;
        QColor separator;
    };
    static Colors colors(const QPalette& palette);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void fontChanged();
    void updateThickness();
    void selectLines(const QPoint& position, Qt::KeyboardModifiers modifiers);
    int characterIndexAt(const QPoint& position) const;

    QPointer<CotTextView> textView_;
    DrawingInfo info_;
    int thickness_ = 32;
    int digits_ = 4;  // the digits the gutter has room for
    bool shouldDrawSelectedState_ = false;
    struct DraggingInfo {
        int index;
        int selectionStart;
        int selectionEnd;
    };
    std::optional<DraggingInfo> dragging_;
};

}  // namespace dravo
