/*
 * Draws a HexEditModel's bytes as rows of hex digits with a text column beside them, and turns
 * keys and mouse into calls on the model. The view keeps no bytes: an edit or a caret move changes
 * the model, whose signals bring a repaint and, for changed bytes, a new scroll range. Painting
 * and mouse hits share the geometry of gutterWidth, hexX and textX, so a click finds the byte
 * drawn there. The vertical scroll bar counts rows and the horizontal one pixels.
 */
#include "editor/HexView.h"

#include "editor/HexEditModel.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace dravo {

namespace {
constexpr char hexDigits[] = "0123456789ABCDEF";
// Spaces between the parts of a row, in character widths.
constexpr qreal gutterGap = 2;
constexpr qreal columnGap = 1;
constexpr qreal textGap = 1;

// Gives 11 for both "b" and "B", and -1 for anything but a single hex digit, such as the empty
// text of an arrow key.
int hexValue(const QString& text)
{
    if (text.size() != 1) return -1;
    const char16_t c = text[0].unicode();
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}
}  // namespace

HexView::HexView(HexEditModel* model, QWidget* parent) : QAbstractScrollArea(parent), model_(model)
{
    setObjectName(QStringLiteral("hexView"));
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // The number of rows and the width of the gutter follow the size, so changed bytes need a new
    // scroll range; a caret move needs only the repaint.
    connect(model_, &HexEditModel::bytesChanged, this, [this] {
        updateScrollRange();
        viewport()->update();
    });
    connect(model_, &HexEditModel::cursorChanged, this, [this] { viewport()->update(); });
    // A null event measures the font without involving the base class. The measures must exist
    // before the first layout, as visibleRowCount divides by the line height.
    changeEvent(nullptr);
}

void HexView::setShowsLineNumbers(bool shows)
{
    showsLineNumbers_ = shows;
    viewport()->update();
}

// Decides whether keyPressEvent reads a key as a character or as a hex digit, and which column
// gets the full caret; the caret's byte stays the same.
void HexView::setInTextColumn(bool inText)
{
    inTextColumn_ = inText;
    viewport()->update();
}

// An empty value still has one row, and a value filling exactly two rows has three.
qsizetype HexView::rowCount() const
{
    // One row more when the last is full, for the caret after the last byte.
    return model_->size() / bytesPerRow + 1;
}

qsizetype HexView::firstVisibleRow() const
{
    return verticalScrollBar()->value();
}

// Counts whole rows, but at least one, so that the page keys still move in a viewport lower than a
// line.
int HexView::visibleRowCount() const
{
    return std::max(1, viewport()->height() / lineHeight_);
}

void HexView::updateScrollRange()
{
    // With 100 rows and 20 in sight the maximum is 80, which puts the last row at the bottom. The
    // scroll bar takes an int, so a larger maximum is cut to the int limit.
    const qsizetype maximum = std::max<qsizetype>(0, rowCount() - visibleRowCount());
    verticalScrollBar()->setRange(0, int(std::min<qsizetype>(maximum, std::numeric_limits<int>::max())));
    verticalScrollBar()->setPageStep(visibleRowCount());
    const int contentWidth = int(std::ceil(textX() + (bytesPerRow + 1) * charWidth_));
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void HexView::changeEvent(QEvent* event)
{
    if (event) QAbstractScrollArea::changeEvent(event);
    if (!event || event->type() == QEvent::FontChange) {
        const QFontMetricsF metrics(font());
        charWidth_ = metrics.horizontalAdvance(QLatin1Char('0'));
        // Rounded up to whole pixels, so that rows are painted and hit at the same integer steps.
        lineHeight_ = int(std::ceil(metrics.lineSpacing()));
        updateScrollRange();
    }
}

void HexView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

qreal HexView::gutterWidth() const
{
    if (!showsLineNumbers_) return charWidth_ * 0.5;
    // 12345 bytes need 5 digits, with the gap 7 character widths. The minimum of 4 keeps the
    // gutter from changing width below 10000 bytes.
    const int digits = std::max(4, int(QString::number(model_->size()).size()));
    return charWidth_ * (digits + gutterGap);
}

qreal HexView::hexX(int column) const
{
    // Each byte takes three character widths, two digits and a space. The integer division adds
    // one gap for each full group of bytesPerColumn bytes to the left.
    return gutterWidth() + column * 3 * charWidth_ + (column / bytesPerColumn) * columnGap * charWidth_;
}

qreal HexView::textX() const
{
    // The position one past the last column is where the hex part ends, its trailing space
    // included.
    return hexX(bytesPerRow) + textGap * charWidth_;
}

void HexView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.fillRect(viewport()->rect(), pal.color(QPalette::Base));
    painter.setFont(font());
    const QFontMetricsF metrics(font());
    const QByteArray& bytes = model_->data();
    const qsizetype size = bytes.size();
    const qsizetype first = firstVisibleRow();
    // One row beyond the whole ones covers the row cut off by the bottom edge.
    const qsizetype last = std::min(rowCount(), first + visibleRowCount() + 1);
    const qsizetype selStart = model_->selectionStart();
    const qsizetype selEnd = model_->selectionEnd();
    const QColor text = pal.color(QPalette::Text);
    const QColor dim = pal.color(QPalette::PlaceholderText);
    const QColor highlight = pal.color(QPalette::Highlight);

    // Moves the gutter along with the bytes; byteAt adds the same scroll back.
    painter.translate(-horizontalScrollBar()->value(), 0);
    if (showsLineNumbers_) {
        painter.fillRect(QRectF(0, 0, gutterWidth() - charWidth_, viewport()->height()),
                         pal.color(QPalette::AlternateBase));
    }
    lastPaintedRows_ = 0;
    for (qsizetype row = first; row < last; ++row) {
        ++lastPaintedRows_;
        const qreal top = (row - first) * lineHeight_;
        const qreal baseline = top + metrics.ascent();
        const qsizetype rowStart = row * bytesPerRow;
        if (showsLineNumbers_) {
            painter.setPen(dim);
            painter.drawText(QPointF(charWidth_ * 0.5, baseline), QString::number(rowStart));
        }
        for (int column = 0; column < bytesPerRow; ++column) {
            const qsizetype index = rowStart + column;
            const bool isCursor = index == model_->cursor();
            // The place after the last byte gets a cell only while the caret stands there.
            if (index > size || (index == size && !isCursor)) break;
            const QRectF cell(hexX(column), top, 2 * charWidth_, lineHeight_);
            const QRectF textCell(textX() + column * charWidth_, top, charWidth_, lineHeight_);
            if (index >= selStart && index < selEnd) {
                // One character wider than the digits, so that the highlight of neighbouring
                // selected bytes joins across the space.
                painter.fillRect(cell.adjusted(0, 0, charWidth_, 0), highlight.lighter(160));
                painter.fillRect(textCell, highlight.lighter(160));
            }
            if (isCursor) {
                // A full caret in the column that takes the typing, a line in the other.
                const QColor strong = hasFocus() ? highlight : highlight.lighter(170);
                const qreal x = cell.left() + (model_->onLowNibble() ? charWidth_ : 0);
                if (inTextColumn_) {
                    painter.fillRect(textCell, strong);
                    painter.fillRect(QRectF(cell.left(), cell.bottom() - 2, 2 * charWidth_, 2), highlight);
                } else {
                    // In insert mode a thin bar stands before the byte that typing would push
                    // along. On the low nibble a digit overwrites in either mode, so the caret is
                    // a block again.
                    const QRectF caret = model_->insertMode() && !model_->onLowNibble()
                                             ? QRectF(x - 1, top, 2, lineHeight_)
                                             : QRectF(x, top, charWidth_, lineHeight_);
                    painter.fillRect(caret, strong);
                    painter.fillRect(QRectF(textCell.left(), textCell.bottom() - 2, charWidth_, 2), highlight);
                }
            }
            if (index == size) break;
            // Unsigned, since a negative char would give a negative index. AC splits into A from
            // the upper four bits and C from the lower.
            const auto byte = static_cast<unsigned char>(bytes[index]);
            painter.setPen(text);
            const QChar pairText[2] = {QLatin1Char(hexDigits[byte >> 4]), QLatin1Char(hexDigits[byte & 0xF])};
            painter.drawText(QPointF(cell.left(), baseline), QString(pairText, 2));
            // Other bytes show as a dimmed dot, which tells them from a real full stop in the text
            // colour.
            const bool printable = byte >= 0x20 && byte < 0x7F;
            painter.setPen(printable ? text : dim);
            painter.drawText(QPointF(textCell.left(), baseline),
                             printable ? QString(QLatin1Char(char(byte))) : QStringLiteral("."));
        }
    }
}

// Scrolls no further than needed: with rows 0 to 19 in sight, a caret in row 30 makes row 11 the
// first. It has to follow the model call, whose signal has by then renewed the scroll range that
// setValue clamps to.
void HexView::ensureCursorVisible()
{
    const qsizetype row = model_->cursor() / bytesPerRow;
    const qsizetype first = firstVisibleRow();
    if (row < first)
        verticalScrollBar()->setValue(int(row));
    else if (row >= first + visibleRowCount())
        verticalScrollBar()->setValue(int(row - visibleRowCount() + 1));
}

void HexView::keyPressEvent(QKeyEvent* event)
{
    HexEditModel& m = *model_;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event->matches(QKeySequence::Undo)) {
        m.undo();
    } else if (event->matches(QKeySequence::Redo)) {
        m.redo();
    } else if (event->matches(QKeySequence::SelectAll)) {
        // The first move puts the anchor at 0, the second extends from it to the end.
        m.moveCursor(0);
        m.moveCursor(m.size(), true);
    } else {
        switch (event->key()) {
        case Qt::Key_Left:
            // On the low nibble Left keeps the byte, and moveCursor puts the caret back on its
            // high digit.
            m.moveCursor(m.cursor() - (m.onLowNibble() ? 0 : 1), shift);
            break;
        case Qt::Key_Right:
            m.moveCursor(m.cursor() + 1, shift);
            break;
        case Qt::Key_Up:
            // May go below 0, as other moves may pass the end; moveCursor clamps them.
            m.moveCursor(m.cursor() - bytesPerRow, shift);
            break;
        case Qt::Key_Down:
            m.moveCursor(m.cursor() + bytesPerRow, shift);
            break;
        case Qt::Key_PageUp:
            m.moveCursor(m.cursor() - qsizetype(bytesPerRow) * visibleRowCount(), shift);
            break;
        case Qt::Key_PageDown:
            m.moveCursor(m.cursor() + qsizetype(bytesPerRow) * visibleRowCount(), shift);
            break;
        case Qt::Key_Home:
            m.moveCursor(event->modifiers() & Qt::ControlModifier ? 0 : m.cursor() - m.cursor() % bytesPerRow,
                         shift);
            break;
        case Qt::Key_End:
            // Without Ctrl the caret goes before the row's last byte, as the place after it is
            // already the next row. In a shorter last row it goes after the last byte.
            m.moveCursor(event->modifiers() & Qt::ControlModifier
                             ? m.size()
                             : std::min(m.size(), m.cursor() - m.cursor() % bytesPerRow + bytesPerRow - 1),
                         shift);
            break;
        case Qt::Key_Backspace:
            m.deleteBackward();
            break;
        case Qt::Key_Delete:
            m.deleteForward();
            break;
        case Qt::Key_Insert:
            m.setInsertMode(!m.insertMode());
            viewport()->update();
            break;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            setInTextColumn(!inTextColumn_);
            break;
        default: {
            if (inTextColumn_) {
                const QString text = event->text();
                const bool printable = text.size() == 1 && text[0].unicode() >= 0x20 && text[0].unicode() < 0x7F;
                // Shift and the keypad are part of plain typing. With Ctrl or Alt held, the key
                // goes to the base class instead of into the bytes.
                if (!printable || (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
                    QAbstractScrollArea::keyPressEvent(event);
                    return;
                }
                m.typeByte(char(text[0].unicode()));
                break;
            }
            const int value = hexValue(event->text());
            if (value < 0 || (event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))) {
                QAbstractScrollArea::keyPressEvent(event);
                return;
            }
            m.typeNibble(value);
        }
        }
    }
    ensureCursorVisible();
    event->accept();
}

qsizetype HexView::byteAt(const QPoint& viewportPosition) const
{
    const QPoint position = viewportPosition + QPoint(horizontalScrollBar()->value(), 0);
    const qsizetype row = firstVisibleRow() + position.y() / lineHeight_;
    int column = 0;
    // The border lies in the middle of the gap before the text column. A click in the gap's right
    // half gives a fraction above -1, which the cast turns into column 0.
    if (position.x() >= textX() - textGap * charWidth_ / 2) {
        column = int((position.x() - textX()) / charWidth_);
    } else {
        // From the right, the first column starting at most half a character after the pointer
        // wins, so the space between two bytes is shared by them. Left of all columns it stays 0.
        for (int c = bytesPerRow - 1; c >= 0; --c) {
            if (position.x() >= hexX(c) - charWidth_ / 2) {
                column = c;
                break;
            }
        }
    }
    column = std::clamp(column, 0, bytesPerRow - 1);
    // A click beyond the last byte gives the place after it.
    return std::min(model_->size(), row * bytesPerRow + column);
}

void HexView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    const qreal x = event->position().x() + horizontalScrollBar()->value();
    // The same border as in byteAt, so the active column and the byte agree.
    setInTextColumn(x >= textX() - textGap * charWidth_ / 2);
    model_->moveCursor(byteAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void HexView::mouseMoveEvent(QMouseEvent* event)
{
    // Extends from the anchor the press left. A pointer dragged above the first row can give a
    // negative index, which moveCursor turns into 0.
    if (event->buttons() & Qt::LeftButton) model_->moveCursor(byteAt(event->position().toPoint()), true);
}

}  // namespace dravo
