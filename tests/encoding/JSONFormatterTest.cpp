/*
 * Checks a JSON formatter that works on characters and never rejects its input, so broken text has
 * a defined result as well. Tables pair one input with its indented and its compact form, and
 * further tests tie the operations together: compacting undoes indenting, and formatting UTF-8
 * bytes in pieces equals formatting the decoded text at once. What most cases turn on is whether a
 * character lies inside a string literal, since white space is dropped outside and kept inside.
 * The two local wrappers fix the indentation at two spaces, and the expected texts rely on that.
 */
#include "encoding/JSONFormatter.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <vector>

using namespace dravo;

namespace {

// With `unicode` on, escapes inside literals are decoded where that is possible; UnicodeSequences
// shows the limits.
QString pretty(const QString& text, bool unicode = false)
{
    return JSONFormatter::prettyPrint(text, u"  ", unicode);
}

QString minify(const QString& text, bool unicode = false)
{
    return JSONFormatter::minify(text, unicode);
}

} // namespace

TEST(JSONFormatter, PrettyPrintAndMinifyTable)
{
    struct Case {
        const char* label;
        QString input;
        QString pretty;
        QString minified;
    };
    // Brackets are not matched by kind: `{ ]` gives `{]`, because an opening bracket directly
    // followed by a closing one gets no line between them. Surplus closing brackets stay at level
    // zero, so `]]1` becomes a break and a bracket twice, then `1`, without indentation. A raw
    // line feed closes a literal and is dropped: in `["ab`, line feed, `cd,1]` the comma counts as
    // a separator and breaks the line.
    const std::vector<Case> cases = {
        {"nested containers", "[1,[2,3],{},[]]", "[\n  1,\n  [\n    2,\n    3\n  ],\n  {},\n  []\n]",
         "[1,[2,3],{},[]]"},
        {"object member", "{ \"a\" :1 }", "{\n  \"a\": 1\n}", "{\"a\":1}"},
        {"empty pair with whitespace", "{ \n\t }", "{}", "{}"},
        {"mismatched empty pair kept", "{ ]", "{]", "{]"},
        {"comma before closing bracket", "[1,]", "[\n  1,\n]", "[1,]"},
        {"whitespace between values", "1 2", "12", "12"},
        {"words joined", "ab cd", "abcd", "abcd"},
        {"unicode spaces outside literals", QString::fromUtf8("[1,\u00a0\u30002]"), "[\n  1,\n  2\n]", "[1,2]"},
        {"whitespace inside literal", "[\"a  b\"]", "[\n  \"a  b\"\n]", "[\"a  b\"]"},
        {"escaped quote does not end literal", "[\"a\\\"],[\"]", "[\n  \"a\\\"],[\"\n]", "[\"a\\\"],[\"]"},
        {"empty", "", "", ""},
        {"whitespace only", " \n\t\r ", "", ""},
        {"line break ends a literal", "[\"ab\ncd,1]", "[\n  \"abcd,\n  1\n]", "[\"abcd,1]"},
        {"literal to end of input", "[\"abc", "[\n  \"abc", "[\"abc"},
        {"more closing than opening", "]]1", "\n]\n]1", "]]1"},
        {"comma at end", "[1,", "[\n  1,\n  ", "[1,"},
        {"opening bracket at end", "[", "[\n  ", "["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pretty(c.input), c.pretty);
        EXPECT_EQ(minify(c.input), c.minified);
    }
}

TEST(JSONFormatter, MinifyUndoesPrettyPrint)
{
    const QString compact = R"({"a":[1,{"b":null,"c":"x y"}],"d":{},"e":[true,false,-1.5e3]})";
    EXPECT_EQ(minify(pretty(compact)), compact);
    // The replacement touches indentation only, because the one literal with white space, `x y`,
    // holds a single space, as does the gap after a colon. Level three, six spaces, becomes three
    // tabs.
    EXPECT_EQ(JSONFormatter::prettyPrint(compact, u"\t"), pretty(compact).replace("  ", "\t"));
}

TEST(JSONFormatter, SpecialLineBreaksStayInsideLiterals)
{
    // Legal inside JSON strings: neither dropped nor treated as the literal's end.
    for (const char16_t c : {char16_t(0x85), char16_t(0x2028), char16_t(0x2029)}) {
        const QString literal = QStringLiteral("\"a") + QChar(c) + QStringLiteral("b\"");
        SCOPED_TRACE(int(c));
        EXPECT_EQ(minify("[" + literal + "]"), "[" + literal + "]");
        EXPECT_EQ(pretty("[" + literal + "]"), "[\n  " + literal + "\n]");
        // Decoding escapes must leave characters that are already raw as they are.
        EXPECT_EQ(minify("[" + literal + "]", true), "[" + literal + "]");
        // Outside literals they are whitespace.
        EXPECT_EQ(minify(QString("[1,") + QChar(c) + "2]"), "[1,2]");
    }
}

// Read back from an editor, a control character inside a string literal
// stays in the string as its escape (a line break does not end the literal);
// outside literals the minified text is minify's.
TEST(JSONFormatter, MinifyEscapingStringControls)
{
    struct Case {
        const char* label;
        QString input;
        QString minified;
    };
    const std::vector<Case> cases = {
        {"line feed in a string", "{\"a\": \"x\n  y\"}", R"({"a":"x\n  y"})"},
        {"CR LF in a string", "[\"x\r\ny\"]", R"(["x\r\ny"])"},
        {"form feed and vertical tab", "[\"x\fy\vz\"]", R"(["x\fy\u000bz"])"},
        {"tab and backspace", "[\"x\ty\bz\"]", R"(["x\ty\bz"])"},
        {"null, escape and unit separator", QStringLiteral("[\"a") + QChar(0) + QChar(0x1B) + QChar(0x1F) +
                                                QStringLiteral("b\"]"),
         R"(["a\u0000\u001b\u001fb"])"},
        {"reverse solidus right before a tab", "[\"a\\\tb\"]", R"(["a\\\tb"])"},
        {"tab between values dropped", "[\t1,\t\"a\"\t]", R"([1,"a"])"},
        {"delete and C1 controls kept", QStringLiteral("[\"a") + QChar(0x7F) + QChar(0x85) + QStringLiteral("b\"]"),
         QStringLiteral("[\"a") + QChar(0x7F) + QChar(0x85) + QStringLiteral("b\"]")},
        {"breaks between values dropped", "[\n  \"a\",\r\n  1\n]", R"(["a",1])"},
        {"escaped quote before the break", "[\"a\\\"\nb\"]", R"(["a\"\nb"])"},
        {"reverse solidus right before the break", "[\"a\\\nb\"]", R"(["a\\\nb"])"},
        {"unterminated literal", "[\"a\n", R"(["a\n)"},
        {"line separator kept", QStringLiteral("[\"a") + QChar(0x2028) + QStringLiteral("b\"]"),
         QStringLiteral("[\"a") + QChar(0x2028) + QStringLiteral("b\"]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(JSONFormatter::minifyEscapingStringControls(c.input), c.minified);
    }
}

// A control character outside string literals has no JSON form; white
// space there is layout, and inside a literal any control character is.
TEST(JSONFormatter, ControlOutsideLiterals)
{
    // The number is the index of the first offending character, or -1 if there is none. In
    // `["a\"",` the escaped quote at 4 leaves the literal open, the quote at 5 closes it and the
    // comma is at 6, so the control after it is found at 7. Tab, CR, LF and form feed pass as
    // layout.
    const std::pair<QString, qsizetype> cases[] = {
        {QStringLiteral("{\"a\":\t\"x\ty\"\r\n,\f\"b\":1}"), -1},
        {QStringLiteral("[\"a") + QChar(0x01) + QStringLiteral("\n") + QChar(0) + QStringLiteral("\"]"), -1},
        {QStringLiteral("[1,") + QChar(0x01) + QStringLiteral("2]"), 3},
        {QStringLiteral("[\"a\\\"\",") + QChar(0x1F) + QStringLiteral("]"), 7},
        {QStringLiteral("[\"a\n\"") + QChar(0) + QStringLiteral("]"), 5},
    };
    for (const auto& [text, at] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(JSONFormatter::controlOutsideLiterals(text), at);
    }
}

TEST(JSONFormatter, UnicodeSequences)
{
    struct Case {
        const char* label;
        QString literal;
        QString decoded; // with the flag on; the flag off always keeps the literal
    };
    const std::vector<Case> cases = {
        {"CJK escape", R"("\u4e2d")", QString::fromUtf8("\"\u4e2d\"")},
        {"surrogate pair", R"("\ud83d\ude00")", QString::fromUtf8("\"\U0001F600\"")},
        {"escaped solidus", R"("a\/b")", R"("a/b")"},
        {"escaped tab stays escaped", R"("a\tb")", R"("a\tb")"},
        {"control escape", R"("\u0001")", R"("\u0001")"},
        {"quote and backslash", R"("\u0022\\")", R"("\"\\")"},
        {"undefined escape kept", R"("a\xb")", R"("a\xb")"},
        {"lone surrogate kept", R"("\ud800")", R"("\ud800")"},
        {"short unicode escape kept", R"("\u12")", R"("\u12")"},
        {"line separator escape", R"("\u2028")", QStringLiteral("\"") + QChar(0x2028) + QStringLiteral("\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(minify("[" + c.literal + "]", true), "[" + c.decoded + "]");
        EXPECT_EQ(minify("[" + c.literal + "]", false), "[" + c.literal + "]");
    }
    // A literal that runs to the end does not decode, so it stays as written.
    EXPECT_EQ(minify(R"(["\u4e2d)", true), R"(["\u4e2d)");
}

TEST(JSONFormatter, DeepNestingStaysLinear)
{
    // Indenting every level would take about 2 * 200000 * 200000 spaces, 8 * 10^10 characters.
    // With a limit L, the opening and closing sides need about L * L spaces each, which is the 2 *
    // L * L term below; the rest of the bound grows with the depth alone.
    const int depth = 200000;
    const QString text = QString(depth, u'[') + QString(depth, u']');
    const QString out = pretty(text);
    // Lines exist only down to the indentation limit; below it the text is compact.
    EXPECT_LT(out.size(), qsizetype(2 * depth + 2 * JSONFormatter::kMaxIndentLevel * JSONFormatter::kMaxIndentLevel + 4 * depth));
    EXPECT_EQ(minify(out), text);
}

// Formatting UTF-8 bytes a piece at a time gives the formatted text of the
// whole, wherever the pieces are cut.
TEST(JSONFormatter, PrettyPrintOfUtf8BytesEqualsThatOfTheirText)
{
    const auto repeated = [](const QByteArray& piece, qsizetype size) {
        QByteArray out;
        // Only whole copies are added, so the result may exceed `size` by less than one piece and
        // never ends in the middle of a record.
        while (out.size() < size)
            out += piece;
        return out;
    };
    // Over the formatter's piece of 1 MiB, so the bytes are cut (at a
    // different place in each case).
    constexpr qsizetype longer = (1 << 20) + 64 * 1024;
    struct Case {
        const char* label;
        QByteArray bytes;
    };
    // Repeated records end in a comma, so each tail supplies a last element and the closing
    // bracket. In the long literal the quotes are replaced by `q`; otherwise it would end at the
    // first one and not span a cut.
    const std::vector<Case> cases = {
        {"short", R"({ "a" : [1, {"b":"c,d"}] })"},
        {"records", "[" + repeated(R"({"id":12345,"name":"a n\u00e9me","tags":["x","y"]},)", longer) + "{}]"},
        {"commas, quotes, escapes and breaks inside literals",
         "[" + repeated("{\"q\":\"a,\\\",b\\\\\",\"r\":[1 , 2 ] ,\"s\":\"x\ny,\" , \"\\u00e9,\\n\"},", longer) + "0]"},
        {"white space around commas and empty containers",
         "[" + repeated("  {} ,\n [ ] ,\t\"\xE2\x80\xA8\" \xC2\xA0, ", longer) + "1]"},
        {"a literal longer than a piece", "[\"" + repeated("w,x\"", longer).replace('"', 'q') + "\",1,2]"},
        {"a byte-order mark and characters past U+FFFF",
         "\xEF\xBB\xBF[" + repeated("\"\xF0\x9F\x98\x80,\xC3\xA9\",", longer) + "2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // ConvertInitialBom keeps a leading byte-order mark as a character, so the reference text
        // has it too.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decoder.decode(c.bytes);
        for (const bool unicode : {false, true}) {
            const QString whole = JSONFormatter::prettyPrint(text, u"  ", unicode);
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, each over 1
            // MiB, on a mismatch.
            EXPECT_TRUE(JSONFormatter::prettyPrintUtf8(c.bytes, u"  ", unicode) == whole) << unicode;
        }
    }
    // Told to stop, it makes nothing more.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(JSONFormatter::prettyPrintUtf8(cases[1].bytes, u"  ", false, &stop).isEmpty());
}
