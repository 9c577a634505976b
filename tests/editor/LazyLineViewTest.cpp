/*
 * Drives a shown LazyLineView with synthesized key, mouse, wheel and drop events. It checks what
 * the user gets, such as caret, selection, clipboard and scroll bars, and how little the view asks
 * of its line source. CountingLines is that source and records the lines and columns asked for; a
 * test resets the record, repaints and reads it back. Long copies and searches finish later, so
 * those tests wait with the event loop running. The last tests check that editing input leaves the
 * text and selection alone and is announced or held instead.
 */
#include "editor/FindBar.h"
#include "editor/LazyLineView.h"
#include "editor/LazyLinesFinder.h"
#include "LazyLinesSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>
#include "support/Patience.h"

#include <cmath>
#include <set>
#include <vector>

namespace dravo {

// Readable failures.
void PrintTo(const LinePosition& position, std::ostream* out)
{
    *out << "(" << position.line << ", " << position.column << ")";
}

namespace {

using test::CountingLines;

// Owns a view over the given source and brings it to the state a user would type in: shown, active
// and focused. The view lives as long as this object, so a test keeps it in scope to its end.
struct Shown {
    explicit Shown(std::shared_ptr<const LazyLines> lines, QSize size = {500, 300})
    {
        view.setLines(std::move(lines));
        view.resize(size);
        view.show();
        view.activateWindow();
        // A widget gets the keyboard focus only once its window is active, so this wait comes
        // before setFocus().
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        view.setFocus();
    }
    // A mouse event on the viewport at the left edge of a position's
    // character.
    void mouse(QEvent::Type type, LinePosition at, Qt::KeyboardModifiers modifiers = {})
    {
        const QRectF r = view.characterRect(at);
        // One pixel inside the left edge, so that rounding cannot put the point on the character
        // before.
        mouseAt(type, QPointF(r.left() + 1, r.center().y()), modifiers);
    }
    void mouseAt(QEvent::Type type, QPointF point, Qt::KeyboardModifiers modifiers = {})
    {
        // Qt's convention for the two fields: a move has no button of its own but reports the left
        // one as held, which makes it a drag; a release names the left button but no longer counts
        // it as held.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QWidget* target = view.viewport();
        QMouseEvent event(type, point, target->mapToGlobal(point), button, buttons, modifiers);
        QCoreApplication::sendEvent(target, &event);
    }
    QString copied()
    {
        // Cleared first, so that a copy that does nothing reads as empty and not as the text of an
        // earlier one. The text is read right after the key, so this suits only selections short
        // enough to be copied at once.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }
    LazyLineView view;
};

TEST(LazyLineViewTest, TenMillionLinesAskOnlyForWhatIsInSight)
{
    // The text exists only as two functions, one for a line's length and one for a character, so
    // its size costs no memory. Ordinary lines read "line N": the last, 9,999,999, has 7 digits
    // and a length of 12, where Control+End must put the caret.
    constexpr qsizetype count = 10'000'000;
    constexpr qsizetype longLine = count - 10;
    constexpr qsizetype longLength = 50'000'000;
    auto lines = std::make_shared<CountingLines>(
        count,
        [](qsizetype line) { return line == longLine ? longLength : QString::number(line).size() + 5; },
        [](qsizetype line, qsizetype column) {
            if (line == longLine) return QChar(char16_t(u'a' + column % 26));
            return (QStringLiteral("line ") + QString::number(line))[column];
        });
    lines->longest_ = longLength;
    Shown shown(lines);
    LazyLineView& view = shown.view;
    // The bar counts lines and its value is the first one in sight, so it ends one page short of
    // the line count.
    EXPECT_EQ(view.verticalScrollBar()->maximum(), count - view.visibleLineCount());

    // The end: the last lines are drawn, and only they are asked for.
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view.caret(), (LinePosition{count - 1, QString::number(count - 1).size() + 5}));
    // Reset after the key, so that the record holds only what the repaint asks for. repaint()
    // paints before it returns, so the record is complete on the next line.
    lines->resetAsked();
    view.viewport()->repaint();
    const qsizetype first = view.firstVisibleLine();
    EXPECT_EQ(first, count - view.visibleLineCount());
    const std::set<qsizetype> asked = lines->askedLines();
    ASSERT_FALSE(asked.empty());
    EXPECT_GE(*asked.begin(), first);
    EXPECT_EQ(*asked.rbegin(), count - 1);
    // The long line is only ten from the end and may be in sight here too; even then just a narrow
    // stretch of it may be asked for.
    EXPECT_LT(lines->widestAsk(), 1000);

    // The middle of the fifty-megabyte line: only columns near it.
    view.setCaret({longLine, longLength / 2});
    view.ensureCaretVisible(true);
    lines->resetAsked();
    view.viewport()->repaint();
    // The caret is at column 25,000,000, so the first column asked for must lie between 24,999,000
    // and there: near the caret, with some text to its left.
    EXPECT_GE(lines->firstColumnAsked(longLine), longLength / 2 - 1000);
    EXPECT_LE(lines->firstColumnAsked(longLine), longLength / 2);
    EXPECT_LT(lines->widestAsk(), 1000);
    for (const qsizetype line : lines->askedLines()) EXPECT_LE(std::abs(line - longLine), view.visibleLineCount());
}

// An idle, focused view repaints only the caret's row as the caret blinks,
// and asks its source for that line (and at most the lines its pixels
// touch).
TEST(LazyLineViewTest, ABlinkRepaintsOnlyTheCaretsLine)
{
    // The flash time belongs to the whole application, so it is kept here and put back below. It
    // covers a full cycle of showing and hiding, so 100 ms means a repaint about every 50 ms.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(100);
    auto lines = std::make_shared<CountingLines>(
        1000, [](qsizetype) { return qsizetype(2000); },
        [](qsizetype line, qsizetype column) { return QChar(char16_t(u'a' + (line + column) % 26)); });
    Shown shown(lines);
    LazyLineView& view = shown.view;
    ASSERT_TRUE(view.hasFocus());
    // Far from the start of both the text and the line, so that there are lines and columns on
    // every side that a careless repaint would ask for.
    const LinePosition caret{500, 1000};
    view.setCaret(caret);
    view.ensureCaretVisible(true);

    struct Paints : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Only records the area; returning false lets the viewport go on to paint.
            if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->region().boundingRect());
            return false;
        }
        std::vector<QRect> rects;
    } paints;
    view.viewport()->installEventFilter(&paints);
    // The paints of the caret's move done, blinks only.
    QTest::qWait(50);
    // Setting the caret and scrolling may repaint the whole viewport. Once the latest paint is
    // lower than the viewport, that is over and the record can start afresh with blinks.
    QTRY_VERIFY_WITH_TIMEOUT(!paints.rects.empty() && paints.rects.back().height() < view.viewport()->height(), vantor::test::patienceMs);
    paints.rects.clear();
    lines->resetAsked();
    // Four paints take in both phases of the blink, the caret shown and hidden.
    QTRY_VERIFY_WITH_TIMEOUT(paints.rects.size() >= 4, vantor::test::patienceMs);
    view.viewport()->removeEventFilter(&paints);
    QApplication::setCursorFlashTime(flashTime);

    const QRectF row = view.characterRect(caret);
    for (const QRect& rect : paints.rects) {
        EXPECT_LE(rect.top(), row.top());
        // QRect::bottom() is the last pixel inside, one less than the edge that QRectF::bottom()
        // gives, hence the plus one.
        EXPECT_GE(rect.bottom() + 1, row.bottom());
        // A row at a fractional offset touches one more pixel line: a row 17 high from 10.4 to
        // 27.4 covers pixels 10 to 27, which is 18.
        EXPECT_LE(rect.height(), std::ceil(view.lineHeight()) + 1);
    }
    // A row's pixels may reach into the lines beside it by a fraction.
    const std::set<qsizetype> asked = lines->askedLines();
    EXPECT_TRUE(asked.contains(caret.line));
    EXPECT_GE(*asked.begin(), caret.line - 1);
    EXPECT_LE(*asked.rbegin(), caret.line + 1);
    EXPECT_LT(lines->widestAsk(), 1000);
}

TEST(LazyLineViewTest, ALineWiderThanTheScrollBarsRangeShowsItsEnd)
{
    // A scroll bar's range is an int, which ends at 2,147,483,647; at 8 pixels a character this
    // line would be 8 billion wide. One bar step therefore cannot stand for one pixel, and the end
    // must be reachable all the same.
    constexpr qsizetype length = 1'000'000'000;  // billions of pixels wide
    auto lines = std::make_shared<CountingLines>(
        2, [](qsizetype line) { return line == 0 ? length : 3; },
        [](qsizetype, qsizetype column) { return QChar(char16_t(u'a' + column % 26)); });
    Shown shown(lines);
    LazyLineView& view = shown.view;
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(view.caret(), (LinePosition{0, length}));
    lines->resetAsked();
    view.viewport()->repaint();
    EXPECT_GE(lines->firstColumnAsked(0), length - 1000);
    EXPECT_LT(lines->widestAsk(), 1000);
    const QRectF caret = view.characterRect(view.caret());
    EXPECT_TRUE(view.viewport()->rect().contains(caret.center().toPoint()));
    // There and back: a point inside the caret's rectangle must give the same column. An offset
    // cut to the bar's range or rounded too coarsely would give another one.
    EXPECT_EQ(view.positionAt(caret.topLeft() + QPointF(1, 1)), view.caret());
}

// The scroll bars match the text as soon as the view changes size, before
// any event is handled (a picture taken at once shows no stale bar).
TEST(LazyLineViewTest, TheScrollBarsFollowAResizeAtOnce)
{
    const QString line(40, QLatin1Char('x'));
    QWidget window;
    window.resize(1000, 400);
    auto* view = new LazyLineView(&window);
    view->setLines(std::make_shared<CountingLines>(QStringList(20, line)));
    // Wide enough for the text and the gutter with 100 pixels to spare, so that at this size no
    // sideways bar is needed.
    const int wide = 100 + line.size() * view->characterWidth() + view->gutterWidth();
    view->resize(120, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QScrollBar* sideways = view->horizontalScrollBar();
    QScrollBar* upright = view->verticalScrollBar();
    ASSERT_TRUE(sideways->isVisible());
    ASSERT_TRUE(upright->isVisible());

    view->resize(wide, 400);
    // No event loop runs between the resize and these checks, so the bars must be brought up to
    // date within resize() itself.
    EXPECT_EQ(sideways->maximum(), 0);
    EXPECT_FALSE(sideways->isVisible());
    EXPECT_EQ(upright->maximum(), 0);
    EXPECT_FALSE(upright->isVisible());
    // The hidden bar has also given its room back to the viewport.
    EXPECT_EQ(view->viewport()->height(), view->contentsRect().height());

    view->resize(120, 100);
    EXPECT_GT(sideways->maximum(), 0);
    EXPECT_TRUE(sideways->isVisible());
    EXPECT_GT(upright->maximum(), 0);
    EXPECT_TRUE(upright->isVisible());
}

// The parameter is the line break of the source, which copied text must carry as it is, whatever
// the platform's own break.
class LazyLineViewCopyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LazyLineViewCopyTest, KeyboardAndMouseSelectionsCopyWithTheSourcesBreaks)
{
    const QString br = QString::fromLatin1(GetParam());
    Shown shown(std::make_shared<CountingLines>(
        QStringList{QStringLiteral("alpha beta"), QStringLiteral("gamma"), QStringLiteral("delta epsilon")}, br));
    LazyLineView& view = shown.view;

    view.setCaret({0, 6});
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(shown.copied(), QStringLiteral("beta") + br + QStringLiteral("gamma"));
    // The caret goes to (1, 4) and then to (0, 4) while the anchor stays at (0, 6), so the
    // selection now runs backwards over columns 4 and 5.
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(shown.copied(), QStringLiteral("a "));  // back on the first line, before "beta"

    // Dragging from the third character of line 2 to the sixth of line 3.
    shown.mouse(QEvent::MouseButtonPress, {1, 2});
    shown.mouse(QEvent::MouseMove, {2, 5});
    shown.mouse(QEvent::MouseButtonRelease, {2, 5});
    // Only some platforms have a selection clipboard, filled by selecting alone; where there is
    // one, the drag must reach it without a copy command.
    if (QGuiApplication::clipboard()->supportsSelection())
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(QClipboard::Selection),
                     QStringLiteral("mma") + br + QStringLiteral("delta"), vantor::test::patienceMs);
    EXPECT_EQ(shown.copied(), QStringLiteral("mma") + br + QStringLiteral("delta"));

    // Shift-click extends from the anchor, upwards.
    shown.mouse(QEvent::MouseButtonPress, {0, 1}, Qt::ShiftModifier);
    shown.mouse(QEvent::MouseButtonRelease, {0, 1}, Qt::ShiftModifier);
    EXPECT_EQ(view.anchor(), (LinePosition{1, 2}));
    EXPECT_EQ(shown.copied(), QStringLiteral("lpha beta") + br + QStringLiteral("ga"));

    // A click in the gutter selects a line with its break.
    QWidget* gutter = view.findChild<QWidget*>(QStringLiteral("lazyLineGutter"));
    // The row's height in the viewport is used as it is for the gutter, so the two must line up.
    QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(5, int(view.characterRect({1, 0}).center().y())));
    EXPECT_EQ(shown.copied(), QStringLiteral("gamma") + br);

    // A double-click selects a word.
    shown.mouse(QEvent::MouseButtonDblClick, {2, 9});
    // Column 9 lies inside the word, which runs from 6 to 13; the space before it is not taken.
    EXPECT_EQ(shown.copied(), QStringLiteral("epsilon"));

    // Select All, then Copy from the context menu's action.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    const QString all = QStringLiteral("alpha beta") + br + QStringLiteral("gamma") + br + QStringLiteral("delta epsilon");
    EXPECT_EQ(view.selectedText(), all);
    EXPECT_EQ(shown.copied(), all);
}

INSTANTIATE_TEST_SUITE_P(Breaks, LazyLineViewCopyTest, ::testing::Values("\n", "\r\n"));

TEST(LazyLineViewTest, ACopyOfManyLinesReachesTheClipboardWhenReady)
{
    QStringList text;
    // Twice the number of lines that is copied in place, so the text need not be there when the
    // key click returns. The test waits for it, and the clipboard is cleared first so that older
    // text cannot end the wait.
    for (qsizetype i = 0; i < 2 * LazyLineView::copyInPlaceLines; ++i) text << QStringLiteral("row %1").arg(i);
    Shown shown(std::make_shared<CountingLines>(text, QStringLiteral("\r\n")));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&shown.view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&shown.view, Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), text.join(QStringLiteral("\r\n")), vantor::test::patienceMs);
}

TEST(LazyLineViewTest, ZoomKeepsToItsLimits)
{
    Shown shown(std::make_shared<CountingLines>(QStringList{QStringLiteral("zoom")}));
    LazyLineView& view = shown.view;
    QSignalSpy changed(&view, &LazyLineView::scaleChanged);
    const qreal height = view.lineHeight();
    // An angle of 240 is two notches of a common wheel, 120 each. They come in one event, so a
    // single scaleChanged is expected.
    QWheelEvent wheel(QPointF(20, 10), view.viewport()->mapToGlobal(QPointF(20, 10)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_GT(view.scale(), 1);
    EXPECT_GT(view.lineHeight(), height);
    EXPECT_EQ(changed.count(), 1);
    // A scale out of range is brought to the nearest limit, not refused.
    view.setScale(100);
    EXPECT_EQ(view.scale(), LazyLineView::maximumScale);
    view.setScale(0);
    EXPECT_EQ(view.scale(), LazyLineView::minimumScale);
}

TEST(LazyLineViewTest, DraggingPastTheBottomEdgeScrolls)
{
    QStringList text;
    for (int i = 0; i < 1000; ++i) text << QStringLiteral("row %1").arg(i);
    Shown shown(std::make_shared<CountingLines>(text));
    LazyLineView& view = shown.view;
    shown.mouse(QEvent::MouseButtonPress, {1, 0});
    // One move to 40 pixels below the edge, and no more mouse events until the release: the view
    // has to keep scrolling by itself while the button is held.
    shown.mouseAt(QEvent::MouseMove, QPointF(10, view.viewport()->height() + 40));
    QTRY_VERIFY_WITH_TIMEOUT(view.firstVisibleLine() > 20, vantor::test::patienceMs);
    shown.mouseAt(QEvent::MouseButtonRelease, QPointF(10, view.viewport()->height() + 40));
    const qsizetype reached = view.caret().line;
    EXPECT_GT(reached, 20);
    // The anchor stays where the drag began, though that line has scrolled out of sight.
    EXPECT_EQ(view.anchor(), (LinePosition{1, 0}));
    // The caret has moved along with the scrolling and is still on a visible line.
    EXPECT_GE(reached, view.firstVisibleLine());
    EXPECT_LT(reached, view.firstVisibleLine() + view.visibleLineCount());
}

TEST(LazyLineViewTest, FindStepsThroughMatchesAndWraps)
{
    Shown shown(std::make_shared<CountingLines>(
        QStringList{QStringLiteral("one two"), QStringLiteral("One"), QStringLiteral("xone one")}));
    LazyLineView& view = shown.view;
    QTest::keyClick(&view, Qt::Key_F, Qt::ControlModifier);
    FindBar* bar = view.findBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->findField()->hasFocus());
    QTest::keyClicks(bar->findField(), QStringLiteral("one"));
    auto* matchCase = bar->findChild<QCheckBox*>(QStringLiteral("matchCaseBox"));
    auto* wholeWord = bar->findChild<QCheckBox*>(QStringLiteral("wholeWordBox"));

    struct Step {
        bool matchCase;
        bool wholeWord;
        bool backward;
        LinePosition start;  // of the match selected
    };
    // Each step starts from the match the one before selected, so their order matters. With whole
    // words on, stepping back from (2, 5) skips the "one" in "xone" and lands on (1, 0). With case
    // matched as well, stepping on from (0, 0) skips "One" and reaches (2, 5).
    const Step steps[] = {
        {false, false, false, {0, 0}}, {false, false, false, {1, 0}}, {false, false, false, {2, 1}},
        {false, false, false, {2, 5}}, {false, false, false, {0, 0}},  // wrapped
        {false, false, true, {2, 5}},                                   // wrapped back
        {false, true, true, {1, 0}},   {false, true, true, {0, 0}},   {true, true, false, {2, 5}},
        {true, false, true, {2, 1}},
    };
    for (const Step& step : steps) {
        matchCase->setChecked(step.matchCase);
        wholeWord->setChecked(step.wholeWord);
        // Made before the key is pressed, so that no signal is missed, and anew for each step, so
        // that one search counts as 1.
        QSignalSpy finished(bar->finder(), &TextFinder::finished);
        QTest::keyClick(bar->findField(), Qt::Key_Return, step.backward ? Qt::ShiftModifier : Qt::NoModifier);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, vantor::test::patienceMs);
        EXPECT_EQ(view.selectionStart(), step.start);
        EXPECT_EQ(view.selectionEnd(), (LinePosition{step.start.line, step.start.column + 3}));
    }

    bar->findField()->setText(QStringLiteral("three"));
    QSignalSpy finished(bar->finder(), &TextFinder::finished);
    QTest::keyClick(bar->findField(), Qt::Key_F3);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, vantor::test::patienceMs);
    EXPECT_EQ(bar->statusLabel()->text(), QStringLiteral("Not found"));
    // A search without a match leaves the last match selected, the one from the final step.
    EXPECT_EQ(view.selectionStart(), (LinePosition{2, 1}));
    // Tab moves through the panel (the view keeps it for itself only).
    QTest::keyClick(bar->findField(), Qt::Key_Tab);
    EXPECT_FALSE(bar->findField()->hasFocus());
    EXPECT_TRUE(bar->isAncestorOf(QApplication::focusWidget()));
    bar->findField()->setFocus();
    QTest::keyClick(bar->findField(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(view.hasFocus());
}

TEST(LazyLineViewTest, TheContextMenuCopiesSelectsAllAndFinds)
{
    Shown shown(std::make_shared<CountingLines>(QStringList{QStringLiteral("menu"), QStringLiteral("items")}));
    LazyLineView& view = shown.view;
    // Opens the menu as a right click would. The event returns with the menu still open, so the
    // test can find it as a child of the view and trigger its actions.
    auto menuAt = [&] {
        const QPoint at = view.viewport()->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view.viewport(), &event);
        QMenu* menu = view.findChild<QMenu*>();
        EXPECT_NE(menu, nullptr);
        return menu;
    };
    QMenu* menu = menuAt();
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text().remove(u'&');
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Copy"), QStringLiteral("Select All"), QStringLiteral("Find…")}));
    menu->findChild<QAction*>(QStringLiteral("selectAllAction"))->trigger();
    menu->close();
    // The closed menu is deleted later, from the event loop. Until it is gone, findChild() could
    // return it in place of the next one.
    QTRY_VERIFY_WITH_TIMEOUT(!view.findChild<QMenu*>(), vantor::test::patienceMs);
    EXPECT_EQ(view.selectedText(), QStringLiteral("menu\nitems"));

    menu = menuAt();
    menu->findChild<QAction*>(QStringLiteral("findAction"))->trigger();
    menu->close();
    EXPECT_TRUE(view.findBar()->isVisible());
    EXPECT_EQ(view.findBar()->findField()->text(), QString());  // two lines selected: not taken
}

TEST(LazyLineViewTest, AnOlderSearchThatEndsLastIsDropped)
{
    // The first search stalls on line 2 until the second has been applied.
    QSemaphore stalled;
    QSemaphore release;
    std::atomic<bool> stallOnce{true};
    auto lines = std::make_shared<CountingLines>(
        QStringList{QStringLiteral("start"), QStringLiteral("beta"), QStringLiteral("alpha")});
    Shown shown(lines);
    lines->onText_ = [&](qsizetype line) {
        if (line == 2 && stallOnce.exchange(false)) {
            stalled.release();
            release.acquire();
        }
    };
    LazyLinesFinder* finder = shown.view.finder();
    QSignalSpy finished(finder, &TextFinder::finished);
    finder->needle = QStringLiteral("alpha");
    finder->findNext();
    ASSERT_TRUE(stalled.tryAcquire(1, 30'000));
    finder->needle = QStringLiteral("beta");
    finder->findNext();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, vantor::test::patienceMs);
    EXPECT_EQ(shown.view.selectionStart(), (LinePosition{1, 0}));

    release.release();
    // Waits for the old search to end, which also keeps its thread from using the local semaphores
    // after the test. Its result may still be queued for this thread; the second pass over the
    // events handles what the first one posts.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Still 1: the overtaken search neither reports an end nor moves the selection.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(shown.view.selectionStart(), (LinePosition{1, 0}));
}

TEST(LazyLineViewTest, EditingAsksForAnEditorAndChangesNothing)
{
    Shown shown(std::make_shared<CountingLines>(QStringList{QStringLiteral("abc"), QStringLiteral("defgh")}));
    LazyLineView& view = shown.view;
    view.setSelection({1, 1}, {1, 3});
    QGuiApplication::clipboard()->setText(QStringLiteral("on the clipboard"));
    QSignalSpy asked(&view, &LazyLineView::editRequested);

    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Typing, deleting, pasting and cutting, with Shift+Insert as the other key for paste. Each
    // must ask exactly once.
    const Key keys[] = {{Qt::Key_X, Qt::NoModifier},      {Qt::Key_Return, Qt::NoModifier},
                        {Qt::Key_Tab, Qt::NoModifier},    {Qt::Key_Backspace, Qt::NoModifier},
                        {Qt::Key_Delete, Qt::NoModifier}, {Qt::Key_V, Qt::ControlModifier},
                        {Qt::Key_X, Qt::ControlModifier}, {Qt::Key_Insert, Qt::ShiftModifier}};
    for (const Key& key : keys) {
        const qsizetype before = asked.count();
        QTest::keyClick(&view, key.key, key.modifiers);
        ASSERT_EQ(asked.count(), before + 1) << QKeySequence(key.key | key.modifiers).toString().toStdString();
        // The request carries the caret's line and column, (1, 3), not the anchor's.
        EXPECT_EQ(asked.last(), (QList<QVariant>{qsizetype(1), qsizetype(3)}));
    }
    EXPECT_TRUE(view.hasFocus());  // Tab stayed

    QMimeData dropped;
    dropped.setText(QStringLiteral("dropped"));
    const QPoint at = view.viewport()->rect().center();
    // The drag has to be accepted on entering, or no drop would follow it. The drop then counts as
    // one more request to edit.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &drop);
    // Not accepted, so that the source of a move is not told its text was taken and does not
    // delete it.
    EXPECT_FALSE(drop.isAccepted());
    // Eight keys and the drop make nine requests.
    EXPECT_EQ(asked.count(), std::size(keys) + 1);

    EXPECT_EQ(view.anchor(), (LinePosition{1, 1}));
    EXPECT_EQ(view.caret(), (LinePosition{1, 3}));
    EXPECT_EQ(view.selectedText(), QStringLiteral("ef"));
    // Cutting did not copy either: the clipboard still holds what was put there before the keys.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("on the clipboard"));
}

// A host that prepares an editor for an edit request holds the input: the
// key that asked and every key and committed text after it are kept in
// order, none acted on (movement keys and clicks leave the selection).
TEST(LazyLineViewTest, InputIsHeldForTheEditorBeingPrepared)
{
    Shown shown(std::make_shared<CountingLines>(QStringList{QStringLiteral("abc"), QStringLiteral("defgh")}));
    LazyLineView& view = shown.view;
    view.setSelection({1, 1}, {1, 3});
    // The slot runs directly, inside the handling of the key that asked, so holding is on before
    // that handling ends and the x itself can be kept.
    QObject::connect(&view, &LazyLineView::editRequested, &view, [&] { view.setHoldingInput(true); });
    QTest::keyClick(&view, Qt::Key_X);
    ASSERT_TRUE(view.isHoldingInput());
    QTest::keyClick(&view, Qt::Key_Shift);
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Return);
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("\u00e9"));
    QCoreApplication::sendEvent(&view, &committed);
    // A click is neither acted on nor held; it does not appear among the events below.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(view.anchor(), (LinePosition{1, 1}));
    EXPECT_EQ(view.caret(), (LinePosition{1, 3}));

    // The view hands over its own copies of the events, and the caller owns them from here; those
    // that QTest sent no longer exist.
    const std::vector<std::unique_ptr<QEvent>> held = view.takeHeldInput();
    ASSERT_EQ(held.size(), 4u);  // the Shift key alone types nothing
    const auto key = [&](std::size_t i) { return static_cast<const QKeyEvent*>(held[i].get()); };
    EXPECT_EQ(key(0)->key(), Qt::Key_X);
    EXPECT_EQ(key(0)->text(), QStringLiteral("x"));
    EXPECT_EQ(key(1)->key(), Qt::Key_Left);
    EXPECT_EQ(key(1)->modifiers(), Qt::ShiftModifier);
    EXPECT_EQ(key(2)->key(), Qt::Key_Return);
    // Asserted before the cast below, which is valid only for an input method event.
    ASSERT_EQ(held[3]->type(), QEvent::InputMethod);
    EXPECT_EQ(static_cast<const QInputMethodEvent*>(held[3].get())->commitString(), QStringLiteral("\u00e9"));
    // Taking empties the store, so no input can be replayed twice.
    EXPECT_TRUE(view.takeHeldInput().empty());
}

}  // namespace
}  // namespace dravo
