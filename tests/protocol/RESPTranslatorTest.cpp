/*
 * Checks reading and writing of RESP bytes, from single values to long random streams. Tables pair
 * bytes with a value, a wait for more bytes or an error. Most reading tests then feed the same
 * bytes in different pieces and demand the same results, comparing a resuming RESPReader with a
 * stateless parse, its plain path with its general path, or both with values built alongside the
 * bytes. The remaining tests cover the nesting and length limits, sharing of the received storage,
 * and how much memory an unfinished array may hold. Random tests use fixed seeds, so a failure
 * repeats.
 */
#include "protocol/RESPTranslator.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>

#include "RESPTestSupport.h"

using namespace vantor;
using namespace vantor::test;
using Base = RESPParsingError::Base;

namespace {

// Expected outcome of bytes that stop before their value does. It is a type of its own so that the
// variant can tell it from a value and from an error.
struct NeedMore {};
using Outcome = std::variant<RESPValue, NeedMore, Base>;

struct ParseCase {
    const char* name;
    std::string bytes;
    Outcome expected;
    // Counted from the type byte through the last CR LF of the first value: 5 for "+OK\r\n", and 4
    // for "+A\r\n+B\r\n", whose second value stays unread. Rows that expect no value leave it 0,
    // as expectOutcome then wants the reader index unmoved.
    std::size_t consumed = 0;  // for values
};

// A parse result has three states: failed, succeeded with an empty optional (more bytes needed),
// and succeeded with a value. The texts also serve to compare two readers, and their beginnings
// "error" and "value" are relied on further down.
std::string describe(const RESPParseResult& result) {
    if (!result) return std::string("error: ") + std::string(result.error().message());
    if (!result->has_value()) return "need more bytes";
    return "value: " + (*result)->description();
}

// Checks one result against its row. readerBefore is the reader index before the parse: a value
// must move it by exactly c.consumed, the other two outcomes must leave it there so that the
// caller can append bytes and try again. A failing ASSERT leaves only this function; the calling
// test goes on.
void expectOutcome(const RESPParseResult& result, const ParseCase& c, std::size_t readerBefore,
                   const ByteBuffer& buffer, const std::string& how) {
    SCOPED_TRACE(std::string(c.name) + " (" + how + "): got " + describe(result));
    ASSERT_LE(buffer.readerIndex(), buffer.writerIndex());
    if (const auto* value = std::get_if<RESPValue>(&c.expected)) {
        ASSERT_TRUE(result && result->has_value());
        EXPECT_EQ(**result, *value);
        EXPECT_EQ(buffer.readerIndex() - readerBefore, c.consumed);
    } else if (std::holds_alternative<NeedMore>(c.expected)) {
        ASSERT_TRUE(result && !result->has_value());
        EXPECT_EQ(buffer.readerIndex(), readerBefore);
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().base(), std::get<Base>(c.expected));
        EXPECT_EQ(buffer.readerIndex(), readerBefore);
    }
}

// INT64_MAX as text, so that rows can put it behind a type byte.
const std::string kMax = "9223372036854775807";

// Rows for the first value of each byte string. The size limits sit at the edge of 64 bits: a bulk
// of 9223372036854775805 bytes plus its CR LF makes exactly INT64_MAX, so the reader just waits
// for the body, while one byte more cannot be added up and is refused at once. An array count of
// INT64_MAX is accepted and waits for its elements.
std::vector<ParseCase> parseCases() {
    return {
        {"simple string", "+OK\r\n", simple("OK"), 5},
        {"simple string without LF", "+OK\r", NeedMore{}},
        {"simple string ended by LF alone", "+OK\n", Base::invalidLineEnding},
        {"simple string ended by X LF", "+OKX\n", Base::invalidLineEnding},
        {"error ended by LF alone", "-ERR bad\n", Base::invalidLineEnding},
        {"integer ended by LF alone", ":123\n", Base::invalidLineEnding},
        {"bulk length ended by LF alone", "$3\nfoo\r\n", Base::invalidLineEnding},
        {"array count ended by LF alone", "*1\n:1\r\n", Base::invalidLineEnding},
        {"element ended by LF alone", "*2\r\n:1\r\n:22\n", Base::invalidLineEnding},
        {"empty simple string", "+\r\n", simple(""), 3},
        {"negative integer", ":-12\r\n", integer(-12), 6},
        {"plus sign", ":+5\r\n", Base::invalidIntegerFormat},
        {"leading zeros", ":007\r\n", Base::invalidIntegerFormat},
        {"negative zero", ":-0\r\n", Base::invalidIntegerFormat},
        {"zero", ":0\r\n", integer(0), 4},
        {"negative with leading zero", ":-05\r\n", Base::invalidIntegerFormat},
        {"bulk length with leading zero", "$03\r\nfoo\r\n", Base::invalidIntegerFormat},
        {"bulk length with plus sign", "$+3\r\nfoo\r\n", Base::invalidIntegerFormat},
        {"array count with plus sign", "*+1\r\n:1\r\n", Base::invalidIntegerFormat},
        {"largest integer", ":" + kMax + "\r\n", integer(INT64_MAX), 22},
        {"smallest integer", ":-9223372036854775808\r\n", integer(INT64_MIN), 23},
        {"integer overflow", ":9223372036854775808\r\n", Base::invalidIntegerFormat},
        {"space in integer", ": 12\r\n", Base::invalidIntegerFormat},
        {"empty integer", ":\r\n", Base::invalidIntegerFormat},
        {"lone sign", ":-\r\n", Base::invalidIntegerFormat},
        {"letters in integer", ":12a\r\n", Base::invalidIntegerFormat},
        {"bulk string", "$3\r\nfoo\r\n", bulk("foo"), 9},
        {"bulk body incomplete", "$3\r\nfoo", NeedMore{}},
        {"bulk header incomplete", "$3\r", NeedMore{}},
        {"other byte where CR belongs", "$3\r\nfooX\n", Base::bulkStringSizeMismatch},
        {"bulk without LF", "$3\r\nfoo\rX", Base::bulkStringSizeMismatch},
        {"bulk holding CR LF", "$4\r\n\r\n\r\n\r\n", bulk("\r\n\r\n"), 10},
        {"empty bulk", "$0\r\n\r\n", RESPValue::bulkStringWithoutBytes(), 6},
        {"null bulk", "$-1\r\n", RESPValue::null(), 5},
        {"bulk size -2", "$-2\r\n", Base::invalidBulkStringSize},
        {"bulk size not a number", "$x\r\n", Base::invalidIntegerFormat},
        {"largest bulk that fits", "$9223372036854775805\r\n", NeedMore{}},
        {"bulk size overflowing with its CR LF", "$9223372036854775806\r\n", Base::invalidBulkStringSize},
        {"bulk size past 64 bits", "$99999999999999999999\r\n", Base::invalidIntegerFormat},
        {"empty array", "*0\r\n", array({}), 4},
        {"null array", "*-1\r\n", RESPValue::null(), 5},
        {"array count -2", "*-2\r\n", Base::invalidIntegerFormat},
        {"array count -5", "*-5\r\n", Base::invalidIntegerFormat},
        {"array incomplete", "*2\r\n:1\r\n", NeedMore{}},
        {"array", "*2\r\n:1\r\n:2\r\n", array({integer(1), integer(2)}), 12},
        {"nested array", "*2\r\n*1\r\n+a\r\n$-1\r\n", array({array({simple("a")}), RESPValue::null()}), 17},
        {"huge array count reserves nothing up front", "*" + kMax + "\r\n:1\r\n", NeedMore{}},
        {"error element inside array", "*1\r\n-NO\r\n", array({RESPValue::error(RedisError("NO"))}), 9},
        {"bad element in array", "*2\r\n:1\r\n?\r\n", Base::invalidToken},
        {"invalid token !", "!x\r\n", Base::invalidToken},
        {"invalid token digit", "1", Base::invalidToken},
        {"invalid token letter", "a", Base::invalidToken},
        {"invalid token space", " ", Base::invalidToken},
        {"two values, first read", "+A\r\n+B\r\n", simple("A"), 4},
        {"error reply", "-ERR bad\r\n", RESPValue::error(RedisError("ERR bad")), 10},
        {"error reply with invalid UTF-8", "-E\xFF\r\n", RESPValue::error(RedisError("E\xEF\xBF\xBD")), 5},
        {"LF right after + type", "+\n", Base::invalidToken},
        {"LF right after $ type", "$\n", Base::invalidIntegerFormat},
        {"empty buffer", "", NeedMore{}},
    };
}

}  // namespace

TEST(RESPTranslatorParse, Table) {
    for (const auto& c : parseCases()) {
        // Whole, behind a prefix that was already read.
        ByteBuffer buffer;
        buffer.writeString("+skip\r\n");
        // Steps over the 7 bytes of "+skip\r\n", so a parse that measured from the start of the
        // buffer instead of from the reader index would fail here.
        buffer.moveReaderIndex(7);
        buffer.writeString(c.bytes);
        // The row without bytes leaves an empty view, which may have no data pointer; it then
        // compares as an empty string.
        const std::string before = buffer.readableView().data() ? std::string(buffer.readableView()) : "";
        expectOutcome(RESPTranslator::parse(buffer), c, 7, buffer, "whole");
        // Puts the index back to where the parse began, so the same bytes are in view again and
        // can be compared with those from before: parsing must not alter them.
        buffer.setReaderIndex(7);
        EXPECT_EQ(buffer.readableView(), before) << c.name << ": bytes changed";

        // One byte at a time, through one reader (resuming) and statelessly.
        RESPReader reader;
        ByteBuffer growing;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            growing.writeByte(static_cast<std::uint8_t>(c.bytes[i]));
            // The stateless parse works on a copy, so it cannot move the reader index that the
            // resuming reader depends on. It starts over at each byte, while the reader carries
            // on, and both must say the same at every step.
            ByteBuffer stateless = growing;
            auto again = RESPTranslator::parse(stateless);
            auto result = reader.parse(growing);
            ASSERT_EQ(describe(again), describe(result)) << c.name << " at byte " << i;
            // Before the last byte a wait for more is fine for every kind of row, provided the
            // index stays at 0. A value, an error or the last byte ends the row and is checked:
            // "!x\r\n" already fails at its first byte, and "+A\r\n+B\r\n" gives its value at the
            // fourth.
            if (i + 1 < c.bytes.size() && result && !result->has_value()) {
                EXPECT_EQ(growing.readerIndex(), 0u);
                continue;
            }
            expectOutcome(result, c, 0, growing, "byte by byte");
            break;
        }
    }
}

TEST(RESPTranslatorParse, DepthLimitAtAndPastLimit) {
    for (std::size_t depth : {std::size_t{512}, std::size_t{513}}) {
        std::string bytes;
        // Each "*1\r\n" opens an array whose only element is the next one, so the count of headers
        // is the nesting depth. Both inputs are complete; only the depth decides between a value
        // and nestingTooDeep, and the refused one leaves the index at 0.
        for (std::size_t i = 0; i < depth; ++i) bytes += "*1\r\n";
        bytes += ":7\r\n";
        ByteBuffer buffer = ByteBuffer::copyOf(bytes);
        auto result = RESPTranslator::parse(buffer);
        if (depth == 512) {
            ASSERT_TRUE(result && result->has_value());
            EXPECT_EQ(buffer.readableBytes(), 0u);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().base(), Base::nestingTooDeep);
            EXPECT_EQ(buffer.readerIndex(), 0u);
        }
    }
    // A smaller limit counts the outermost array as depth 1.
    RESPReader reader({.maxDepth = 2});
    ByteBuffer ok = ByteBuffer::copyOf(std::string_view("*1\r\n*1\r\n:1\r\n"));
    EXPECT_TRUE(reader.parse(ok));
    // Two nested arrays passed above, as the integer inside them adds no level; a third array goes
    // over the limit of 2.
    ByteBuffer deep = ByteBuffer::copyOf(std::string_view("*1\r\n*1\r\n*1\r\n:1\r\n"));
    EXPECT_FALSE(reader.parse(deep));
}

TEST(RESPTranslatorParse, BulkLengthLimitAtAndPastLimit) {
    RESPReader reader({.maxBulkLength = 4});
    ByteBuffer atLimit = ByteBuffer::copyOf(std::string_view("$4\r\nabcd\r\n"));
    auto result = reader.parse(atLimit);
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(**result, bulk("abcd"));
    // Only the length line is given. The reader must refuse 5 from that line alone, rather than
    // wait for a body it would not accept.
    ByteBuffer past = ByteBuffer::copyOf(std::string_view("$5\r\n"));
    result = reader.parse(past);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().base(), Base::invalidBulkStringSize);
}

TEST(RESPTranslatorParse, StringValuesShareTheReceivedBytes) {
    ByteBuffer buffer = ByteBuffer::copyOf(std::string_view("*2\r\n$3\r\nfoo\r\n+OK\r\n"));
    auto result = RESPTranslator::parse(buffer);
    ASSERT_TRUE(result && result->has_value());
    const auto& elements = *(*result)->array();
    EXPECT_TRUE(elements[0].buffer()->sharesStorageWith(buffer));
    EXPECT_TRUE(elements[1].buffer()->sharesStorageWith(buffer));
    // Reusing the receive buffer leaves the values as they were.
    buffer.clear();
    // Longer than the 18 bytes received, so if the buffer wrote into the storage that the values
    // still share, both strings would turn into X bytes.
    buffer.writeString("XXXXXXXXXXXXXXXXXXXXXXXXXXXX");
    EXPECT_EQ(elements[0], bulk("foo"));
    EXPECT_EQ(elements[1], simple("OK"));
}

TEST(RESPTranslatorParse, ResumesAcrossCompaction) {
    RESPReader reader;
    ByteBuffer buffer;
    // The 8 bytes of "+first\r\n" are read as a value and dropped by the first discard, which
    // moves the unfinished array to the front of the buffer. Positions the reader remembers must
    // hold after that shift. The cuts fall inside a bulk body ("hel", "lo") and between an integer
    // and its CR LF.
    buffer.writeString("+first\r\n*3\r\n$5\r\nhel");
    auto first = reader.parse(buffer);
    ASSERT_TRUE(first && first->has_value());
    auto partial = reader.parse(buffer);
    ASSERT_TRUE(partial && !partial->has_value());
    buffer.discardReadBytes();
    buffer.writeString("lo\r\n:2");
    partial = reader.parse(buffer);
    ASSERT_TRUE(partial && !partial->has_value());
    buffer.discardReadBytes();
    buffer.writeString("\r\n$-1\r\n");
    auto whole = reader.parse(buffer);
    ASSERT_TRUE(whole && whole->has_value());
    EXPECT_EQ(**whole, array({bulk("hello"), integer(2), RESPValue::null()}));
    EXPECT_EQ(buffer.readableBytes(), 0u);
    EXPECT_FALSE(reader.hasPartialValue());
}

// A reply arriving in pieces, the reader passing what it has read and the
// caller discarding it at once (as a connection does): the same values as a
// whole read, only the unfinished last part ever buffered, and values that
// stay intact once the bytes they came from are dropped and the storage
// serves the next bytes.
TEST(RESPTranslatorParse, PassingReadBytesKeepsOnlyTheUnfinishedPart) {
    std::string bytes = "*4\r\n+OK\r\n*3\r\n$5\r\nhello\r\n:-12\r\n$-1\r\n$0\r\n\r\n-ERR x\r\n";
    // One array holding the kinds of value mixed, one array of 1000 short elements, a bulk string
    // with CR LF inside it, and a simple string: four values at the top level.
    bytes += "*1000\r\n";
    for (int i = 0; i < 1000; ++i) bytes += i % 2 ? ":" + std::to_string(i) + "\r\n" : "$3\r\nk" + std::to_string(i % 10) + "x\r\n";
    bytes += "$12\r\nhello\r\nworld\r\n+last\r\n";
    ByteBuffer whole = ByteBuffer::copyOf(bytes);
    std::vector<RESPValue> expected;
    // The whole text read statelessly gives the reference. Asking for more bytes is the normal end
    // here, when nothing is left to read.
    for (;;) {
        auto result = RESPTranslator::parse(whole);
        ASSERT_TRUE(result);
        if (!result->has_value()) break;
        expected.push_back(std::move(**result));
    }
    ASSERT_EQ(expected.size(), 4u);

    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, std::size_t{4096}}) {
        SCOPED_TRACE(chunk);
        RESPReader reader;
        ByteBuffer received;
        std::vector<RESPValue> got;
        std::size_t mostBuffered = 0;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            received.writeString(std::string_view(bytes).substr(at, chunk));
            for (;;) {
                auto result = reader.parse(received);
                ASSERT_TRUE(result) << result.error().message();
                if (!result->has_value()) {
                    // Only after the reader asks for more: this moves the reader index past what
                    // the reader has already taken in, which lets discardReadBytes drop those
                    // bytes though their array is still unfinished. Plain parse leaves the index
                    // at the start of the value.
                    reader.passReadBytes(received);
                    break;
                }
                got.push_back(std::move(**result));
            }
            // Taken after the read bytes are passed, so it counts just what the unfinished part
            // still needs.
            mostBuffered = std::max(mostBuffered, received.readableBytes());
            received.discardReadBytes();
        }
        EXPECT_FALSE(reader.hasPartialValue());
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
        // Never more than a chunk and the longest line or string ("hello\r\nworld").
        EXPECT_LE(mostBuffered, chunk + 16);
    }
}

TEST(RESPTranslatorParse, StartsOverOnAShorterBuffer) {
    RESPReader reader;
    // The reader stops 10 bytes in, halfway through a string. The next buffer holds 4 bytes, fewer
    // than it has already gone through, so the remembered progress cannot belong to it and must be
    // dropped.
    ByteBuffer long_ = ByteBuffer::copyOf(std::string_view("$10\r\n01234"));
    auto partial = reader.parse(long_);
    ASSERT_TRUE(partial && !partial->has_value());
    ByteBuffer other = ByteBuffer::copyOf(std::string_view(":1\r\n"));
    auto result = reader.parse(other);
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(**result, integer(1));
}

// Expected bytes for each kind of value. An error is written with its full message, "(Redis) "
// included, so it does not read back as the error it was made from; generate allows for that. The
// binary row gives its lengths explicitly, since a literal taken as a C string would end at the
// zero byte.
TEST(RESPTranslatorWrite, Table) {
    struct WriteCase {
        const char* name;
        RESPValue value;
        std::string bytes;
    };
    const std::vector<WriteCase> cases = {
        {"request array", bulkArray({"GET", "k"}), "*2\r\n$3\r\nGET\r\n$1\r\nk\r\n"},
        {"negative integer", integer(-1), ":-1\r\n"},
        {"smallest integer", integer(INT64_MIN), ":-9223372036854775808\r\n"},
        {"null", RESPValue::null(), "$-1\r\n"},
        {"bulk without bytes", RESPValue::bulkStringWithoutBytes(), "$0\r\n\r\n"},
        {"bulk with empty bytes", RESPValue::bulkString(ByteBuffer()), "$0\r\n\r\n"},
        {"simple string", simple("OK"), "+OK\r\n"},
        {"error keeps its whole message", RESPValue::error(RedisError("ERR x")), "-(Redis) ERR x\r\n"},
        {"empty array", array({}), "*0\r\n"},
        {"binary bulk", bulk(std::string("a\0\r\n", 4)), std::string("$4\r\na\0\r\n\r\n", 10)},
    };
    for (const auto& c : cases) {
        ByteBuffer buffer;
        RESPTranslator::write(c.value, buffer);
        EXPECT_EQ(buffer.toString(), c.bytes) << c.name;
    }
    ByteBuffer converted;
    // An integer passed directly is written as a bulk string, the form of a request argument, and
    // not as ":42" like an integer value.
    RESPTranslator::write(std::int64_t{42}, converted);
    EXPECT_EQ(converted.toString(), "$2\r\n42\r\n");
}

namespace {

// Random values and the value each reads back as after a write.
struct Generated {
    RESPValue written;
    RESPValue readBack;
};

// Draws one random value, nesting arrays through itself. The caller starts at depth 0; the seventh
// choice, an array, exists only below depth 4, so the recursion ends with at most four arrays
// inside one another.
Generated generate(std::mt19937_64& random, int depth) {
    auto randomBytes = [&](std::size_t max, bool lineSafe) {
        std::string s(random() % (max + 1), '\0');
        for (auto& ch : s) {
            ch = static_cast<char>(random() % 256);
            // A simple string has no length in front of it, so a line feed in its text would be
            // taken for its end. Bulk strings carry their length and may hold any byte.
            if (lineSafe && (ch == '\r' || ch == '\n')) ch = 'x';
        }
        return s;
    };
    switch (random() % (depth < 4 ? 7 : 6)) {
        case 0: {
            auto s = randomBytes(40, true);
            return {simple(s), simple(s)};
        }
        case 1: {
            auto s = randomBytes(300, false);
            RESPValue v = bulk(s);
            // "$0\r\n\r\n" is written for both kinds of empty bulk string, and the reader gives
            // back the one without bytes.
            return {v, s.empty() ? RESPValue::bulkStringWithoutBytes() : v};
        }
        case 2: {
            // Kept to ASCII, because reading an error replaces invalid UTF-8 and random bytes
            // would then not come back as written.
            std::string reason = "ERR " + std::to_string(random() % 1000);
            RedisError error(reason);
            return {RESPValue::error(error), RESPValue::error(RedisError(error.message()))};
        }
        case 3: {
            // Both ends of the 64-bit range are picked often, which a plain random number would
            // hardly ever hit.
            const std::int64_t picks[] = {0, -1, INT64_MAX, INT64_MIN, static_cast<std::int64_t>(random())};
            auto n = picks[random() % 5];
            return {integer(n), integer(n)};
        }
        case 4:
            return {RESPValue::null(), RESPValue::null()};
        case 5:
            return {RESPValue::bulkStringWithoutBytes(), RESPValue::bulkStringWithoutBytes()};
        default: {
            RESPValue::Array written, readBack;
            // From 0 to 5 elements, so empty arrays occur too. Both lists grow together, keeping
            // each element beside the form it reads back as.
            const auto n = random() % 6;
            for (std::size_t i = 0; i < n; ++i) {
                auto g = generate(random, depth + 1);
                written.push_back(std::move(g.written));
                readBack.push_back(std::move(g.readBack));
            }
            return {array(std::move(written)), array(std::move(readBack))};
        }
    }
}

}  // namespace

TEST(RESPTranslatorRoundTrip, GeneratedValuesInRandomChunks) {
    // The standard fixes the output of this engine for a given seed, and values are taken with %
    // rather than through the library's distributions, whose results may differ between libraries.
    // Adding or moving a draw changes everything drawn after it.
    std::mt19937_64 random(42);
    for (int round = 0; round < 200; ++round) {
        std::vector<RESPValue> expected;
        ByteBuffer stream;
        for (int i = 0; i < 10; ++i) {
            auto g = generate(random, 0);
            RESPTranslator::write(g.written, stream);
            expected.push_back(std::move(g.readBack));
        }
        const std::string bytes = stream.toString();
        RESPReader reader;
        ByteBuffer received;
        std::vector<RESPValue> got;
        std::size_t at = 0;
        while (at < bytes.size()) {
            // 1 to 64 bytes, cut to what is left, so that a split can fall anywhere, between a CR
            // and its LF too.
            const std::size_t chunk = std::min<std::size_t>(1 + random() % 64, bytes.size() - at);
            received.writeString(std::string_view(bytes).substr(at, chunk));
            at += chunk;
            // One chunk may complete several values, so read until the reader asks for more before
            // adding bytes.
            for (;;) {
                auto result = reader.parse(received);
                ASSERT_TRUE(result) << result.error().message();
                if (!result->has_value()) break;
                got.push_back(std::move(**result));
            }
            // Discarding only some of the time makes the reader resume both on bytes that stayed
            // in place and on bytes moved to the front.
            if (random() % 2) received.discardReadBytes();
        }
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "value " << i;
    }
}

// Truncated and corrupted streams: no crash, the reader index never moves on
// "need more bytes" or an error, and never passes the writer index.
TEST(RESPTranslatorRoundTrip, TruncatedAndCorruptedBytes) {
    std::mt19937_64 random(7);
    for (int round = 0; round < 3000; ++round) {
        ByteBuffer stream;
        for (int i = 0; i < 3; ++i) RESPTranslator::write(generate(random, 0).written, stream);
        std::string bytes = stream.toString();
        // Half of the streams are cut to a random length, from nothing up to their full size.
        if (random() % 2) bytes.resize(random() % (bytes.size() + 1));
        const auto flips = random() % 4;
        // Up to three bytes are replaced. A cut may have left no bytes at all, and the remainder
        // by a size of 0 must not be taken.
        for (std::size_t f = 0; f < flips && !bytes.empty(); ++f) {
            // Bytes that have a meaning in the protocol: half of the replacements come from here,
            // to hit line ends, types and lengths more often than random bytes would.
            const char pool[] = {'\r', '\n', '*', '$', '-', ':', '+', '9', '0', 'x', '\0'};
            bytes[random() % bytes.size()] =
                random() % 2 ? pool[random() % sizeof pool] : static_cast<char>(random() % 256);
        }
        RESPReader reader;
        ByteBuffer received;
        std::size_t at = 0;
        bool failed = false;
        while (at < bytes.size() && !failed) {
            const std::size_t chunk = std::min<std::size_t>(1 + random() % 32, bytes.size() - at);
            received.writeString(std::string_view(bytes).substr(at, chunk));
            at += chunk;
            for (;;) {
                const std::size_t before = received.readerIndex();
                // Both parses see the same bytes from the same index. The copy is read from
                // scratch, so equal texts mean that the state kept by the reader did not change
                // its answer, even on damaged input.
                ByteBuffer copy = received;
                auto stateless = RESPTranslator::parse(copy);
                auto result = reader.parse(received);
                ASSERT_LE(received.readerIndex(), received.writerIndex());
                ASSERT_EQ(describe(stateless), describe(result));
                if (!result || !result->has_value()) {
                    ASSERT_EQ(received.readerIndex(), before);
                    // An error ends this stream; a wait for more only ends the inner loop, and the
                    // next chunk follows.
                    failed = !result;
                    break;
                }
                // A value must use up at least one byte, or this loop would never end.
                ASSERT_GT(received.readerIndex(), before);
            }
        }
    }
}

namespace {

// What a stream of replies reads as: each value (with whether a string holds
// bytes, which == does not tell apart for simple strings) and how the stream
// ends, "need more bytes" or an error.
std::vector<std::string> readStream(RESPReader& reader, ByteBuffer& buffer, std::vector<std::string>& outcomes) {
    for (;;) {
        const std::size_t before = buffer.readerIndex();
        auto result = reader.parse(buffer);
        if (!result || !result->has_value()) {
            EXPECT_EQ(buffer.readerIndex(), before) << "the reader index moved without a value";
            // Each call ends with exactly one such entry, so the callers may look at the last
            // outcome, and take it off when more bytes are to follow.
            outcomes.push_back(describe(result));
            return outcomes;
        }
        const RESPValue& value = **result;
        // Kind, presence of bytes and length are added because equal descriptions could hide a
        // difference in them. The length is measured from the start of the value even if it came
        // in pieces, as a wait for more leaves the index there: "+OK\r\n" counts 5 bytes however
        // it was split.
        outcomes.push_back(describe(result) + " kind " + std::to_string(static_cast<int>(value.kind())) +
                           (value.buffer() ? " with bytes" : "") + " after " +
                           std::to_string(buffer.readerIndex() - before) + " bytes");
    }
}

// Holds no expected outcome: what the reader makes of the whole bytes is the measure for every
// split of them.
struct PlainCase {
    const char* name;
    std::string bytes;
    RESPReader::Limits limits{};
};

// Streams for comparing the two paths, a few of them around lengths where a fast path could
// differ: lines of 62, 63 and 64 letters, and integers of 18 and 19 digits. The row with limits
// takes a string of 4 bytes and refuses the next one of 5.
std::vector<PlainCase> plainCases() {
    const std::string line62(62, 'a'), line63(63, 'b'), line64(64, 'c');
    return {
        {"simple string", "+OK\r\n"},
        {"empty simple string", "+\r\n"},
        {"byte before LF dropped", "+OK\n"},
        {"CR inside a simple string", "+O\rK\r\n"},
        {"simple strings around the plain line length",
         "+" + line62 + "\r\n+" + line63 + "\r\n+" + line64 + "\r\n"},
        {"LF right after +", "+\n"},
        {"integers", ":0\r\n:-0\r\n:-12\r\n:007\r\n:+5\r\n"},
        {"integers of 18 and 19 digits", ":999999999999999999\r\n:-999999999999999999\r\n:" + kMax +
                                             "\r\n:-9223372036854775808\r\n"},
        {"integer overflow", ":9223372036854775808\r\n"},
        {"integer ended by LF alone", ":12\n:5\r\n"},
        {"integer ended by two LFs", ":12\n\n"},
        {"letters in integer", ":12a\r\n"},
        {"lone minus", ":-\r\n"},
        {"empty integer", ":\r\n"},
        {"bulk strings", "$3\r\nfoo\r\n$03\r\nbar\r\n$4\r\n\r\n\r\n\r\n"},
        {"empty and null bulk", "$0\r\n\r\n$-1\r\n$0\r\nX\n"},
        {"any byte where CR belongs", "$3\r\nfooX\n"},
        {"bulk without LF", "$3\r\nfoo\rX"},
        {"bulk length line ended by LF alone", "$3\nfoo\r\n"},
        {"bulk length line with a byte before LF", "$3x\nfoo\r\n"},
        {"bulk length of 18 digits", "$999999999999999999\r\nabc"},
        {"bulk size -2", "$-2\r\n"},
        {"bulk past the length limit", "$4\r\nabcd\r\n$5\r\nabcde\r\n", {.maxDepth = 8, .maxBulkLength = 4}},
        {"array of plain values", "*3\r\n+OK\r\n:1\r\n$2\r\nab\r\n+after\r\n"},
        {"a pipelined run", "+OK\r\n$3\r\nabc\r\n:5\r\n-ERR x\r\n$-1\r\n*0\r\n+PONG\r\n$0\r\n\r\n:-7\r\n"},
        {"bad byte after plain values", "+OK\r\n:1\r\n?\r\n"},
    };
}

}  // namespace

// The reader's plain path (values whose bytes are all at hand when nothing is
// partly read) and its general path must read every stream alike: read whole,
// mostly the plain path runs; split, the value at the split goes the general
// way. Every split point, and one byte at a time, must give what reading the
// whole gives, value by value.
TEST(RESPReaderPlainPath, ReadsAsTheGeneralPathAtEveryChunkBoundary) {
    for (const auto& c : plainCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> whole;
        {
            RESPReader reader(c.limits);
            ByteBuffer buffer = ByteBuffer::copyOf(c.bytes);
            readStream(reader, buffer, whole);
        }
        // One byte at a time: every value goes the general way.
        {
            RESPReader reader(c.limits);
            ByteBuffer buffer;
            std::vector<std::string> outcomes;
            for (char byte : c.bytes) {
                buffer.writeByte(static_cast<std::uint8_t>(byte));
                readStream(reader, buffer, outcomes);
                // Tests how the text begins: describe starts an error with "error" and a value
                // with "value". Nothing is read after an error, just as in the whole read.
                if (outcomes.back().rfind("error", 0) == 0) break;
                outcomes.pop_back();  // need more bytes, until the stream ends
            }
            // The waits were taken off after each byte, so a stream that ends without an error
            // gets back the single one with which the whole read ends.
            if (outcomes.empty() || outcomes.back().rfind("error", 0) != 0) outcomes.push_back("need more bytes");
            EXPECT_EQ(outcomes, whole) << "one byte at a time";
        }
        // Starts at 1 and stops before the size, so both parts hold at least one byte.
        for (std::size_t split = 1; split < c.bytes.size(); ++split) {
            RESPReader reader(c.limits);
            ByteBuffer buffer = ByteBuffer::copyOf(std::string_view(c.bytes).substr(0, split));
            std::vector<std::string> outcomes;
            readStream(reader, buffer, outcomes);
            // If the first part already fails, the rest is never read. Otherwise its closing wait
            // goes, and the same reader continues with the rest, adding to the same outcomes.
            if (outcomes.back().rfind("error", 0) != 0) {
                outcomes.pop_back();
                buffer.writeString(std::string_view(c.bytes).substr(split));
                readStream(reader, buffer, outcomes);
            }
            EXPECT_EQ(outcomes, whole) << "split after " << split << " bytes";
        }
        // The plain path alone takes only what the general path reads alike.
        RESPReader plain(c.limits), general(c.limits);
        ByteBuffer plainBuffer = ByteBuffer::copyOf(c.bytes), generalBuffer = ByteBuffer::copyOf(c.bytes);
        for (;;) {
            RESPValue value;
            if (!plain.readPlainValue(plainBuffer, value)) break;
            auto result = general.parse(generalBuffer);
            ASSERT_TRUE(result && result->has_value());
            EXPECT_EQ(value, **result);
            // Checked apart from the value, since == treats a simple string with and without bytes
            // alike.
            EXPECT_EQ(static_cast<bool>(value.buffer()), static_cast<bool>((*result)->buffer()));
            EXPECT_EQ(plainBuffer.readerIndex(), generalBuffer.readerIndex());
        }
    }
}

// Strings of the plain path share the received bytes and keep them alive:
// their storage stays readable after the buffer and the reader are gone.
TEST(RESPReaderPlainPath, StringsOutliveTheBufferAndTheReader) {
    // Declared outside the block, so the values are still there once the reader and the buffer
    // have been destroyed.
    std::vector<RESPValue> values;
    {
        RESPReader reader;
        ByteBuffer buffer;
        for (int i = 0; i < 600; ++i) buffer.writeString("+OK\r\n$5\r\nhello\r\n");
        for (;;) {
            RESPValue value;
            if (!reader.readPlainValue(buffer, value)) break;
            values.push_back(std::move(value));
        }
        EXPECT_FALSE(buffer.isReadable());
        reader.returnSpareReferences();
    }
    ASSERT_EQ(values.size(), 1200u);
    // Each written pair gives two values, 1200 from 600 pairs: "OK" at the even places, "hello" at
    // the odd ones.
    for (std::size_t i = 0; i < values.size(); i += 2) {
        EXPECT_EQ(values[i].bytesView(), "OK");
        EXPECT_EQ(values[i + 1].bytesView(), "hello");
    }
}

// A count in an array header costs nothing until its elements arrive; the
// list then holds room for little more than the elements read or the bytes
// at hand can hold.
TEST(RESPReaderMemory, ArrayRoomFollowsTheBytesAtHand) {
    RESPReader reader;
    ByteBuffer buffer = ByteBuffer::copyOf(std::string_view("*33554432\r\n"));
    auto result = reader.parse(buffer);
    ASSERT_TRUE(result && !result->has_value());
    // Nothing but a header has arrived, and room for 16 values is the most it may cost. Reserving
    // by the count would take room for over 33 million.
    EXPECT_LE(reader.reservedElementBytes(), 16 * sizeof(RESPValue));

    // Nested headers, each of a huge count, hold no more.
    ByteBuffer nested = ByteBuffer::copyOf(std::string_view("*33554432\r\n*33554432\r\n*33554432\r\n:1\r\n"));
    RESPReader nestedReader;
    result = nestedReader.parse(nested);
    ASSERT_TRUE(result && !result->has_value());
    // The same bound of 16 for each of the three open arrays.
    EXPECT_LE(nestedReader.reservedElementBytes(), 3 * 16 * sizeof(RESPValue));

    // Elements arriving in 16 KiB reads: room for at most half again as many
    // as were read, or as the read at hand can hold.
    constexpr std::size_t kRead = 16 * 1024;
    std::string elements;
    for (int i = 0; i < 200'000; ++i) elements += ":1\r\n";
    std::size_t read = 0;
    for (std::size_t at = 0; at < elements.size(); at += kRead) {
        buffer.writeString(std::string_view(elements).substr(at, kRead));
        result = reader.parse(buffer);
        ASSERT_TRUE(result && !result->has_value());
        reader.passReadBytes(buffer);
        buffer.discardReadBytes();
        read = (at + kRead) / 4;
        // After the first read, 4096 elements are in: half again is 6144, while 4096 plus 5461 (as
        // many 3-byte elements as 16 KiB can hold) is 9557, so 9573 with the 16 spare. From the
        // third read on the half is larger: 12288 elements allow 18448.
        const std::size_t allowed = std::max(read + read / 2, read + kRead / 3) + 16;
        ASSERT_LE(reader.reservedElementBytes(), allowed * sizeof(RESPValue)) << "after " << read << " elements";
    }
}

// Arrays long enough for the reader's own storage of long lists, nested in
// one another: read whole and in 16 KiB reads as a connection reads them,
// they come out as written and outlive the reader and its buffer; one left
// unfinished frees everything it made (checked by the sanitizer builds).
TEST(RESPReaderLongLists, ReadAsWrittenWholeAndInReadsOrLeftUnfinished) {
    std::mt19937_64 random(5);
    std::string bytes;
    // Appends the bytes of one list and builds the value they should read as in the same pass,
    // without the writer, so a fault there cannot hide one in the reader.
    auto longList = [&](std::size_t count) {
        bytes += "*" + std::to_string(count) + "\r\n";
        RESPValue::Array elements;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(random() % 100000);
            switch (random() % 6) {
                case 0:
                    // The 5 is the length of "item:", so "123" gives "$8\r\nitem:123\r\n".
                    bytes += "$" + std::to_string(n.size() + 5) + "\r\nitem:" + n + "\r\n";
                    elements.push_back(bulk("item:" + n));
                    break;
                case 1:
                    // The 1 in front keeps the integer well formed for any n: with n "0" it is
                    // -10, where "-0" would be refused.
                    bytes += ":-1" + n + "\r\n";
                    elements.push_back(integer(-std::stoll("1" + n)));
                    break;
                case 2:
                    bytes += "+OK\r\n";
                    elements.push_back(simple("OK"));
                    break;
                case 3:
                    bytes += "$-1\r\n";
                    elements.push_back(RESPValue::null());
                    break;
                case 4:
                    bytes += "-ERR no " + n + "\r\n";
                    elements.push_back(RESPValue::error(RedisError("ERR no " + n)));
                    break;
                default:
                    bytes += "*2\r\n$1\r\na\r\n:" + n + "\r\n";
                    elements.push_back(array({bulk("a"), integer(std::stoll(n))}));
                    break;
            }
        }
        return RESPValue::array(std::move(elements));
    };
    bytes += "*3\r\n";
    RESPValue::Array outer;
    // longList also appends to bytes, so these calls must stay in the order in which the elements
    // stand in the outer array: 150,000 elements, the integer, then 70,000.
    outer.push_back(longList(150'000));
    bytes += ":1\r\n";
    outer.push_back(integer(1));
    outer.push_back(longList(70'000));
    const RESPValue expected = RESPValue::array(std::move(outer));

    for (const std::size_t read : {bytes.size(), std::size_t(16 * 1024)}) {
        SCOPED_TRACE("reads of " + std::to_string(read) + " bytes");
        // Outlives the reader and its buffer, so the comparison below also shows that the lists do
        // not depend on either.
        RESPValue got;
        {
            RESPReader reader;
            ByteBuffer buffer;
            for (std::size_t at = 0; at < bytes.size(); at += read) {
                buffer.writeString(std::string_view(bytes).substr(at, read));
                auto result = reader.parse(buffer);
                ASSERT_TRUE(result) << result.error().message();
                if (result->has_value()) {
                    got = std::move(**result);
                    // The outer array ends with the last byte, so no earlier read may produce it.
                    ASSERT_GE(at + read, bytes.size());
                    break;
                }
                reader.passReadBytes(buffer);
                buffer.discardReadBytes();
            }
            EXPECT_FALSE(reader.hasPartialValue());
        }
        EXPECT_EQ(got, expected);
    }

    // Left after two thirds, by a reset and by the reader's end.
    for (const bool reset : {true, false}) {
        RESPReader reader;
        ByteBuffer buffer;
        for (std::size_t at = 0; at < bytes.size() * 2 / 3; at += 16 * 1024) {
            buffer.writeString(std::string_view(bytes).substr(at, 16 * 1024));
            auto result = reader.parse(buffer);
            ASSERT_TRUE(result && !result->has_value());
            reader.passReadBytes(buffer);
            buffer.discardReadBytes();
        }
        // More than 1 MiB held shows that the long lists are really in progress; otherwise leaving
        // them unfinished would prove little.
        ASSERT_GT(reader.reservedElementBytes(), std::size_t(1) << 20);
        // Without the reset the reader is destroyed here, with its lists still open.
        if (!reset) continue;
        reader.reset();
        EXPECT_EQ(reader.reservedElementBytes(), 0u);
        // After a reset the reader must take a new buffer from its beginning, with nothing left
        // over from the unfinished arrays.
        ByteBuffer next = ByteBuffer::copyOf(std::string_view("*2\r\n:1\r\n+OK\r\n"));
        auto result = reader.parse(next);
        ASSERT_TRUE(result && result->has_value());
        EXPECT_EQ(**result, array({integer(1), simple("OK")}));
    }
}
