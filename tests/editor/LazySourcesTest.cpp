#include "editor/CotTextView.h"
#include "editor/JSONLines.h"
#include "editor/PlainLines.h"
#include "encoding/JSONFormatter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace dravo {
namespace {

QByteArray repeated(const QByteArray& piece, qsizetype size)
{
    QByteArray out;
    while (out.size() < size) out += piece;
    return out;
}

QString joined(const LazyLines& lines, bool withBreaks)
{
    QString out;
    for (qsizetype i = 0; i < lines.lineCount(); ++i) {
        if (i > 0) out += withBreaks ? lines.lineBreak(i - 1) : QStringLiteral("\n");
        out += lines.text(i);
    }
    return out;
}

// Lines read in a random order (at most `limit` of them, the others left
// empty), each as a whole and in two parts.
QStringList shuffledRead(const LazyLines& lines, unsigned seed, qsizetype limit = 500)
{
    std::vector<qsizetype> order(std::size_t(lines.lineCount()));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = qsizetype(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    order.resize(std::min(order.size(), std::size_t(limit)));
    QStringList read(lines.lineCount());
    for (const qsizetype line : order) {
        const qsizetype half = lines.lineLength(line) / 2;
        const QString whole = lines.text(line);
        EXPECT_EQ(whole.size(), lines.lineLength(line));
        EXPECT_TRUE(lines.text(line, 0, half) + lines.text(line, half) == whole) << line;
        read[line] = whole;
    }
    return read;
}

// The lines made on demand are prettyPrintUtf8's, read in any order and
// from several threads at once.
TEST(JSONLines, LinesAreThoseOfTheFormattedText)
{
    struct Case {
        const char* label;
        QByteArray bytes;
        qsizetype reads = 500;  // lines each thread reads in its own order
    };
    const std::vector<Case> cases = {
        {"empty containers", R"({"a":{},"b":[ ],"c":[{}],"d":[[]]})"},
        {"nested", R"({ "a" : [1, {"b":"c,d", "e": [true, false, null]}], "f": {"g": {"h": -1.5e3}} })"},
        {"escapes", R"(["a\"b\\", "\u00e9\u0041", "\ud83d\ude00", "tab\tx", "\n\/", "\ud800"])"},
        {"unicode and breaks inside literals", "[\"\xC3\xA9\xF0\x9F\x98\x80\", \"a\xE2\x80\xA8" "b\xC2\x85\", {\"\xE2\x80\xA9\":1}]"},
        {"numbers", "[0, -0.5, 1e10, 12345678901234567890, 3.14E-2]"},
        {"multi-line input", "{\n  \"a\": [\n    1,\n    2\n  ],\r\n\t\"b\" :\n\"c\"\n}\n"},
        {"a byte-order mark", "\xEF\xBB\xBF{\"a\":[1,2]}"},
        {"deep nesting", repeated("[", 700) + "1" + repeated("]", 700)},
        // About a dozen blocks of lines, more than the source keeps made (8).
        {"many blocks of lines",
         "[" + repeated(R"({"id":12345,"n\u00e9":"a n)" "\xC3\xA9" R"(me","t":["x","\ud83d\ude00"],"e":{}},)",
                        20 * 1024) + "{}]"},
        // Just over the formatter's piece of 1 MiB, in long lines so that
        // they are few; a sample of them read in random orders.
        {"several formatting pieces",
         "[" + repeated("{\"q\":\"a,\\\",b\xF0\x9F\x98\x80\",\"r\":[1 , 2 ] ,\"s\":\"\xE2\x80\xA8\",\"t\":\"" +
                            QByteArray(200, 'x') + "\"},",
                        (1 << 20) + 4096) + "0]",
         64},
    };
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    for (const auto& c : cases) {
        for (const bool unicode : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (unicode ? ", unicode parsed" : ""));
            const QString expected = JSONFormatter::prettyPrintUtf8(c.bytes, u"  ", unicode);
            ASSERT_TRUE(expected == JSONFormatter::prettyPrint(QString(decoder.decode(c.bytes)), u"  ", unicode));
            const QStringList expectedLines = expected.split(u'\n');
            const auto lines = JSONLines::make(c.bytes, nullptr, unicode);
            ASSERT_TRUE(lines);
            ASSERT_EQ(lines->lineCount(), expectedLines.size());
            qsizetype longest = 0;
            for (const QString& line : expectedLines) longest = std::max(longest, line.size());
            EXPECT_EQ(lines->longestLine(), longest);
            EXPECT_EQ(lines->textLength(), expected.size());
            EXPECT_TRUE(joined(*lines, false) == expected);
            // A fresh source, read by four threads in different orders.
            const auto shared = JSONLines::make(c.bytes, nullptr, unicode);
            std::vector<QStringList> reads(4);
            std::vector<std::thread> readers;
            for (unsigned t = 0; t < reads.size(); ++t)
                readers.emplace_back([&, t] { reads[t] = shuffledRead(*shared, t + 1, c.reads); });
            for (auto& reader : readers) reader.join();
            for (const QStringList& read : reads)
                for (qsizetype i = 0; i < read.size(); ++i)
                    if (!read[i].isEmpty()) {
                        ASSERT_TRUE(read[i] == expectedLines[i]) << i;
                    }
        }
    }
    // Told to stop, it makes no source.
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(JSONLines::make(cases.back().bytes, nullptr, false, u"  ", &stop));
}

// Tokens are coloured as the editor colours them, also on part of a line.
TEST(JSONLines, ColoursTheTokensOfALine)
{
    const auto lines = JSONLines::make(R"({"key":[12,true,null,"s"]})", nullptr, false);
    ASSERT_TRUE(lines);
    ASSERT_TRUE(lines->text(1) == QStringLiteral("  \"key\": ["));
    const auto ranges = lines->formats(1, 0, lines->text(1), QPalette());
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0].start, 2);
    EXPECT_EQ(ranges[0].length, 5);
    // From the middle of the key on: the rest of the key only.
    const auto part = lines->formats(1, 4, lines->text(1, 4), QPalette());
    ASSERT_EQ(part.size(), 1);
    EXPECT_EQ(part[0].start, 0);
    EXPECT_EQ(part[0].length, 3);
    EXPECT_EQ(lines->formats(2, 0, lines->text(2), QPalette()).size(), 1);  // "    12,"
    EXPECT_TRUE(lines->formats(0, 0, lines->text(0), QPalette()).isEmpty());  // "{"
}

// The lines of a text in the editor: the document's blocks cut at the
// breaks inside them (VT, FF, NEL, U+2028), without their terminators.
QStringList editorLines(CotTextView& view)
{
    const QString raw = view.document()->toRawText();
    QStringList lines;
    QString line;
    for (const QChar c : raw) {
        if (c == QChar(0x2029) || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028)) {
            lines.append(line);
            line.clear();
        } else {
            line.append(c);
        }
    }
    lines.append(line);
    return lines;
}

// The lines are the editor's, over the value's bytes and over its text; a
// copy of all lines is the text (a leading byte-order mark aside), as the
// editor's is where it can keep the text exactly, and also where it cannot
// (mixed line endings): each line keeps its own terminator.
TEST(PlainLines, LinesAndCopiesAreTheEditors)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("one line"),
        QStringLiteral("a\nb\n"),
        QStringLiteral("a\r\nb\r\n\r\nc"),
        QString::fromUtf16(u"lf\ncr\rcrlf\r\nvt\vff\fnel\u0085ls\u2028ps\u2029end"),
        QString::fromUtf16(u"\uFEFFmark\n\U0001F600 \u00E9\r"),
        QString::fromUtf16(u"\r\r\n\n\u2028"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        CotTextView view;
        view.setText(text);
        view.selectAll();
        QGuiApplication::clipboard()->clear();  // an empty selection copies nothing
        view.copy();
        const QString editorCopy = QGuiApplication::clipboard()->text();
        const QStringList expected = editorLines(view);
        const auto fromText = PlainLines::fromText(text);
        const auto fromBytes = PlainLines::fromUtf8(text.toUtf8(), nullptr);
        for (const auto& lines : {fromText, fromBytes}) {
            ASSERT_TRUE(lines);
            EXPECT_EQ(lines->lineCount(), view.lastLineNumber());
            EXPECT_TRUE(shuffledRead(*lines, 7) == expected) << lines->isUtf8();
            const QString copy = joined(*lines, true);
            EXPECT_TRUE(copy == (text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text)) << lines->isUtf8();
            if (view.isFaithful()) {
                EXPECT_TRUE(copy == editorCopy) << lines->isUtf8();
            }
            qsizetype longest = 0;
            for (const QString& line : expected) longest = std::max(longest, line.size());
            EXPECT_EQ(lines->longestLine(), longest);
            EXPECT_EQ(lines->textLength(), text.startsWith(QChar(0xFEFF)) ? text.size() - 1 : text.size());
        }
    }
}

// A character past U+FFFF is two code units: a part of a line cut between
// them gives the half asked for, as the text does.
TEST(PlainLines, PartsOfLinesCountCodeUnits)
{
    const QString text = QString::fromUtf16(u"a\U0001F600\u00E9b\U0001F601");
    const auto lines = PlainLines::fromUtf8(text.toUtf8(), nullptr);
    ASSERT_TRUE(lines);
    for (qsizetype from = 0; from <= text.size(); ++from)
        for (qsizetype count = -1; count <= text.size() - from; ++count)
            EXPECT_TRUE(lines->text(0, from, count) == text.mid(from, count)) << from << " " << count;
}

// A long line keeps marks to find a column from: its parts and length are
// the text's wherever a mark falls (inside a character of two, three or
// four bytes or between two), on a long line among short ones and on a
// long last line.
TEST(PlainLines, PartsOfLongLinesAreTheTexts)
{
    QString longLine;
    for (int i = 0; longLine.size() < 300'000; ++i) {
        static const char16_t* const pieces[] = {u"ab", u"\u00E9", u"\u20AC", u"\U0001F600", u"c"};
        longLine += QString::fromUtf16(pieces[(i * 7 + i / 3) % 5]);
    }
    const QString texts[] = {QStringLiteral("short\n") + longLine + QStringLiteral("\r\nshort again"),
                             QStringLiteral("first\n") + longLine};
    for (const QString& text : texts) {
        const auto lines = PlainLines::fromUtf8(text.toUtf8(), nullptr);
        ASSERT_TRUE(lines);
        ASSERT_GE(lines->lineCount(), 2);
        EXPECT_EQ(lines->lineLength(1), longLine.size());
        EXPECT_EQ(lines->longestLine(), longLine.size());
        EXPECT_EQ(lines->textLength(), text.size());
        EXPECT_TRUE(lines->text(1) == longLine);
        EXPECT_TRUE(joined(*lines, true) == text);
        // Columns around every place a mark may fall, and the end.
        const QByteArray utf8 = longLine.toUtf8();
        std::vector<qsizetype> columns{0, longLine.size() - 1, longLine.size()};
        for (qsizetype byte = 4096; byte < utf8.size(); byte += 4096 * 7) {
            const qsizetype column = QString::fromUtf8(utf8.first(byte)).size();
            for (qsizetype near = column - 3; near <= column + 3; ++near) columns.push_back(near);
        }
        for (const qsizetype from : columns)
            for (const qsizetype count : {qsizetype(1), qsizetype(2), qsizetype(100), qsizetype(-1)})
                ASSERT_TRUE(lines->text(1, from, count) == longLine.mid(from, count)) << from << " " << count;
    }
}

}  // namespace
}  // namespace dravo
