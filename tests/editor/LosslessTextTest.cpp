/*
 * Puts texts into a CotViewController with setString and checks that string() gives them back
 * character for character. Short texts are compared at once; long ones arrive in slices while
 * events run, so those tests wait for isLoading() to turn false before they check the end state.
 * Between them the tests cover typing, copying, undo history, the read-only state and a text set
 * before the view exists.
 */
#include "editor/CotViewController.h"
#include "editor/CotTextView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

// faithful is the value isFaithful() must give. It does not excuse a changed text: a row with
// false must still come back exactly and only loses editing.
struct RoundTrip {
    const char* name;
    QString text;
    bool faithful;
};

// read(load(x)) == x, through the real text widget.
TEST(LosslessTextTest, TextsComeBackExactly)
{
    // One kind of line break in a value keeps it editable, two kinds do not: "a\r\nb\r\n" is
    // faithful, "a\nb\r\nc" is not. The NUL row passes its length of 3, because fromUtf16 without
    // one stops at the first zero.
    const RoundTrip cases[] = {
        {"empty", QString(), true},
        {"nbsp", QString::fromUtf16(u"a\u00A0b \u00A0"), true},
        {"crlf", QStringLiteral("a\r\nb\r\n"), true},
        {"lone cr", QStringLiteral("a\rb\rc"), true},
        {"lf", QStringLiteral("{\n  \"a\": 1\n}\n"), true},
        {"mixed endings", QStringLiteral("a\nb\r\nc"), false},
        {"cr and lf", QStringLiteral("a\rb\nc"), false},
        {"line separator", QString::fromUtf16(u"a\u2028b"), true},
        {"paragraph separator", QString::fromUtf16(u"a\u2029b\u2029"), true},
        {"paragraph separator and lf", QString::fromUtf16(u"a\u2029b\nc"), false},
        {"next line", QString::fromUtf16(u"a\u0085b"), true},
        {"vertical tab and form feed", QStringLiteral("a\vb\fc"), true},
        {"nul", QString::fromUtf16(u"a\0b", 3), true},
        {"leading bom", QString::fromUtf16(u"\uFEFF{}\n"), true},
        {"bom alone", QString::fromUtf16(u"\uFEFF"), true},
        {"inner bom", QString::fromUtf16(u"a\uFEFFb"), true},
        {"emoji with zwj", QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467"), true},
        {"combining marks", QString::fromUtf16(u"e\u0301\u0323 a\u030A"), true},
        {"frame marks", QString::fromUtf16(u"a\uFDD0b\uFDD1"), false},
        {"object replacement", QString::fromUtf16(u"a\uFFFCb"), true},
    };
    for (const auto& c : cases) {
        CotViewController editor;
        editor.loadView();
        editor.setString(c.text);
        EXPECT_EQ(editor.string(), c.text) << c.name;
        EXPECT_EQ(editor.isFaithful(), c.faithful) << c.name;
        // What cannot be kept exactly is not editable, and says so.
        EXPECT_EQ(editor.textView()->isReadOnly(), !c.faithful) << c.name;
        // isHidden() rather than isVisible(): the editor is not shown here, so isVisible() would
        // be false in every row.
        EXPECT_EQ(editor.fidelityNotice()->isHidden(), c.faithful) << c.name;
    }
}

TEST(LosslessTextTest, EditsKeepTheLineEndingsOfTheValue)
{
    CotViewController editor;
    editor.loadView();
    editor.setString(QStringLiteral("a\r\nb"));
    QTextCursor cursor = editor.textView()->textCursor();
    cursor.movePosition(QTextCursor::End);
    editor.textView()->setTextCursor(cursor);
    // Return must insert the break the value already uses, so "a\r\nb" grows by CR LF and not by
    // LF alone.
    QTest::keyClick(editor.textView(), Qt::Key_Return);
    QTest::keyClicks(editor.textView(), QStringLiteral("c"));
    EXPECT_EQ(editor.string(), QStringLiteral("a\r\nb\r\nc"));

    // Non-breaking spaces and line separators the user did not touch stay.
    editor.setString(QString::fromUtf16(u"x\u00A0y\u2028z"));
    // The same cursor is used again, which works only as long as setString keeps the QTextDocument
    // it belongs to.
    cursor.movePosition(QTextCursor::End);
    editor.textView()->setTextCursor(cursor);
    QTest::keyClicks(editor.textView(), QStringLiteral("!"));
    EXPECT_EQ(editor.string(), QString::fromUtf16(u"x\u00A0y\u2028z!"));
}

TEST(LosslessTextTest, ACopyCarriesTheCharactersAsTheyAre)
{
    CotViewController editor;
    editor.loadView();
    editor.setString(QString::fromUtf16(u"a\u00A0b\r\nc"));
    editor.textView()->selectAll();
    editor.textView()->copy();
    // Qt's own plain text turns U+00A0 into a space and ends lines with LF, so this fails if the
    // view falls back to the default copy.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf16(u"a\u00A0b\r\nc"));
}

TEST(LosslessTextTest, TextSetBeforeTheViewIsBuiltIsShownWhenItIs)
{
    CotViewController editor;
    editor.setString(QStringLiteral("early"));
    // No widget exists until loadView, so string() has to answer from the text the controller
    // holds itself.
    EXPECT_EQ(editor.textView(), nullptr);
    EXPECT_EQ(editor.string(), QStringLiteral("early"));
    editor.loadView();
    EXPECT_EQ(editor.textView()->toPlainText(), QStringLiteral("early"));
    editor.setString(QStringLiteral("later"));
    EXPECT_EQ(editor.textView()->toPlainText(), QStringLiteral("later"));
}

TEST(LosslessTextTest, AnEditorThatDisappearsForgetsItsUndoHistory)
{
    CotViewController editor;
    editor.show();
    editor.setString(QStringLiteral("a"));
    // Typing gives the history something to lose; without it the last check would prove nothing.
    QTest::keyClicks(editor.textView(), QStringLiteral("b"));
    EXPECT_TRUE(editor.textView()->document()->isUndoAvailable());
    editor.hide();
    editor.show();
    EXPECT_FALSE(editor.textView()->document()->isUndoAvailable());
}

}  // namespace
}  // namespace dravo

namespace dravo {
namespace {

TEST(LosslessTextTest, ALongTextLoadsInSlicesAndComesBackExactly)
{
    QString text;
    // Three times the threshold, so that loading is still under way when the checks right after
    // setString run.
    for (int i = 0; text.size() < 3 * CotTextView::progressiveLoadThreshold; ++i)
        text += QStringLiteral("line %1 with\u00A0a non-breaking space\r\n").arg(i);
    CotViewController editor;
    editor.loadView();
    editor.setString(text);
    auto* view = editor.textView();
    ASSERT_TRUE(view->isLoading());
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(editor.string(), text);  // the whole text, while it loads
    QTRY_VERIFY_WITH_TIMEOUT(!view->isLoading(), vantor::test::patienceMs);
    EXPECT_EQ(editor.string(), text);
    EXPECT_FALSE(view->isReadOnly());
    EXPECT_FALSE(view->document()->isUndoAvailable());
    EXPECT_FALSE(view->document()->isModified());
    EXPECT_EQ(view->lineNumber(view->layoutManager()->textLength()), text.count(u'\n') + 1);

    // Made read-only while loading: it stays so once loaded.
    editor.setString(text + QStringLiteral("end"));
    // The view is read-only already while it loads, so this wish has to be kept apart from that
    // lock and still hold when the lock ends.
    editor.setEditable(false);
    QTRY_VERIFY_WITH_TIMEOUT(!view->isLoading(), vantor::test::patienceMs);
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(editor.string(), text + QStringLiteral("end"));
}

// Keys typed while the rest of a text still comes in change nothing (the
// slices keep no undo history, so an edit then could not be undone); once
// the whole text is in, edits work and are undone as usual, and only they.
TEST(LosslessTextTest, KeysTypedWhileATextLoadsChangeNothing)
{
    QString text;
    for (int i = 0; text.size() < 3 * CotTextView::progressiveLoadThreshold; ++i)
        text += QStringLiteral("line %1 with\u00A0a non-breaking space\r\n").arg(i);
    CotViewController editor;
    editor.loadView();
    editor.resize(500, 300);
    editor.show();
    auto* view = editor.textView();
    editor.setString(text);
    ASSERT_TRUE(view->isLoading());
    view->setFocus();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(5);  // line 0
    view->setTextCursor(cursor);
    QTest::keyClicks(view, QStringLiteral("X"));
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Delete);
    // Had the load ended during the keys, the checks below would say nothing about typing while
    // loading.
    ASSERT_TRUE(view->isLoading());
    EXPECT_FALSE(view->editedWhileLoading());
    EXPECT_EQ(editor.string(), text);
    QTRY_VERIFY_WITH_TIMEOUT(!view->isLoading(), vantor::test::patienceMs);
    EXPECT_EQ(editor.string(), text);
    EXPECT_FALSE(view->document()->isModified());
    EXPECT_FALSE(view->isReadOnly());

    cursor = view->textCursor();
    cursor.setPosition(5);
    view->setTextCursor(cursor);
    QTest::keyClicks(view, QStringLiteral("X"));
    QTest::keyClick(view, Qt::Key_Return);  // a line break of the user's
    QString expected = text;
    expected.insert(5, QStringLiteral("X\r\n"));
    EXPECT_EQ(editor.string(), expected);
    EXPECT_TRUE(view->document()->isModified());
    // Two undos take back both keys and empty the history, which shows that the slices left no
    // steps in it.
    QTest::keySequence(view, QKeySequence::Undo);
    QTest::keySequence(view, QKeySequence::Undo);
    EXPECT_EQ(editor.string(), text);
    EXPECT_FALSE(view->document()->isUndoAvailable());
}

}  // namespace
}  // namespace dravo
