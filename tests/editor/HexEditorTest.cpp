/*
 * Drives a hex editor through key events sent to its view, then checks the bytes it gives back and
 * the changed flags it reports. Tests call open() first, which loads the bytes, shows the window
 * and gives the view the focus the keys need. After that they type, compare content() with the
 * expected bytes and look at what the delegate recorded. The last tests check row counts, grouping
 * and how much a large value paints.
 */
#include "editor/BinaryEditorViewController.h"
#include "editor/HexEditModel.h"
#include "editor/HexView.h"

#include <QTest>

#include <gtest/gtest.h>

namespace dravo {
namespace {

struct RecordingDelegate : EditorDelegate {
    void onContentChange(bool changed) override { reports.push_back(changed); }
    std::vector<bool> reports;
};

class HexEditor : public ::testing::Test {
protected:
    // The delegate is attached after setData(), so reports holds nothing from the loading itself.
    // A failed ASSERT here leaves only open(); the test body still goes on.
    void open(const QByteArray& bytes)
    {
        editor.initialData = bytes;
        editor.setData(bytes);
        editor.setDelegate(&delegate);
        editor.resize(640, 300);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        editor.hexView()->setFocus();
    }
    QByteArray content()
    {
        // Nothing waits for the callback, so it has to run before getContent() returns. The
        // optional keeps "no bytes given" apart from an empty value.
        std::optional<QByteArray> out;
        editor.getContent([&](std::optional<QByteArray> bytes) { out = std::move(bytes); });
        EXPECT_TRUE(out.has_value());
        return out.value_or(QByteArray("<none>"));
    }
    void type(const char* keys) { QTest::keyClicks(editor.hexView(), QString::fromLatin1(keys)); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(editor.hexView(), k, m); }

    BinaryEditorViewController editor;
    RecordingDelegate delegate;
};

TEST_F(HexEditor, ContentRightAfterOpeningIsTheBytesGiven)
{
    // The length is explicit because the leading zero byte would otherwise end the string at once.
    const QByteArray bytes("\x00\xFF\x10 binary\r\n", 12);
    open(bytes);
    EXPECT_EQ(content(), bytes);
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(HexEditor, DigitsOverwriteNibblesAndChangingBackReportsUnchanged)
{
    open(QByteArray("\x12\x34\x56", 3));
    // One digit replaces the high nibble only, 0x12 to 0xA2; the second completes 0xAB and moves
    // the cursor to byte 1.
    type("a");
    EXPECT_EQ(content(), QByteArray("\xA2\x34\x56", 3));
    type("b");
    EXPECT_EQ(content(), QByteArray("\xAB\x34\x56", 3));
    EXPECT_EQ(editor.model()->cursor(), 1);
    EXPECT_EQ(delegate.reports.back(), true);
    key(Qt::Key_Left);
    type("12");
    EXPECT_EQ(content(), QByteArray("\x12\x34\x56", 3));
    EXPECT_EQ(delegate.reports.back(), false);
}

TEST_F(HexEditor, InsertDeleteAndUndo)
{
    open(QByteArray("\x01\x02", 2));
    key(Qt::Key_Insert);
    type("ff");
    EXPECT_EQ(content(), QByteArray("\xFF\x01\x02", 3));
    key(Qt::Key_Delete);  // the 0x01 after the caret
    EXPECT_EQ(content(), QByteArray("\xFF\x02", 2));
    key(Qt::Key_Backspace);  // the 0xFF before it
    EXPECT_EQ(content(), QByteArray("\x02", 1));
    // Digits typed after the last byte append one.
    key(Qt::Key_End, Qt::ControlModifier);
    type("7");
    EXPECT_EQ(content(), QByteArray("\x02\x70", 2));

    // Five edits came before: two digits, Delete, Backspace and the 7. Each is its own undo step,
    // so one redo brings back just the first digit, as 0xF0.
    for (int i = 0; i < 5; ++i) key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(content(), QByteArray("\x01\x02", 2));
    EXPECT_EQ(delegate.reports.back(), false);
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(content(), QByteArray("\xF0\x01\x02", 3));
}

TEST_F(HexEditor, TheCharacterColumnTakesPrintableCharacters)
{
    open(QByteArray("\x00\x00\x00", 3));
    key(Qt::Key_Tab);
    EXPECT_TRUE(editor.hexView()->inTextColumn());
    type("Hi");
    EXPECT_EQ(content(), QByteArray("Hi\x00", 3));
    key(Qt::Key_Tab);
    // Tab keeps the caret on the third byte, where 7 is now a hex digit: 0x00 becomes 0x70.
    type("7");
    EXPECT_EQ(content(), QByteArray("Hi\x70", 3));
}

TEST_F(HexEditor, MovingTheCaretOrSelectingReportsNothing)
{
    open(QByteArray(64, 'x'));
    key(Qt::Key_Right);
    key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_PageDown);
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(HexEditor, AnEmptyValueIsShownEmptyAndComesBackEmpty)
{
    open(QByteArray());
    EXPECT_EQ(content(), QByteArray());
    EXPECT_EQ(editor.hexView()->rowCount(), 1);
}

TEST_F(HexEditor, ReadOnlyTakesNoEditsButGivesItsBytes)
{
    open(QByteArray("\xAA", 1));
    editor.setEditable(false);
    type("0");
    key(Qt::Key_Delete);
    key(Qt::Key_Backspace);
    EXPECT_EQ(content(), QByteArray("\xAA", 1));
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(HexEditor, WithoutLineNumbersBytesStayInGroupsOfFour)
{
    editor.enableLineNumberView = false;
    open(QByteArray(8, 'a'));
    EXPECT_FALSE(editor.hexView()->showsLineNumbers());
    EXPECT_EQ(editor.hexView()->bytesPerColumn, 4);
}

// A value of 100 MB opens by painting only the rows in sight.
TEST_F(HexEditor, PaintsOnlyTheRowsInSight)
{
    open(QByteArray(100 * 1024 * 1024, '\x5A'));
    // repaint() paints at once, whereas update() would only queue it and leave the count stale.
    editor.hexView()->viewport()->repaint();
    EXPECT_GT(editor.hexView()->lastPaintedRows(), 0);
    // The extra row allows for one cut off at the edge.
    EXPECT_LE(editor.hexView()->lastPaintedRows(), editor.hexView()->visibleRowCount() + 1);
    key(Qt::Key_End, Qt::ControlModifier);
    editor.hexView()->viewport()->repaint();
    EXPECT_EQ(editor.hexView()->firstVisibleRow() + editor.hexView()->visibleRowCount(),
              editor.hexView()->rowCount());
}

}  // namespace
}  // namespace dravo
