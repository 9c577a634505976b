/*
 * Checks text search first as plain functions, then through the find panel of a live editor. A
 * panel test builds an `Editor`, starts a request and waits for the finder's finished signal,
 * because a search may end after the call that began it. Results are then read from the view's
 * selection, the status label and the text. In a very long line the document also holds soft
 * breaks that are not part of the text, so document positions and text positions can differ there.
 */
#include "EditorTestSupport.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/FindBar.h"
#include "editor/SoftBreaks.h"
#include "editor/TextSearch.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

using TextSearch::Match;
using test::markedSelections;

// Whole-word search counts the underscore as part of a word, so cat_s is skipped, while a needle
// of punctuation may touch letters. Case is folded one character to one: ß does not match SS, so
// the search passes the word at 6 and finds the one at 13.
TEST(TextSearchTest, FindsWithCaseAndWordOptions)
{
    struct Case {
        const char* name;
        QString text;
        QString needle;
        FindOptions options;
        qsizetype position;
        bool backward;
        std::optional<Match> expected;
    };
    const FindOptions any;
    // The first option is matching case, the second whole words.
    const FindOptions exactCase{true, false};
    const FindOptions word{false, true};
    // A forward match begins at or after `position`, a backward one ends at or before it. In "ab
    // ab ab", backward from 5 takes the match at 3, which ends at 5; from 1 no match ends early
    // enough, so the search wraps to the one at 6.
    const Case cases[] = {
        {"ignores case", "Alpha beta ALPHA", "alpha", any, 1, false, Match{11, 5}},
        {"matches case", "Alpha beta ALPHA alpha", "alpha", exactCase, 0, false, Match{17, 5}},
        {"wraps to the start", "key value key", "key", any, 11, false, Match{0, 3}},
        {"backward before the position", "ab ab ab", "ab", any, 5, true, Match{3, 2}},
        {"backward wraps to the end", "ab ab ab", "ab", any, 1, true, Match{6, 2}},
        {"whole word skips parts of words", "cat concat cat_s cat", "cat", word, 1, false, Match{17, 3}},
        {"whole word at both ends", "cat", "cat", word, 0, false, Match{0, 3}},
        {"whole word backward", "cat cats", "cat", word, 8, true, Match{0, 3}},
        {"punctuation needle in a word", "a.b", ".", word, 0, false, Match{1, 1}},
        {"not found", "abc", "x", any, 0, false, std::nullopt},
        {"empty needle", "abc", "", any, 0, false, std::nullopt},
        {"needle longer than text", "ab", "abc", any, 0, false, std::nullopt},
        {"non-ASCII case folding", QStringLiteral("Größe GRÖSSE größe"), QStringLiteral("GRÖßE"), any, 1, false,
         Match{13, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextSearch::findWrapping(c.text, c.needle, c.options, c.position, c.backward), c.expected)
            << c.name;
    }
    // Matches do not overlap: after the one at 0 the search goes on at 2, so the "aa" at 1 is left
    // out.
    EXPECT_EQ(TextSearch::findAll(u"aaaa", u"aa", any), (std::vector<Match>{{0, 2}, {2, 2}}));
}

// A shown and active editor window with its text loaded, so that a test can send keys and read
// positions at once.
struct Editor {
    Editor(const QString& text)
    {
        controller.loadView();
        controller.setString(text);
        // Loading can go on after setString returns, and a search or a position read before its
        // end could miss text.
        QTRY_VERIFY_WITH_TIMEOUT(!view()->isLoading(), vantor::test::patienceMs);
        controller.resize(700, 400);
        controller.show();
        // A widget has the focus only in the active window, so the focus checks depend on this.
        controller.activateWindow();
        QTest::qWaitForWindowActive(&controller);
    }
    CotTextView* view() const { return controller.textView(); }
    FindBar* bar() const { return controller.findBar(); }
    QString selected() const
    {
        const QTextCursor c = view()->textCursor();
        // Leaves out soft breaks, so a match that spans one still reads as the plain word.
        return SoftBreaks::rawTextWithout(*view()->document(), c.selectionStart(), c.selectionEnd());
    }
    // Runs one request of the find panel to its end.
    void run(const std::function<void()>& request)
    {
        // The spy comes before the request, so a search that finishes inside the call is counted
        // too.
        QSignalSpy spy(bar()->finder(), &DocumentFinder::finished);
        request();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, vantor::test::patienceMs);
    }
    CotViewController controller;
};

// Select All (Alt+Return in the find field) gives the focus to the text:
// the keys typed next replace every match. A focus the user moved out of the
// panel before the matches came stays where it was put.
TEST(FindTest, SelectAllGivesTheFocusToTheText)
{
    for (const bool focusMovedMeanwhile : {false, true}) {
        SCOPED_TRACE(focusMovedMeanwhile ? "focus moved meanwhile" : "focus left in the panel");
        Editor editor(QStringLiteral("ab x ab y AB"));
        // Declared after `editor`, so it is destroyed first and leaves its parent, which would
        // otherwise delete an object on the stack.
        QLineEdit elsewhere(&editor.controller);
        elsewhere.show();
        editor.view()->setFocus();
        QTest::keyClick(editor.view(), Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(editor.bar()->findField()->hasFocus());
        // Keys go where the focus is, as the user's do.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
        // The focus moves within the request: after Alt+Return has begun the search, before run()
        // waits for the matches.
        editor.run([&] {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::AltModifier);
            if (focusMovedMeanwhile) elsewhere.setFocus(Qt::MouseFocusReason);
        });
        EXPECT_EQ(markedSelections(*editor.view()), QStringLiteral("<ab> x <ab> y <AB>"));
        // With three selections, "c" replaces each match and "d" follows at each caret, if the
        // text has the focus.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("cd"));
        if (focusMovedMeanwhile) {
            EXPECT_EQ(QApplication::focusWidget(), &elsewhere);
            EXPECT_EQ(elsewhere.text(), QStringLiteral("cd"));
            EXPECT_EQ(editor.view()->text(), QStringLiteral("ab x ab y AB"));
        } else {
            EXPECT_EQ(QApplication::focusWidget(), editor.view());
            EXPECT_EQ(editor.view()->text(), QStringLiteral("cd x cd y cd"));
            EXPECT_EQ(editor.bar()->findField()->text(), QStringLiteral("ab"));
            EXPECT_TRUE(editor.bar()->isVisible());
        }
    }
}

TEST(FindTest, ControlFOpensThePanelAndReturnStepsThroughMatches)
{
    Editor editor(QStringLiteral("{\"name\": \"one\",\n \"other\": \"One\", \"x\": \"one\"}"));
    ASSERT_NE(editor.bar(), nullptr);
    EXPECT_FALSE(editor.bar()->isVisible());
    editor.view()->setFocus();
    QTest::keyClick(editor.view(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(editor.bar()->isVisible());
    EXPECT_TRUE(editor.bar()->findField()->hasFocus());

    // The word starts at 10, at 27 as "One", and at 39. Ignoring case, the steps go 10, 27 and
    // back to 10; with the case box set, the next step from 10 passes 27 and lands on 39.
    QTest::keyClicks(editor.bar()->findField(), QStringLiteral("one"));
    editor.run([&] { QTest::keyClick(editor.bar()->findField(), Qt::Key_Return); });
    EXPECT_EQ(editor.view()->textCursor().selectionStart(), 10);
    editor.run([&] { QTest::keyClick(editor.bar()->findField(), Qt::Key_Return); });
    EXPECT_EQ(editor.view()->textCursor().selectionStart(), 27);
    EXPECT_EQ(editor.selected(), QStringLiteral("One"));
    editor.run([&] { QTest::keyClick(editor.bar()->findField(), Qt::Key_Return, Qt::ShiftModifier); });
    EXPECT_EQ(editor.view()->textCursor().selectionStart(), 10);

    editor.bar()->findChild<QCheckBox*>(QStringLiteral("matchCaseBox"))->setChecked(true);
    editor.run([&] { editor.bar()->findNext(); });
    EXPECT_EQ(editor.view()->textCursor().selectionStart(), 39);
    editor.run([&] { editor.bar()->findNext(); });  // wraps
    EXPECT_EQ(editor.view()->textCursor().selectionStart(), 10);

    editor.bar()->findField()->setText(QStringLiteral("absent"));
    editor.run([&] { editor.bar()->findNext(); });
    EXPECT_EQ(editor.bar()->statusLabel()->text(), QStringLiteral("Not found"));
    EXPECT_EQ(editor.view()->textCursor().selectionStart(), 10);  // the selection stays

    // Escape also hands the focus back to the text, so typing can go on there.
    QTest::keyClick(editor.bar()->findField(), Qt::Key_Escape);
    EXPECT_FALSE(editor.bar()->isVisible());
    EXPECT_TRUE(editor.view()->hasFocus());
}

TEST(FindTest, AMatchAcrossASoftBreakIsFoundAndReplacedExactly)
{
    // One line of many pieces; the word sits across the first soft break.
    QString line(SoftBreaks::lineLengthLimit * 2, u'x');
    const auto breaks = SoftBreaks::positionsFor(line);
    ASSERT_FALSE(breaks.empty());
    // Puts three letters on each side of the break: with a break at 100, the word would take 97 to
    // 102.
    const qsizetype at = breaks.front() - 3;
    line.replace(at, 6, QStringLiteral("needle"));
    line.append(QStringLiteral(" needle"));
    Editor editor(line);
    ASSERT_TRUE(editor.view()->hasSoftBreaks());
    editor.controller.showFind();
    editor.bar()->findField()->setText(QStringLiteral("needle"));
    editor.run([&] { editor.bar()->findNext(); });
    EXPECT_EQ(editor.selected(), QStringLiteral("needle"));

    editor.bar()->replaceField()->setText(QStringLiteral("pin"));
    // Replace changes the selected match and then selects the next, and one finished signal covers
    // both.
    editor.run([&] { editor.bar()->findChild<QPushButton*>(QStringLiteral("replaceButton"))->click(); });
    QString expected = line;
    expected.replace(at, 6, QStringLiteral("pin"));
    EXPECT_TRUE(editor.view()->text() == expected);
    EXPECT_EQ(editor.selected(), QStringLiteral("needle"));  // the next one
    // characterCount() includes the final paragraph separator, so one less is the end of the text.
    // The index in `line` would not do, as soft breaks shift document positions.
    EXPECT_EQ(editor.view()->textCursor().selectionEnd(), editor.view()->document()->characterCount() - 1);
}

TEST(FindTest, ABigValueIsSearchedToItsEnd)
{
    // Copied into the search in many slices: every part of the text counts.
    for (const bool oneLine : {false, true}) {
        SCOPED_TRACE(oneLine ? "one line" : "many lines");
        QString text;
        const QString row = QStringLiteral("{\"id\": 12345, \"name\": \"item\", \"tags\": [\"a\", \"b\"]},");
        for (int i = 0; text.size() < 3'000'000; ++i) {
            text += row;
            if (!oneLine)
                text += u'\n';
            // A row has 50 characters, or 51 with its line break, so both passes write more than
            // 58,000 rows. Needles follow rows 2500, 7500 and so on up to 57500, which makes 12;
            // the closing one makes 13.
            if (i % 5000 == 2500)
                text += QStringLiteral("needle");
        }
        text += QStringLiteral("last needle");
        const qsizetype matches = text.count(QStringLiteral("needle"));
        ASSERT_GT(matches, 5);
        Editor editor(text);
        // The single long line gets soft breaks; the short rows need none.
        EXPECT_EQ(editor.view()->hasSoftBreaks(), oneLine);
        editor.controller.showFind();
        editor.bar()->findField()->setText(QStringLiteral("needle"));
        // Backward from the start: the last match, at the very end.
        editor.run([&] { editor.bar()->findPrevious(); });
        EXPECT_EQ(editor.selected(), QStringLiteral("needle"));
        EXPECT_EQ(editor.view()->textCursor().selectionEnd(), editor.view()->document()->characterCount() - 1);
        editor.bar()->replaceField()->setText(QStringLiteral("pin"));
        editor.run([&] { editor.bar()->findChild<QPushButton*>(QStringLiteral("replaceAllButton"))->click(); });
        EXPECT_EQ(editor.bar()->statusLabel()->text(), QStringLiteral("%1 replaced").arg(matches));
        // Built by a plain replace on the whole string, so a match lost or doubled where two
        // slices meet would show as a difference.
        QString expected = text;
        expected.replace(QStringLiteral("needle"), QStringLiteral("pin"));
        EXPECT_TRUE(editor.view()->text() == expected);
    }
}

TEST(FindTest, ReplaceAllIsOneUndoableEdit)
{
    const QString text = QStringLiteral("[\"a\", \"A\", \"ab\", \"a\"]");
    Editor editor(text);
    editor.controller.showFind();
    editor.bar()->findField()->setText(QStringLiteral("a"));
    editor.bar()->findChild<QCheckBox*>(QStringLiteral("wholeWordBox"))->setChecked(true);
    editor.bar()->replaceField()->setText(QStringLiteral("zz"));
    // Whole words match at 2, 7 and 18, and "ab" is passed over. Each replacement is one character
    // longer than its match, so they end up at 2, 8 and 20.
    editor.run([&] { editor.bar()->findChild<QPushButton*>(QStringLiteral("replaceAllButton"))->click(); });
    EXPECT_EQ(editor.view()->text(), QStringLiteral("[\"zz\", \"zz\", \"ab\", \"zz\"]"));
    EXPECT_EQ(editor.bar()->statusLabel()->text(), QStringLiteral("3 replaced"));
    // If each replacement were an undo step of its own, two of the three would still be there
    // after this call.
    editor.view()->undoWithSelection();
    EXPECT_EQ(editor.view()->text(), text);
}

TEST(FindTest, AReadOnlyTextOffersNoReplace)
{
    Editor editor(QStringLiteral("abc abc"));
    editor.controller.setEditable(false);
    editor.controller.showFind();
    EXPECT_FALSE(editor.bar()->replaceField()->isVisible());
    editor.bar()->findField()->setText(QStringLiteral("abc"));
    editor.run([&] { editor.bar()->findNext(); });
    EXPECT_EQ(editor.selected(), QStringLiteral("abc"));
    // Goes to the finder directly, past the hidden replace field: a read-only text has to refuse
    // the call itself.
    editor.bar()->finder()->replaceAll(QStringLiteral("x"));  // refused
    EXPECT_EQ(editor.view()->text(), QStringLiteral("abc abc"));

    // The panel is still open and has to follow the change without being shown again.
    editor.controller.setEditable(true);
    EXPECT_TRUE(editor.bar()->replaceField()->isVisible());
}

TEST(FindTest, AnEditWhileSearchingSearchesTheNewText)
{
    Editor editor(QStringLiteral("one two"));
    editor.controller.showFind();
    editor.bar()->findField()->setText(QStringLiteral("three"));
    // "three" is not in the first text, so a result from it would leave nothing selected. The edit
    // goes straight into the document, and the finished signal awaited here must belong to a
    // search of the changed text.
    editor.run([&] {
        editor.bar()->findNext();
        // The text changes before the result arrives.
        QTextCursor cursor(editor.view()->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringLiteral(" three"));
    });
    EXPECT_EQ(editor.selected(), QStringLiteral("three"));
}

}  // namespace
}  // namespace dravo
