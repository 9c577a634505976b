#include "EditorTestSupport.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/JSONEditorViewController.h"
#include "editor/SoftBreaks.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <random>

namespace dravo {
namespace {

using SoftBreaks::lineLengthLimit;
using SoftBreaks::pieceLength;

// A line of n code units: words, commas, and now and then characters that
// must not be cut (a surrogate pair, a ZWJ emoji, a combining mark).
QString longLine(qsizetype n, int seed = 0)
{
    static const QString parts[] = {
        QStringLiteral("alpha"), QStringLiteral(","), QStringLiteral("\U0001F600"),
        QStringLiteral("e\u0301"), QStringLiteral("\U0001F469\u200D\U0001F4BB"), QStringLiteral("\u00A0"),
        QStringLiteral("beta gamma"), QStringLiteral("\""),
    };
    QString out;
    out.reserve(n + 16);
    for (int i = seed; out.size() < n; ++i) out += parts[(i * 7 + i / 3) % 8];
    out.truncate(n);
    if (out.back().isHighSurrogate()) out.back() = u'x';
    return out;
}

// The value index of a document position.
qsizetype valueIndex(const CotTextView& view, qsizetype position)
{
    return SoftBreaks::rawTextWithout(*view.document(), 0, position).size();
}

// The document position of the start of the n-th block (from 0).
int blockStart(const CotTextView& view, int n)
{
    return view.document()->findBlockByNumber(n).position();
}

void waitLoaded(CotTextView& view)
{
    if (view.isLoading()) {
        QSignalSpy finished(&view, &CotTextView::loadFinished);
        ASSERT_TRUE(finished.wait(60'000));
    }
}

TEST(SoftBreaksTest, LongLinesAreCutIntoPiecesAtCharacterBoundaries)
{
    struct Case {
        const char* name;
        QString text;
        qsizetype expectedCount;  // -1: at least one
    };
    const QString exact = QString(lineLengthLimit, u'x');
    const Case cases[] = {
        {"empty", QString(), 0},
        {"a line at the limit", exact, 0},
        {"one code unit over the limit", exact + u'x', (lineLengthLimit + 1 + pieceLength - 1) / pieceLength - 1},
        {"many short lines", QString(QStringLiteral("abc\n")).repeated(20'000), 0},
        {"a long line among short ones", QStringLiteral("a\r\nb\r\n") + longLine(70'000) + QStringLiteral("\r\nc"),
         -1},
        {"pairs, emoji and marks", longLine(50'000, 3), -1},
        {"a long line of surrogate pairs", QString(QStringLiteral("\U0001F600")).repeated(20'000), -1},
        {"combining marks", QString(QStringLiteral("e\u0301\u0302")).repeated(9'000), -1},
    };
    for (const auto& c : cases) {
        const auto positions = SoftBreaks::positionsFor(c.text);
        if (c.expectedCount >= 0)
            EXPECT_EQ(qsizetype(positions.size()), c.expectedCount) << c.name;
        else
            EXPECT_FALSE(positions.empty()) << c.name;
        qsizetype previous = 0;
        for (const qsizetype p : positions) {
            ASSERT_GT(p, previous) << c.name;
            ASSERT_LT(p, c.text.size()) << c.name;
            // Pieces are short, never start a line and never cut a character.
            EXPECT_LE(p - previous, pieceLength) << c.name;
            EXPECT_NE(c.text[p - 1], u'\n') << c.name;
            EXPECT_FALSE(c.text[p].isLowSurrogate()) << c.name << " at " << p;
            EXPECT_FALSE(c.text[p].isMark()) << c.name << " at " << p;
            EXPECT_NE(c.text[p - 1].unicode(), 0x200D) << c.name << " at " << p;
            previous = p;
        }
    }
}

// Values with very long lines come back exactly, from the document and from
// a copy of everything.
TEST(LongLineTest, LongLinesRoundTripExactly)
{
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"one long line", longLine(100'000)},
        {"long line with a final LF", longLine(40'000) + u'\n'},
        {"CR LF lines around a long one", QStringLiteral("{\r\n  \"a\": ") + longLine(60'000, 1) + QStringLiteral("\r\n}\r\n")},
        {"lone CR", QStringLiteral("x\r") + longLine(30'000, 2) + QStringLiteral("\ry")},
        {"byte-order mark", QChar(0xFEFF) + longLine(20'000, 4)},
        {"inner breaks", longLine(20'000) + QChar(0x2028) + longLine(20'000, 5) + QChar(0x0085) + QStringLiteral("z")},
        {"progressive load", longLine(600'000, 6) + QStringLiteral("\n") + longLine(300'000, 7)},
    };
    for (const auto& c : cases) {
        CotViewController editor;
        editor.loadView();
        editor.setString(c.text);
        CotTextView* view = editor.textView();
        waitLoaded(*view);
        EXPECT_TRUE(view->hasSoftBreaks()) << c.name;
        EXPECT_GT(view->document()->blockCount(), c.text.size() / pieceLength) << c.name;
        EXPECT_TRUE(view->text() == c.text) << c.name;
        EXPECT_FALSE(view->isReadOnly()) << c.name;
        // Lines count only the value's own breaks.
        const qsizetype lines = countLineNumber(c.text, c.text.size());
        EXPECT_EQ(view->lineNumber(view->layoutManager()->textLength()), lines) << c.name;

        view->selectAll();
        view->copy();
        QString expectedCopy = c.text;
        if (expectedCopy.startsWith(QChar(0xFEFF))) expectedCopy.remove(0, 1);
        EXPECT_TRUE(QApplication::clipboard()->text() == expectedCopy) << c.name;
    }
}

// Keys next to a soft break act on the value's characters; Return and paste
// add the user's breaks; undo brings soft breaks back as soft breaks.
TEST(LongLineTest, EditsAcrossSoftBreaksChangeOnlyWhatTheUserTouched)
{
    const QString original = longLine(30'000, 1);
    CotTextView view;
    view.setText(original);
    ASSERT_TRUE(view.hasSoftBreaks());
    const int second = blockStart(view, 1);
    const qsizetype atSecond = valueIndex(view, second);
    ASSERT_GT(atSecond, 0);
    auto caretAt = [&](int position) {
        QTextCursor cursor = view.textCursor();
        cursor.setPosition(position);
        view.setTextCursor(cursor);
    };
    auto expectText = [&](const QString& expected, const char* step) {
        EXPECT_TRUE(view.text() == expected) << step;
        EXPECT_EQ(view.lineNumber(view.layoutManager()->textLength()), countLineNumber(expected, expected.size()))
            << step;
    };

    // Backspace at the start of a piece takes the character before the break.
    caretAt(second);
    QTest::keyClick(&view, Qt::Key_Backspace);
    QString expected = original;
    expected.remove(atSecond - 1, 1);
    expectText(expected, "backspace");
    view.undoWithSelection();
    expectText(original, "undo backspace");

    // Delete at the end of a piece takes the character after the break.
    caretAt(second - 1);
    QTest::keyClick(&view, Qt::Key_Delete);
    expected = original;
    expected.remove(atSecond, 1);
    expectText(expected, "delete");
    view.undoWithSelection();
    expectText(original, "undo delete");

    // Left and Right go past a soft break in one step.
    caretAt(second - 1);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(valueIndex(view, view.textCursor().position()), atSecond + 1);
    caretAt(second);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(valueIndex(view, view.textCursor().position()), atSecond - 1);
    caretAt(second - 1);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    view.copy();
    EXPECT_TRUE(QApplication::clipboard()->text() == original.mid(atSecond, 1));

    // Return inside a piece: one line feed, nothing else.
    caretAt(second + 10);
    QTest::keyClick(&view, Qt::Key_Return);
    expected = original;
    expected.insert(atSecond + 10, u'\n');
    expectText(expected, "return");
    view.undoWithSelection();
    expectText(original, "undo return");

    // A selection over a soft break, deleted, undone and redone.
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(second - 5);
    cursor.setPosition(second + 5, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    QTest::keyClick(&view, Qt::Key_Delete);
    // Ten positions of the document, nine characters of the value.
    expected = original;
    expected.remove(atSecond - 4, 9);
    expectText(expected, "delete over a break");
    view.undoWithSelection();
    expectText(original, "undo delete over a break");
    view.redoWithSelection();
    expectText(expected, "redo delete over a break");
    view.undoWithSelection();
    expectText(original, "undo again");

    // Return over a selection that holds a soft break.
    cursor.setPosition(second - 3);
    cursor.setPosition(second + 3, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    QTest::keyClick(&view, Qt::Key_Return);
    expected = original;
    expected.replace(atSecond - 2, 5, QStringLiteral("\n"));
    expectText(expected, "return over a selection");
    view.undoWithSelection();
    expectText(original, "undo return over a selection");

    // Empty a whole piece, then type a line break into it.
    const int third = blockStart(view, 2);
    const qsizetype atThird = valueIndex(view, third);
    cursor.setPosition(second);
    cursor.setPosition(third - 1, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
    QTest::keyClick(&view, Qt::Key_Delete);
    QTest::keyClicks(&view, QStringLiteral("a"));
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClicks(&view, QStringLiteral("b"));
    expected = original;
    expected.replace(atSecond, atThird - atSecond, QStringLiteral("a\nb"));
    expectText(expected, "typing into an emptied piece");
    while (view.document()->isUndoAvailable()) view.undoWithSelection();
    expectText(original, "undo everything");

    // Pasted line breaks are the user's.
    caretAt(second + 1);
    QApplication::clipboard()->setText(QStringLiteral("p\nq\r\nr"));
    view.paste();
    expected = original;
    expected.insert(atSecond + 1, QStringLiteral("p\nq\nr"));
    expectText(expected, "paste");
}

TEST(LongLineTest, ContinuationPiecesAreWrappedFragmentsInTheGutter)
{
    CotViewController editor;
    editor.resize(400, 300);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.setString(QStringLiteral("{\n") + longLine(40'000) + QStringLiteral("\n}"));
    CotTextView* view = editor.textView();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(view->document()->lastBlock().position());
    view->setTextCursor(cursor);  // the last line, shown at the bottom
    QCoreApplication::processEvents();

    std::vector<std::pair<LineFragmentKind, qsizetype>> seen;
    view->enumerateLineFragments(QRectF(view->viewport()->rect()), false,
                                 [&](LineFragmentKind kind, qsizetype number, const QRectF&) {
                                     seen.emplace_back(kind, number);
                                 });
    ASSERT_GE(seen.size(), 2u);
    // The long line's pieces continue line 2; the closing brace is line 3.
    EXPECT_EQ(seen.back(), std::make_pair(LineFragmentKind::selected, qsizetype(3)));
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_EQ(seen[i], std::make_pair(LineFragmentKind::wrapped, qsizetype(2))) << i;
}

TEST(LongLineTest, TheJSONEditorHandsBackTheBytesOfALongLine)
{
    JSONEditorViewController editor;
    const QString text = longLine(300'000, 2);
    editor.setContent(text, false, true);
    editor.loadView();
    waitLoaded(*editor.controller()->textView());
    QByteArray content;
    editor.getContent([&](std::optional<QByteArray> bytes) { content = bytes.value_or(QByteArray()); });
    EXPECT_TRUE(content == text.toUtf8());
}

TEST(LongLineTest, APastedLongLineGoesInAsPieces)
{
    const QString pasted = longLine(60'000, 3) + QStringLiteral("\nshort");
    CotTextView view;
    view.setText(QStringLiteral("ab"));
    ASSERT_FALSE(view.hasSoftBreaks());
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(1);
    view.setTextCursor(cursor);
    QApplication::clipboard()->setText(pasted);
    view.paste();
    const QString expected = QStringLiteral("a") + pasted + QStringLiteral("b");
    EXPECT_TRUE(view.hasSoftBreaks());
    EXPECT_GT(view.document()->blockCount(), 10);
    EXPECT_TRUE(view.text() == expected);
    EXPECT_EQ(view.lineNumber(view.layoutManager()->textLength()), 2);
    view.undoWithSelection();
    EXPECT_EQ(view.text(), QStringLiteral("ab"));
    EXPECT_EQ(view.lineNumber(view.layoutManager()->textLength()), 1);
    view.redoWithSelection();
    EXPECT_TRUE(view.text() == expected);
    EXPECT_EQ(view.lineNumber(view.layoutManager()->textLength()), 2);
}

// Whether the text equals the text loaded, told from the touched range, agrees
// with comparing the whole texts, through random edits that often restore it.
TEST(LongLineTest, UnchangedSinceLoadAgreesWithComparingTheTexts)
{
    // Lines just over the length from which they are cut by soft breaks.
    QString ab;
    for (int i = 0; ab.size() < SoftBreaks::lineLengthLimit + 1'000; ++i) ab += i % 3 ? u'a' : u'b';
    const QString texts[] = {
        QStringLiteral("abab\nbaba\nab"),
        QStringLiteral("ab") + QChar(0x2029) + QStringLiteral("ba"),
        QStringLiteral("ab\rba\r"),
        QStringLiteral("ab\r\nba"),  // compared by the caller
        ab + QStringLiteral("\n") + ab,
    };
    std::mt19937 random(7);
    for (const QString& original : texts) {
        CotTextView view;
        view.setText(original);
        int told = 0;
        int toldSame = 0;
        for (int step = 0; step < 300; ++step) {
            const int length = int(view.layoutManager()->textLength());
            QTextCursor cursor(view.document());
            const int at = std::uniform_int_distribution<int>(0, length)(random);
            switch (std::uniform_int_distribution<int>(0, 2)(random)) {
            case 0:
                cursor.setPosition(at);
                cursor.insertText(QString(QStringLiteral("ab\n")[std::uniform_int_distribution<int>(0, 2)(random)]),
                                  SoftBreaks::plainFormat());
                break;
            case 1:
                if (at == length) continue;
                cursor.setPosition(at);
                cursor.setPosition(std::min(length, at + 1 + int(random() % 2)), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
                break;
            default:
                // Typed and taken back; now and then everything undone first.
                if (step % 5 == 0)
                    while (view.document()->isUndoAvailable()) view.undoWithSelection();
                cursor.setPosition(at);
                cursor.insertText(QStringLiteral("b"), SoftBreaks::plainFormat());
                cursor.deletePreviousChar();
                break;
            }
            const bool same = view.text() == original;
            const auto unchanged = view.unchangedSinceLoad();
            if (!unchanged) continue;
            ++told;
            toldSame += same ? 1 : 0;
            ASSERT_EQ(*unchanged, same) << "step " << step << " of " << original.left(20).toStdString();
        }
        if (!original.contains(QStringLiteral("\r\n"))) {
            EXPECT_GT(told, 0);
            EXPECT_GT(toldSame, 0) << original.left(20).toStdString();
        }
    }
}

}  // namespace
}  // namespace dravo
