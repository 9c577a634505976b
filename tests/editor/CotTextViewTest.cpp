#include "EditorTestSupport.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

using test::markedText;
using test::setMarkedText;

struct TypingCase {
    const char* name;
    QString before;
    // A key: a character typed, or Return when empty.
    QString typed;
    QString after;
};

TEST(CotTextViewTest, TypingAids)
{
    const TypingCase cases[] = {
        {"brace pair", "^", "{", "{^}"},
        {"bracket pair", "a^b", "[", "a[^]b"},
        {"quote pair", "^", "\"", "\"^\""},
        {"parenthesis alone", "^", "(", "(^"},
        {"closing next to closing", "^}", "}", "}^}"},
        {"quote inside a string", "\"a^\"", "\"", "\"a\"^\"\""},
        {"wrap a selection", "a<bc>d", "[", "a[<bc>]d"},
        {"wrap in quotes", "<x y>", "\"", "\"<x y>\""},
        {"return over a selection", "a<bc>d", "", "a\n^d"},
        {"return keeps four spaces", "    abc^", "", "    abc\n    ^"},
        {"return after a tab indents nothing", "\tabc^", "", "\tabc\n^"},
        {"return between braces", "  {^}", "", "  {\n    ^\n  }"},
        {"return in a middle line between braces", "{^}\nx", "", "{\n  ^\n}\nx"},
        {"brackets then two spaces: no extra level", "[]  ^", "", "[]  \n^"},
        {"brackets then one space: extra level", "[] ^", "", "[] \n  ^\n"},
        {"crlf text keeps its endings", "  {^}\r\n", "", "  {\r\n    ^\r\n  }\r\n"},
        {"typed closing quote steps over the inserted one", "^", "\"a\"", "\"a\"^"},
        {"typed closing bracket steps over", "^", "[1]", "[1]^"},
        {"nested pairs step over from the inside out", "^", "{\"k\":[]}", "{\"k\":[]}^"},
        {"a closing typed elsewhere is not stepped over", "^x}", "}", "}^x}"},
    };
    for (const auto& c : cases) {
        CotTextView view;
        setMarkedText(view, c.before);
        if (c.typed.isEmpty())
            QTest::keyClick(&view, Qt::Key_Return);
        else
            QTest::keyClicks(&view, c.typed);
        EXPECT_EQ(markedText(view), c.after) << c.name;
    }
}

TEST(CotTextViewTest, OneUndoTakesBackAWrapAndItsSelection)
{
    CotTextView view;
    setMarkedText(view, QStringLiteral("a<bc>d"));
    QTest::keyClicks(&view, QStringLiteral("{"));
    ASSERT_EQ(markedText(view), QStringLiteral("a{<bc>}d"));
    QTest::keySequence(&view, QKeySequence::Undo);
    EXPECT_EQ(markedText(view), QStringLiteral("a<bc>d"));
    QTest::keySequence(&view, QKeySequence::Redo);
    EXPECT_EQ(markedText(view), QStringLiteral("a{<bc>}d"));
}

TEST(CotTextViewTest, AnInputMethodCommitIsNotPaired)
{
    CotTextView view;
    setMarkedText(view, QStringLiteral("^"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("{"));
    QCoreApplication::sendEvent(&view, &commit);
    EXPECT_EQ(markedText(view), QStringLiteral("{^"));
}

TEST(CotTextViewTest, ReplacingNothingChangesNothing)
{
    CotTextView view;
    view.setText(QStringLiteral("abc"));
    EXPECT_FALSE(view.replaceTextInRanges({}, {}));
    EXPECT_FALSE(view.document()->isUndoAvailable());
    view.setReadOnly(true);
    EXPECT_FALSE(view.replaceTextInRanges({QStringLiteral("x")}, {{0, 1}}));
    EXPECT_EQ(view.text(), QStringLiteral("abc"));
}

TEST(CotTextViewTest, ReadOnlyViewTakesNoTyping)
{
    CotTextView view;
    setMarkedText(view, QStringLiteral("a^"));
    view.setReadOnly(true);
    QTest::keyClicks(&view, QStringLiteral("{x"));
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(view.text(), QStringLiteral("a"));
}

TEST(CotTextViewTest, FocusAndSelectionAreAnnounced)
{
    CotViewController editor;
    editor.shouldClearSelectionWhenBlur = true;
    editor.show();
    editor.setString(QStringLiteral("abcdef"));
    auto* view = editor.textView();
    QSignalSpy focus(view, &CotTextView::didBecomeFirstResponder);
    QSignalSpy selection(view, &CotTextView::didLiveChangeSelection);
    view->activateWindow();
    view->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(focus.count() >= 1, vantor::test::patienceMs);

    setMarkedText(*view, QStringLiteral("a<bcd>ef"));
    QTRY_VERIFY_WITH_TIMEOUT(selection.count() >= 1, vantor::test::patienceMs);

    // Losing the focus clears the selection when asked to.
    view->clearFocus();
    EXPECT_FALSE(view->textCursor().hasSelection());
    EXPECT_EQ(view->textCursor().position(), 0);
}

TEST(CotTextViewTest, FontNoneIsIgnored)
{
    CotTextView view;
    QFont font(QStringLiteral("Monospace"), 17);
    view.setTextFont(font);
    view.setTextFont(std::nullopt);
    EXPECT_EQ(view.textFont().pointSize(), 17);
    EXPECT_EQ(view.font().pointSize(), 17);
}

}  // namespace
}  // namespace dravo

namespace dravo {
namespace {

// Qt's plain-text layout remembers its widest block; when that block is laid
// out narrower it measures every block of the document again (a second in a
// value of a million lines), and the document's width becomes that of its
// widest line. A text that ends in a line break, shown in a view that was
// hidden when it was set, makes Qt do so as soon as it shows. The text view
// wraps at its width and lays its blocks out without that record: the
// document stays as wide as the view whatever the keys do on the widest
// line, and the text is as typed.
TEST(CotTextViewTest, EditsOnTheWidestLineMeasureNoOtherBlock)
{
    struct Case {
        const char* name;
        QList<int> keys;  // at the end of the widest line
        QString widestAfter;
    };
    const QString widest = QStringLiteral("  \"widest\": \"a line longer than the others\",");
    const Case cases[] = {
        {"Backspace", {Qt::Key_Backspace}, widest.chopped(1)},
        {"Backspace twice", {Qt::Key_Backspace, Qt::Key_Backspace}, widest.chopped(2)},
        {"Return inside the line", {Qt::Key_Left, Qt::Key_Left, Qt::Key_Return}, widest.chopped(2) + u'\n' + QStringLiteral("  \",")},
        {"a key typed, then Backspace", {Qt::Key_X, Qt::Key_Backspace}, widest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CotViewController editor;
        editor.loadView();
        editor.resize(700, 400);
        QStringList lines;
        for (int i = 0; i < 3'000; ++i) lines << QStringLiteral("  \"k%1\": %1,").arg(i);
        const int widestLine = 5;
        lines[widestLine] = widest;
        editor.setString(lines.join(u'\n') + u'\n');
        editor.show();
        QCoreApplication::processEvents();
        CotTextView* view = editor.textView();
        view->setFocus();
        view->viewport()->repaint();
        QAbstractTextDocumentLayout* layout = view->document()->documentLayout();
        const qreal width = view->viewport()->width();
        EXPECT_EQ(layout->documentSize().width(), width);
        QTextCursor cursor(view->document()->findBlockByNumber(widestLine));
        cursor.movePosition(QTextCursor::EndOfBlock);
        view->setTextCursor(cursor);
        for (const int key : c.keys) QTest::keyClick(view, Qt::Key(key), Qt::NoModifier);
        view->viewport()->repaint();
        EXPECT_EQ(layout->documentSize().width(), width);
        lines[widestLine] = c.widestAfter;
        EXPECT_EQ(view->text(), lines.join(u'\n') + u'\n');
        // Blocks far from the edit were not laid out.
        EXPECT_EQ(view->document()->findBlockByNumber(1'500).layout()->lineCount(), 0);
    }
}

TEST(CotViewControllerTest, WithoutTheGutterTheTextViewStandsAlone)
{
    CotViewController editor;
    editor.enableLineNumberView = false;
    editor.loadView();
    EXPECT_EQ(editor.lineNumberView(), nullptr);
    EXPECT_EQ(editor.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);  // notice, find panel, text
}

}  // namespace
}  // namespace dravo
