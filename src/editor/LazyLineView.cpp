/*
 * Shows the text of a LazyLines object read-only, fetching and laying out just the lines and
 * columns near the viewport, so very long lines and documents stay workable. Scroll bars hold the
 * position, segment() cuts the piece of a line in sight, and painting, hit testing and caret
 * placement all measure through that piece. Keys, mouse and gutter change one shared anchor and
 * caret, which pass through setSelection(). Typing, pasting or dropping does not change text: it
 * emits editRequested, and while the host has holding switched on, input is queued until
 * takeHeldInput() hands it over.
 */
#include "editor/LazyLineView.h"

#include "editor/EditorFont.h"
#include "editor/FindBar.h"
#include "editor/LazyLinesFinder.h"
#include "editor/LineNumberView.h"
#include "platform/NamedAssets.h"
#include "platform/ThreadPool.h"
#include "runtime/Sanitizers.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dravo {

namespace {
// Negative values become 0 and values past the int range become the largest int, so callers can
// pass a line number or pixel offset computed out of range and get the nearest scroll bar value.
int clampToInt(qreal value)
{
    return int(std::clamp<qreal>(value, 0, std::numeric_limits<int>::max()));
}

// Characters a double-click or a word move takes together.
enum class CharacterClass { space, word, other };
CharacterClass classOf(QChar c)
{
    if (c.isSpace()) return CharacterClass::space;
    // Combining marks count as word characters, so an accent stored as its own character doesn't
    // split a word.
    if (c.isLetterOrNumber() || c == u'_' || c.isMark()) return CharacterClass::word;
    return CharacterClass::other;
}

// How far around a position word moves and double-clicks look (a line may be
// megabytes long).
constexpr qsizetype wordWindow = 4096;

// The characters from start to end as a copy keeps them, lines joined with
// their breaks.
QString assemble(const LazyLines& lines, LinePosition start, LinePosition end)
{
    QString text;
    for (qsizetype line = start.line; line <= end.line; ++line) {
        const qsizetype from = line == start.line ? start.column : 0;
        const qsizetype count = line == end.line ? end.column - from : -1;
        // A selection ending at column 0 has a count of 0 here: nothing is fetched for that line,
        // and the text ends with the break of the line before.
        if (count != 0) text += lines.copiedText(line, from, count);
        if (line < end.line) text += lines.lineBreak(line);
    }
    return text;
}
}  // namespace

// The line numbers left of the viewport, painted by the view.
class LazyLineView::Gutter : public QWidget {
public:
    explicit Gutter(LazyLineView* view)
        : QWidget(view),
          view_(view)
    {
        setObjectName(QStringLiteral("lazyLineGutter"));
        setCursor(Qt::ArrowCursor);
    }

    LazyLineView* view_;
    // Filled in by updateMetrics() whenever the font or zoom changes; gutterWidth() and
    // paintGutter() read it, so width and drawing agree.
    LineNumberView::DrawingInfo info;
    // The line a drag started from, set between a left press and the release. selectTo()
    // dereferences it, so it must hold a value before that call.
    std::optional<qsizetype> pressedLine;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        view_->paintGutter(painter, event->rect());
    }
    // Clicking and dragging select whole lines; Shift extends.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) return;
        view_->setFocus(Qt::MouseFocusReason);
        const qsizetype line = lineAt(event->position().y());
        // Shift measures from the line of the existing anchor, so the selection grows or shrinks
        // around it instead of starting over.
        if (event->modifiers() & Qt::ShiftModifier)
            pressedLine = view_->anchor_.line;
        else
            pressedLine = line;
        selectTo(line);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (pressedLine && (event->buttons() & Qt::LeftButton)) selectTo(lineAt(event->position().y()));
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (pressedLine) view_->scheduleSelectionClipboard();
        pressedLine.reset();
    }
    // Handed to the viewport so that scrolling, and zooming with Ctrl, work the same with the
    // pointer over the numbers.
    void wheelEvent(QWheelEvent* event) override { QCoreApplication::sendEvent(view_->viewport(), event); }

private:
    qsizetype lineAt(qreal y) const
    {
        // Gutter and viewport share their top edge and height (see updateGeometries()), so a y in
        // one is valid in the other. Points above or below give lines out of sight, which lets a
        // drag run past the edges.
        return view_->positionAt(QPointF(0, y)).line;
    }
    void selectTo(qsizetype line)
    {
        const qsizetype first = std::min(*pressedLine, line);
        const qsizetype last = std::max(*pressedLine, line);
        const qsizetype count = view_->lineCount();
        const LinePosition start{first, 0};
        const LinePosition end = last + 1 < count ? LinePosition{last + 1, 0}
                                                  : LinePosition{last, view_->lineLength(last)};
        // Dragging upward puts the anchor at the bottom and the caret at the top, so
        // ensureCaretVisible() scrolls toward the pointer.
        if (line < *pressedLine)
            view_->setSelection(end, start);
        else
            view_->setSelection(start, end);
        view_->ensureCaretVisible();
    }
};

LazyLineView::LazyLineView(QWidget* parent)
    : QAbstractScrollArea(parent), textFont_(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    setObjectName(QStringLiteral("lazyLineView"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt doesn't clear the viewport before painting, so paintEvent() has to fill its whole area,
    // even with no lines set.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    gutter_ = new Gutter(this);

    finder_ = new LazyLinesFinder(this);
    findBar_ = new FindBar(finder_, this, this);
    findBar_->setAutoFillBackground(true);
    // Lets eventFilter() see the bar being shown or hidden, which changes the space left for the
    // text.
    findBar_->installEventFilter(this);
    // The shortcuts cover child widgets too, so they still work while the focus is in the find
    // field.
    auto* find = new QShortcut(QKeySequence::Find, this, this, &LazyLineView::showFind,
                               Qt::WidgetWithChildrenShortcut);
    find->setObjectName(QStringLiteral("findShortcut"));
    // With nothing to search for yet, find next and find previous open the bar instead.
    auto again = [this](bool backward) {
        if (findBar_->findField()->text().isEmpty())
            showFind();
        else if (backward)
            findBar_->findPrevious();
        else
            findBar_->findNext();
    };
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::FindNext))
        new QShortcut(keys, this, this, [again] { again(false); }, Qt::WidgetWithChildrenShortcut);
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::FindPrevious))
        new QShortcut(keys, this, this, [again] { again(true); }, Qt::WidgetWithChildrenShortcut);

    // Comes after the gutter and the find bar are created: it writes the gutter's drawing info and
    // then positions both.
    updateMetrics();
}

LazyLineView::~LazyLineView()
{
    // Stops a search while lines_ and the other members still exist; they are destroyed once this
    // body ends.
    finder_->cancel();
}

// ---- text ----

void LazyLineView::setLines(std::shared_ptr<const LazyLines> lines)
{
    // The search is stopped before the lines it was started on are replaced. A copy running on the
    // thread pool is not: it holds its own reference to the old lines and still completes.
    finder_->cancel();
    lines_ = std::move(lines);
    longest_ = lines_ ? lines_->longestLine() : 0;
    // Assigned directly because setSelection() returns early when the positions are unchanged.
    // With a caret already at 0, 0 no signal would go out, though the text is new; it is emitted
    // at the end instead.
    anchor_ = caret_ = {};
    preferredColumn_ = -1;
    // The ranges are recomputed for the new text before both bars go back to zero.
    updateGeometries();
    verticalScrollBar()->setValue(0);
    setHorizontalOffset(0);
    viewport()->update();
    gutter_->update();
    emit selectionChanged();
}

qsizetype LazyLineView::lineCount() const
{
    // At least one line is reported, even with no lines set, so lineCount() - 1 is a valid upper
    // bound for the clamps throughout the class.
    return lines_ ? std::max<qsizetype>(1, lines_->lineCount()) : 1;
}

qsizetype LazyLineView::lineLength(qsizetype line) const
{
    return lines_ ? lines_->lineLength(line) : 0;
}

// ---- gutter ----

void LazyLineView::setLineNumbersVisible(bool visible)
{
    if (visible == lineNumbersVisible_) return;
    lineNumbersVisible_ = visible;
    updateGeometries();
}

int LazyLineView::gutterWidth() const
{
    if (!lineNumbersVisible_) return 0;
    // The width depends on the line count, so new lines need updateGeometries() to run again, as
    // setLines() does.
    return LineNumberView::requiredThickness(gutter_->info.charWidth, lineCount());
}

void LazyLineView::paintGutter(QPainter& painter, const QRect& rect)
{
    const LineNumberView::Colors colors = LineNumberView::colors(palette());
    painter.fillRect(rect, colors.background);
    painter.fillRect(QRect(gutter_->width() - 1, 0, 1, gutter_->height()), colors.separator);
    const LineNumberView::DrawingInfo& info = gutter_->info;
    painter.setFont(info.font);
    const qsizetype first = firstVisibleLine();
    // The extra line covers the row cut off at the bottom when the view shows parts of two lines.
    const qsizetype last = std::min(lineCount(), first + qsizetype(std::ceil(viewport()->height() / lineHeight_)) + 1);
    const LinePosition start = selectionStart();
    const LinePosition end = selectionEnd();
    const qreal right = gutter_->width() - info.padding;
    for (qsizetype line = first; line < last; ++line) {
        // The same formula as the rows in paintEvent(), plus the ascent because drawText() takes a
        // baseline. Changing one without the other would shift numbers against their lines.
        const qreal baseline = inset + (line - first) * lineHeight_ + ascent_;
        const bool selected = gutterShowsSelection_ && line >= start.line && line <= end.line;
        painter.setPen(selected ? colors.selectedNumber : colors.number);
        const QString digits = QString::number(line + 1);
        // Right-aligned by counting digits, which relies on digits of equal width: with a right
        // edge of 50 and a width of 8, "123" starts at 26.
        painter.drawText(QPointF(right - digits.size() * info.charWidth, baseline), digits);
    }
}

// ---- font and zoom ----

void LazyLineView::setTextFont(const QFont& font)
{
    textFont_ = font;
    updateMetrics();
}

void LazyLineView::setScale(qreal zoom)
{
    // NaN would pass through the clamp below and spoil every metric derived from the font.
    if (!std::isfinite(zoom)) return;
    zoom = std::clamp(zoom, minimumScale, maximumScale);
    // Without this, zooming further at either limit would lay everything out again and emit
    // scaleChanged for no change.
    if (qFuzzyCompare(zoom, scale_)) return;
    scale_ = zoom;
    updateMetrics();
    emit scaleChanged(scale_);
}

void LazyLineView::updateMetrics()
{
    // The viewport's font only: the find panel keeps the window's.
    shownFont_ = scaledFont(textFont_, scale_);
    const QFont& shown = shownFont_;
    viewport()->setFont(shown);
    const QFontMetricsF metrics(shown);
    // Line height and character width are divisors all over the geometry code, so neither may fall
    // below 1.
    lineHeight_ = std::max<qreal>(1, metrics.height());
    ascent_ = metrics.ascent();
    charWidth_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
    gutter_->info = LineNumberView::drawingInfo(shown);
    // Both the gutter's width and the scroll ranges follow from the metrics just set.
    updateGeometries();
    viewport()->update();
}

// ---- geometry ----

void LazyLineView::updateGeometries()
{
    // Asks whether the bar would show once the view itself does, so the margin is already right
    // before the window appears.
    const int top = findBar_ && findBar_->isVisibleTo(this) ? findBar_->sizeHint().height() : 0;
    const int left = gutterWidth();
    // Setting the margins lays the scroll area out at once, showing the bars
    // the ranges then ask for; the ranges depend on the viewport that leaves,
    // so lay out again until the viewport keeps its size (a bar shown or
    // hidden can change the other's need; two more rounds settle both). The
    // scroll area's own update on a range change comes later, when events
    // are next handled: until then the bars would not match the ranges.
    setViewportMargins(left, top, 0, 0);
    updateScrollBars();
    for (int round = 0; round < 2; ++round) {
        const QSize before = viewport()->size();
        setViewportMargins(left, top, 0, 0);
        if (viewport()->size() == before) break;
        updateScrollBars();
    }
    const QRect area = viewport()->geometry();
    // The gutter fills the left margin beside the viewport, and the find bar the top margin across
    // both. They are placed after the rounds above because the viewport's final size is known only
    // then.
    gutter_->setGeometry(area.left() - left, area.top(), left, area.height());
    gutter_->setVisible(left > 0);
    if (findBar_) findBar_->setGeometry(area.left() - left, area.top() - top, left + area.width(), top);
    gutter_->update();
}

void LazyLineView::updateScrollBars()
{
    const qsizetype visible = visibleLineCount();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, clampToInt(qreal(std::max<qsizetype>(0, lineCount() - visible))));
    vertical->setPageStep(clampToInt(qreal(visible)));
    vertical->setSingleStep(1);
    // Pixels per step of the horizontal scroll bar: one, unless a line is
    // wider than the bar's int range counts.
    const qreal overflow = std::max<qreal>(0, 2 * inset + (longest_ + 1) * charWidth_ - viewport()->width());
    // Read before horizontalUnit_ changes, because the bar's value means a different pixel offset
    // under a new unit. The offset is put back at the end.
    const qreal offset = horizontalOffset();
    // For example, an overflow of 5,000,000,000 pixels divided by the int maximum is about 2.33,
    // so each step is 3 pixels and the range ends at 1,666,666,667.
    horizontalUnit_ = std::max<qreal>(1, std::ceil(overflow / std::numeric_limits<int>::max()));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, clampToInt(std::ceil(overflow / horizontalUnit_)));
    horizontal->setPageStep(std::max(1, clampToInt(viewport()->width() / horizontalUnit_)));
    horizontal->setSingleStep(std::max(1, clampToInt(std::round(2 * charWidth_ / horizontalUnit_))));
    setHorizontalOffset(offset);
}

qreal LazyLineView::horizontalOffset() const
{
    return horizontalScrollBar()->value() * horizontalUnit_;
}

void LazyLineView::setHorizontalOffset(qreal x)
{
    // Rounds to a whole bar step, and the bar limits it to its range, so reading
    // horizontalOffset() back can give a slightly different x.
    horizontalScrollBar()->setValue(clampToInt(std::round(x / horizontalUnit_)));
}

void LazyLineView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateGeometries();
}

void LazyLineView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        viewport()->update();
        gutter_->update();
    }
}

void LazyLineView::scrollContentsBy(int, int dy)
{
    // The deltas are in bar steps, lines down and horizontalUnit_ pixels across, not pixels to
    // shift the picture by. Everything in sight is repainted, and the gutter just when the lines
    // moved.
    viewport()->update();
    if (dy) gutter_->update();
}

bool LazyLineView::eventFilter(QObject* watched, QEvent* event)
{
    // Queued because the filter runs before the bar has dealt with the event; the layout should
    // measure the state after it. The event itself goes on to the bar.
    if (watched == findBar_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        QMetaObject::invokeMethod(this, &LazyLineView::updateGeometries, Qt::QueuedConnection);
    return QAbstractScrollArea::eventFilter(watched, event);
}

qsizetype LazyLineView::firstVisibleLine() const
{
    return verticalScrollBar()->value();
}

qsizetype LazyLineView::visibleLineCount() const
{
    return std::max<qsizetype>(1, qsizetype((viewport()->height() - inset) / lineHeight_));
}

// Picks the part of a line around the visible columns: where it starts, its text, and its x before
// scrolling. The text is empty if the line is empty or ends left of the window. Cost depends on
// the viewport's width, not the line's length.
LazyLineView::Segment LazyLineView::segment(qsizetype line) const
{
    Segment shown;
    if (!lines_) {
        shown.x = inset;
        return shown;
    }
    const qsizetype length = lines_->lineLength(line);
    const qreal left = horizontalOffset() - inset;
    // The column is estimated as if each character were charWidth_ wide, with columnMargin to
    // spare on the left so that text entering the view is already laid out.
    const qsizetype firstColumn = std::max<qsizetype>(0, qsizetype(left / charWidth_) - columnMargin);
    shown.from = std::min(firstColumn, length);
    if (shown.from < length) {
        // Twice the columns in sight: wide characters take two.
        const qsizetype columns = qsizetype(std::ceil(viewport()->width() / charWidth_));
        shown.text = lines_->text(line, shown.from, 2 * columns + 2 * columnMargin);
        // The window may begin in the middle of a surrogate pair. The orphaned half is dropped and
        // from moves with it, keeping text[0] equal to column from.
        if (shown.from > 0 && !shown.text.isEmpty() && shown.text.front().isLowSurrogate()) {
            shown.text.remove(0, 1);
            ++shown.from;
        }
    }
    // Columns before the segment are counted at charWidth_ each, not measured. Painting, columnX()
    // and positionAt() all start from this x, which is what keeps the caret on the drawn text.
    shown.x = inset + shown.from * charWidth_;
    return shown;
}

// Lays the segment out as a single unwrapped row. Painting and measuring must both go through
// here: a different font or tab width in one of them would put clicks and caret beside the
// characters.
void LazyLineView::layOut(QTextLayout& layout, const Segment& shown,
                          const QList<QTextLayout::FormatRange>& formats) const
{
    layout.setText(shown.text);
    layout.setFormats(formats);
    layout.setFont(shownFont_);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(4 * charWidth_);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    if (row.isValid()) row.setPosition(QPointF(0, 0));
    layout.endLayout();
}

// Gives an x before scrolling, so callers subtract horizontalOffset() to get a viewport position.
// Columns inside the segment are measured; others are estimated, so with a width of 8 and an inset
// of 4, column 1000 gives 8004.
qreal LazyLineView::columnX(qsizetype line, qsizetype column) const
{
    const Segment shown = segment(line);
    if (column < shown.from || column > shown.from + shown.text.size()) return inset + column * charWidth_;
    if (shown.text.isEmpty()) return shown.x;
    QTextLayout layout;
    layOut(layout, shown);
    return shown.x + layout.lineAt(0).cursorToX(int(column - shown.from));
}

LinePosition LazyLineView::positionAt(const QPointF& point) const
{
    const qsizetype count = lineCount();
    const qreal row = std::floor((point.y() - inset) / lineHeight_);
    const qsizetype line =
        std::clamp<qsizetype>(firstVisibleLine() + qsizetype(std::clamp<qreal>(row, -1e12, 1e12)), 0, count - 1);
    const qsizetype length = lineLength(line);
    const qreal x = point.x() + horizontalOffset();
    const Segment shown = segment(line);
    if (!shown.text.isEmpty() && x >= shown.x) {
        QTextLayout layout;
        layOut(layout, shown);
        const QTextLine text = layout.lineAt(0);
        // The measured answer counts if x lies within the laid-out text, or if that text reaches
        // the line's end, where anything farther right means the end. Otherwise the line goes on
        // beyond the segment and the column is estimated below.
        if (x - shown.x <= text.naturalTextWidth() || shown.from + shown.text.size() >= length)
            return {line, std::min(length, shown.from + text.xToCursor(x - shown.x))};
    }
    const qsizetype column = qsizetype(std::max<qreal>(0, std::round((x - inset) / charWidth_)));
    return {line, std::min(length, column)};
}

QRectF LazyLineView::characterRect(LinePosition position) const
{
    position = clamped(position);
    const qreal left = columnX(position.line, position.column);
    // The end of a line has no character to measure, so it gets a normal character's width.
    const qreal right = position.column < lineLength(position.line) ? columnX(position.line, position.column + 1)
                                                                      : left + charWidth_;
    const qreal top = inset + (position.line - firstVisibleLine()) * lineHeight_;
    const qreal scrolled = horizontalOffset();
    return QRectF(left - scrolled, top, std::max<qreal>(right - left, 1), lineHeight_);
}

void LazyLineView::ensureCaretVisible(bool centered)
{
    const qsizetype first = firstVisibleLine();
    const qsizetype visible = visibleLineCount();
    QScrollBar* vertical = verticalScrollBar();
    if (caret_.line < first || caret_.line >= first + visible) {
        const qsizetype top = centered ? caret_.line - visible / 2
                              : caret_.line < first ? caret_.line
                                                    : caret_.line - visible + 1;
        vertical->setValue(clampToInt(qreal(top)));
    }
    const qreal x = columnX(caret_.line, caret_.column);
    const qreal scrolled = horizontalOffset();
    const int width = viewport()->width();
    if (x < scrolled + inset || x > scrolled + width - charWidth_) {
        // Going left leaves four characters of context before the caret, going right about two
        // after it, so that typing along a line doesn't scroll at each step.
        const qreal wanted = centered || x < scrolled + inset ? x - (centered ? width / 2.0 : inset + 4 * charWidth_)
                                                               : x - width + 2 * charWidth_;
        setHorizontalOffset(std::max<qreal>(0, wanted));
    }
}

// ---- drawing ----

void LazyLineView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QPalette& colours = palette();
    const QRect area = event->rect();
    painter.fillRect(area, colours.color(QPalette::Base));
    // Counts the lines laid out by the latest paint, starting again from zero each time.
    lastPaintedLines_ = 0;
    if (!lines_) return;
    painter.setPen(colours.color(QPalette::Text));
    painter.setFont(shownFont_);

    // The lines that meet the area to paint (a caret's blink asks for one).
    const qsizetype inSight = firstVisibleLine();
    const qsizetype first =
        inSight + std::max<qsizetype>(0, qsizetype(std::floor((area.top() - inset) / lineHeight_)));
    const qsizetype last =
        std::min(lineCount(), inSight + qsizetype(std::ceil((area.bottom() + 1 - inset) / lineHeight_)));
    const qreal scrolled = horizontalOffset();
    const LinePosition start = selectionStart();
    const LinePosition end = selectionEnd();
    QTextCharFormat selected;
    selected.setBackground(colours.color(QPalette::Highlight));
    selected.setForeground(colours.color(QPalette::HighlightedText));

    for (qsizetype line = first; line < last; ++line) {
        ++lastPaintedLines_;
        const qreal top = inset + (line - inSight) * lineHeight_;
        const Segment shown = segment(line);
        QTextLayout layout;
        layOut(layout, shown, shown.text.isEmpty() ? QList<QTextLayout::FormatRange>{}
                                                   : lines_->formats(line, shown.from, shown.text, colours));
        QList<QTextLayout::FormatRange> selections;
        if (hasSelection() && line >= start.line && line <= end.line) {
            const qsizetype length = lines_->lineLength(line);
            const qsizetype from = line == start.line ? start.column : 0;
            const qsizetype to = line == end.line ? end.column : length;
            // Selection columns are turned into offsets in the segment and cut to it. With the
            // segment starting at 80 and holding 60 characters, columns 100 to 120 become 20 to
            // 40; a selection wholly outside gives an empty range.
            const qsizetype a = std::clamp<qsizetype>(from - shown.from, 0, shown.text.size());
            const qsizetype b = std::clamp<qsizetype>(to - shown.from, 0, shown.text.size());
            if (b > a) selections.append({int(a), int(b - a), selected});
            // The line break, as the code view shows it: a space's width.
            if (line < end.line && length <= shown.from + shown.text.size()) {
                const qreal x = shown.x + (shown.text.isEmpty() ? 0 : layout.lineAt(0).naturalTextWidth());
                painter.fillRect(QRectF(x - scrolled, top, charWidth_, lineHeight_),
                                 colours.color(QPalette::Highlight));
            }
        }
        // Positions are relative to the viewport, hence the scrolled offset. The selection goes in
        // as an extra format, so it overrides the text's own colours.
        if (!shown.text.isEmpty()) layout.draw(&painter, QPointF(shown.x - scrolled, top), selections);
    }
    // Drawn last so that neither text nor selection covers it.
    if (hasFocus() && caretShown_ && caret_.line >= first && caret_.line < last) {
        const QRectF at = characterRect(caret_);
        painter.fillRect(QRectF(at.left(), at.top(), 1, lineHeight_), colours.color(QPalette::Text));
    }
}

// ---- selection ----

LinePosition LazyLineView::clamped(LinePosition position) const
{
    position.line = std::clamp<qsizetype>(position.line, 0, lineCount() - 1);
    // The line is settled first because the column's limit is the length of that line.
    position.column = std::clamp<qsizetype>(position.column, 0, lineLength(position.line));
    return position;
}

// The anchor stays where a selection began and the caret is the end that moves, so the anchor may
// come after the caret. Both are clamped, and an unchanged pair emits nothing. It doesn't scroll;
// callers that need the caret in sight call ensureCaretVisible().
void LazyLineView::setSelection(LinePosition anchor, LinePosition caret)
{
    anchor = clamped(anchor);
    caret = clamped(caret);
    if (anchor == anchor_ && caret == caret_) return;
    anchor_ = anchor;
    caret_ = caret;
    restartBlink();
    viewport()->update();
    gutter_->update();
    emit selectionChanged();
}

void LazyLineView::selectAll()
{
    const qsizetype last = lineCount() - 1;
    setSelection({0, 0}, {last, lineLength(last)});
    scheduleSelectionClipboard();
}

QString LazyLineView::selectedText() const
{
    if (!lines_ || !hasSelection()) return {};
    return assemble(*lines_, selectionStart(), selectionEnd());
}

void LazyLineView::copy()
{
    if (hasSelection()) putSelectionOn(QClipboard::Clipboard);
}

void LazyLineView::putSelectionOn(int mode)
{
    // The mode indexes clipboardGeneration_, so only the clipboard (0) and the mouse selection (1)
    // are accepted. An empty selection leaves the clipboard as it was.
    if (!lines_ || !hasSelection() || mode < 0 || mode > 1) return;
    const auto clipboardMode = QClipboard::Mode(mode);
    // Raised for small copies as well, so that a large one still being put together can't later
    // overwrite a newer result.
    const quint64 generation = ++clipboardGeneration_[mode];
    const LinePosition start = selectionStart();
    const LinePosition end = selectionEnd();
    // The line count is tested first, which bounds the loop that adds up lengths. Whole lines are
    // counted, so a few characters from a line of megabytes also take the thread pool route.
    bool small = end.line - start.line < copyInPlaceLines;
    if (small) {
        qsizetype length = 0;
        for (qsizetype line = start.line; line <= end.line && small; ++line) {
            length += lines_->lineLength(line);
            small = length <= copyInPlaceLength;
        }
    }
    if (small) {
        QGuiApplication::clipboard()->setText(assemble(*lines_, start, end), clipboardMode);
        return;
    }
    // Megabytes of text: put together on the thread pool, so the window
    // keeps answering; a later copy supersedes it.
    QPointer<LazyLineView> self(this);
    // The task gets its own reference to the lines and copies of the positions, so it doesn't
    // touch the view and isn't affected by setLines() or a changed selection.
    startInThreadPool([self, lines = lines_, start, end, generation, mode, clipboardMode] {
        QString text = assemble(*lines, start, end);
        QMetaObject::invokeMethod(
            qApp,
            vantor::handedOff([self, text = std::move(text), generation, mode, clipboardMode] {
                if (self && self->clipboardGeneration_[mode] == generation)
                    QGuiApplication::clipboard()->setText(text, clipboardMode);
            }),
            Qt::QueuedConnection);
    });
}

void LazyLineView::scheduleSelectionClipboard()
{
    if (selectionClipboardScheduled_ || !QGuiApplication::clipboard()->supportsSelection()) return;
    selectionClipboardScheduled_ = true;
    // Runs once control returns to the event loop, so a burst of changes while extending a
    // selection costs one copy, of the selection as it stands by then.
    QTimer::singleShot(0, this, [this] {
        selectionClipboardScheduled_ = false;
        putSelectionOn(QClipboard::Selection);
    });
}

// Takes positions out of range, which movement keys produce. Without extend the anchor moves
// along, leaving nothing selected.
void LazyLineView::moveCaret(LinePosition caret, bool extend)
{
    caret = clamped(caret);
    setSelection(extend ? anchor_ : caret, caret);
    ensureCaretVisible();
    if (extend) scheduleSelectionClipboard();
}

// At a line's edge the step just crosses the break: forward to the next line's start, backward to
// the previous line's end. At the document's edge the position comes back unchanged.
LinePosition LazyLineView::wordStart(LinePosition position, bool backward) const
{
    const qsizetype length = lineLength(position.line);
    if (!backward && position.column >= length)
        return position.line + 1 < lineCount() ? LinePosition{position.line + 1, 0} : position;
    if (backward && position.column == 0)
        return position.line > 0 ? LinePosition{position.line - 1, lineLength(position.line - 1)} : position;
    if (!lines_) return position;
    if (!backward) {
        const QString text = lines_->text(position.line, position.column, wordWindow);
        qsizetype i = 0;
        // Skips the run of characters of one class, then the spaces after it: in "foo  bar",
        // column 0 goes to 5. Starting on a space, only the spaces are skipped. A run longer than
        // the window stops at its edge.
        const CharacterClass first = classOf(text[0]);
        if (first != CharacterClass::space)
            while (i < text.size() && classOf(text[i]) == first) ++i;
        while (i < text.size() && classOf(text[i]) == CharacterClass::space) ++i;
        return {position.line, position.column + i};
    }
    const qsizetype from = std::max<qsizetype>(0, position.column - wordWindow);
    const QString text = lines_->text(position.line, from, position.column - from);
    // Backward takes the spaces first, then one run: in "foo  bar", column 8 goes to 5 and column
    // 5 goes to 0.
    qsizetype i = text.size();
    while (i > 0 && classOf(text[i - 1]) == CharacterClass::space) --i;
    if (i > 0) {
        const CharacterClass kind = classOf(text[i - 1]);
        while (i > 0 && classOf(text[i - 1]) == kind) --i;
    }
    return {position.line, from + i};
}

void LazyLineView::selectWordAt(LinePosition position)
{
    if (!lines_) return;
    position = clamped(position);
    const qsizetype from = std::max<qsizetype>(0, position.column - wordWindow);
    // Reaches up to wordWindow characters either side of the position, so a longer word is
    // selected in part.
    const QString text = lines_->text(position.line, from, 2 * wordWindow);
    qsizetype at = position.column - from;
    if (text.isEmpty()) return;
    // After the last character of a word, the word before.
    if (at >= text.size() || (at > 0 && classOf(text[at]) != CharacterClass::word &&
                               classOf(text[at - 1]) == CharacterClass::word))
        --at;
    const CharacterClass kind = classOf(text[at]);
    qsizetype start = at;
    qsizetype end = at + 1;
    // Words and runs of spaces are taken whole, while any other character is selected alone.
    if (kind != CharacterClass::other) {
        while (start > 0 && classOf(text[start - 1]) == kind) --start;
        while (end < text.size() && classOf(text[end]) == kind) ++end;
    }
    setSelection({position.line, from + start}, {position.line, from + end});
    scheduleSelectionClipboard();
}

// ---- keys ----

bool LazyLineView::handleMovementKey(QKeyEvent* event)
{
    using Key = QKeySequence::StandardKey;
    // One row per movement: the key that moves, the key that extends, and a function giving the
    // target from the caret. Targets may lie outside the document, as paging does, since
    // moveCaret() clamps them.
    struct Move {
        Key move;
        Key select;
        LinePosition (*to)(const LazyLineView&, LinePosition);
        // Marks moves between lines, which aim for preferredColumn_ instead of the current column.
        bool vertical;
    };
    static const Move moves[] = {
        {Key::MoveToNextChar, Key::SelectNextChar,
         [](const LazyLineView& v, LinePosition p) {
             if (p.column < v.lineLength(p.line)) {
                 // A surrogate pair is one character.
                 const QString two = v.lines_ ? v.lines_->text(p.line, p.column, 2) : QString();
                 return LinePosition{p.line, p.column + (two.size() == 2 && two[0].isHighSurrogate() &&
                                                                 two[1].isLowSurrogate()
                                                             ? 2
                                                             : 1)};
             }
             return p.line + 1 < v.lineCount() ? LinePosition{p.line + 1, 0} : p;
         },
         false},
        {Key::MoveToPreviousChar, Key::SelectPreviousChar,
         [](const LazyLineView& v, LinePosition p) {
             if (p.column > 0) {
                 // Looks at the two units before the caret, so a step back crosses a whole
                 // surrogate pair instead of stopping inside it.
                 const QString two =
                     v.lines_ && p.column >= 2 ? v.lines_->text(p.line, p.column - 2, 2) : QString();
                 return LinePosition{p.line, p.column - (two.size() == 2 && two[0].isHighSurrogate() &&
                                                                 two[1].isLowSurrogate()
                                                             ? 2
                                                             : 1)};
             }
             return p.line > 0 ? LinePosition{p.line - 1, v.lineLength(p.line - 1)} : p;
         },
         false},
        {Key::MoveToNextWord, Key::SelectNextWord,
         [](const LazyLineView& v, LinePosition p) { return v.wordStart(p, false); }, false},
        {Key::MoveToPreviousWord, Key::SelectPreviousWord,
         [](const LazyLineView& v, LinePosition p) { return v.wordStart(p, true); }, false},
        {Key::MoveToNextLine, Key::SelectNextLine,
         [](const LazyLineView& v, LinePosition p) {
             return p.line + 1 < v.lineCount() ? LinePosition{p.line + 1, v.preferredColumn_}
                                               : LinePosition{p.line, v.lineLength(p.line)};
         },
         true},
        {Key::MoveToPreviousLine, Key::SelectPreviousLine,
         [](const LazyLineView& v, LinePosition p) {
             return p.line > 0 ? LinePosition{p.line - 1, v.preferredColumn_} : LinePosition{0, 0};
         },
         true},
        {Key::MoveToNextPage, Key::SelectNextPage,
         [](const LazyLineView& v, LinePosition p) {
             return LinePosition{p.line + v.visibleLineCount(), v.preferredColumn_};
         },
         true},
        {Key::MoveToPreviousPage, Key::SelectPreviousPage,
         [](const LazyLineView& v, LinePosition p) {
             return LinePosition{p.line - v.visibleLineCount(), v.preferredColumn_};
         },
         true},
        {Key::MoveToStartOfLine, Key::SelectStartOfLine,
         [](const LazyLineView&, LinePosition p) { return LinePosition{p.line, 0}; }, false},
        {Key::MoveToEndOfLine, Key::SelectEndOfLine,
         [](const LazyLineView& v, LinePosition p) { return LinePosition{p.line, v.lineLength(p.line)}; }, false},
        {Key::MoveToStartOfBlock, Key::SelectStartOfBlock,
         [](const LazyLineView&, LinePosition p) { return LinePosition{p.line, 0}; }, false},
        {Key::MoveToEndOfBlock, Key::SelectEndOfBlock,
         [](const LazyLineView& v, LinePosition p) { return LinePosition{p.line, v.lineLength(p.line)}; }, false},
        {Key::MoveToStartOfDocument, Key::SelectStartOfDocument,
         [](const LazyLineView&, LinePosition) { return LinePosition{0, 0}; }, false},
        {Key::MoveToEndOfDocument, Key::SelectEndOfDocument,
         [](const LazyLineView& v, LinePosition) {
             return LinePosition{v.lineCount() - 1, v.lineLength(v.lineCount() - 1)};
         },
         false},
    };
    for (const Move& move : moves) {
        const bool extend = event->matches(move.select);
        if (!extend && !event->matches(move.move)) continue;
        // Remembered on the first vertical move and kept while they continue: from column 40,
        // going down through a line of 10 characters lands at 10, and a longer line after it
        // returns to 40. Set before the target is computed, because the functions read it.
        if (move.vertical && preferredColumn_ < 0) preferredColumn_ = caret_.column;
        if (!move.vertical) preferredColumn_ = -1;
        LinePosition from = caret_;
        // Left and Right without Shift leave a selection at its start or end.
        if (!extend && hasSelection() && (move.move == Key::MoveToNextChar || move.move == Key::MoveToPreviousChar)) {
            moveCaret(move.move == Key::MoveToNextChar ? selectionEnd() : selectionStart(), false);
            return true;
        }
        // Read before moveCaret(), which may scroll to reach the caret; the page step has to count
        // from where the view stood.
        const qsizetype firstBefore = firstVisibleLine();
        moveCaret(move.to(*this, from), extend);
        // The page keys scroll the view by a page too.
        if (move.move == Key::MoveToNextPage || move.move == Key::MoveToPreviousPage) {
            const qsizetype step = move.move == Key::MoveToNextPage ? visibleLineCount() : -visibleLineCount();
            verticalScrollBar()->setValue(clampToInt(qreal(firstBefore + step)));
            ensureCaretVisible();
        }
        // Reported as handled even if the caret could not move, so the key doesn't go on to the
        // scroll area or isEditKey().
        return true;
    }
    return false;
}

bool LazyLineView::isEditKey(QKeyEvent* event) const
{
    using Key = QKeySequence::StandardKey;
    for (const Key key : {Key::Paste, Key::Cut, Key::Delete, Key::Backspace, Key::DeleteStartOfWord,
                          Key::DeleteEndOfWord, Key::DeleteEndOfLine, Key::DeleteCompleteLine,
                          Key::InsertParagraphSeparator, Key::InsertLineSeparator})
        if (event->matches(key)) return true;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    // Checked after the keys above, so Return with Ctrl still asks for editing while Ctrl with a
    // letter does not.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString typed = event->text();
    // Half of a surrogate pair isn't printable by itself, so characters such as emoji need the
    // second test.
    return !typed.isEmpty() && (typed.front().isPrint() || typed.front().isSurrogate());
}

void LazyLineView::requestEdit()
{
    // The signal carries the caret, not the whole selection. With a direct connection the host may
    // call setHoldingInput() before this returns, which is why callers look at holding_
    // afterwards.
    emit editRequested(caret_.line, caret_.column);
}

void LazyLineView::setHoldingInput(bool holding)
{
    holding_ = holding;
    // A drag under way ends, so that further pointer moves can't change the selection the held
    // input is meant for.
    if (holding) dragging_ = false;
}

std::vector<std::unique_ptr<QEvent>> LazyLineView::takeHeldInput()
{
    // Ownership of the queued events passes to the caller.
    return held_.take();
}

void LazyLineView::keyPressEvent(QKeyEvent* event)
{
    // Comes before all other handling: shortcuts and movements are queued too, so the keys keep
    // the order they were typed in.
    if (holding_) {
        held_.hold(event);
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Find)) {
        showFind();
    } else if (event->matches(QKeySequence::ZoomIn) || event->matches(QKeySequence::ZoomOut)) {
        const QFont& shown = shownFont_;
        // A font set in pixels reports a negative point size, so its pixel size is used, for both
        // fonts alike. Zoom goes in whole units of size: a 12 point font shown at 12 gets a scale
        // of 13 / 12.
        const qreal base = textFont_.pointSizeF() > 0 ? textFont_.pointSizeF() : textFont_.pixelSize();
        const qreal now = shown.pointSizeF() > 0 ? shown.pointSizeF() : shown.pixelSize();
        if (base > 0) setScale((now + (event->matches(QKeySequence::ZoomIn) ? 1 : -1)) / base);
    } else if (handleMovementKey(event)) {
    } else if (isEditKey(event)) {
        requestEdit();
        // The host prepares an editor for it: the key goes there.
        if (holding_) held_.hold(event);
    } else {
        // Left unaccepted by this view, so the key can still reach a parent widget.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LazyLineView::inputMethodEvent(QInputMethodEvent* event)
{
    // Only finished text counts; a composition still in progress doesn't ask for editing. If input
    // is already held, the host has been asked and the text just joins the queue.
    if (!event->commitString().isEmpty()) {
        if (!holding_) requestEdit();
        if (holding_) held_.hold(event);
    }
    event->accept();
}

// ---- mouse ----

void LazyLineView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // What is typed now goes in at the selection held.
    if (holding_) return;
    // A click picks a new column, so the next Up or Down starts from there.
    preferredColumn_ = -1;
    const LinePosition at = positionAt(event->position());
    if (event->modifiers() & Qt::ShiftModifier)
        setSelection(anchor_, at);
    else
        setSelection(at, at);
    dragging_ = true;
    lastDragPoint_ = event->position().toPoint();
}

void LazyLineView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    dragTo(event->position().toPoint());
    if (viewport()->rect().contains(lastDragPoint_))
        autoScroll_.stop();
    else if (!autoScroll_.isActive())
        autoScroll_.start(50, this);
}

void LazyLineView::dragTo(const QPoint& point)
{
    lastDragPoint_ = point;
    // The anchor stays from the press, so the selection runs from there to the pointer in either
    // direction.
    const LinePosition at = positionAt(point);
    setSelection(anchor_, at);
    ensureCaretVisible();
}

void LazyLineView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    if (dragging_ && hasSelection()) scheduleSelectionClipboard();
    dragging_ = false;
    autoScroll_.stop();
}

void LazyLineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || holding_) return;
    // Without this, small pointer movements before the release would replace the word with a
    // dragged selection.
    dragging_ = false;
    selectWordAt(positionAt(event->position()));
}

void LazyLineView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // Qt reports 120 for one notch of an ordinary wheel, so each notch is one unit of font
        // size; finer devices give fractions.
        const qreal steps = event->angleDelta().y() / 120.0;
        const QFont& shown = shownFont_;
        const qreal base = textFont_.pointSizeF() > 0 ? textFont_.pointSizeF() : textFont_.pixelSize();
        const qreal now = shown.pointSizeF() > 0 ? shown.pointSizeF() : shown.pixelSize();
        if (base > 0 && steps != 0) setScale((now + steps) / base);
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void LazyLineView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == autoScroll_.timerId()) {
        // Dragging past an edge scrolls, faster the farther the pointer is.
        const QRect area = viewport()->rect();
        const QPoint at = lastDragPoint_;
        if (at.y() < 0)
            verticalScrollBar()->setValue(verticalScrollBar()->value() - 1 - int(-at.y() / lineHeight_));
        else if (at.y() > area.height())
            verticalScrollBar()->setValue(verticalScrollBar()->value() + 1 +
                                          int((at.y() - area.height()) / lineHeight_));
        if (at.x() < 0)
            setHorizontalOffset(horizontalOffset() - charWidth_ + at.x());
        else if (at.x() > area.width())
            setHorizontalOffset(horizontalOffset() + charWidth_ + at.x() - area.width());
        // The pointer may be still while the text moves under it, so the position is worked out
        // again to extend the selection.
        dragTo(at);
        return;
    }
    if (event->timerId() == blink_.timerId()) {
        caretShown_ = !caretShown_;
        // Only the caret's row: a blink costs one line's drawing.
        const qsizetype row = caret_.line - firstVisibleLine();
        // The count leaves out a row cut off at the bottom, so the equal case is included for a
        // caret there.
        if (row >= 0 && row <= visibleLineCount()) {
            const qreal top = inset + row * lineHeight_;
            viewport()->update(QRectF(0, top, viewport()->width(), lineHeight_).toAlignedRect());
        }
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

void LazyLineView::restartBlink()
{
    // The caret is solid right after each move, so it can be followed while a key is held.
    caretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

void LazyLineView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    gutterShowsSelection_ = true;
    restartBlink();
    viewport()->update();
    gutter_->update();
}

void LazyLineView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    caretShown_ = false;
    viewport()->update();
}

bool LazyLineView::focusNextPrevChild(bool next)
{
    // While the view itself has the focus, refusing here lets Tab arrive in keyPressEvent(), where
    // it counts as an edit key. With the focus in a child, such as the find field, Tab moves on as
    // usual.
    return !hasFocus() && QAbstractScrollArea::focusNextPrevChild(next);
}

// ---- menu, drops, find ----

void LazyLineView::contextMenuEvent(QContextMenuEvent* event)
{
    // popup() returns at once, so the menu can't be a local variable; it deletes itself when
    // closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copyAction = menu->addAction(tr("&Copy"), this, &LazyLineView::copy);
    copyAction->setObjectName(QStringLiteral("copyAction"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* all = menu->addAction(tr("Select All"), this, &LazyLineView::selectAll);
    all->setObjectName(QStringLiteral("selectAllAction"));
    all->setShortcut(QKeySequence::SelectAll);
    // Offered only if there is something to select: more than one line, or a first line with text.
    all->setEnabled(lines_ && (lineCount() > 1 || lineLength(0) > 0));
    menu->addSeparator();
    QAction* find = menu->addAction(tr("Find…"), this, &LazyLineView::showFind);
    find->setObjectName(QStringLiteral("findAction"));
    find->setShortcut(QKeySequence::Find);
    menu->popup(event->globalPos());
}

void LazyLineView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasText() || event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LazyLineView::dragMoveEvent(QDragMoveEvent* event)
{
    // No check of the content is needed, since move events follow an accepted enter event.
    event->acceptProposedAction();
}

void LazyLineView::dropEvent(QDropEvent* event)
{
    // Nothing is taken: the source keeps what was dragged.
    event->ignore();
    // Editing is asked for at the caret, not at the point of the drop.
    requestEdit();
}

void LazyLineView::showFind()
{
    findBar_->open();
    // Makes room at once; the update queued by eventFilter() comes later and finds the same
    // layout.
    updateGeometries();
}

}  // namespace dravo
