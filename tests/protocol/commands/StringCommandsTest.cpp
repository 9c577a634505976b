/*
 * Verifies the string commands from both ends: the arguments they send, including the conditions
 * and expirations of SET, and the results read from replies. The tables compare rendered text,
 * while the option types are also checked directly for their limits and equality. Numeric commands
 * take their result type from the operand, which makes the type passed in a row part of what is
 * tested.
 */
#include "protocol/commands/StringCommands.h"

#include <gtest/gtest.h>

#include <map>

#include "protocol/CommandTestSupport.h"

using namespace vantor;
using namespace vantor::commands;
using namespace vantor::test;

// Conditions and expirations follow the value, condition first, as in SET k v NX PX 500. A
// condition of none and a missing expiration add no argument.
TEST(StringCommands, Requests) {
    using Condition = RedisSetCommandCondition;
    using Expiration = RedisSetCommandExpiration;
    // RESPValue as the value type lets one list mix text and numbers, and a vector fixes the order
    // in which the pairs are sent.
    const std::vector<std::pair<RedisKey, RESPValue>> pairs = {{"a", bulk("1")}, {"b", toRESPValue(2.5)}};
    // Lifetimes of 0 are sent as 1, since Redis refuses an expiration that is not positive. The
    // strlen rows name the namespace because the C library has a function of the same name.
    checkRows({
        {"append", words(append("k", std::string("v"))), "APPEND k v"},
        {"decr", words(decr("k")), "DECR k"},
        {"decrby", words(decrby("k", std::int32_t{3})), "DECRBY k 3"},
        {"incr", words(incr("k")), "INCR k"},
        {"incrby", words(incrby("k", std::int64_t{-2})), "INCRBY k -2"},
        {"incrbyfloat", words(incrbyfloat("k", 1.5)), "INCRBYFLOAT k 1.5"},
        {"get", words(get("k")), "GET k"},
        {"mget", words(mget({"a", "b"})), "MGET a b"},
        {"mget operands", words(mget("a", "b")), "MGET a b"},
        {"mset", words(mset(pairs)), "MSET a 1 b 2.5"},
        {"mset empty", words(mset(std::map<RedisKey, std::string>{})), "MSET"},
        {"msetnx", words(msetnx(std::map<RedisKey, std::string>{{"a", "x"}})), "MSETNX a x"},
        {"psetex 250", words(psetex("k", 250, std::string("v"))), "PSETEX k 250 v"},
        {"psetex 0 sends 1", words(psetex("k", 0, std::string("v"))), "PSETEX k 1 v"},
        {"setex 0 sends 1", words(setex("k", 0, std::string("v"))), "SETEX k 1 v"},
        {"set", words(set("k", std::string("v"))), "SET k v"},
        {"set NX PX", words(set("k", std::string("v"), Condition::keyDoesNotExist(), Expiration::milliseconds(500))),
         "SET k v NX PX 500"},
        {"set KEEPTTL", words(set("k", std::string("v"), Condition::none(), Expiration::keepExisting())),
         "SET k v KEEPTTL"},
        {"set XX", words(set("k", std::string("v"), Condition::keyExists(), std::nullopt)), "SET k v XX"},
        {"set EX", words(set("k", std::string("v"), Condition::none(), Expiration::seconds(10))), "SET k v EX 10"},
        {"set EX 0 sends 1", words(set("k", std::string("v"), Condition::none(), Expiration::seconds(0))),
         "SET k v EX 1"},
        {"setnx", words(setnx("k", std::string("v"))), "SETNX k v"},
        {"strlen", words(commands::strlen("k")), "STRLEN k"},
    });
}

// Checks the option types without building a command.
TEST(StringCommands, OptionValues) {
    using Expiration = RedisSetCommandExpiration;
    // The amount has a floor of 1 that covers zero and negative input alike, so 0 and -5 both give
    // 1, while 1 and 2 pass through unchanged.
    EXPECT_EQ(Expiration::seconds(0).amount(), 1);
    EXPECT_EQ(Expiration::seconds(-5).amount(), 1);
    EXPECT_EQ(Expiration::milliseconds(1).amount(), 1);
    EXPECT_EQ(Expiration::seconds(2).amount(), 2);
    EXPECT_EQ(Expiration::seconds(2), Expiration::seconds(2));
    // Equality includes the unit, so equal amounts are not enough.
    EXPECT_NE(Expiration::seconds(2), Expiration::milliseconds(2));
    // Lookup by raw value is case-sensitive: the lower-case spelling finds no condition.
    EXPECT_FALSE(RedisSetCommandCondition::fromRawValue("nx"));
    EXPECT_EQ(RedisSetCommandCondition::fromRawValue("NX"), RedisSetCommandCondition::keyDoesNotExist());
    EXPECT_NE(RedisSetCommandCondition::none(), RedisSetCommandCondition::keyExists());
}

// A null has a meaning of its own per command: an unmet condition for SET with options, an absent
// value for get, and an error for mget when it replaces the whole array.
TEST(StringCommands, Replies) {
    // Passing a condition picks the overload whose result tells ok from conditionNotMet, because
    // Redis answers null when NX or XX prevents the write.
    const auto setWithOptions =
        set("k", std::string("v"), RedisSetCommandCondition::keyDoesNotExist(), std::nullopt);
    auto setResult = [&](const RESPValue& reply) {
        return setWithOptions.transform(reply).value() == RedisSetCommandResult::ok ? "ok" : "conditionNotMet";
    };
    // mget keeps a null element in its place, so [a none b] still lines up with the three keys.
    // The incrby row uses an 8-bit operand, whose type tops out at 127, so a reply of 300 is a
    // conversion error and does not wrap around. In the same way, 1.5f makes the error name Float
    // instead of Double.
    checkRows({
        {"set null", setResult(RESPValue::null()), "conditionNotMet"},
        {"set OK", setResult(simple("OK")), "ok"},
        {"mget", outcome(mget({"a", "b", "c"}), array({bulk("a"), RESPValue::null(), bulk("b")})), "[a none b]"},
        {"mget null", outcome(mget({"a"}), RESPValue::null()),
         "error: (Vantor) failed to convert RESP to Array<RESPValue>"},
        {"get null", outcome(get("k"), RESPValue::null()), "none"},
        {"get value", outcome(get("k"), bulk("v")), "v"},
        {"incrby typed", outcome(incrby("k", std::int8_t{1}), integer(300)), "error: (Vantor) failed to convert RESP to Int8"},
        {"incrbyfloat", outcome(incrbyfloat("k", 1.5), bulk("3.5")), "3.5"},
        {"incrbyfloat float", outcome(incrbyfloat("k", 1.5f), bulk("x")), "error: (Vantor) failed to convert RESP to Float"},
        {"msetnx", outcome(msetnx(std::map<RedisKey, std::string>{}), integer(1)), "true"},
        {"strlen", outcome(commands::strlen("k"), integer(3)), "3"},
    });
}
