/*
 * Checks the hash commands in both directions. The request rows compare a command's words, joined
 * by spaces, with the expected text, and the reply rows hand a RESP value built in the test to a
 * command and compare the decoded result or error as text. Each row starts with a label for the
 * case.
 */
#include "protocol/commands/HashCommands.h"

#include <gtest/gtest.h>

#include "protocol/CommandTestSupport.h"

using namespace vantor;
using namespace vantor::commands;
using namespace vantor::test;

// Field lists and maps flatten into separate words after the key. The std::map sorts its fields,
// so the HMSET order is fixed, and an empty map leaves just the key. The \xFE row shows that a
// byte which is not valid UTF-8 passes through unchanged.
TEST(HashCommands, Requests) {
    checkRows({
        {"hdel", words(hdel("h", {"f1", "f2"})), "HDEL h f1 f2"},
        {"hdel operands", words(hdel("h", "f1", "f2")), "HDEL h f1 f2"},
        {"hexists", words(hexists("h", "f")), "HEXISTS h f"},
        {"hget", words(hget("h", "f")), "HGET h f"},
        {"hgetall", words(hgetall("h")), "HGETALL h"},
        {"hincrby", words(hincrby("h", "f", std::int64_t{5})), "HINCRBY h f 5"},
        {"hincrbyfloat", words(hincrbyfloat("h", "f", 0.5)), "HINCRBYFLOAT h f 0.5"},
        {"hkeys", words(hkeys("h")), "HKEYS h"},
        {"hlen", words(hlen("h")), "HLEN h"},
        {"hmget", words(hmget("h", {"a", "b"})), "HMGET h a b"},
        {"hmset", words(hmset("h", std::map<RedisHashFieldKey, std::int64_t>{{"a", 1}, {"b", 2}})), "HMSET h a 1 b 2"},
        {"hmset empty", words(hmset("h", std::map<RedisHashFieldKey, std::int64_t>{})), "HMSET h"},
        {"hset", words(hset("h", "f", std::string("v"))), "HSET h f v"},
        {"hsetnx", words(hsetnx("h", "f", std::string("v"))), "HSETNX h f v"},
        {"hstrlen", words(hstrlen("h", "f")), "HSTRLEN h f"},
        {"hvals", words(hvals("h")), "HVALS h"},
        {"hscan", words(hscan("h", 0, std::nullopt, 50)), "HSCAN h 0 count 50"},
        {"hscan match", words(hscan("h", 3, "a*")), "HSCAN h 3 match a*"},
        {"raw field bytes", words(hget("h", RedisHashFieldKey(std::string("\xFE", 1)))), "HGET h \xFE"},
    });
}

TEST(HashCommands, Replies) {
    // Six rows decode through this one object, so decoding must not depend on earlier replies.
    const auto getall = hgetall("h");
    // HGETALL arrives as a flat field, value list: f1, a, f1, b gives {f1:b}, while three elements
    // are an error. HKEYS drops nulls, but HMGET keeps them because its results line up with the
    // requested fields.
    checkRows({
        {"hset 1", outcome(hset("h", "f", std::string("v")), integer(1)), "true"},
        {"hset 0", outcome(hset("h", "f", std::string("v")), integer(0)), "false"},
        {"hget null", outcome(hget("h", "f"), RESPValue::null()), "none"},
        {"hget value", outcome(hget("h", "f"), bulk("v")), "v"},
        {"hgetall", outcome(getall, array({bulk("f1"), integer(1), bulk("f2"), bulk("x")})), "{f1:1 f2:x}"},
        {"hgetall later pair wins", outcome(getall, bulkArray({"f1", "a", "f1", "b"})), "{f1:b}"},
        {"hgetall empty", outcome(getall, array({})), "{}"},
        {"hgetall null field", outcome(getall, array({RESPValue::null(), bulk("v")})),
         "error: (Vantor) Received non-string value where string hash field key was expected. Raw Value: NULL"},
        {"hgetall odd", outcome(getall, bulkArray({"f1", "a", "f2"})),
         "error: (Vantor) Received an odd number of hash field and value elements: [f1, a, f2]"},
        {"hgetall not array", outcome(getall, integer(0)), "error: (Vantor) failed to convert RESP to Array<RESPValue>"},
        {"hkeys skips null", outcome(hkeys("h"), array({bulk("a"), RESPValue::null(), bulk("b")})), "[a b]"},
        {"hmget keeps null", outcome(hmget("h", {"a", "b"}), array({bulk("1"), RESPValue::null()})), "[1 NULL]"},
        {"hincrby typed", outcome(hincrby("h", "f", std::int64_t{5}), integer(8)), "8"},
        {"hscan", outcome(hscan("h", 0), array({bulk("4"), bulkArray({"f", "v"})})), "(4 {f:v})"},
    });
    EXPECT_EQ(RedisHashFieldKey("name").debugDescription(), "RedisHashFieldKey: name");
    // Ordering is what lets the type serve as a std::map key, as the HMSET rows do.
    EXPECT_LT(RedisHashFieldKey("a"), RedisHashFieldKey("b"));
    // Equal keys must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<RedisHashFieldKey>{}(RedisHashFieldKey("a")), std::hash<RedisHashFieldKey>{}(RedisHashFieldKey("a")));
}
