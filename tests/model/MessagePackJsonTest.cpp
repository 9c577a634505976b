#include "model/MessagePackJson.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dravo;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

TEST(MessagePackJson, JsonToMessagePack)
{
    struct Case {
        QByteArray json;
        std::optional<QByteArray> packed;
    };
    const std::vector<Case> cases = {
        {"1", bytes({0x01})},
        {"-1", bytes({0xff})},
        {"null", bytes({0xc0})},
        {"true", bytes({0xc3})},
        {"\"a\"", bytes({0xa1, 'a'})},
        {"[1,\"a\"]", bytes({0x92, 0x01, 0xa1, 'a'})},
        {"{\"a\":1}", bytes({0x81, 0xa1, 'a', 0x01})},
        {"300", bytes({0xcd, 0x01, 0x2c})},
        {"1.5", bytes({0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0})},
        {"", std::nullopt},
        {"{", std::nullopt},
        {"[1,]", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(jsonToMessagePack(c.json), c.packed);
    }
}

TEST(MessagePackJson, MessagePackToJson)
{
    struct Case {
        const char* label;
        QByteArray packed;
        std::optional<QString> json;
    };
    const std::vector<Case> cases = {
        {"map sorted", bytes({0x82, 0xa1, 'b', 0x01, 0xa1, 'a', 0x92, 0xc0, 0xc3}),
         QString("{\n  \"a\" : [\n    null,\n    true\n  ],\n  \"b\" : 1\n}")},
        {"slash and escapes", bytes({0x91, 0xa4, '/', '"', '\n', 0x01}), QString("[\n  \"/\\\"\\n\\u0001\"\n]")},
        {"empty containers", bytes({0x92, 0x90, 0x80}), QString("[\n  [],\n  {}\n]")},
        {"numbers", bytes({0x93, 0xd0, 0x80, 0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0, 0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
         QString("[\n  -128,\n  1.5,\n  18446744073709551615\n]")},
        {"scalar at top", bytes({0x01}), std::nullopt},
        {"string at top", bytes({0xa1, 'a'}), std::nullopt},
        {"integer key", bytes({0x81, 0x01, 0x01}), std::nullopt},
        {"binary value", bytes({0x91, 0xc4, 0x01, 0x00}), std::nullopt},
        {"extension value", bytes({0x91, 0xd4, 0x01, 0x00}), std::nullopt},
        {"NaN", bytes({0x91, 0xcb, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"invalid UTF-8 text", bytes({0x91, 0xa1, 0xff}), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
        {"truncated", bytes({0x92, 0x01}), std::nullopt},
        {"reserved byte", bytes({0xc1}), std::nullopt},
        // Declares four billion elements in five bytes: refused, not reserved.
        {"huge array length", bytes({0xdd, 0xff, 0xff, 0xff, 0xff}), std::nullopt},
        {"huge map length", bytes({0xdf, 0xff, 0xff, 0xff, 0xff}), std::nullopt},
        {"huge string length", bytes({0x91, 0xdb, 0xff, 0xff, 0xff, 0xff}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(messagePackToJson(c.packed), c.json);
    }
}

TEST(MessagePackJson, DepthLimitAtAndPastTheLimit)
{
    auto nestedJson = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    auto nestedPack = [](int depth) { return QByteArray(depth, char(0x91)) + QByteArray(1, char(0x01)); };

    EXPECT_TRUE(jsonToMessagePack(nestedJson(kMaxMessagePackJsonDepth)).has_value());
    EXPECT_FALSE(jsonToMessagePack(nestedJson(kMaxMessagePackJsonDepth + 1)).has_value());
    EXPECT_FALSE(jsonToMessagePack(nestedJson(100000)).has_value());
    // Brackets inside strings do not count.
    EXPECT_TRUE(jsonToMessagePack("[\"" + QByteArray(1000, '[') + "\"]").has_value());

    EXPECT_TRUE(messagePackToJson(nestedPack(kMaxMessagePackJsonDepth)).has_value());
    EXPECT_FALSE(messagePackToJson(nestedPack(kMaxMessagePackJsonDepth + 1)).has_value());
    EXPECT_FALSE(messagePackToJson(nestedPack(100000)).has_value());
}

TEST(MessagePackJson, RoundTrip)
{
    const QByteArray json = R"({"list":[1,-2,3.25,"x/y",null,false],"nested":{"k":"\u00e9"}})";
    const auto packed = jsonToMessagePack(json);
    ASSERT_TRUE(packed.has_value());
    const auto text = messagePackToJson(*packed);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(jsonToMessagePack(text->toUtf8()), packed);
}
