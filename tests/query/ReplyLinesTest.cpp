// The console's text form as lines made on demand: the same characters and
// roles as the whole rendering, from any thread, with a small index.

#include "query/QueryOutput.h"
#include "query/ReplyLines.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <thread>

using namespace dravo;
using vantor::RESPValue;

namespace {

RESPValue bulk(std::string_view bytes) { return RESPValue::bulkBytes(bytes); }
RESPValue array(RESPValue::Array elements) { return RESPValue::array(std::move(elements)); }

std::shared_ptr<const QueryResponse> single(RESPValue reply, QList<QByteArray> words = {"LRANGE", "l", "0", "-1"})
{
    return std::make_shared<const QueryResponse>(QueryResponse::success({{std::move(words), std::move(reply)}}));
}

// The whole text and the role of each of its characters, from the rendering
// the view showed before lines were made on demand.
struct Rendered {
    QString text;
    std::vector<OutputRole> roles;
};
Rendered rendered(const QueryResponse& response)
{
    Rendered out;
    for (const OutputRun& run : renderResponse(response).value_or(std::vector<OutputRun>())) {
        out.text += run.text;
        out.roles.insert(out.roles.end(), std::size_t(run.text.size()), run.role);
    }
    return out;
}

std::vector<QString> readAll(const ReplyLines& lines)
{
    std::vector<QString> all;
    for (qsizetype i = 0; i < lines.lineCount(); ++i)
        all.push_back(lines.text(i));
    return all;
}

// Checks the lines of a response against its rendering: the characters, the
// breaks, the roles, the lengths, parts of lines; gives the lines.
std::vector<QString> checkAgainstRendering(const std::shared_ptr<const QueryResponse>& response, const char* name)
{
    const Rendered whole = rendered(*response);
    const auto lines = ReplyLines::make(response);
    EXPECT_TRUE(lines) << name;
    if (!lines)
        return {};
    const std::vector<QString> all = readAll(*lines);
    QString joined;
    qsizetype longest = 0;
    for (qsizetype i = 0; i < lines->lineCount(); ++i) {
        const QString& line = all[std::size_t(i)];
        EXPECT_FALSE(std::any_of(line.begin(), line.end(), [](QChar c) {
            const char16_t u = c.unicode();
            return u == '\n' || u == '\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
        })) << name << " line " << i;
        // Each character's role is the one it had in the rendering.
        std::vector<OutputRole> roles(std::size_t(line.size()), OutputRole::string);
        qsizetype covered = 0;
        for (const OutputSpan& span : lines->spans(i)) {
            EXPECT_EQ(span.start, covered) << name << " line " << i;
            if (span.start >= 0 && span.length >= 0 && span.start + span.length <= line.size())
                std::fill_n(roles.begin() + span.start, span.length, span.role);
            covered += span.length;
        }
        EXPECT_EQ(covered, line.size()) << name << " line " << i;
        const auto at = std::size_t(joined.size());
        EXPECT_TRUE(at + roles.size() <= whole.roles.size() &&
                    std::equal(roles.begin(), roles.end(), whole.roles.begin() + qsizetype(at)))
            << name << " line " << i << ": " << line.toStdString();
        joined += line;
        if (i + 1 < lines->lineCount())
            joined += lines->lineBreak(i);
        EXPECT_EQ(lines->lineLength(i), line.size()) << name << " line " << i;
        longest = std::max(longest, line.size());
        // Parts of the line are the line's characters there.
        for (const auto& [from, count] : {std::pair<qsizetype, qsizetype>{0, 1}, {1, 3}, {2, -1}, {line.size() / 2, 7},
                                          {line.size() - 1, 5}, {line.size() + 3, 2}})
            EXPECT_EQ(lines->text(i, from, count), line.mid(std::max<qsizetype>(from, 0), count))
                << name << " line " << i << " from " << from;
    }
    EXPECT_EQ(joined, whole.text) << name;
    EXPECT_EQ(lines->longestLine(), longest) << name;
    return all;
}

RESPValue::Array manyElements(int count)
{
    // Elements of one line and of many, so the index keeps first lines.
    RESPValue::Array elements;
    for (int i = 0; i < count; ++i) {
        switch (i % 7) {
        case 0:
            elements.push_back(array({bulk("id-" + std::to_string(i)), array({bulk("f"), bulk("v\nw")})}));
            break;
        case 3:
            elements.push_back(bulk("line " + std::to_string(i) + "\r\nnext\r\n"));
            break;
        case 5:
            elements.push_back(RESPValue::integer(i));
            break;
        default:
            elements.push_back(bulk("element " + std::to_string(i)));
        }
    }
    return elements;
}

// Control characters that would draw nothing, beside tab and the breaks;
// many of them make a long line.
std::string controls(int repeat)
{
    std::string text;
    for (int i = 0; i < repeat; ++i)
        text += std::string("ab\0\x01\t\x1f\x7f\xc2\x80\xc2\x9f\xc2\xa0", 13);
    return text;
}

std::string longText()
{
    // Many lines, one of them far longer than a screen, with characters of
    // every UTF-8 length and, once, a byte that is not UTF-8.
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "row " + std::to_string(i) + (i % 10 == 9 ? "\xe2\x80\xa8" : "\n");
    for (int i = 0; i < 15000; ++i)
        text += i % 3 == 0 ? "a\xc3\xa9" : i % 3 == 1 ? "\xe2\x82\xac" : "\xf0\x9f\x98\x80";
    text += "\nend";
    return text;
}

} // namespace

TEST(ReplyLines, MatchTheRenderedText)
{
    const std::string binary("a\xfe\xc3(\n\xe2\x82z\xff", 10);
    std::string longBinary = longText();
    longBinary.insert(longBinary.size() - 1000, "\xff");
    const std::pair<const char*, std::shared_ptr<const QueryResponse>> cases[] = {
        {"nil", single(RESPValue::null(), {"GET", "a"})},
        {"empty array", single(array({}))},
        {"integer", single(RESPValue::integer(-42), {"INCR", "n"})},
        {"decimal string", single(bulk("123"), {"GET", "a"})},
        {"leading zeros", single(bulk("007"), {"GET", "a"})},
        {"empty string", single(bulk(""), {"GET", "a"})},
        {"error reply", single(RESPValue::error(vantor::RedisError("ERR wrong")), {"GET", "a"})},
        {"terminators", single(bulk("a\r\nb\rc\vd\fe\xc2\x85" "f\xe2\x80\xa8g\xe2\x80\xa9h\n"), {"GET", "a"})},
        {"byte order mark after a break", single(bulk("a\n\xef\xbb\xbf" "b"), {"GET", "a"})},
        {"binary with a break", single(bulk(binary), {"GET", "a"})},
        {"ill-formed UTF-8", single(array({bulk("overlong \xc0\xaf\ne"), bulk("surrogate \xed\xa0\x80\ne"),
                                            bulk("past U+10FFFF \xf4\x90\x80\x80\ne"), bulk("cut \xe2\x80\ne"),
                                            bulk("astral \xf0\x9f\x98\x80\ne")}))},
        // Over the size whose UTF-8 is checked in pieces, the fault in the last.
        {"megabytes with one surrogate near the end",
         single(bulk(std::string(1 << 20, 'a') + "\n\xed\xa0\x80" + std::string(1000, 'b')), {"GET", "a"})},
        {"nested", single(array({bulk("a"), array({bulk("b"), RESPValue::null(), array({})}), bulk("x\ny"),
                                 array({array({bulk("deep\nstring"), RESPValue::integer(1)})}),
                                 RESPValue::error(vantor::RedisError("ERR in array"))}))},
        {"a long list in a pair", single(array({bulk("0"), array(manyElements(300))}), {"SCAN", "0"})},
        {"a long array", single(array(manyElements(10'010)))},  // labels of five digits
        {"long lines", single(array({bulk(longText()), bulk(std::string(40000, 'q')), bulk(longBinary)}))},
        {"several commands",
         std::make_shared<const QueryResponse>(QueryResponse::success(
             {{{"SET", "a b", "1"}, bulk("OK")},
              {{"INCR", "a"}, DravoError::redisError(QStringLiteral("(Redis) ERR no"))},
              {{"LRANGE", "l"}, array({bulk("x"), bulk("two\nlines")})},
              {{"SET", "k", "v\nw"}, bulk("OK")},
              {{"GET", "e"}, array({})}}))},
        {"one failed command", std::make_shared<const QueryResponse>(QueryResponse::success(
                                   {{{"GET", "a"}, DravoError::redisError(QStringLiteral("(Redis) ERR\nsecond"))}}))},
        {"a message", std::make_shared<const QueryResponse>(QueryResponse::simpleError(QStringLiteral("(Dravo) no")))},
        {"control characters",
         single(array({bulk(std::string("\0\0", 2)), bulk(std::string("a\0b\n", 4)), bulk("\x0e\x1f"),
                       bulk(controls(1)), bulk(controls(1) + "\xff"), bulk(controls(400)),
                       bulk(controls(2000) + "\n" + controls(3000)), bulk(controls(3000) + "\xfe\n" + controls(10)),
                       RESPValue::error(vantor::RedisError(std::string("ERR \0", 5)))}))},
        {"backslashes and quotes",
         single(array({bulk(R"(a\x01)"), bulk("say \"hi\""), bulk("b\\\n\"c\""), bulk(std::string(20000, '"') + "\xc3\xa9"),
                       bulk(std::string(20000, '\\') + "\xff"), bulk(std::string(20000, '"') + "\n\"")}))},
        {"control characters in commands",
         std::make_shared<const QueryResponse>(QueryResponse::success(
             {{{"SET", QByteArray("a\0b", 3), ""}, bulk("OK")}, {{"GET", QByteArray("a\0b", 3)}, bulk(controls(2))}}))},
    };
    for (const auto& [name, response] : cases)
        checkAgainstRendering(response, name);
    EXPECT_FALSE(ReplyLines::make(std::make_shared<const QueryResponse>(QueryResponse::success({}))));
}

// A copy takes what shows: a control character as its escape, a part that
// cuts an escape as much of it as it takes, also far into a long line.
TEST(ReplyLines, CopiesTakeWhatShows)
{
    // Each unit is "ab", \x00, \xc2\x80: 14 characters shown. 70,000 make
    // a long line, read from the marks kept in it.
    std::string unit("ab\0\xc2\x80", 5);
    std::string longLine;
    for (int i = 0; i < 5000; ++i)
        longLine += unit;
    const auto lines = ReplyLines::make(
        single(array({bulk(std::string("a\0b", 3)), bulk(longLine), bulk(std::string("\xff\x01", 2))})));
    ASSERT_TRUE(lines);
    const LazyLines& copied = *lines;
    EXPECT_EQ(lines->text(0), QStringLiteral(R"(1) "a\x00b")"));
    EXPECT_EQ(copied.copiedText(0), QStringLiteral(R"(1) "a\x00b")"));
    EXPECT_EQ(copied.copiedText(0, 4, 6), QStringLiteral(R"(a\x00b)"));
    EXPECT_EQ(copied.copiedText(0, 5, 3), QStringLiteral(R"(\x0)"));
    EXPECT_EQ(copied.copiedText(0, 6, 4), QStringLiteral(R"(x00b)"));

    const QString shownUnit = QStringLiteral(R"(ab\x00\xc2\x80)");
    EXPECT_EQ(lines->lineLength(1), 3 + 2 + 14 * 5000);
    EXPECT_EQ(copied.copiedText(1), QStringLiteral("2) \"") + shownUnit.repeated(5000) + QLatin1Char('"'));
    const qsizetype from = 4 + 14 * 3000 + 2; // the NUL of a unit far into the line
    EXPECT_EQ(lines->text(1, from, 28), QStringLiteral(R"(\x00\xc2\x80ab\x00\xc2\x80ab)"));
    EXPECT_EQ(copied.copiedText(1, from, 28), lines->text(1, from, 28));
    EXPECT_EQ(copied.copiedText(1, from + 1, 11), QStringLiteral(R"(x00\xc2\x80)"));

    EXPECT_EQ(lines->text(2), QStringLiteral(R"(3) "\xff\x01")"));
    EXPECT_EQ(copied.copiedText(2), lines->text(2));
}

TEST(ReplyLines, ReadInAnyOrderFromSeveralThreads)
{
    const auto response = single(array({array(manyElements(3000)), bulk(longText()), array(manyElements(5000))}));
    const std::vector<QString> expected = checkAgainstRendering(response, "mixed");
    ASSERT_FALSE(expected.empty());
    const auto lines = ReplyLines::make(response);
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int reader = 0; reader < 4; ++reader) {
        readers.emplace_back([&, reader] {
            QRandomGenerator random(quint32(reader + 1));
            for (int i = 0; i < 20000; ++i) {
                const auto line = qsizetype(random.bounded(quint32(expected.size())));
                const QString& want = expected[std::size_t(line)];
                const qsizetype from = want.isEmpty() ? 0 : qsizetype(random.bounded(quint32(want.size())));
                if (lines->text(line, from, 40) != want.mid(from, 40) || lines->lineLength(line) != want.size())
                    ++wrong;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ReplyLines, ColoursFollowTheRoles)
{
    std::array<QColor, 6> colours;
    for (std::size_t role = 0; role < colours.size(); ++role)
        colours[role] = QColor::fromRgb(int(role) * 40, 0, 0);
    colours[std::size_t(OutputRole::string)] = QColor(); // the view's own
    const auto lines = ReplyLines::make(single(array({RESPValue::integer(7), bulk("text")})),
                                        [&](OutputRole role, const QPalette&) { return colours[std::size_t(role)]; });
    ASSERT_TRUE(lines);
    // "1) 7": the label, then the number.
    const auto ranges = lines->formats(0, 1, lines->text(0, 1), QPalette());
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(std::tuple(ranges[0].start, ranges[0].length, ranges[0].format.foreground().color()),
              std::tuple(0, 2, colours[std::size_t(OutputRole::label)]));
    EXPECT_EQ(std::tuple(ranges[1].start, ranges[1].length, ranges[1].format.foreground().color()),
              std::tuple(2, 1, colours[std::size_t(OutputRole::integer)]));
    // A string keeps the view's colour.
    EXPECT_EQ(lines->formats(1, 0, lines->text(1), QPalette()).size(), 1);
}

TEST(ReplyLines, TheIndexStaysSmall)
{
    // A list of one-line elements needs no index at all; elements of several
    // lines cost their first line's number each.
    RESPValue::Array flat;
    RESPValue::Array entries;
    for (int i = 0; i < 100000; ++i) {
        flat.push_back(bulk("element " + std::to_string(i)));
        entries.push_back(array({bulk(std::to_string(i) + "-0"), array({bulk("field"), bulk("value")})}));
    }
    const auto flatLines = ReplyLines::make(single(array(std::move(flat))));
    ASSERT_TRUE(flatLines);
    EXPECT_EQ(flatLines->lineCount(), 100001);
    EXPECT_LT(flatLines->indexBytes(), 4096u);
    const auto entryLines = ReplyLines::make(single(array(std::move(entries)), {"XRANGE", "s", "-", "+"}));
    ASSERT_TRUE(entryLines);
    EXPECT_EQ(entryLines->lineCount(), 300001);
    EXPECT_LT(entryLines->indexBytes(), 100000u * sizeof(qsizetype) + 4096);
    EXPECT_EQ(entryLines->text(299999), QString(11, QLatin1Char(' ')) + QStringLiteral("2) \"value\""));

    // Counting stops when asked to.
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(ReplyLines::make(flatLines->response(), {}, &cancelled));
}
