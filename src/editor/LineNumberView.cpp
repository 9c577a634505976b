/*
 * Draws the line numbers beside a text view and turns presses and drags on them into selections of
 * whole lines. Signals and font changes of the text view drive it: they repaint the numbers and,
 * after an edit or a font change, work out the width again. Painting walks the text view's visible
 * line fragments and shifts their vertical positions into this widget. A left press records the
 * character under the pointer and the selection of that moment, and each move until the release
 * computes the new selection from that record, not from the previous move's result.
 */
#include "editor/LineNumberView.h"
#include "editor/CotTextView.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

namespace dravo {

namespace {
// 1000 is divided three times and gives 4; 0 gives 1.
int decimalDigits(qsizetype n)
{
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// The channels are stored gamma-encoded, so each is made linear before the weighted sum; the
// weights add up to 1, which puts black at 0 and white at 1.
double luminance(const QColor& color)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// `from` moved `t` of the way to `to`, opaque.
QColor mix(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

// (lighter + 0.05) / (darker + 0.05) of the colours' relative luminance: 1
// for equal colours, 21 for black on white.
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What text needs to read (accessibility guidelines' figure for text of
// normal size).
constexpr double numberContrast = 4.5;
}  // namespace

LineNumberView::Colors LineNumberView::colors(const QPalette& palette)
{
    Colors colors;
    colors.background = palette.color(QPalette::Base);
    colors.background.setAlpha(255);
    // Contrast can only be measured between opaque colours, so a translucent text colour is first
    // blended with the background: black at half opacity on white becomes middle grey.
    QColor text = mix(colors.background, palette.color(QPalette::Text), palette.color(QPalette::Text).alphaF());
    if (contrastRatio(text, colors.background) < numberContrast) {
        // A palette whose text barely reads: black or white, whichever
        // stands out more.
        const QColor black(Qt::black);
        const QColor white(Qt::white);
        // One of the two is always enough: even for the background least favourable to both, the
        // better one has a contrast of about 4.58, just above numberContrast.
        text = contrastRatio(black, colors.background) >= contrastRatio(white, colors.background) ? black : white;
    }
    colors.selectedNumber = text;
    // The faintest step towards the background that still reads.
    colors.number = text;
    // Runs from nearly the background back towards the text colour, so the first candidate that
    // passes is the faintest. For black on white, t = 0.5 gives about 4.0 and fails, and t = 0.45
    // gives about 4.8 and is taken. When no step passes, the number keeps the text colour.
    for (double t = 0.95; t > 0; t -= 0.05) {
        const QColor candidate = mix(text, colors.background, t);
        if (contrastRatio(candidate, colors.background) >= numberContrast) {
            colors.number = candidate;
            break;
        }
    }
    // Only a line and not something to read, so it is not held to numberContrast.
    colors.separator = mix(text, colors.background, 0.8);
    return colors;
}

LineNumberView::LineNumberView(CotTextView* textView, QWidget* parent)
    : QWidget(parent),
      textView_(textView)
{
    setObjectName(QStringLiteral("lineNumberView"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::ArrowCursor);
    fontChanged();

    auto repaint = [this] { update(); };
    connect(textView, &QPlainTextEdit::updateRequest, this, repaint);
    connect(textView, &CotTextView::didLiveChangeSelection, this, repaint);
    connect(textView, &CotTextView::didBecomeFirstResponder, this, [this] {
        shouldDrawSelectedState_ = true;
        update();
    });
    // An edit can change the number of lines, and with it the digits the width must hold.
    connect(textView->layoutManager(), &LayoutManager::charactersEdited, this, [this] {
        updateThickness();
        update();
    });
    connect(textView->verticalScrollBar(), &QScrollBar::valueChanged, this, repaint);
    textView->installEventFilter(this);
}

bool LineNumberView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == textView_ && event->type() == QEvent::FontChange) fontChanged();
    return QWidget::eventFilter(watched, event);
}

LineNumberView::DrawingInfo LineNumberView::drawingInfo(const QFont& textFont)
{
    DrawingInfo info;
    info.font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Numbers are a tenth smaller than the text (9 points beside 10); the floor of 1 is there
    // because Qt takes only sizes above 0.
    info.font.setPointSizeF(std::max<qreal>(textFont.pointSizeF() * 0.9, 1));
    info.charWidth = QFontMetricsF(info.font).horizontalAdvance(QLatin1Char('8'));
    info.padding = info.charWidth;
    return info;
}

int LineNumberView::requiredThickness(qreal charWidth, qsizetype lastLineNumber)
{
    const int digits = std::max(decimalDigits(lastLineNumber), 4);
    const int thickness = int(std::ceil(2 * charWidth + digits * charWidth));
    return std::max(thickness, 32);
}

void LineNumberView::fontChanged()
{
    if (!textView_) return;
    // The width is computed from info_, so this has to come before updateThickness().
    info_ = drawingInfo(textView_->font());
    updateThickness();
    update();
}

void LineNumberView::updateThickness()
{
    if (!textView_) return;
    const qsizetype last = textView_->lastLineNumber();
    const int needed = std::max(decimalDigits(last), 4);
    // Below roomyFrom the width follows the digit count both ways. From there on it only grows,
    // and by a spare digit: if digits_ is 4 and the last line becomes a five-digit one, digits_
    // goes to 6, and the next change waits for seven digits. That spares the layout a change of
    // width at the very next power of ten.
    if (last < roomyFrom)
        digits_ = needed;
    else if (needed > digits_)
        digits_ = needed + 1;
    // The smallest number with digits_ digits, 1000 for 4, since requiredThickness() takes a line
    // number.
    qsizetype widest = 1;
    for (int i = 1; i < digits_; ++i) widest *= 10;
    const int wanted = requiredThickness(info_.charWidth, widest);
    if (wanted == thickness_) return;
    thickness_ = wanted;
    updateGeometry();
}

QSize LineNumberView::sizeHint() const
{
    return {thickness_, 0};
}

void LineNumberView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const Colors colors = LineNumberView::colors(textView_ ? textView_->palette() : palette());
    painter.fillRect(event->rect(), colors.background);
    if (drawsSeparator) painter.fillRect(QRect(width() - 1, 0, 1, height()), colors.separator);
    if (!textView_) return;

    painter.setFont(info_.font);
    // From the text view's viewport to this widget.
    const int dy = mapFromGlobal(textView_->viewport()->mapToGlobal(QPoint(0, 0))).y();
    const QRectF visible = QRectF(textView_->viewport()->rect());
    const qreal right = width() - info_.padding;
    // Numbers sit on the baseline of their text line.
    const qreal ascent = QFontMetricsF(textView_->font()).ascent();
    // A wrapped row gets a dash in the last digit's column instead of a number. Numbers are
    // right-aligned by counting characters, which works because the font is fixed-width: with
    // `right` at 40 and a width of 8, "12" starts at 24.
    textView_->enumerateLineFragments(visible, false, [&](LineFragmentKind kind, qsizetype number,
                                                          const QRectF& rect) {
        const qreal baseline = rect.top() + dy + ascent;
        if (kind == LineFragmentKind::wrapped) {
            painter.setPen(colors.number);
            painter.drawText(QPointF(right - info_.charWidth, baseline), QStringLiteral("-"));
            return;
        }
        const QString digits = QString::number(number);
        painter.setPen(kind == LineFragmentKind::selected && shouldDrawSelectedState_ ? colors.selectedNumber
                                                                                   : colors.number);
        painter.drawText(QPointF(right - digits.size() * info_.charWidth, baseline), digits);
    });
}

int LineNumberView::characterIndexAt(const QPoint& position) const
{
    const QPoint inViewport = textView_->viewport()->mapFromGlobal(mapToGlobal(position));
    return textView_->cursorForPosition(inViewport).position();
}

void LineNumberView::mousePressEvent(QMouseEvent* event)
{
    if (!textView_ || event->button() != Qt::LeftButton) return;
    const QTextCursor cursor = textView_->textCursor();
    // Recorded before selectLines() replaces the selection, because Control and Shift work on the
    // selection as it was at the press. The press is kept as a character index, so it stays with
    // its line when the text scrolls during a drag.
    dragging_ = DraggingInfo{characterIndexAt(event->position().toPoint()), cursor.selectionStart(),
                             cursor.selectionEnd()};
    selectLines(event->position().toPoint(), event->modifiers());
}

void LineNumberView::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_) selectLines(event->position().toPoint(), event->modifiers());
}

void LineNumberView::mouseReleaseEvent(QMouseEvent*)
{
    dragging_.reset();
}

void LineNumberView::wheelEvent(QWheelEvent* event)
{
    if (textView_) QCoreApplication::sendEvent(textView_->viewport(), event);
}

void LineNumberView::selectLines(const QPoint& position, Qt::KeyboardModifiers modifiers)
{
    if (!textView_ || !dragging_) return;
    const QPoint inViewport = textView_->viewport()->mapFromGlobal(mapToGlobal(position));
    textView_->ensureCursorVisible();
    textView_->setFocus(Qt::MouseFocusReason);

    const int c = textView_->cursorForPosition(inViewport).position();
    const int a = dragging_->index;
    auto* layout = textView_->layoutManager();
    const auto lc = layout->lineRange(c, 0);
    const auto la = layout->lineRange(a, 0);
    // Covers both lines whole, whichever is higher. With lines at 0-3 and 3-6, a press in the
    // second and a drag to the first gives 0 to 6, and the swap below then puts the caret at 0.
    const int start = int(std::min(lc.first, la.first));
    const int end = int(std::max(lc.first + lc.second, la.first + la.second));
    // A range that ends after the closing separator of the last block ends
    // at the text's end.
    const int textEnd = int(layout->textLength());

    int anchor = start;
    int caret = std::min(end, textEnd);
    if (c < a) std::swap(anchor, caret);  // upstream: the caret at the top

    if (modifiers & Qt::ControlModifier) {
        // Lines taken out of or added to the selection at mouse-down. The
        // view holds one range: a line taken out of the middle of a block
        // leaves the part above it selected (the part below when the line
        // begins the block); a line added next to the selection joins it, a
        // line away from it becomes the selection, so no line the user did
        // not pick is ever selected.
        const int sStart = dragging_->selectionStart;
        const int sEnd = dragging_->selectionEnd;
        const int rEnd = std::min(end, textEnd);
        if (sStart < sEnd && sStart <= start && rEnd <= sEnd) {
            if (sStart < start) {
                anchor = sStart;
                caret = start;
            } else if (rEnd < sEnd) {
                anchor = rEnd;
                caret = sEnd;
            } else {
                anchor = caret = start;
            }
        } else if (sStart < sEnd && start <= sEnd && rEnd >= sStart) {
            anchor = std::min(sStart, start);
            caret = std::max(sEnd, rEnd);
            if (c < sStart) std::swap(anchor, caret);
        }
    } else if (modifiers & Qt::ShiftModifier) {
        // Extend the selection at mouse-down.
        const int sStart = dragging_->selectionStart;
        const int sEnd = dragging_->selectionEnd;
        // A click inside the selection shrinks it from the nearer end. With 0-20 selected, c = 5
        // lies in the first half and leaves 5-20 with the caret at 5; c = 12 keeps 0 as the anchor
        // and moves the caret to the end of the clicked line.
        if (c >= sStart && c < sEnd) {
            if (c - sStart < (sEnd - sStart) / 2) {
                anchor = sEnd;
                caret = c;
            } else {
                anchor = sStart;
                caret = int(std::min<qsizetype>(lc.first + lc.second, textEnd));
            }
        } else {
            anchor = std::min(sStart, start);
            caret = std::min(std::max(sEnd, end), textEnd);
            if (c < sStart) std::swap(anchor, caret);
        }
    }
    // Lines picked in the gutter are the one selection.
    textView_->setSingleSelection(anchor, caret);
}

}  // namespace dravo
