#include "EditorTestSupport.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/LazyLineView.h"
#include "editor/LineNumberView.h"
#include "LazyLinesSupport.h"

#include <QImage>
#include <QMouseEvent>
#include <QTextBlock>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include "support/Patience.h"

namespace dravo {
namespace {

TEST(LineNumberViewTest, ThicknessHasRoomForTheHighestNumber)
{
    EXPECT_EQ(LineNumberView::requiredThickness(7, 5), 42);
    EXPECT_EQ(LineNumberView::requiredThickness(7, 9'999), 42);
    EXPECT_EQ(LineNumberView::requiredThickness(7, 10'000), 49);
    EXPECT_EQ(LineNumberView::requiredThickness(3, 1), 32);

    CotViewController editor;
    editor.loadView();
    auto* gutter = editor.lineNumberView();
    const qreal charWidth = LineNumberView::drawingInfo(editor.textView()->font()).charWidth;
    editor.setString(QString(9'998, u'\n'));  // 9,999 lines
    const int fourDigits = gutter->thickness();
    EXPECT_EQ(fourDigits, LineNumberView::requiredThickness(charWidth, 9'999));
    QTest::keyClick(editor.textView(), Qt::Key_Return);  // the 10,000th line
    EXPECT_EQ(gutter->thickness(), LineNumberView::requiredThickness(charWidth, 10'000));
    EXPECT_GT(gutter->thickness(), fourDigits);
    QTest::keyClick(editor.textView(), Qt::Key_Backspace);
    EXPECT_EQ(gutter->thickness(), fourDigits);
}

// A text loaded in slices is laid out at its final width from the first
// slice on: the gutter is as thick as the whole text's last number needs, so
// the slices that follow never change the width (which would lay out every
// block again).
TEST(LineNumberViewTest, ALoadingTextHasTheGutterOfItsLastLineFromTheStart)
{
    struct Case {
        const char* name;
        QString line;
        QString tail;
    };
    const Case cases[] = {
        {"LF", QStringLiteral("abcde\n"), QString()},
        {"CR LF, ending in a line", QStringLiteral("abcde\r\n"), QStringLiteral("end")},
        {"inner breaks", QStringLiteral("a\u2028bcd\x0b\n"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CotViewController editor;
        editor.loadView();
        editor.resize(600, 400);
        editor.show();
        CotTextView* view = editor.textView();
        auto* gutter = editor.lineNumberView();
        // Just long enough to be loaded in slices and to keep room for a
        // digit more.
        const QString text = c.line.repeated(LineNumberView::roomyFrom + 5'000) + c.tail;
        ASSERT_GT(text.size(), CotTextView::progressiveLoadThreshold);
        editor.setString(text);
        ASSERT_TRUE(view->isLoading());
        const int atFirstSlice = gutter->thickness();
        QTRY_VERIFY_WITH_TIMEOUT(!view->isLoading(), vantor::test::patienceMs);
        const qreal charWidth = LineNumberView::drawingInfo(view->font()).charWidth;
        const qsizetype last = view->lineNumber(view->layoutManager()->textLength());
        EXPECT_GE(last, LineNumberView::roomyFrom);
        EXPECT_EQ(view->lastLineNumber(), last);
        // Room for one digit more, as the text is long.
        EXPECT_EQ(atFirstSlice, LineNumberView::requiredThickness(charWidth, last * 10));
        EXPECT_EQ(gutter->thickness(), atFirstSlice);
        EXPECT_EQ(view->text(), text);
    }
}

// In a long text the gutter has room for one more digit, so the key that
// adds the line with that digit does not change the text's width (and Qt
// does not lay out every block again); it narrows once the text is short.
TEST(LineNumberViewTest, ALongTextKeepsRoomForTheNextDigit)
{
    CotViewController editor;
    editor.loadView();
    editor.resize(600, 400);
    editor.show();
    CotTextView* view = editor.textView();
    auto* gutter = editor.lineNumberView();
    const qreal charWidth = LineNumberView::drawingInfo(view->font()).charWidth;
    editor.setString(QString(99'998, u'\n'));  // 99,999 lines
    QTRY_VERIFY_WITH_TIMEOUT(!view->isLoading(), vantor::test::patienceMs);
    const int sixDigits = LineNumberView::requiredThickness(charWidth, 100'000);
    EXPECT_EQ(gutter->thickness(), sixDigits);
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    view->setTextCursor(cursor);
    QCoreApplication::processEvents();
    const int width = view->viewport()->width();
    QTest::keyClick(view, Qt::Key_Return);  // the 100,000th line
    QCoreApplication::processEvents();
    EXPECT_EQ(gutter->thickness(), sixDigits);
    EXPECT_EQ(view->viewport()->width(), width);
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(gutter->thickness(), sixDigits);  // does not narrow
    view->selectAll();
    QTest::keyClicks(view, QStringLiteral("x"));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(gutter->thickness(), LineNumberView::requiredThickness(charWidth, 2));
}

struct Fragment {
    LineFragmentKind kind;
    qsizetype number;
    QRectF rect;
};

std::vector<Fragment> fragments(CotTextView& view)
{
    std::vector<Fragment> out;
    // Let the view lay out what it shows.
    QCoreApplication::processEvents();
    view.enumerateLineFragments(QRectF(view.viewport()->rect()), false,
                                [&](LineFragmentKind kind, qsizetype number, const QRectF& rect) {
                                    out.push_back({kind, number, rect});
                                });
    return out;
}

TEST(LineNumberViewTest, WrappedLinesAreMarkedAfterTheirFirstFragment)
{
    CotViewController editor;
    editor.resize(200, 300);
    editor.show();
    editor.setString(QStringLiteral("short\n") + QString(200, u'x') + QStringLiteral("\nend"));
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.setPosition(0);
    editor.textView()->setTextCursor(cursor);
    const auto all = fragments(*editor.textView());
    ASSERT_GT(all.size(), 4u);
    EXPECT_EQ(all.front().number, 1);
    EXPECT_EQ(all.front().kind, LineFragmentKind::selected);  // the caret's line
    EXPECT_EQ(all[1].number, 2);
    EXPECT_EQ(all[1].kind, LineFragmentKind::normal);
    for (size_t i = 2; i + 1 < all.size(); ++i) EXPECT_EQ(all[i].kind, LineFragmentKind::wrapped);
    EXPECT_EQ(all.back().number, 3);
    EXPECT_EQ(all.back().kind, LineFragmentKind::normal);
}

TEST(LineNumberViewTest, TheCaretAtTheEndMarksItsLine)
{
    CotViewController editor;
    editor.resize(300, 200);
    editor.show();
    struct Case {
        QString text;
        std::vector<std::pair<qsizetype, LineFragmentKind>> expected;
    };
    const Case cases[] = {
        {QString(), {{1, LineFragmentKind::selected}}},  // an empty text shows number 1
        {QStringLiteral("ab"), {{1, LineFragmentKind::selected}}},
        {QStringLiteral("ab\n"), {{1, LineFragmentKind::normal}, {2, LineFragmentKind::selected}}},
    };
    for (const auto& c : cases) {
        editor.setString(c.text);
        QTextCursor cursor = editor.textView()->textCursor();
        cursor.movePosition(QTextCursor::End);
        editor.textView()->setTextCursor(cursor);
        const auto all = fragments(*editor.textView());
        ASSERT_EQ(all.size(), c.expected.size()) << c.text.toStdString();
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].number, c.expected[i].first);
            EXPECT_EQ(all[i].kind, c.expected[i].second) << c.text.toStdString() << " line " << i;
        }
    }
}

// Clicks and drags in the gutter select whole lines.
class GutterMouse : public ::testing::Test {
protected:
    void SetUp() override
    {
        editor.resize(300, 300);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        editor.setString(QStringLiteral("l1\nl2\nl3\nl4\nl5\nl6"));
        for (const auto& f : fragments(*editor.textView())) lineCentres.push_back(f.rect.center().y());
    }
    QPoint pointOnLine(int line)
    {
        auto* view = editor.textView();
        const QPoint inViewport(0, int(lineCentres.at(line - 1)));
        return editor.lineNumberView()->mapFromGlobal(view->viewport()->mapToGlobal(inViewport)) +
               QPoint(editor.lineNumberView()->width() / 2, 0);
    }
    void send(QEvent::Type type, int line, Qt::KeyboardModifiers modifiers = {})
    {
        const QPoint at = pointOnLine(line);
        QMouseEvent event(type, at, editor.lineNumberView()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(editor.lineNumberView(), &event);
    }
    QString selection() { return test::markedText(*editor.textView()); }

    CotViewController editor;
    std::vector<qreal> lineCentres;
};

TEST_F(GutterMouse, ClickSelectsALineWithItsBreak)
{
    send(QEvent::MouseButtonPress, 2);
    send(QEvent::MouseButtonRelease, 2);
    EXPECT_EQ(selection(), QStringLiteral("l1\n<l2\n>l3\nl4\nl5\nl6"));
}

TEST_F(GutterMouse, DraggingSelectsFromTheAnchorLine)
{
    send(QEvent::MouseButtonPress, 2);
    send(QEvent::MouseMove, 5);
    send(QEvent::MouseButtonRelease, 5);
    EXPECT_EQ(selection(), QStringLiteral("l1\n<l2\nl3\nl4\nl5\n>l6"));
    EXPECT_EQ(editor.textView()->textCursor().position(), 15);  // downstream: caret at the end

    send(QEvent::MouseButtonPress, 5);
    send(QEvent::MouseMove, 3);
    send(QEvent::MouseButtonRelease, 3);
    EXPECT_EQ(selection(), QStringLiteral("l1\nl2\n<l3\nl4\nl5\n>l6"));
    EXPECT_EQ(editor.textView()->textCursor().position(), 6);  // upstream: caret at the top
}

TEST_F(GutterMouse, ShiftClickBelowExtendsToThatLine)
{
    send(QEvent::MouseButtonPress, 2);
    send(QEvent::MouseButtonRelease, 2);
    send(QEvent::MouseButtonPress, 4, Qt::ShiftModifier);
    send(QEvent::MouseButtonRelease, 4, Qt::ShiftModifier);
    EXPECT_EQ(selection(), QStringLiteral("l1\n<l2\nl3\nl4\n>l5\nl6"));
}

// Control-click (Command on a Mac keyboard) in the single range the view
// holds: a line inside the selection is taken out (the part above it stays,
// or the part below when it was the first line); a line next to the
// selection joins it; a line away from it becomes the selection.
TEST_F(GutterMouse, ControlClickTakesLinesOutOrAddsThem)
{
    struct Case {
        const char* name;
        int from;  // lines selected by a drag first
        int to;
        int clicked;
        QString expected;
        int caret;
    };
    const Case cases[] = {
        {"middle line out", 2, 4, 3, QStringLiteral("l1\n<l2\n>l3\nl4\nl5\nl6"), 6},
        {"first line out", 2, 4, 2, QStringLiteral("l1\nl2\n<l3\nl4\n>l5\nl6"), 12},
        {"last line out", 2, 4, 4, QStringLiteral("l1\n<l2\nl3\n>l4\nl5\nl6"), 9},
        {"only line out", 3, 3, 3, QStringLiteral("l1\nl2\n^l3\nl4\nl5\nl6"), 6},
        {"line below added", 2, 3, 4, QStringLiteral("l1\n<l2\nl3\nl4\n>l5\nl6"), 12},
        {"line above added", 3, 4, 2, QStringLiteral("l1\n<l2\nl3\nl4\n>l5\nl6"), 3},
        {"line away picked", 2, 2, 5, QStringLiteral("l1\nl2\nl3\nl4\n<l5\n>l6"), 15},
    };
    for (const auto& c : cases) {
        send(QEvent::MouseButtonPress, c.from);
        send(QEvent::MouseMove, c.to);
        send(QEvent::MouseButtonRelease, c.to);
        send(QEvent::MouseButtonPress, c.clicked, Qt::ControlModifier);
        send(QEvent::MouseButtonRelease, c.clicked, Qt::ControlModifier);
        EXPECT_EQ(selection(), c.expected) << c.name;
        EXPECT_EQ(editor.textView()->textCursor().position(), c.caret) << c.name;
    }
}

TEST(LineNumberViewTest, TheGutterFollowsTheZoom)
{
    CotViewController editor;
    editor.font = QFont(QStringLiteral("Monospace"), 10);
    editor.loadView();
    CotTextView* view = editor.textView();
    LineNumberView* gutter = editor.lineNumberView();
    QSignalSpy changes(view, &CotTextView::scaleChanged);
    EXPECT_DOUBLE_EQ(view->scale(), 1);
    const int unzoomed = gutter->thickness();

    view->setScale(2);
    EXPECT_DOUBLE_EQ(view->scale(), 2);
    EXPECT_DOUBLE_EQ(view->font().pointSizeF(), 20);
    EXPECT_DOUBLE_EQ(view->textFont().pointSizeF(), 10);  // the text font stays
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(gutter->thickness(), LineNumberView::requiredThickness(LineNumberView::drawingInfo(view->font()).charWidth, 1));
    EXPECT_GT(gutter->thickness(), unzoomed);
    view->setScale(2);
    EXPECT_EQ(changes.count(), 1);  // unchanged: no announcement

    const std::pair<qreal, qreal> limits[] = {
        {10, CotTextView::maximumScale}, {0, CotTextView::minimumScale}, {0.5, 0.5}, {qQNaN(), 0.5}};
    for (const auto& [asked, got] : limits) {
        view->setScale(asked);
        EXPECT_DOUBLE_EQ(view->scale(), got) << asked;
    }
    // A new text font is shown at the same zoom.
    view->setTextFont(QFont(QStringLiteral("Monospace"), 12));
    EXPECT_DOUBLE_EQ(view->scale(), 0.5);
    EXPECT_DOUBLE_EQ(view->font().pointSizeF(), 6);
    view->setScale(1);
    EXPECT_EQ(gutter->thickness(),
              LineNumberView::requiredThickness(LineNumberView::drawingInfo(view->font()).charWidth, 1));
}

TEST(LineNumberViewTest, SelectedNumbersStandOutOnlyAfterTheTextHadTheFocus)
{
    CotViewController editor;
    editor.loadView();
    EXPECT_FALSE(editor.lineNumberView()->shouldDrawSelectedState());
    editor.show();
    editor.activateWindow();
    editor.textView()->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(editor.lineNumberView()->shouldDrawSelectedState(), vantor::test::patienceMs);
}

// Contrast as accessibility guidelines measure it: 1 for equal colours, 21
// for black on white.
double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& color) {
        const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour in a band of rows of a gutter's picture that stands out most
// from the background: a number's strokes.
double strongestContrast(const QImage& picture, const QColor& background, int top, int bottom)
{
    double strongest = 1;
    for (int y = std::max(top, 0); y < std::min(bottom, picture.height()); ++y)
        for (int x = 0; x < picture.width() - 2; ++x)  // not the separator
            strongest = std::max(strongest, contrastRatio(picture.pixelColor(x, y), background));
    return strongest;
}

// Both gutters' numbers, of the caret's line and of the others, read as text
// does (a contrast of 4.5 with the gutter) on a light and on a dark palette.
// The text is zoomed in as far as it goes: the numbers' strokes are then
// wide enough to have pixels of their full colour in any text font, so the
// picture shows the colour they are drawn in, not how thin a font's
// antialiased strokes are at the usual size.
TEST(LineNumberViewTest, NumbersReadOnLightAndDarkPalettes)
{
    struct Case {
        const char* name;
        QColor base;
        QColor text;
    };
    const Case cases[] = {
        {"light", QColor(0xff, 0xff, 0xff), QColor(0x00, 0x00, 0x00)},
        {"dark", QColor(0x1e, 0x1e, 0x20), QColor(0xe6, 0xe6, 0xe6)},
        {"dim text on grey", QColor(0x80, 0x80, 0x80), QColor(0x90, 0x90, 0x90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPalette palette;
        palette.setColor(QPalette::Base, c.base);
        palette.setColor(QPalette::Text, c.text);
        palette.setColor(QPalette::Window, c.base);
        palette.setColor(QPalette::WindowText, c.text);
        const QColor background = c.base;

        // The band of rows of a line's number, given its text rectangle in
        // the viewport.
        const auto checkLines = [&](QWidget* gutter, QWidget* viewport, const QList<QRect>& lines) {
            const QImage picture = gutter->grab().toImage();
            EXPECT_EQ(picture.pixelColor(1, 1), background);
            for (qsizetype i = 0; i < lines.size(); ++i) {
                SCOPED_TRACE(i == 1 ? "the caret's line" : "another line");
                const int top = gutter->mapFromGlobal(viewport->mapToGlobal(lines[i].topLeft())).y();
                const int bottom = top + lines[i].height();
                EXPECT_GE(strongestContrast(picture, background, top, bottom), 4.5);
            }
        };

        {
            CotViewController editor;
            editor.loadView();
            editor.setPalette(palette);
            editor.textView()->setScale(CotTextView::maximumScale);
            editor.resize(600, 500);
            editor.show();
            editor.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
            CotTextView* view = editor.textView();
            view->setPlainText(QStringLiteral("one\ntwo\nthree"));
            view->setFocus();
            QTextCursor cursor(view->document()->findBlockByNumber(1));
            view->setTextCursor(cursor);
            QTRY_VERIFY_WITH_TIMEOUT(editor.lineNumberView()->shouldDrawSelectedState(), vantor::test::patienceMs);
            QList<QRect> lines;
            for (int block = 0; block < 3; ++block)
                lines.append(view->cursorRect(QTextCursor(view->document()->findBlockByNumber(block))));
            checkLines(editor.lineNumberView(), view->viewport(), lines);
        }
        {
            LazyLineView view;
            view.setPalette(palette);
            view.setScale(LazyLineView::maximumScale);
            view.setLines(std::make_shared<test::CountingLines>(
                QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
            view.resize(600, 500);
            view.show();
            view.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
            view.setFocus();
            view.setSelection({1, 1}, {1, 1});
            QWidget* gutter = view.findChild<QWidget*>(QStringLiteral("lazyLineGutter"));
            ASSERT_TRUE(gutter);
            QTRY_VERIFY_WITH_TIMEOUT(view.hasFocus(), vantor::test::patienceMs);
            QList<QRect> lines;
            for (qsizetype line = 0; line < 3; ++line) lines.append(view.characterRect({line, 0}).toAlignedRect());
            checkLines(gutter, view.viewport(), lines);
        }
    }
}

}  // namespace
}  // namespace dravo
