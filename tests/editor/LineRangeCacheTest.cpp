/*
 * Checks cached line numbering against fixed expectations and against countLineNumber, which
 * counts without the cache. The cache holds no text: each lookup gets a StringLineSource over the
 * current string, and an edited string is followed by invalidate before the next lookup. Small
 * tables pin the rules for breaks, stored starts and ranges, then random edits look for stale
 * entries, first on a plain QString and later through the document of a CotTextView.
 */
#include "editor/LineRangeCache.h"

#include <gtest/gtest.h>

#include <random>

namespace dravo {
namespace {

struct LineNumberCase {
    const char16_t* text;
    qsizetype index;
    qsizetype line;
};

TEST(LineRangeCacheTest, LineNumbers)
{
    const LineNumberCase cases[] = {
        {u"", 0, 1},
        {u"a\nb", 1, 1},
        {u"a\nb", 2, 2},
        {u"a\n", 2, 2},
        {u"a", 1, 1},
        {u"a\r\nb", 2, 1},  // between CR and LF: still the first line
        {u"a\r\nb", 3, 2},
        {u"a\rb\u2028c\u2029d\u0085e\vf\fg", 13, 7},
        {u"\n\n\n", 3, 4},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        StringLineSource source(text);
        // A new cache for each case, since line starts kept from the previous string would be
        // wrong for this one.
        LineRangeCache cache;
        EXPECT_EQ(cache.lineNumber(source, c.index), c.line) << text.toStdString() << " @" << c.index;
        EXPECT_EQ(countLineNumber(text, c.index), c.line) << text.toStdString() << " @" << c.index;
    }
}

TEST(LineRangeCacheTest, KeepsLineStartsNotTheFirstLine)
{
    const QString text = QStringLiteral("a\nb");
    StringLineSource source(text);
    LineRangeCache cache;
    cache.lineNumber(source, 3);
    // Only the index after the LF is stored, here 2; the first line's start at 0 is implied.
    EXPECT_EQ(cache.lineStartIndexes(), std::vector<qsizetype>{2});

    const QString single = QStringLiteral("a");
    StringLineSource one(single);
    LineRangeCache empty;
    EXPECT_EQ(empty.lineNumber(one, 1), 1);
    EXPECT_TRUE(empty.lineStartIndexes().empty());
}

TEST(LineRangeCacheTest, LineRanges)
{
    const QString text = QStringLiteral("ab\ncd");
    StringLineSource source(text);
    LineRangeCache cache;
    using R = std::pair<qsizetype, qsizetype>;
    // The pairs are start and length, with the line's break counted in. A range ending right after
    // the LF, 0 to 3, stays on the first line, while one unit more takes in "cd" and gives length
    // 5.
    EXPECT_EQ(cache.lineRange(source, 3, 0), R(3, 2));
    EXPECT_EQ(cache.lineRange(source, 0, 3), R(0, 3));
    EXPECT_EQ(cache.lineRange(source, 0, 4), R(0, 5));
    EXPECT_EQ(cache.lineRange(source, 2, 0), R(0, 3));
}

TEST(LineRangeCacheTest, AnEditOnTheFirstLineRescansOnlyThatLine)
{
    QString text;
    for (int i = 0; i < 1000; ++i) text += QStringLiteral("line of text %1\n").arg(i);
    LineRangeCache cache;
    {
        StringLineSource source(text);
        EXPECT_EQ(cache.lineNumber(source, text.size()), 1001);
    }
    text.insert(1, u'x');
    // Arguments are the edit's position, the inserted length and the change in length.
    cache.invalidate(1, 1, 1);
    // The first line now has 16 units with its LF, so a bound of 20 fails if the lookup reads on
    // through later lines.
    StringLineSource source(text);
    EXPECT_EQ(cache.lineNumber(source, text.size()), 1001);
    EXPECT_LE(source.scannedCount(), 20);  // the first line, not the thousand after it
}

// Random edits against a brute-force counter: every answer after every edit
// must be what counting from scratch gives.
TEST(LineRangeCacheTest, RandomEditsAgreeWithCountingFromScratch)
{
    std::mt19937 random(20261213);
    // CR and LF are separate letters, so edits can join them into one break or split a pair.
    const QString alphabet = QString::fromUtf16(u"ab \n\r\u2028\u0085");
    // Yields 0 to n - 1 and needs n above zero, hence the + 1 where a length may be zero.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (int round = 0; round < 40; ++round) {
        QString text;
        LineRangeCache cache;
        for (int step = 0; step < 60; ++step) {
            // An edit: replace a random range by a random string.
            const qsizetype at = pick(int(text.size()) + 1);
            const qsizetype removed = pick(int(std::min<qsizetype>(text.size() - at, 5)) + 1);
            QString inserted;
            for (int k = pick(6); k > 0; --k) inserted += alphabet[pick(int(alphabet.size()))];
            text.replace(at, removed, inserted);
            // Called after the replace, with the sizes of that edit: 3 units replaced by 5 at 10
            // gives (10, 5, 2), and a net removal gives a negative last value.
            cache.invalidate(at, inserted.size(), inserted.size() - removed);

            StringLineSource source(text);
            const qsizetype probe = pick(int(text.size()) + 1);
            ASSERT_EQ(cache.lineNumber(source, probe), countLineNumber(text, probe))
                << "round " << round << " step " << step << " probe " << probe;
            const qsizetype last = text.size();
            ASSERT_EQ(cache.lineNumber(source, last), countLineNumber(text, last));
        }
    }
}

}  // namespace
}  // namespace dravo

#include "editor/CotTextView.h"

#include <QTextDocument>

namespace dravo {
namespace {

// The same through the text view's document: random edits, some of which
// bring line breaks that stay inside a block.
TEST(LineRangeCacheTest, DocumentEditsAgreeWithCountingFromScratch)
{
    std::mt19937 random(1214);
    const QString alphabet = QString::fromUtf16(u"ab \n\u2028\u000B");
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    for (const bool startWithInnerBreak : {false, true}) {
        CotTextView view;
        view.setText(startWithInnerBreak ? QString::fromUtf16(u"x\u0085y\nz") : QStringLiteral("x\ny"));
        for (int step = 0; step < 300; ++step) {
            // characterCount includes the final paragraph separator, which a cursor can't go past.
            const int length = view.document()->characterCount() - 1;
            QTextCursor cursor(view.document());
            const int at = pick(length + 1);
            cursor.setPosition(at);
            cursor.setPosition(std::min(length, at + pick(4)), QTextCursor::KeepAnchor);
            QString inserted;
            // The first half without inner breaks, so lines are blocks for a while.
            const int letters = step < 150 && !startWithInnerBreak ? 4 : int(alphabet.size());
            for (int k = pick(4); k > 0; --k) inserted += alphabet[pick(letters)];
            // Replaces the selection, so an empty string is a plain deletion.
            cursor.insertText(inserted);
            if (step == 149 && !startWithInnerBreak) {
                EXPECT_FALSE(view.layoutManager()->mayHaveInnerBreaks());
            }

            // Raw text keeps one code unit per document position, with U+2029 between blocks, so
            // probe means the same place in both counts.
            const QString raw = view.document()->toRawText();
            const qsizetype probe = pick(int(raw.size()) + 1);
            ASSERT_EQ(view.lineNumber(probe), countLineNumber(raw, probe)) << "step " << step;
            ASSERT_EQ(view.lineNumber(raw.size()), countLineNumber(raw, raw.size())) << "step " << step;
        }
    }
}

}  // namespace
}  // namespace dravo
