/*
 * Checks the conversion between JSON text and MessagePack bytes in both directions, through two
 * wrappers that return an empty optional for refused input. Packing is pinned byte by byte, at the
 * values where the encoding changes width, while unpacking is pinned as indented JSON with sorted
 * keys. The directions are not symmetric: a lone scalar can be packed, but only an array or a map
 * is accepted for unpacking. The last test needs a Redis server and exchanges data with its Lua
 * cmsgpack as hex text.
 */
#include "encoding/MessagePackDataEncoder.h"

#include "support/RedisServer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace dravo;

namespace {

// Takes ints because a value such as 0xc3 in a list of char would be a narrowing conversion. Zero
// bytes are kept, which a plain C string would cut at.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

// `length` counts the content without the quotes, so the packed size is the header plus `length`.
QByteArray jsonString(int length)
{
    return '"' + QByteArray(length, 'x') + '"';
}

// Each zero packs into one byte, so the packed size is the header plus `elements`.
QByteArray jsonArray(int elements)
{
    QByteArray text = "[";
    for (int i = 0; i < elements; ++i)
        text += i ? ",0" : "0";
    return text + "]";
}

// The keys are distinct numbers, so the member count holds whether or not repeated keys are
// merged. Their lengths differ, which is why the packed size is not given in the table.
QByteArray jsonObject(int members)
{
    QByteArray text = "{";
    for (int i = 0; i < members; ++i)
        text += (i ? ",\"" : "\"") + QByteArray::number(i) + "\":0";
    return text + "}";
}

// The first bytes of the packed form.
QByteArray head(const std::optional<QByteArray>& packed, int size)
{
    // The marker turns a refused conversion into a readable mismatch instead of reading an empty
    // optional.
    return packed ? packed->left(size) : QByteArray("<none>");
}

std::optional<QByteArray> toJson(const QByteArray& packed)
{
    return MessagePackDataEncoder::messagePackToJSON(packed);
}

std::optional<QByteArray> toPack(const QByteArray& json)
{
    return MessagePackDataEncoder::jsonToMessagePack(json);
}

} // namespace

TEST(MessagePackDataEncoder, PacksScalarsInTheSmallestForm)
{
    struct Case {
        QByteArray json;
        QByteArray packed;
    };
    // The value decides the form, not the spelling: `5.0` and `5e0` pack as the integer 5, and
    // `-0.0` as 0. An integer takes the narrowest width that holds it: 127 fits in one byte, 128
    // needs `cc 80`, and -33 leaves the one-byte range ending at -32 and becomes `d0 df`, as 256 -
    // 33 = 0xdf. 1e19 is below 2^64 and stays an unsigned integer, whereas 1e20 is above it and
    // becomes a double.
    const std::vector<Case> cases = {
        {"1", bytes({0x01})},
        {"5", bytes({0x05})},
        {"5.0", bytes({0x05})},
        {"5e0", bytes({0x05})},
        {"-0.0", bytes({0x00})},
        {"true", bytes({0xc3})},
        {"false", bytes({0xc2})},
        {"null", bytes({0xc0})},
        {"127", bytes({0x7f})},
        {"128", bytes({0xcc, 0x80})},
        {"200", bytes({0xcc, 0xc8})},
        {"255", bytes({0xcc, 0xff})},
        {"256", bytes({0xcd, 0x01, 0x00})},
        {"65535", bytes({0xcd, 0xff, 0xff})},
        {"65536", bytes({0xce, 0x00, 0x01, 0x00, 0x00})},
        {"70000", bytes({0xce, 0x00, 0x01, 0x11, 0x70})},
        {"4294967295", bytes({0xce, 0xff, 0xff, 0xff, 0xff})},
        {"4294967296", bytes({0xcf, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"18446744073709551615", bytes({0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
        {"1e19", bytes({0xcf, 0x8a, 0xc7, 0x23, 0x04, 0x89, 0xe8, 0x00, 0x00})},
        {"-1", bytes({0xff})},
        {"-32", bytes({0xe0})},
        {"-33", bytes({0xd0, 0xdf})},
        {"-128", bytes({0xd0, 0x80})},
        {"-129", bytes({0xd1, 0xff, 0x7f})},
        {"-32768", bytes({0xd1, 0x80, 0x00})},
        {"-32769", bytes({0xd2, 0xff, 0xff, 0x7f, 0xff})},
        {"-2147483648", bytes({0xd2, 0x80, 0x00, 0x00, 0x00})},
        {"-2147483649", bytes({0xd3, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff})},
        {"-9223372036854775808", bytes({0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0})},
        {"1.5", bytes({0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0})},
        {"1e20", bytes({0xcb, 0x44, 0x15, 0xaf, 0x1d, 0x78, 0xb5, 0x8c, 0x40})},
        {"\"\"", bytes({0xa0})},
        {"\"\xc3\xa9\"", bytes({0xa2, 0xc3, 0xa9})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        EXPECT_EQ(toPack(c.json), std::optional<QByteArray>(c.packed));
    }
}

TEST(MessagePackDataEncoder, LengthFormsAtTheirBoundaries)
{
    struct Case {
        const char* label;
        QByteArray json;
        QByteArray head;
        qsizetype size;
    };
    // The one-byte headers reach up to 31 string bytes and 15 elements or members. After that the
    // wider form starts one step before the length field is full: 254 bytes go as `d9 fe`, but 255
    // already as `da 00 ff`, and 65535 takes the four-byte length. Changing a comparison by one in
    // the packer shows up here. A size of -1 means that only the header is compared.
    const std::vector<Case> cases = {
        {"31-byte string", jsonString(31), bytes({0xbf}), 1 + 31},
        {"32-byte string", jsonString(32), bytes({0xd9, 0x20}), 2 + 32},
        {"254-byte string", jsonString(254), bytes({0xd9, 0xfe}), 2 + 254},
        {"255-byte string", jsonString(255), bytes({0xda, 0x00, 0xff}), 3 + 255},
        {"256-byte string", jsonString(256), bytes({0xda, 0x01, 0x00}), 3 + 256},
        {"65534-byte string", jsonString(65534), bytes({0xda, 0xff, 0xfe}), 3 + 65534},
        {"65535-byte string", jsonString(65535), bytes({0xdb, 0x00, 0x00, 0xff, 0xff}), 5 + 65535},
        {"65536-byte string", jsonString(65536), bytes({0xdb, 0x00, 0x01, 0x00, 0x00}), 5 + 65536},
        {"15 elements", jsonArray(15), bytes({0x9f}), 1 + 15},
        {"16 elements", jsonArray(16), bytes({0xdc, 0x00, 0x10}), 3 + 16},
        {"65534 elements", jsonArray(65534), bytes({0xdc, 0xff, 0xfe}), 3 + 65534},
        {"65535 elements", jsonArray(65535), bytes({0xdd, 0x00, 0x00, 0xff, 0xff}), 5 + 65535},
        {"65536 elements", jsonArray(65536), bytes({0xdd, 0x00, 0x01, 0x00, 0x00}), 5 + 65536},
        {"15 members", jsonObject(15), bytes({0x8f}), -1},
        {"16 members", jsonObject(16), bytes({0xde, 0x00, 0x10}), -1},
        {"65534 members", jsonObject(65534), bytes({0xde, 0xff, 0xfe}), -1},
        {"65535 members", jsonObject(65535), bytes({0xdf, 0x00, 0x00, 0xff, 0xff}), -1},
        {"65536 members", jsonObject(65536), bytes({0xdf, 0x00, 0x01, 0x00, 0x00}), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto packed = toPack(c.json);
        // The head is compared before the optional is asserted, so a refused text still reports
        // the expected header.
        EXPECT_EQ(head(packed, int(c.head.size())), c.head);
        if (packed && c.size >= 0) {
            EXPECT_EQ(packed->size(), c.size);
        }
        // What we pack reads back as the same value.
        ASSERT_TRUE(packed.has_value());
        // Strings are left out since a lone string does not unpack. Objects are left out as
        // unpacking sorts the keys, so equal bytes would also depend on the order in which packing
        // writes them.
        if (c.json.startsWith('[')) {
            const auto json = toJson(*packed);
            ASSERT_TRUE(json.has_value());
            EXPECT_EQ(toPack(*json), packed);
        }
    }
}

TEST(MessagePackDataEncoder, RefusesTextThatIsNoJson)
{
    // Covers empty and cut-off text, a comma before the closing bracket, a byte that is not UTF-8,
    // a misspelt literal, text after the value and a missing colon.
    for (const QByteArray text : {"", "{", "[1,]", "\xff", "nul", "[1] 2", "{\"a\" 1}"}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(toPack(text), std::nullopt);
    }
}

TEST(MessagePackDataEncoder, UnpacksToSortedPrettyJson)
{
    struct Case {
        const char* label;
        QByteArray packed;
        std::optional<QByteArray> json;
    };
    // An empty optional marks input that must be refused as a whole: a scalar at the top, missing
    // or surplus bytes, a key that is no string, and values without a JSON form such as bin, ext
    // and NaN. The huge counts claim 4294967295 entries with few or no bytes behind them; a reader
    // that reserved memory by the count would ask for billions of entries before noticing. A
    // double without a fraction prints as an integer, so `cb 40 14` and six zero bytes give `5`.
    const std::vector<Case> cases = {
        {"array of 5", bytes({0x91, 0x05}), QByteArray("[\n  5\n]")},
        {"int 8", bytes({0x91, 0xd0, 0x05}), QByteArray("[\n  5\n]")},
        {"negative int 8", bytes({0x91, 0xd0, 0xfb}), QByteArray("[\n  -5\n]")},
        {"int 16 32 64", bytes({0x93, 0xd1, 0xff, 0x7f, 0xd2, 0x80, 0, 0, 0, 0xd3, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}),
         QByteArray("[\n  -129,\n  -2147483648,\n  -2\n]")},
        {"negative fixint", bytes({0x91, 0xe0}), QByteArray("[\n  -32\n]")},
        {"uint 64", bytes({0x91, 0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), QByteArray("[\n  18446744073709551615\n]")},
        {"floats", bytes({0x92, 0xca, 0x3f, 0xc0, 0, 0, 0xcb, 0x40, 0x14, 0, 0, 0, 0, 0, 0}), QByteArray("[\n  1.5,\n  5\n]")},
        {"map sorted, nil value", bytes({0x82, 0xa1, 'b', 0xc0, 0xa1, 'a', 0xc3}),
         QByteArray("{\n  \"a\" : true,\n  \"b\" : null\n}")},
        {"repeated key: the later wins", bytes({0x82, 0xa1, 'k', 0x01, 0xa1, 'k', 0x02}), QByteArray("{\n  \"k\" : 2\n}")},
        {"nested empty", bytes({0x92, 0x90, 0x80}), QByteArray("[\n  [],\n  {}\n]")},
        {"escapes, slash kept", bytes({0x91, 0xa4, '/', '"', '\n', 0x01}), QByteArray("[\n  \"/\\\"\\n\\u0001\"\n]")},
        {"str 8", bytes({0x91, 0xd9, 0x01, 'x'}), QByteArray("[\n  \"x\"\n]")},
        {"lone number", bytes({0x05}), std::nullopt},
        {"lone string", bytes({0xa1, 'a'}), std::nullopt},
        {"lone nil", bytes({0xc0}), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
        {"truncated", bytes({0x92, 0x05}), std::nullopt},
        {"truncated string", bytes({0x91, 0xa3, 'a'}), std::nullopt},
        {"trailing byte", bytes({0x91, 0x05, 0x00}), std::nullopt},
        {"integer key", bytes({0x81, 0x01, 0x01}), std::nullopt},
        {"nil key", bytes({0x81, 0xc0, 0x01}), std::nullopt},
        {"array key", bytes({0x81, 0x90, 0x01}), std::nullopt},
        {"bin value", bytes({0x91, 0xc4, 0x01, 0x00}), std::nullopt},
        {"ext 8", bytes({0x91, 0xc7, 0x01, 0x01, 0x00}), std::nullopt},
        {"fixext 1", bytes({0x91, 0xd4, 0x01, 0x00}), std::nullopt},
        {"never-used byte", bytes({0x91, 0xc1}), std::nullopt},
        {"NaN", bytes({0x91, 0xcb, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"infinite float 32", bytes({0x91, 0xca, 0x7f, 0x80, 0, 0}), std::nullopt},
        {"invalid UTF-8", bytes({0x91, 0xa1, 0xff}), std::nullopt},
        {"huge array count", bytes({0xdd, 0xff, 0xff, 0xff, 0xff}), std::nullopt},
        {"huge map count", bytes({0xdf, 0xff, 0xff, 0xff, 0xff, 0xa1, 'a', 0x01}), std::nullopt},
        {"huge string length", bytes({0x91, 0xdb, 0xff, 0xff, 0xff, 0xff, 'a'}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(toJson(c.packed), c.json);
    }
}

TEST(MessagePackDataEncoder, DepthLimit)
{
    // 0x91 is an array of one element, so `depth` of them nest that deep around the integer 1.
    auto nestedPack = [](int depth) { return QByteArray(depth, char(0x91)) + char(0x01); };
    // The innermost pair is an empty array and counts as a level, so `depth` brackets make exactly
    // `depth` levels.
    auto nestedJson = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    const int limit = MessagePackDataEncoder::kMaxDepth;
    EXPECT_TRUE(toJson(nestedPack(limit)).has_value());
    EXPECT_FALSE(toJson(nestedPack(limit + 1)).has_value());
    // An empty array inside `limit` arrays is one level too many, although nothing lies within it.
    EXPECT_FALSE(toJson(QByteArray(limit, char(0x91)) + char(0x90)).has_value());
    // A million levels must be refused on the way down; a recursion that checked the depth only
    // afterwards could exhaust the stack.
    EXPECT_FALSE(toJson(nestedPack(1000000)).has_value());
    EXPECT_TRUE(toPack(nestedJson(limit)).has_value());
    EXPECT_FALSE(toPack(nestedJson(limit + 1)).has_value());
}

TEST(MessagePackDataEncoder, EncoderFacade)
{
    MessagePackDataEncoder encoder;
    EXPECT_EQ(encoder.id(), "messagePack");
    EXPECT_EQ(encoder.name(), "MessagePack");
    EXPECT_EQ(encoder.errorText(), QString("Please make sure the value is a valid JSON."));
    EXPECT_TRUE(encoder.canDetect(bytes({0x91, 0x05}), false));
    // `[` is 0x5b, which MessagePack reads as the integer 91. That is a scalar with bytes left
    // over, so JSON text is not taken for packed data.
    EXPECT_FALSE(encoder.canDetect("[1]", true));
}

// The server's Lua cmsgpack is an independent implementation: it must read what
// we pack, and we must read what it packs.
TEST(MessagePackDataEncoder, InteroperatesWithTheServersCmsgpack)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    vantor::test::RedisServer server;
    // Packed data can hold zero bytes and line breaks, so it crosses the command line as hex. The
    // outer parentheses matter: gsub returns the text and a count, and they keep the text only.
    const std::string toHex = "local function hex(s) return (s:gsub('.', function(c) "
                              "return string.format('%02x', string.byte(c)) end)) end ";
    const std::string fromHex = "local function unhex(h) return (h:gsub('..', function(x) "
                                "return string.char(tonumber(x, 16)) end)) end ";
    // Removes the line breaks that end the command's output.
    auto trimmed = [](std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    };

    // Packed by the server, read by us.
    const std::string packedHex = trimmed(server.cli(
        {"EVAL",
         toHex + "return hex(cmsgpack.pack({a = {1, -2, 300, -70000, 4294967296, 3.5, 'x'}, b = {c = true}, "
                 "s = string.rep('y', 300)}))",
         "0"}));
    const auto json = toJson(QByteArray::fromHex(QByteArray::fromStdString(packedHex)));
    ASSERT_TRUE(json.has_value()) << packedHex;
    // Lua does not fix the order in which a table is walked, so the packed bytes may vary. The
    // sorted keys of our output make the expected text stable.
    EXPECT_EQ(*json, "{\n  \"a\" : [\n    1,\n    -2,\n    300,\n    -70000,\n    4294967296,\n    3.5,\n    \"x\"\n  ],\n"
                     "  \"b\" : {\n    \"c\" : true\n  },\n  \"s\" : \"" +
                         QByteArray(300, 'y') + "\"\n}");

    // Packed by us, read by the server: it unpacks and packs again, and both
    // forms must mean the same.
    const QByteArray source = R"({"list":[1,-1,-33,200,70000,-2147483649,1.25,"t"],"flag":false,"text":")" +
                              QByteArray(70000, 'z') + R"("})";
    // The source mixes integer widths, and its 70000-byte text needs the four-byte length form.
    const auto packed = toPack(source);
    ASSERT_TRUE(packed.has_value());
    // One argument may not exceed 128 KiB, so the hex text goes in pieces.
    std::vector<std::string> args = {"EVAL",
                                      toHex + fromHex + "return hex(cmsgpack.pack(cmsgpack.unpack(unhex(table.concat(ARGV)))))",
                                      "0"};
    const std::string hex = packed->toHex().toStdString();
    // The hex text is a little over 140000 characters, so it goes in three pieces. The script
    // joins ARGV before it decodes, so the places of the cuts do not matter. The "0" before them
    // says that there are no keys, which puts all pieces into ARGV.
    for (std::size_t at = 0; at < hex.size(); at += 60000)
        args.push_back(hex.substr(at, 60000));
    const std::string repackedHex = trimmed(server.cli(args));
    const auto repacked = toJson(QByteArray::fromHex(QByteArray::fromStdString(repackedHex)));
    ASSERT_TRUE(repacked.has_value());
    // Compared as JSON and not as bytes, because the server may order the members or choose length
    // forms differently.
    EXPECT_EQ(repacked, toJson(*packed));
}
