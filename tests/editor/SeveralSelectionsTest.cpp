/*
 * Checks editing at several selections at once, first on the bare selection list and the planned
 * edits, then on a real CotTextView with keys, undo, clipboard, input method, mouse and find. Many
 * tests write a state as marked text: ^ is a caret, <ab> a selection and (ab) one that runs
 * backward. setMarkedSelections puts such a string into a view and markedSelections reads it back,
 * so one comparison covers the text and every selection. Where plain numbers are used instead,
 * they are document positions, in which a line break counts as one.
 */
#include "support/Patience.h"
#include "EditorTestSupport.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/FindBar.h"
#include "editor/MultiCursor.h"
#include "editor/SoftBreaks.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace dravo {
namespace {

using test::markedSelections;
using test::setMarkedSelections;

// ---- the selection list and the planned edits, without a view ----

TEST(SelectionListTest, OverlapsMergeTouchingSelectionsStayApart)
{
    // main is an index into given, expectedMain one into the sorted result, so the same selection
    // can have two different numbers.
    struct Case {
        const char* name;
        // A pair is anchor then caret: {6, 2} runs from 6 back to 2.
        std::vector<TextSelection> given;
        size_t main;
        std::vector<TextSelection> expected;
        size_t expectedMain;
    };
    // Sharing an edge is not an overlap, but two equal carets are one. In the backward row, 0 to 4
    // and 2 to 6 join to 0 to 6 and take the main one's direction, giving {6, 0}. In the last row
    // 0-3, 2-5 and 4-8 join into one, so the caret at 9 goes from index 3 to 1.
    const Case cases[] = {
        {"sorted", {{5, 6}, {0, 1}, {2, 4}}, 0, {{0, 1}, {2, 4}, {5, 6}}, 2},
        {"touching stay apart", {{0, 1}, {1, 3}}, 1, {{0, 1}, {1, 3}}, 1},
        {"a caret at a selection's edge stays", {{2, 2}, {2, 4}, {4, 4}}, 0, {{2, 2}, {2, 4}, {4, 4}}, 0},
        {"one caret twice", {{3, 3}, {3, 3}}, 1, {{3, 3}}, 0},
        {"caret inside a selection", {{1, 5}, {3, 3}}, 1, {{1, 5}}, 0},
        {"overlapping, the main one's direction kept", {{0, 4}, {6, 2}}, 1, {{6, 0}}, 0},
        {"a chain of overlaps", {{0, 3}, {2, 5}, {4, 8}, {9, 9}}, 3, {{0, 8}, {9, 9}}, 1},
    };
    for (const Case& c : cases) {
        const SelectionList result = normalizedSelections(c.given, c.main);
        EXPECT_EQ(result.ranges, c.expected) << c.name;
        EXPECT_EQ(result.main, c.expectedMain) << c.name;
    }
}

TEST(SelectionListTest, PastedTextSplitsIntoLines)
{
    // CR LF is one break, not two, and an empty text still gives one line, the empty one.
    const std::pair<QString, QStringList> cases[] = {
        {QStringLiteral("a"), {QStringLiteral("a")}},
        {QStringLiteral("a\nb\r\nc\rd"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
        // A break at the end ends the last line.
        {QStringLiteral("a\nb\n"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a\n\nb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QString(), {QString()}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(pastedLines(text), lines) << text.toStdString();
}

TEST(SelectionListTest, InsertionsAtOnePlaceKeepTheirOrder)
{
    // Wrapping "a" and "bc" of "abc": the closing of the first and the
    // opening of the second go in at the same position.
    QTextDocument document(QStringLiteral("abc"));
    // Positions name places in the unchanged text "abc", however many replacements come before.
    // replace() returns a number by which after can point into the inserted text: {open1, 1} is
    // one character into the first "[", just behind it.
    MultiEdit edit;
    const size_t open1 = edit.replace(0, 0, QStringLiteral("["));
    const size_t close1 = edit.replace(1, 1, QStringLiteral("]"));
    const size_t open2 = edit.replace(1, 1, QStringLiteral("["));
    const size_t close2 = edit.replace(3, 3, QStringLiteral("]"));
    edit.after = {{{open1, 1}, {close1, 0}}, {{open2, 1}, {close2, 0}}};
    const SelectionList after = applyMultiEdit(document, edit, [](QTextCursor& c, const QString& t) { c.insertText(t); });
    EXPECT_EQ(document.toPlainText(), QStringLiteral("[a][bc]"));
    // In "[a][bc]" the first pair starts after the bracket at 0 and ends before the one at 2; the
    // second starts after the bracket at 3 and ends before the one at 6.
    EXPECT_EQ(after.ranges, (std::vector<TextSelection>{{1, 2}, {4, 6}}));
}

// ---- keys at several selections ----

struct KeysCase {
    const char* name;
    QString before;
    // Typed text, or a key when empty.
    QString typed;
    // Used only when typed is empty; modifiers go with the key and are not applied to typed text.
    int key = 0;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString after;
};

TEST(SeveralSelectionsTest, KeysActAtEverySelection)
{
    // A typed opening brings its closing, which the matching key then steps over, so "[1]" at a
    // caret leaves no second "]". A closing that was already in the text is not stepped over. In
    // "ab^c^ d" the two word deletions reach over 0-2 and 0-3, so a single caret is left. Escape
    // keeps the first selection here, the main one after setMarkedSelections.
    const KeysCase cases[] = {
        {"typing at three carets", "a^b^c^", "xy", 0, {}, "axy^bxy^cxy^"},
        {"typing replaces every selection", "<ab>-<cd>", "z", 0, {}, "z^-z^"},
        {"brackets wrap both selections", "<a> <bc>", "[", 0, {}, "[<a>] [<bc>]"},
        {"brackets wrap touching selections", "<a><bc>", "[", 0, {}, "[<a>][<bc>]"},
        {"a backward selection stays backward", "(ab) <c>", "\"", 0, {}, "\"(ab)\" \"<c>\""},
        {"pairs at carets", "^x^", "{", 0, {}, "{^}x{^}"},
        {"a selection is wrapped, a caret gets a pair", "<a> ^", "{", 0, {}, "{<a>} {^}"},
        {"closings typed step over the inserted ones", "^ ^", "[1]", 0, {}, "[1]^ [1]^"},
        {"nested pairs step over", "^,^", "{\"k\":[]}", 0, {}, "{\"k\":[]}^,{\"k\":[]}^"},
        {"a closing not inserted is typed", "^}^}", "}", 0, {}, "}^}}^}"},
        {"tab", "^a^b", "\t", 0, {}, "\t^a\t^b"},
        {"backspace at three carets", "ab^cd^ef^", "", Qt::Key_Backspace, {}, "a^c^e^"},
        {"delete at three carets", "^ab^cd^ef", "", Qt::Key_Delete, {}, "^b^d^f"},
        {"backspace removes selections and characters", "<ab>cd^e", "", Qt::Key_Backspace, {}, "^c^e"},
        {"backspace at the start does nothing there", "^ab^", "", Qt::Key_Backspace, {}, "^a^"},
        {"control-backspace deletes a word at each", "ab^ cd^", "", Qt::Key_Backspace, Qt::ControlModifier, "^ ^"},
        {"deletions that meet leave one caret", "ab^c^ d", "", Qt::Key_Backspace, Qt::ControlModifier, "^ d"},
        {"return keeps each line's indentation", "  a^\n    b^", "", Qt::Key_Return, {},
         "  a\n  ^\n    b\n    ^"},
        {"return between braces at two carets", "  {^}\n{^}", "", Qt::Key_Return, {},
         "  {\n    ^\n  }\n{\n  ^\n}"},
        {"return over a selection adds no indentation", "  <ab>\n  c^", "", Qt::Key_Return, {},
         "  \n^\n  c\n  ^"},
        {"right moves every caret", "a^b^c", "", Qt::Key_Right, {}, "ab^c^"},
        {"shift-right extends every selection", "a^b^c", "", Qt::Key_Right, Qt::ShiftModifier, "a<b><c>"},
        {"end goes to each line's end", "a^b\nc^d", "", Qt::Key_End, {}, "ab^\ncd^"},
        {"carets that meet become one", "a^b^", "", Qt::Key_Home, {}, "^ab"},
        {"escape leaves the main selection", "a^b^c<d>", "", Qt::Key_Escape, {}, "a^bcd"},
        {"select all leaves one selection", "a^b^c", "", Qt::Key_A, Qt::ControlModifier, "<abc>"},
    };
    // Return between braces adds two spaces to the line's own indentation and moves the closing
    // brace to a line of its own: after "  {^}" the caret stands behind four spaces.
    for (const KeysCase& c : cases) {
        SCOPED_TRACE(c.name);
        CotTextView view;
        setMarkedSelections(view, c.before);
        if (!c.typed.isEmpty())
            QTest::keyClicks(&view, c.typed);
        else
            QTest::keyClick(&view, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(markedSelections(view), c.after);
    }
}

// One undo takes an edit back at every selection and brings back every
// selection before it; redo brings back the selections after it.
TEST(SeveralSelectionsTest, OneUndoStepRestoresTextAndEverySelection)
{
    struct Case {
        const char* name;
        QString before;
        QString typed;
        int key;
        QString after;
    };
    const Case cases[] = {
        {"wrap", "<a> <bc>", "[", 0, "[<a>] [<bc>]"},
        {"typing is one step", "a^b^c^", "xyz", 0, "axyz^bxyz^cxyz^"},
        {"return", "  {^}\n{^}", "", Qt::Key_Return, "  {\n    ^\n  }\n{\n  ^\n}"},
        {"backspace", "ab^cd^ef^", "", Qt::Key_Backspace, "a^c^e^"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CotTextView view;
        setMarkedSelections(view, c.before);
        if (c.key == 0)
            QTest::keyClicks(&view, c.typed);
        else
            QTest::keyClick(&view, Qt::Key(c.key));
        ASSERT_EQ(markedSelections(view), c.after);
        QTest::keySequence(&view, QKeySequence::Undo);
        EXPECT_EQ(markedSelections(view), c.before);
        // Nothing is left to undo, so the edit was exactly one step and setting the text up added
        // none.
        EXPECT_FALSE(view.document()->isUndoAvailable());
        QTest::keySequence(&view, QKeySequence::Redo);
        EXPECT_EQ(markedSelections(view), c.after);
        // Through the context menu as well.
        std::unique_ptr<QMenu> menu(view.createContextMenu({}));
        // The redo above makes undo possible again. The action is found by its object name, so
        // changing that name in the menu breaks this test.
        const auto undo = menu->findChild<QAction*>(QStringLiteral("edit-undo"));
        ASSERT_TRUE(undo);
        undo->trigger();
        EXPECT_EQ(markedSelections(view), c.before);
    }
}

TEST(SeveralSelectionsTest, TypingAfterTheCaretsMovedIsAStepOfItsOwn)
{
    CotTextView view;
    setMarkedSelections(view, QStringLiteral("a^b^"));
    QTest::keyClicks(&view, QStringLiteral("x"));
    // Moving the carets ends the run of typing: "ax^bx^" becomes "a^xb^x", and y starts a new
    // step, so two undos are needed.
    QTest::keyClick(&view, Qt::Key_Left);
    QTest::keyClicks(&view, QStringLiteral("y"));
    ASSERT_EQ(markedSelections(view), QStringLiteral("ay^xby^x"));
    view.undoWithSelection();
    EXPECT_EQ(markedSelections(view), QStringLiteral("a^xb^x"));
    view.undoWithSelection();
    EXPECT_EQ(markedSelections(view), QStringLiteral("a^b^"));
}

TEST(SeveralSelectionsTest, PasteGivesALineToEachSelectionWhenTheCountsMatch)
{
    struct Case {
        const char* name;
        QString before;
        QString clipboard;
        QString after;
    };
    // A break at the end opens no further line, so "1\r\n2\r\n" counts as two lines and matches
    // two selections. Two lines for three carets do not match, so each caret gets the whole text.
    const Case cases[] = {
        {"one line each", "a^b^c^", "1\n2\n3", "a1^b2^c3^"},
        {"a final break ends the last line", "<x>-<y>", "1\r\n2\r\n", "1^-2^"},
        {"other counts: the whole text at each", "a^b^c^", "1\n2", "a1\n2^b1\n2^c1\n2^"},
        {"one line at each", "a^b^", "z", "az^bz^"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CotTextView view;
        setMarkedSelections(view, c.before);
        QGuiApplication::clipboard()->setText(c.clipboard);
        QTest::keySequence(&view, QKeySequence::Paste);
        EXPECT_EQ(markedSelections(view), c.after);
        view.undoWithSelection();
        EXPECT_EQ(markedSelections(view), c.before);
    }
}

TEST(SeveralSelectionsTest, CopyAndCutTakeEverySelectionALine)
{
    CotTextView view;
    view.setText(QStringLiteral("ab\r\ncd-ef"));
    // Document positions, where CR LF counts as one: a and b are 0 and 1, the break is 2, so 3-5
    // is "cd" and 6-8 is "ef".
    view.setSelections({{{0, 1}, {3, 5}, {6, 8}}, 0});
    QTest::keySequence(&view, QKeySequence::Copy);
    // The value's own line breaks.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a\r\ncd\r\nef"));
    QTest::keySequence(&view, QKeySequence::Cut);
    EXPECT_EQ(view.text(), QStringLiteral("b\r\n-"));
    // The carets left at 0, 2 and 3 do not share a place, so none of them merge.
    EXPECT_EQ(view.selections().size(), 3u);
    // Pasted back at the three carets, each gets its own line.
    QTest::keySequence(&view, QKeySequence::Paste);
    EXPECT_EQ(view.text(), QStringLiteral("ab\r\ncd-ef"));
}

TEST(SeveralSelectionsTest, ReplaceTextInRangesTakesAndGivesEverySelection)
{
    CotTextView view;
    setMarkedSelections(view, QStringLiteral("<a> <bc> <d>"));
    QSignalSpy changed(&view, &CotTextView::didLiveChangeSelection);
    // The ranges are the selections: the new texts are selected.
    ASSERT_TRUE(view.replaceTextInRanges({QStringLiteral("xx"), QStringLiteral(""), QStringLiteral("yyy")},
                                         view.selectedRanges()));
    EXPECT_EQ(markedSelections(view), QStringLiteral("<xx> ^ <yyy>"));
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, vantor::test::patienceMs);
    view.undoWithSelection();
    EXPECT_EQ(markedSelections(view), QStringLiteral("<a> <bc> <d>"));
    view.redoWithSelection();
    EXPECT_EQ(markedSelections(view), QStringLiteral("<xx> ^ <yyy>"));

    // Selections asked for are taken as they are.
    ASSERT_TRUE(view.replaceTextInRanges({QStringLiteral("-")}, {{2, 1}}, {{0, 1}, {4, 2}}));
    // Ranges here are start and length, unlike the anchor and caret of setSelections. In "xx
    // yyy", {2, 1} replaces the first space with "-"; then {0, 1} selects one x and {4, 2} two y.
    EXPECT_EQ(markedSelections(view), QStringLiteral("<x>x- <yy>y"));
    view.undoWithSelection();
    EXPECT_EQ(markedSelections(view), QStringLiteral("<xx> ^ <yyy>"));

    // Selections recorded on their own come back when undo passes them.
    view.setSelectedRangesWithUndo({{{0, 0}, {3, 3}}, 1});
    QTest::keyClicks(&view, QStringLiteral("z"));
    // Puts a single caret elsewhere after typing, so that the two carets after undo can only come
    // from the recorded selections.
    view.setSelections({{{1, 1}}, 0});
    view.undoWithSelection();
    EXPECT_EQ(markedSelections(view), QStringLiteral("^xx ^ yyy"));
}

TEST(SeveralSelectionsTest, AnInputMethodComposesAtTheMainCaretOnly)
{
    CotTextView view;
    setMarkedSelections(view, QStringLiteral("a^b^"));
    // A preedit string belongs to the block's layout, not to the document, so the marked text
    // stays the same and the composed letter is looked for in the main caret's block.
    QInputMethodEvent compose(QStringLiteral("n"), {});
    QCoreApplication::sendEvent(&view, &compose);
    // Composed text is no part of the document yet.
    EXPECT_EQ(markedSelections(view), QStringLiteral("a^b^"));
    EXPECT_EQ(view.textCursor().block().layout()->preeditAreaText(), QStringLiteral("n"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ñ"));
    QCoreApplication::sendEvent(&view, &commit);
    EXPECT_EQ(markedSelections(view), QStringLiteral("añ^bñ^"));
    EXPECT_TRUE(view.textCursor().block().layout()->preeditAreaText().isEmpty());
    // A commit is typing, not a bracket typed: no pair.
    QInputMethodEvent bracket;
    bracket.setCommitString(QStringLiteral("{"));
    QCoreApplication::sendEvent(&view, &bracket);
    EXPECT_EQ(markedSelections(view), QStringLiteral("añ{^bñ{^"));
}

TEST(SeveralSelectionsTest, ReadOnlyViewsKeepOneSelection)
{
    CotTextView view;
    setMarkedSelections(view, QStringLiteral("a^b^c"));
    // Turning read-only drops the extra carets, and addSelection then adds none.
    view.setReadOnly(true);
    EXPECT_FALSE(view.hasSeveralSelections());
    view.addSelection(3, 3);
    EXPECT_FALSE(view.hasSeveralSelections());
    QTest::keyClicks(&view, QStringLiteral("x"));
    EXPECT_EQ(view.text(), QStringLiteral("abc"));
}

// Long lines are held in pieces; Backspace and Delete at several carets act
// on the value's characters beyond the soft breaks, which stay.
TEST(SeveralSelectionsTest, DeletingNextToSoftBreaksKeepsThem)
{
    QString line;
    // Four characters a round give a line of about three times the limit, so that it needs several
    // pieces; the assertion below makes sure that the second and third blocks really start after
    // soft breaks.
    for (int i = 0; i < 3 * SoftBreaks::lineLengthLimit / 4; ++i) line += QStringLiteral("ab, ");
    CotTextView view;
    view.setText(line + u'\n' + line);
    QTRY_VERIFY_WITH_TIMEOUT(!view.isLoading(), vantor::test::patienceMs);
    ASSERT_TRUE(view.hasSoftBreaks());
    // Carets at the start of the second and third pieces.
    const QTextBlock second = view.document()->firstBlock().next();
    const QTextBlock third = second.next();
    ASSERT_TRUE(SoftBreaks::startsAfterSoftBreak(second) && SoftBreaks::startsAfterSoftBreak(third));
    const int blocks = view.document()->blockCount();
    // Value indexes of the characters right after the two soft breaks.
    const qsizetype cut1 = second.position() - 1;
    const qsizetype cut2 = third.position() - 2;
    view.setSelections({{{second.position(), second.position()}, {third.position(), third.position()}}, 0});
    QTest::keyClick(&view, Qt::Key_Backspace);
    QString expected = line + u'\n' + line;
    // The later character goes first, so that cut1 is still right for the second removal.
    expected.remove(cut2 - 1, 1);
    expected.remove(cut1 - 1, 1);
    EXPECT_EQ(view.text(), expected);
    // text() leaves soft breaks out, so only the block count shows that none was deleted.
    EXPECT_EQ(view.document()->blockCount(), blocks);
    view.undoWithSelection();
    EXPECT_EQ(view.text(), line + u'\n' + line);
    // Starts from the two carets that undo brought back to the piece starts; Delete takes the
    // characters at cut2 and cut1 themselves instead of those before them.
    QTest::keyClick(&view, Qt::Key_Delete);
    expected = line + u'\n' + line;
    expected.remove(cut2, 1);
    expected.remove(cut1, 1);
    EXPECT_EQ(view.text(), expected);
    EXPECT_EQ(view.document()->blockCount(), blocks);
}

// ---- the mouse ----

class SeveralSelectionsMouseTest : public ::testing::Test {
protected:
    // Four lines of six letters: with the break counted, they start at positions 0, 7, 14 and 21,
    // which the numbers in the tests rely on. The window is shown so that mouse events meet a view
    // that is laid out.
    void SetUp() override
    {
        view.setText(QStringLiteral("abcdef\nabcdef\nabcdef\nabcdef"));
        view.resize(400, 300);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // Turns a document position into a viewport point at that caret's place, so tests can aim the
    // mouse by text position.
    QPoint at(int position)
    {
        QTextCursor cursor(view.document());
        cursor.setPosition(position);
        return view.cursorRect(cursor).center();
    }
    QWidget* viewport() { return view.viewport(); }
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers)
    {
        QTest::mousePress(viewport(), Qt::LeftButton, modifiers, from);
        QMouseEvent move(QEvent::MouseMove, to, viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(viewport(), &move);
        QTest::mouseRelease(viewport(), Qt::LeftButton, modifiers, to);
    }
    CotTextView view;
};

TEST_F(SeveralSelectionsMouseTest, ControlClickAddsACaretAndControlDragASelection)
{
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, at(1));
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ControlModifier, at(8));
    EXPECT_EQ(markedSelections(view), QStringLiteral("a^bcdef\na^bcdef\nabcdef\nabcdef"));
    // The new caret is the main one.
    EXPECT_EQ(view.textCursor().position(), 8);
    // 16 is two letters into the third line, which starts at 14, and 19 is five letters in, so the
    // drag covers "cde".
    drag(at(16), at(19), Qt::ControlModifier);
    EXPECT_EQ(markedSelections(view), QStringLiteral("a^bcdef\na^bcdef\nab<cde>f\nabcdef"));
    QTest::keyClicks(&view, QStringLiteral("X"));
    EXPECT_EQ(view.text(), QStringLiteral("aXbcdef\naXbcdef\nabXf\nabcdef"));
    // Control-click on a caret takes it away; a plain click leaves one.
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ControlModifier, at(10));
    // With each X typed, the second line starts at 8 and its caret is at 10, which the click takes
    // away. The fourth line starts at 21, which puts the next click, at 23, after "ab".
    EXPECT_EQ(view.selections().size(), 2u) << markedSelections(view).toStdString();
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, at(23));
    EXPECT_EQ(markedSelections(view), QStringLiteral("aXbcdef\naXbcdef\nabXf\nab^cdef"));
}

TEST_F(SeveralSelectionsMouseTest, AltDragSelectsAColumn)
{
    drag(at(1), at(18), Qt::AltModifier);
    EXPECT_EQ(markedSelections(view), QStringLiteral("a<bcd>ef\na<bcd>ef\na<bcd>ef\nabcdef"));
    // The line under the pointer holds the main caret.
    EXPECT_EQ(view.textCursor().position(), 18);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(markedSelections(view), QStringLiteral("abcdef\nabcdef\na<bcd>ef\nabcdef"));
}

TEST_F(SeveralSelectionsMouseTest, EverySelectionIsPainted)
{
    // Wide selections over spaces, so the sampled pixels are background.
    view.setText(QStringLiteral("a        b        c"));
    // Eight spaces lie at 1-8 and eight at 10-17, so the selections hold nothing but spaces, and
    // positions 5 and 14 are well inside them.
    view.setSelections({{{1, 9}, {10, 18}}, 0});
    const QImage image = viewport()->grab().toImage();
    // The window may or may not be active, so either highlight colour is accepted.
    const QColor highlight = view.palette().color(QPalette::Inactive, QPalette::Highlight);
    const QColor focusedHighlight = view.palette().color(QPalette::Active, QPalette::Highlight);
    for (const int position : {5, 14}) {
        // Three pixels to the right of the caret's place, clear of a caret line; image pixels are
        // device pixels, hence the factor.
        const QColor pixel = image.pixelColor((at(position) + QPoint(3, 0)) * image.devicePixelRatio());
        EXPECT_TRUE(pixel == highlight || pixel == focusedHighlight) << position << " " << pixel.name().toStdString();
    }
    const QColor outside = image.pixelColor(at(19) + QPoint(8, 0));
    EXPECT_NE(outside, highlight);
}

// ---- find ----

TEST(SeveralSelectionsFindTest, SelectAllMatchesGivesOneSelectionEach)
{
    CotViewController editor;
    editor.loadView();
    editor.setString(QStringLiteral("ab x ab y AB"));
    editor.showFind();
    FindBar* bar = editor.findBar();
    bar->findField()->setText(QStringLiteral("ab"));
    QSignalSpy finished(bar->finder(), &TextFinder::finished);
    QTest::keyClick(bar->findField(), Qt::Key_Return, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, vantor::test::patienceMs);
    CotTextView* view = editor.textView();
    EXPECT_EQ(markedSelections(*view), QStringLiteral("<ab> x <ab> y <AB>"));
    QTest::keyClicks(view, QStringLiteral("cd"));
    EXPECT_EQ(view->text(), QStringLiteral("cd x cd y cd"));
    view->undoWithSelection();
    EXPECT_EQ(markedSelections(*view), QStringLiteral("<ab> x <ab> y <AB>"));

    // Read-only: no selection of every match.
    editor.setEditable(false);
    view->setSingleSelection(0, 0);
    bar->selectAllMatches();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->hasSeveralSelections());
}

TEST(SeveralSelectionsFindTest, TooManyMatchesAreNotSelected)
{
    CotViewController editor;
    editor.loadView();
    // Every letter is a match, one more than may be selected.
    editor.setString(QString(int(CotTextView::maximumSelections) + 1, u'a'));
    editor.showFind();
    FindBar* bar = editor.findBar();
    bar->findField()->setText(QStringLiteral("a"));
    QSignalSpy finished(bar->finder(), &TextFinder::finished);
    bar->selectAllMatches();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, vantor::test::patienceMs);
    EXPECT_EQ(finished.front().front().value<TextFinder::Outcome>(), TextFinder::Outcome::tooManyToSelect);
    // Going over the limit does not select the first part of the matches: no set of selections is
    // made, and the status label has to say something.
    EXPECT_FALSE(editor.textView()->hasSeveralSelections());
    EXPECT_FALSE(bar->statusLabel()->text().isEmpty());
}

}  // namespace
}  // namespace dravo
