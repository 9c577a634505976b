/*
 * Checks the conversion between JSON and PHP's serialized format in both directions. Two tables
 * run through one shared checker, which takes the conversion as a function pointer and compares
 * either the produced text or the error with its payload. Reading JSON is lenient about missing
 * separators and closing brackets, while reading PHP follows the stated byte lengths and counts
 * strictly. The remaining tests cover a string's way through both conversions and the nesting
 * limit.
 */
#include "encoding/PHPSerialization.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dravo;
using Kind = PHPSerializationError::Kind;

namespace dravo {
// googletest finds this by argument-dependent lookup, so it has to stand in the namespace of the
// error type; in the unnamed namespace below it would not be used.
void PrintTo(const PHPSerializationError& error, std::ostream* os)
{
    *os << int(error.kind) << " " << error.payload.join(",").toStdString();
}
} // namespace dravo

namespace {

struct Case {
    const char* label;
    QByteArray input;
    QByteArray output;           // empty when the conversion fails
    // The default suits most failing rows, which then need only an empty output. The marker is
    // unambiguous since even empty JSON converts to the non-empty `s:0:"";`.
    Kind error = Kind::syntaxError;
    QStringList payload = {};
};

// A failed ASSERT returns from this function, so the rows after it are not run; a failed EXPECT
// goes on to the next row.
void check(const std::vector<Case>& cases, PHPConversion (*convert)(QByteArrayView))
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const PHPConversion result = convert(c.input);
        if (!c.output.isEmpty()) {
            ASSERT_TRUE(result.ok()) << result.error().description().toStdString();
            EXPECT_EQ(result.text(), c.output);
        } else {
            ASSERT_FALSE(result.ok()) << result.text().toStdString();
            EXPECT_EQ(result.error(), PHPSerializationError::of(c.error, c.payload));
        }
    }
}

} // namespace

TEST(PHPSerialization, JsonToPHP)
{
    check(
        {
            {"object", R"({"a":1})", R"(a:1:{s:1:"a";i:1;})"},
            {"UTF-8 byte length", "{\"\xc3\xa9\":true}", "a:1:{s:2:\"\xc3\xa9\";b:1;}"},
            {"array", R"(["x",true,null])", R"(a:3:{i:0;s:1:"x";i:1;b:1;i:2;N;})"},
            {"digit key is an integer key", R"({"12":true})", R"(a:1:{i:12;b:1;})"},
            {"digit value stays a string", R"({"k":"12"})", R"(a:1:{s:1:"k";s:2:"12";})"},
            {"number key", R"({7:false})", R"(a:1:{i:7;b:0;})"},
            {"negative integer", "-3", "i:-3;"},
            {"decimal", "1.5", "d:1.5;"},
            {"exponent", "1e5", "d:1e5;"},
            {"upper exponent", "2E3", "d:2E3;"},
            {"empty text", "", R"(s:0:"";)"},
            {"whitespace only", " \n\t", R"(s:0:"";)"},
            {"object ends after key and colon", R"({"a":)", R"(a:1:{s:1:"a";s:0:"";})"},
            {"empty array", "[]", "a:0:{}"},
            {"empty object", "{ }", "a:0:{}"},
            {"trailing whitespace", "[1] \n", "a:1:{i:0;i:1;}"},
            {"unclosed array", "[1,2", "a:2:{i:0;i:1;i:1;i:2;}"},
            {"separators optional", R"({"a" 1 "b" 2})", R"(a:2:{s:1:"a";i:1;s:1:"b";i:2;})"},
            {"escaped tab is one byte", R"("a\tb")", "s:3:\"a\tb\";"},
            {"escapes", R"("\"\\\/\n\r\b\f\q")", "s:8:\"\"\\/\n\r\b\fq\";"},
            {"unicode escape", R"("\u00e9")", "s:2:\"\xc3\xa9\";"},
            {"surrogate pair", R"("\ud83d\ude00")", "s:4:\"\xf0\x9f\x98\x80\";"},
            {"non-hex unicode escape kept", R"("\u12g4")", R"(s:6:"\u12g4";)"},
            {"line separator inside string", "\"a\xe2\x80\xa8\"", "s:4:\"a\xe2\x80\xa8\";"},
            {"quote unescaped in PHP", R"("say \"hi\"")", R"(s:8:"say "hi"";)"},
            {"lone minus", "-", ""},
            {"trailing full stop", "1.", ""},
            {"trailing exponent", "1e", ""},
            {"text after a string", R"("a" b)", ""},
            {"text after a number", "1 b", ""},
            {"text after true", "true b", ""},
            {"text after an array", "[] b", ""},
            {"comma before closing bracket", "[1,]", ""},
            {"misspelt literal", "tru", ""},
            {"unknown character", "@", ""},
            {"key without value", R"({"a"})", ""},
            {"array as key", R"({[1]:2})", ""},
            {"lone low surrogate", R"("\ude00")", ""},
            {"unterminated string", R"("abc)", "", Kind::unterminatedString},
            {"line feed in string", "\"a\nb\"", "", Kind::unterminatedString},
            {"line feed after backslash", "\"a\\\nb\"", "", Kind::unterminatedString},
            {"short unicode escape", R"("\u12)", "", Kind::unterminatedUnicodeEncode},
        },
        PHPSerialization::jsonToPHP);
}

TEST(PHPSerialization, PhpToJSON)
{
    // The stated length decides where a string ends, so in `s:3:"a"b";` the middle quote is
    // content and gets escaped. If the length is too short, the closing quote is expected too
    // early, and if it stops within a character, the error is unmatchedLength. Arrays become
    // objects even when their keys are 0, 1 and so on. In `a:3:{i:0;N;}` a second key is looked
    // for and the closing brace is reported as an unsupported type.
    check(
        {
            {"null", "N;", "null"},
            {"true", "b:1;", "true"},
            {"false", "b:0;", "false"},
            {"integer", "i:-5;", "-5"},
            {"double with exponent", "d:1.0E+25;", "1.0E+25"},
            {"string", R"(s:3:"abc";)", R"("abc")"},
            {"empty string", R"(s:0:"";)", R"("")"},
            {"escapes", "s:7:\"\"\\\n\t\r\x01\x7f\";", R"("\"\\\n\t\r\u0001)" "\x7f\""},
            {"UTF-8 length", "s:2:\"\xc3\xa9\";", "\"\xc3\xa9\""},
            {"quote inside counted string", R"(s:3:"a"b";)", R"("a\"b")"},
            {"array to object", R"(a:2:{i:0;s:1:"x";s:1:"k";b:1;})", R"({"0":"x","k":true})"},
            {"nested", R"(a:1:{i:0;a:0:{}})", R"({"0":{}})"},
            {"trailing whitespace", "N; \n", "null"},
            {"b other than 0 or 1", "b:2;", "", Kind::expected, {"1", "0"}},
            {"missing semicolon", "N:", "", Kind::expected, {";"}},
            {"length inside a character", "s:1:\"\xc3\xa9\";", "", Kind::unmatchedLength},
            {"length shorter than text", R"(s:1:"ab";)", "", Kind::expected, {"\""}},
            {"text shorter than length", R"(s:5:"ab)", "", Kind::expected, {"String"}},
            {"object", R"(O:8:"stdClass":0:{})", "", Kind::objectUnsupported},
            {"leading space", " N;", "", Kind::unsupportedType, {" "}},
            {"custom serialized", "C:1:\"x\":0:{}", "", Kind::unsupportedType, {"C"}},
            {"empty", "", ""},
            {"trailing text", "N;x", ""},
            {"bad number character", "i:1x;", ""},
            {"array count larger than entries", "a:3:{i:0;N;}", "", Kind::unsupportedType, {"}"}},
        },
        PHPSerialization::phpToJSON);
}

TEST(PHPSerialization, StringsRoundTripThroughJson)
{
    // Every byte value a PHP string can hold survives PHP -> JSON -> PHP, the
    // control characters and the Unicode line separators included.
    QByteArray text;
    for (int c = 1; c < 0x80; ++c)
        text.append(char(c));
    // Adds U+0085, U+2028, U+2029 and one accented letter, ten bytes in all. With the 127 before
    // them the stated length is 137.
    text += "\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9";
    const QByteArray php = "a:1:{s:1:\"k\";s:" + QByteArray::number(text.size()) + ":\"" + text + "\";}";
    const auto json = PHPSerialization::phpToJSON(php);
    ASSERT_TRUE(json.ok());
    const auto back = PHPSerialization::jsonToPHP(json.text());
    ASSERT_TRUE(back.ok()) << back.error().description().toStdString();
    EXPECT_EQ(back.text(), php);
}

TEST(PHPSerialization, DepthLimit)
{
    // Opening brackets are enough, because unclosed arrays are accepted at the end of input.
    auto nestedJson = [](int depth) { return QByteArray(depth, '['); };
    // Each level is an array whose single entry, key 0, holds the next level; the innermost value
    // is null.
    auto nestedPhp = [](int depth) {
        QByteArray text;
        for (int i = 0; i < depth; ++i)
            text += "a:1:{i:0;";
        text += "N;";
        return text + QByteArray(depth, '}');
    };
    EXPECT_TRUE(PHPSerialization::jsonToPHP(nestedJson(PHPSerialization::kMaxDepth)).ok());
    EXPECT_EQ(PHPSerialization::jsonToPHP(nestedJson(PHPSerialization::kMaxDepth + 1)).error().kind,
              Kind::tooDeeplyNested);
    // Far beyond the limit the call still has to return an error and not run out of stack.
    EXPECT_FALSE(PHPSerialization::jsonToPHP(nestedJson(1000000)).ok());
    EXPECT_TRUE(PHPSerialization::phpToJSON(nestedPhp(PHPSerialization::kMaxDepth)).ok());
    EXPECT_EQ(PHPSerialization::phpToJSON(nestedPhp(PHPSerialization::kMaxDepth + 1)).error().kind,
              Kind::tooDeeplyNested);
}
