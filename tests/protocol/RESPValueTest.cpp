/*
 * Pins down how a reply value answers its accessors, compares, shares storage, and converts to and
 * from C++ types. Most tests fill a table of rows and check it in one loop, so a new case is
 * usually one new row. Conversions are tested in both directions, through fromRESPValue and
 * toRESPValue, with helpers for lists checked after them. The last test observes storage
 * references indirectly, by asking whether a cleared buffer may write over its whole capacity
 * again. Its result depends on the order in which values and batches go out of scope.
 */
#include "protocol/RESPValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CommandTestSupport.h"
#include "protocol/RESPValueConvertible.h"

using namespace vantor;
using namespace vantor::test;

TEST(RESPValue, AccessorsByCase) {
    struct Row {
        const char* name;
        RESPValue value;
        // An empty optional means that the accessor yields nothing, which is a different result
        // from an empty string.
        std::optional<std::string> string;
        std::optional<std::int64_t> integer;
        std::optional<std::string> data;
        // Kept apart from data, because a bulk string without bytes has "" as its data and still
        // no buffer.
        bool hasBuffer;
        bool isArray;
        std::string description;
    };
    // Text and bytes part ways where the bytes are not UTF-8: for f FF o, string and description
    // replace FF by EF BF BD, while data keeps FF. An integer is read from a string only if the
    // whole string is a number, so "+12" gives 12 but " 12" and "12abc" give nothing. The error
    // with reason 42 has no integer either, since its text is "(Redis) 42".
    const std::vector<Row> rows = {
        {"simple", simple("OK"), "OK", std::nullopt, "OK", true, false, "OK"},
        {"simple +12", simple("+12"), "+12", 12, "+12", true, false, "+12"},
        {"simple ' 12'", simple(" 12"), " 12", std::nullopt, " 12", true, false, " 12"},
        {"simple 12abc", simple("12abc"), "12abc", std::nullopt, "12abc", true, false, "12abc"},
        {"bulk minimum", bulk("-9223372036854775808"), "-9223372036854775808", INT64_MIN, "-9223372036854775808",
         true, false, "-9223372036854775808"},
        {"bulk invalid UTF-8", bulk("f\xFFo"), "f\xEF\xBF\xBDo", std::nullopt, "f\xFFo", true, false,
         "f\xEF\xBF\xBDo"},
        {"bulk without bytes", RESPValue::bulkStringWithoutBytes(), "", std::nullopt, "", false, false, ""},
        {"bulk with empty bytes", RESPValue::bulkString(ByteBuffer()), "", std::nullopt, "", true, false, ""},
        {"error", RESPValue::error(RedisError("42")), "(Redis) 42", std::nullopt, std::nullopt, false, false,
         "(Redis) 42"},
        {"integer", integer(-42), "-42", -42, std::nullopt, false, false, "-42"},
        {"array", array({simple("OK"), integer(5), RESPValue::bulkStringWithoutBytes()}), std::nullopt,
         std::nullopt, std::nullopt, false, true, "[OK,5,]"},
        {"nested array", array({integer(1), bulkArray({"a", "b"})}), std::nullopt, std::nullopt, std::nullopt,
         false, true, "[1,[a,b]]"},
        {"null", RESPValue::null(), std::nullopt, std::nullopt, std::nullopt, false, false, "NULL"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.string(), row.string);
        EXPECT_EQ(row.value.intValue(), row.integer);
        EXPECT_EQ(row.value.data(), row.data);
        // The row needs no column of its own for bytes, which must be present exactly when data
        // is.
        EXPECT_EQ(row.value.bytes().has_value(), row.data.has_value());
        EXPECT_EQ(row.value.buffer() != nullptr, row.hasBuffer);
        EXPECT_EQ(row.value.array() != nullptr, row.isArray);
        // Null and error rows are recognised by their kind, so a row added for either is checked
        // without another column.
        EXPECT_EQ(row.value.isNull(), row.value.kind() == RESPValue::Kind::null);
        EXPECT_EQ(row.value.description(), row.description);
        EXPECT_EQ(row.value.redisError() != nullptr, row.value.kind() == RESPValue::Kind::error);
    }
}

TEST(RESPValue, Equality) {
    struct Row {
        const char* name;
        RESPValue a, b;
        bool equal;
    };
    // Kind and presence of bytes count as well as content: simple OK differs from bulk OK, and a
    // bulk string without bytes differs from one with an empty buffer, though both read as "".
    const std::vector<Row> rows = {
        {"bulk without bytes vs empty bytes", RESPValue::bulkStringWithoutBytes(), RESPValue::bulkString(ByteBuffer()),
         false},
        {"simple vs bulk", simple("OK"), bulk("OK"), false},
        {"arrays of different lengths", bulkArray({"a"}), bulkArray({"a", "b"}), false},
        {"same bulk bytes", bulk("x"), bulk("x"), true},
        {"errors by message", RESPValue::error(RedisError("E")), RESPValue::error(RedisError("E")), true},
        {"null", RESPValue::null(), RESPValue::null(), true},
        {"integers", integer(1), integer(2), false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.a == row.b, row.equal) << row.name;
}

// A missing text and an empty text must stay distinct: the first becomes a bulk string without
// bytes, the second one with an empty buffer.
TEST(RESPValue, BulkTextAndBuffers) {
    EXPECT_EQ(RESPValue::bulkText(std::optional<std::string_view>()), RESPValue::bulkStringWithoutBytes());
    EXPECT_EQ(RESPValue::bulkText(""), RESPValue::bulkString(ByteBuffer()));
    const auto value = RESPValue::bulkText("hello");
    // The text "hello" takes five bytes, yet readable and writable bytes together must come to at
    // least 8.
    EXPECT_GE(value.buffer()->readableBytes() + value.buffer()->writableBytes(), 8u);
    // Copying a value must not copy its bytes; both values then refer to the same storage.
    RESPValue copy = value;
    EXPECT_TRUE(copy.buffer()->sharesStorageWith(*value.buffer()));
    EXPECT_EQ(bulkDescribing(std::optional<int>(42)), bulk("42"));
    EXPECT_EQ(bulkDescribing(std::optional<int>()), RESPValue::bulkStringWithoutBytes());
}

// Conversions from RESPValue: what each type makes of each reply.
TEST(RESPValueConvertible, FromRESPValue) {
    // Both sides are held as text, so that results of different C++ types fit into one table.
    struct Row {
        const char* name;
        std::string actual;
        std::string expected;
    };
    // The tag carries the target type as an ordinary argument: conv(I8{}, integer(300)) deduces T
    // as std::int8_t and calls fromRESPValue with it.
    auto conv = [](auto typeTag, const RESPValue& v) {
        using T = typename decltype(typeTag)::type;
        return show(fromRESPValue<T>(v));
    };
    using I8 = std::type_identity<std::int8_t>;
    using I64 = std::type_identity<std::int64_t>;
    using U64 = std::type_identity<std::uint64_t>;
    using D = std::type_identity<double>;
    using F = std::type_identity<float>;
    using S = std::type_identity<std::string>;
    // Numbers outside the target's range give none instead of wrapping: 300 exceeds the int8
    // maximum of 127, and 9223372036854775808 is one above the int64 maximum. Hexadecimal doubles
    // are accepted, 0x1p3 being 1 times 2 to the power 3, or 8. The -128 row adds 0 to promote the
    // int8 to int, so that it is shown as a number and not as a character. The expected float goes
    // through 0.1f, because the nearest float to 0.1 is not the nearest double.
    const std::vector<Row> rows = {
        {"int8 from integer 300", conv(I8{}, integer(300)), "none"},
        {"int8 from bulk 300", conv(I8{}, bulk("300")), "none"},
        {"int8 from bulk -128", show(fromRESPValue<std::int8_t>(bulk("-128")).value_or(0) + 0), "-128"},
        {"uint64 from -1", conv(U64{}, integer(-1)), "none"},
        {"uint64 from bulk -0", conv(U64{}, bulk("-0")), "0"},
        {"int from 007", conv(I64{}, bulk("007")), "7"},
        {"int from 1.0", conv(I64{}, bulk("1.0")), "none"},
        {"int from lone sign", conv(I64{}, bulk("+")), "none"},
        {"int from 2^63", conv(I64{}, bulk("9223372036854775808")), "none"},
        {"int from error", conv(I64{}, RESPValue::error(RedisError("5"))), "none"},
        {"double from integer 5", conv(D{}, integer(5)), "5.0"},
        {"double from ' 1.5'", conv(D{}, bulk(" 1.5")), "none"},
        {"double from 1.5x", conv(D{}, bulk("1.5x")), "none"},
        {"double from hex", conv(D{}, bulk("0x1p3")), "8.0"},
        {"double from inf", conv(D{}, bulk("-INF")), "-inf"},
        {"double from empty", conv(D{}, RESPValue::bulkStringWithoutBytes()), "none"},
        {"float from 0.1", conv(F{}, bulk("0.1")), show(static_cast<double>(0.1f))},
        {"string from integer", conv(S{}, integer(-3)), "'-3'"},
        {"string from array", conv(S{}, array({})), "none"},
        {"list of ints skips others",
         show(fromRESPValue<std::vector<std::int64_t>>(array({bulk("1"), bulk("a"), integer(3)}))), "[1 3]"},
        {"list from non-array", show(fromRESPValue<std::vector<std::int64_t>>(integer(1))), "none"},
        {"optional from null", show(fromRESPValue<std::optional<std::int64_t>>(RESPValue::null()).has_value()),
         "false"},
        {"optional from 4", show(fromRESPValue<std::optional<std::int64_t>>(integer(4))), "4"},
        {"key keeps raw bytes", show(fromRESPValue<RedisKey>(bulk("k\xFF"))), "k\xFF"},
        {"key from integer", show(fromRESPValue<RedisKey>(integer(42))), "42"},
        {"key from null", show(fromRESPValue<RedisKey>(RESPValue::null())), "none"},
        {"channel from error", show(fromRESPValue<RedisChannelName>(RESPValue::error(RedisError("x")))),
         "(Redis) x"},
        {"bytes of bulk without bytes", show(fromRESPValue<std::vector<std::uint8_t>>(
                                             RESPValue::bulkStringWithoutBytes())
                                             ->size()),
         "0"},
        {"redis error from simple", show(fromRESPValue<RedisError>(simple("(Redis) x")).has_value()), "false"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

// Numbers leave as bulk strings and not as integer replies, so -7 becomes the text "-7".
TEST(RESPValueConvertible, ToRESPValue) {
    struct Row {
        const char* name;
        RESPValue actual;
        RESPValue expected;
    };
    // Whole doubles keep their fraction, 3.0 giving "3.0", and a float is written with its own
    // short digits, not those of the double it widens to. An absent optional becomes null, while
    // an empty list stays an array. The bytes row passes the length 2 explicitly, since its first
    // byte is zero and would otherwise end the literal at once.
    const std::vector<Row> rows = {
        {"double 3", toRESPValue(3.0), bulk("3.0")},
        {"double 1.5", toRESPValue(1.5), bulk("1.5")},
        {"double 0.1", toRESPValue(0.1), bulk("0.1")},
        {"float 0.1", toRESPValue(0.1f), bulk("0.1")},
        {"double inf", toRESPValue(std::numeric_limits<double>::infinity()), bulk("inf")},
        {"double -inf", toRESPValue(-std::numeric_limits<double>::infinity()), bulk("-inf")},
        {"double 1e300", toRESPValue(1e300), bulk("1e+300")},
        {"int -7", toRESPValue(std::int16_t{-7}), bulk("-7")},
        {"uint max", toRESPValue(std::numeric_limits<std::uint64_t>::max()), bulk("18446744073709551615")},
        {"text", toRESPValue(std::string("hé")), bulk("hé")},
        {"empty text", toRESPValue(std::string()), RESPValue::bulkString(ByteBuffer())},
        {"list", toRESPValue(std::vector<std::int64_t>{1, 2}), bulkArray({"1", "2"})},
        {"empty list", toRESPValue(std::vector<std::int64_t>{}), array({})},
        {"no optional", toRESPValue(std::optional<std::int64_t>()), RESPValue::null()},
        {"bytes", toRESPValue(std::vector<std::uint8_t>{0, 255}), bulk(std::string("\0\xFF", 2))},
        {"raw key", toRESPValue(RedisKey(std::string("\xC3\x28", 2))), bulk("\xC3\x28")},
        {"error", toRESPValue(RedisError("x")), RESPValue::error(RedisError("x"))},
    };
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name << ": " << row.actual.description();
    // Every double text reads back as the same value.
    for (double d : {0.1, 1.0 / 3, 1e-310, 123456789.125, -0.0}) {
        // The value 1e-310 lies below the smallest normal double, about 2.2e-308, so the round
        // trip covers subnormal numbers too.
        EXPECT_EQ(fromRESPValue<double>(toRESPValue(d)), d);
    }
}

TEST(RESPValueConvertible, ConvertedToAndListHelpers) {
    auto failed = integer(1).convertedTo<std::vector<RESPValue>>();
    // This has to stop the test on failure, because the next line reads the error of the result.
    ASSERT_FALSE(failed);
    // The message names the target in its own notation, Array<RESPValue> and Int, not by the C++
    // type.
    EXPECT_EQ(failed.error().localizedDescription(), "(Vantor) failed to convert RESP to Array<RESPValue>");
    EXPECT_EQ(simple("OK").convertedTo<std::int64_t>().error().localizedDescription(),
              "(Vantor) failed to convert RESP to Int");

    std::vector<RESPValue> arguments;
    // An empty list adds no argument at all, not even an empty placeholder.
    appendConverted(arguments, std::vector<std::int64_t>{});
    EXPECT_TRUE(arguments.empty());
    appendConverted(arguments, std::vector<std::int64_t>{1, 2});
    // The final 2 equals the number of values the callback pushes for one element, so "a" ends up
    // in the arguments twice.
    appendEach(arguments, std::vector<std::string>{"a"}, [](auto& args, const std::string& s) {
        args.push_back(bulk(s));
        args.push_back(bulk(s));
    }, 2);
    EXPECT_EQ(array(arguments), bulkArray({"1", "2", "a", "a"}));

    // A failed element keeps its place as none, so positions still match the reply. The vector
    // conversion tested above differs: it skips such elements and shortens the list.
    auto converted = convertedElements<std::int64_t>({integer(1), bulk("x")});
    EXPECT_EQ(show(converted), "[1 none]");
    // A lone element is not handed to first: "a" would convert to a string, yet both first and
    // rest come back empty.
    auto [first, rest] = splitConverted<std::string, std::int64_t>({bulk("a")});
    EXPECT_FALSE(first);
    EXPECT_TRUE(rest.empty());
    // The last type applies to the whole remainder: "a" and 2 fill the two leading places, then
    // "3" and "z" are both read as integers, giving 3 and none.
    auto [a, b, others] = splitConverted<std::string, std::int64_t, std::int64_t>({bulk("a"), integer(2), bulk("3"), bulk("z")});
    EXPECT_EQ(show(a), "'a'");
    EXPECT_EQ(show(b), "2");
    EXPECT_EQ(show(others), "[3 none]");
}

// Whether a buffer's storage is its alone: cleared, a buffer that alone holds
// its storage may fill all of it again; one that shares it may not.
static bool ownsStorageAlone(ByteBuffer& buffer, std::size_t capacity) {
    // This discards the contents, so a test must fill the buffer again before it takes another
    // slice.
    buffer.clear();
    return buffer.writableBytes() == capacity;
}

TEST(RESPValue, StringsDroppedInAReleaseBatchGiveTheirStorageBackWhenItEnds) {
    constexpr std::size_t kCapacity = 64;
    // Both buffers are declared outside the batches, so that their storage can still be examined
    // after each batch has ended.
    ByteBuffer first = ByteBuffer::withCapacity(kCapacity);
    ByteBuffer second = ByteBuffer::withCapacity(kCapacity);
    auto fill = [](ByteBuffer& buffer) { buffer.writeString("0123456789"); };
    {
        RESPValue::ReleaseBatch outer;
        {
            // Each value below sits in its own braces and is therefore dropped while this batch is
            // open. The slices come from first, second, first and first, which makes three runs,
            // the last holding two references.
            RESPValue::ReleaseBatch inner;
            fill(first);
            fill(second);
            // Alternating storages: each change of storage starts a new run.
            { RESPValue a = RESPValue::bulkString(first.readableSlice()); }
            { RESPValue b = RESPValue::simpleString(second.readableSlice()); }
            { RESPValue c = RESPValue::bulkString(first.readableSlice()); }
            { RESPValue d = RESPValue::bulkString(first.readableSlice()); }
        }
        // The inner batch ended, the outer one lives: the references still wait.
        EXPECT_FALSE(ownsStorageAlone(first, kCapacity));
        // The check above cleared the buffer, so the digits have to be written again for the next
        // slice.
        fill(first);
        {
            // A copy kept past the batch keeps its own reference.
            RESPValue kept = RESPValue::bulkString(first.readableSlice());
            { RESPValue copy = kept; }
            // Only the reference of the dropped copy may be waiting for release here; kept still
            // holds its own and must read the same ten digits.
            EXPECT_EQ(kept.bytesView(), "0123456789");
        }
    }
    // By now kept is gone and the outer batch has ended, so no slice holds the storage and all 64
    // bytes are writable again.
    EXPECT_TRUE(ownsStorageAlone(first, kCapacity));
    EXPECT_TRUE(ownsStorageAlone(second, kCapacity));
    // Outside a batch a string gives its reference back at once.
    fill(first);
    { RESPValue e = RESPValue::bulkString(first.readableSlice()); }
    // No batch is open here, so the reference went back at the closing brace of the value's own
    // block.
    EXPECT_TRUE(ownsStorageAlone(first, kCapacity));
}
