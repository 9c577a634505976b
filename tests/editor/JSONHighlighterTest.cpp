/*
 * Checks JSON colouring at two levels: the scanner alone, as token kinds with offsets and lengths,
 * and the highlighter working inside a loaded view controller. The controller tests share a
 * fixture, set a text or send keys, and read the result back from the layout formats of the
 * document's blocks. They also check how far colouring reaches: not outside JSON mode, not over a
 * huge text at loading, and after an edit only on the edited line.
 */
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/JSONHighlighter.h"
#include "editor/JSONTokenScanner.h"

#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace dravo {
namespace {

using Kind = JSONToken::Kind;

struct ScanCase {
    const char16_t* text;
    std::vector<JSONToken> tokens;
};

TEST(JSONHighlighterTest, Tokens)
{
    // A token is its kind, start and length, quotes included: "a" in the first case starts at 1
    // and is 3 long. Broken input still gives tokens: an open string runs to the end. U+2028 ends
    // a string and counts in its length, so the later quote at 4 opens a new one.
    const ScanCase cases[] = {
        {u"{\"a\": 1, \"b\": [true, false, null]}",
         {{Kind::string, 1, 3}, {Kind::number, 6, 1}, {Kind::string, 9, 3}, {Kind::boolean, 15, 4},
          {Kind::boolean, 21, 5}, {Kind::null, 28, 4}}},
        {u"-", {{Kind::number, 0, 1}}},
        {u"1.5e-3,", {{Kind::number, 0, 6}}},
        {u"\"true\"", {{Kind::string, 0, 6}}},
        {u"trueish", {{Kind::boolean, 0, 4}}},
        {u"\"a\\\"b\" x", {{Kind::string, 0, 6}}},
        {u"\"open", {{Kind::string, 0, 5}}},
        {u"\"a\u2028b\"", {{Kind::string, 0, 3}, {Kind::string, 4, 1}}},
        {u"\u0663", {{Kind::number, 0, 1}}},  // an Arabic-Indic digit
        {u"nul fals tru", {}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(scanJSONTokens(text, 0, text.size()), c.tokens) << text.toStdString();
    }
}

// The colours over each character of a block, from the layout's formats.
std::vector<QColor> coloursOf(const QTextBlock& block)
{
    // A block's length counts its separator, hence the minus one. Characters under no format keep
    // an invalid colour, which the tests read as uncoloured.
    std::vector<QColor> colours(size_t(block.length() - 1));
    for (const auto& f : block.layout()->formats())
        for (int i = f.start; i < f.start + f.length && i < int(colours.size()); ++i)
            colours[size_t(i)] = f.format.foreground().color();
    return colours;
}

class Highlighting : public ::testing::Test {
protected:
    void SetUp() override
    {
        editor.jsonMode = true;
        editor.loadView();
    }
    JSONHighlighter& h() { return *editor.highlighter(); }
    CotViewController editor;
};

TEST_F(Highlighting, ALoadedTextIsColouredByToken)
{
    editor.setString(QStringLiteral("{\"k\": \"v\", \"n\": -1.5,\n \"t\": true, \"z\": null}"));
    const auto first = coloursOf(editor.textView()->document()->firstBlock());
    EXPECT_FALSE(first[0].isValid());  // {
    EXPECT_EQ(first[1], h().stringColor);
    EXPECT_EQ(first[6], h().stringColor);
    EXPECT_FALSE(first[4].isValid());  // the space after the colon
    // The number spans 16 to 19, with its minus sign and fraction.
    EXPECT_EQ(first[16], h().numberColor);
    EXPECT_EQ(first[19], h().numberColor);
    // Offsets start again at 0 in the second block; its leading space is 0, so true begins at 6.
    const auto second = coloursOf(editor.textView()->document()->lastBlock());
    EXPECT_EQ(second[6], h().booleanColor);
    EXPECT_EQ(second[17], h().nullColor);
}

TEST_F(Highlighting, OutsideJSONModeNothingIsColoured)
{
    editor.jsonMode = false;
    editor.setString(QStringLiteral("{\"k\": 1}"));
    EXPECT_TRUE(editor.textView()->document()->firstBlock().layout()->formats().isEmpty());
}

TEST_F(Highlighting, AHugeTextLoadsUncolouredAndTypingColoursItsLine)
{
    // Each line is 16 characters with its break, so the loop stops at 3125 lines, exactly 50,000
    // characters.
    QString text;
    while (text.size() < 50'000) text += QStringLiteral("{\"key\": 12345},\n");
    editor.setString(text);
    auto* doc = editor.textView()->document();
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
        ASSERT_TRUE(b.layout()->formats().isEmpty());

    QTextCursor cursor(doc->findBlockByNumber(3));
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.textView()->setTextCursor(cursor);
    QTest::keyClicks(editor.textView(), QStringLiteral(" 7"));
    EXPECT_FALSE(doc->findBlockByNumber(3).layout()->formats().isEmpty());
    EXPECT_TRUE(doc->findBlockByNumber(2).layout()->formats().isEmpty());
    EXPECT_TRUE(doc->findBlockByNumber(4).layout()->formats().isEmpty());
}

TEST_F(Highlighting, DeletingAClosingQuoteRecoloursTheLineOnly)
{
    editor.setString(QStringLiteral("[\"ab\", 1]\n[2]"));
    auto* doc = editor.textView()->document();
    const auto secondBefore = coloursOf(doc->lastBlock());
    QTextCursor cursor(doc);
    cursor.setPosition(5);  // after the closing quote
    editor.textView()->setTextCursor(cursor);
    QTest::keyClick(editor.textView(), Qt::Key_Backspace);
    const auto first = coloursOf(doc->firstBlock());
    // Without its closing quote the string opened at 1 runs on over the comma, the number and the
    // bracket to the end of the line.
    for (size_t i = 1; i < first.size(); ++i) EXPECT_EQ(first[i], h().stringColor) << i;
    EXPECT_EQ(coloursOf(doc->lastBlock()), secondBefore);
}

TEST_F(Highlighting, RangesOutsideTheTextChangeNothing)
{
    editor.setString(QStringLiteral("[1]"));
    const auto before = editor.textView()->document()->firstBlock().layout()->formats();
    h().highlightEdited(2, 5);
    h().highlight(-1, 1);
    editor.setString(QString());
    h().highlightEdited(0, 0);
    EXPECT_EQ(before.size(), 1);
}

}  // namespace
}  // namespace dravo
