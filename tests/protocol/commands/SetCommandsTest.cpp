/*
 * Checks how the set commands are spelled as requests and how their replies become typed results.
 * Both tests are tables: words lists the arguments of a built command, outcome runs a constructed
 * reply through the command's conversion, and the rendered text is compared with the last column.
 */
#include "protocol/commands/SetCommands.h"

#include <gtest/gtest.h>

#include "protocol/CommandTestSupport.h"

using namespace vantor;
using namespace vantor::commands;
using namespace vantor::test;

// Members may come as one vector or as separate operands of mixed types, and both forms must
// flatten into the same argument order. An empty vector still builds a request, which then ends
// after the key.
TEST(SetCommands, Requests) {
    checkRows({
        {"sadd", words(sadd("s", std::vector<std::string>{"a", "b"})), "SADD s a b"},
        {"sadd operands", words(sadd("s", std::string("a"), 2)), "SADD s a 2"},
        {"scard", words(scard("s")), "SCARD s"},
        {"sdiff", words(sdiff({"k1", "k2"})), "SDIFF k1 k2"},
        {"sdiff operands", words(sdiff("k1", "k2")), "SDIFF k1 k2"},
        {"sdiffstore", words(sdiffstore("d", {"k1", "k2"})), "SDIFFSTORE d k1 k2"},
        {"sinter", words(sinter({"k1"})), "SINTER k1"},
        {"sinterstore", words(sinterstore("d", {"k1"})), "SINTERSTORE d k1"},
        {"sismember", words(sismember("s", std::string("m"))), "SISMEMBER s m"},
        {"smembers", words(smembers("s")), "SMEMBERS s"},
        {"smove", words(smove("src", "dst", std::string("m"))), "SMOVE src dst m"},
        {"spop", words(spop("s", 1)), "SPOP s 1"},
        {"srandmember", words(srandmember("s", -2)), "SRANDMEMBER s -2"},
        {"srem", words(srem("s", std::vector<std::int64_t>{1, 2})), "SREM s 1 2"},
        {"sunion", words(sunion("a", "b")), "SUNION a b"},
        {"sunionstore", words(sunionstore("d", {"a"})), "SUNIONSTORE d a"},
        {"sscan", words(sscan("s", 0, "a*")), "SSCAN s 0 match a*"},
        {"sadd empty", words(sadd("s", std::vector<std::string>{})), "SADD s"},
    });
}

// spop with a count yields a list even when the count is 1. A null for smembers is an error and
// not an empty set, and sscan splits its two-element reply into the cursor and the page of
// members.
TEST(SetCommands, Replies) {
    checkRows({
        {"spop one", outcome(spop("s", 1), bulkArray({"a"})), "[a]"},
        {"smove 0", outcome(smove("a", "b", std::string("m")), integer(0)), "false"},
        {"smembers null", outcome(smembers("s"), RESPValue::null()),
         "error: (Vantor) failed to convert RESP to Array<RESPValue>"},
        {"sscan", outcome(sscan("s", 0), array({bulk("0"), bulkArray({"m1", "m2"})})), "(0 [m1 m2])"},
        {"sadd", outcome(sadd("s", std::vector<std::string>{"a"}), integer(1)), "1"},
    });
}
