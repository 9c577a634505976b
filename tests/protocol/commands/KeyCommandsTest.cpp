/*
 * Checks connection, key, scan and pub/sub commands, first as outgoing words and then as decoded
 * replies. Request rows pin down argument order, optional parts and rounding, while reply rows
 * feed RESP values built in the test to a command and compare the printed result or error text.
 * The two tests share no state.
 */
#include "protocol/commands/KeyCommands.h"

#include <gtest/gtest.h>

#include "protocol/CommandTestSupport.h"

using namespace vantor;
using namespace vantor::commands;
using namespace vantor::test;
using namespace std::chrono_literals;

TEST(KeyCommands, Requests) {
    // EXPIRE takes whole seconds, so durations are cut toward zero: 1500ms gives 1 and -1500ms
    // gives -1. A positive duration under a second becomes 1 instead, because a timeout of 0 makes
    // Redis delete the key at once; an explicit 0s still sends 0. Absent scan options leave out
    // both their keyword and value. The raw key row passes explicit lengths, 2 for the key and 6
    // for the whole text, since the zero byte would otherwise end the literal.
    checkRows({
        {"echo", words(echo("hi")), "ECHO hi"},
        {"ping", words(ping()), "PING"},
        {"ping message", words(ping("m")), "PING m"},
        {"auth", words(auth("pw")), "AUTH pw"},
        {"select", words(select(3)), "SELECT 3"},
        {"del", words(del({"a", "b"})), "DEL a b"},
        {"exists empty list", words(exists(std::vector<RedisKey>{})), "EXISTS"},
        {"exists operands", words(exists("a", "b")), "EXISTS a b"},
        {"expire 1.5 s", words(expire("k", 1500ms)), "EXPIRE k 1"},
        {"expire 999 ms is not 0", words(expire("k", 999ms)), "EXPIRE k 1"},
        {"expire 1 ns is not 0", words(expire("k", 1ns)), "EXPIRE k 1"},
        {"expire 0", words(expire("k", 0s)), "EXPIRE k 0"},
        {"expire -1.5 s", words(expire("k", -1500ms)), "EXPIRE k -1"},
        {"ttl", words(ttl("k")), "TTL k"},
        {"pttl", words(pttl("k")), "PTTL k"},
        {"keys", words(keys("user:*")), "KEYS user:*"},
        {"scan", words(scan(0)), "SCAN 0"},
        {"scan pattern count", words(scan(0, "user:*", 100)), "SCAN 0 match user:* count 100"},
        {"scan count only", words(scan(5, std::nullopt, 10)), "SCAN 5 count 10"},
        {"swapdb", words(swapdb(0, 1)), "SWAPDB 0 1"},
        {"publish", words(publish("ch", std::string("msg"))), "PUBLISH ch msg"},
        {"publish integer", words(publish("ch", 7)), "PUBLISH ch 7"},
        {"pubsub channels", words(pubsubChannels()), "PUBSUB CHANNELS"},
        {"pubsub channels pattern", words(pubsubChannels("n*")), "PUBSUB CHANNELS n*"},
        {"pubsub numpat", words(pubsubNumpat()), "PUBSUB NUMPAT"},
        {"pubsub numsub", words(pubsubNumsub({"a", "b"})), "PUBSUB NUMSUB a b"},
        {"raw key bytes", words(del({RedisKey(std::string("\xFF\x00", 2))})), std::string("DEL \xFF\x00", 6)},
    });
}

TEST(KeyCommands, Replies) {
    // Two channels are requested, so the decoder looks for counts at positions 1 and 3 of the flat
    // name, count reply. That is why the two-element reply below fails at position 3.
    const auto numsub = pubsubNumsub({"a", "b"});
    // NUMSUB takes names from the request, not the reply: asking for a twice and receiving counts
    // 1 and 2 gives {a:2}, the later count winning. A TTL of -2 or -1 is a state rather than a
    // duration, whereas 0 is a real limit. For EXPIRE just the flag 1 means true, so 2 is false,
    // and SWAPDB matches OK by exact case. PING reads an empty bulk string as PONG but rejects
    // null, and in array form it takes the second element. Scan drops null names yet turns the
    // integer 3 into a key.
    checkRows({
        {"scan cursor from bulk", outcome(scan(0), array({bulk("17"), bulkArray({"k1", "k2"})})), "(17 [k1 k2])"},
        {"scan cursor letters", outcome(scan(0), array({bulk("ab"), bulkArray({})})),
         "error: (Vantor) failed to convert RESP to Int"},
        {"scan skips null names", outcome(scan(0), array({bulk("0"), array({bulk("a"), RESPValue::null(), integer(3)})})),
         "(0 [a 3])"},
        {"scan short reply", outcome(scan(0), array({bulk("0")})), "error: (Vantor) unexpected scan reply: [0]"},
        {"scan not an array", outcome(scan(0), integer(1)), "error: (Vantor) failed to convert RESP to Array<RESPValue>"},
        {"keys skips null", outcome(keys("*"), array({bulk("a"), RESPValue::null()})), "[a]"},
        {"keys not an array", outcome(keys("*"), RESPValue::null()),
         "error: (Vantor) failed to convert RESP to Array<RedisKey>"},
        {"ttl -2", outcome(ttl("k"), integer(-2)), "keyDoesNotExist"},
        {"ttl -1", outcome(ttl("k"), integer(-1)), "unlimited"},
        {"ttl 0", outcome(ttl("k"), integer(0)), "limited 0s"},
        {"pttl 1500", outcome(pttl("k"), integer(1500)), "limited 1500ms"},
        {"ttl not integer", outcome(ttl("k"), bulk("x")), "error: (Vantor) failed to convert RESP to Int"},
        {"expire flag 2", outcome(expire("k", 1s), integer(2)), "false"},
        {"expire flag 1", outcome(expire("k", 1s), integer(1)), "true"},
        {"swapdb OK", outcome(swapdb(0, 1), simple("OK")), "true"},
        {"swapdb ok", outcome(swapdb(0, 1), simple("ok")), "false"},
        {"ping empty bulk", outcome(ping(), RESPValue::bulkStringWithoutBytes()), "'PONG'"},
        {"ping PONG", outcome(ping(), simple("PONG")), "'PONG'"},
        {"ping array empty", outcome(ping(), array({bulk("pong"), RESPValue::bulkStringWithoutBytes()})), "'PONG'"},
        {"ping array hi", outcome(ping(), bulkArray({"pong", "hi"})), "'hi'"},
        {"ping null", outcome(ping(), RESPValue::null()), "error: (Vantor) ping message not found"},
        {"ping short array", outcome(ping(), bulkArray({"pong"})), "error: (Vantor) ping message not found"},
        {"echo", outcome(echo("x"), bulk("x")), "'x'"},
        {"del", outcome(del({"a"}), integer(1)), "1"},
        {"numsub", outcome(numsub, array({bulk("a"), integer(3), bulk("b"), bulk("4")})), "{a:3 b:4}"},
        {"numsub bad count", outcome(numsub, array({bulk("a"), integer(3), bulk("b"), bulk("x")})),
         "error: (Vantor) Unexpected value at position 3 in [a, 3, b, x]"},
        {"numsub short", outcome(numsub, array({bulk("a"), integer(3)})),
         "error: (Vantor) Unexpected value at position 3 in [a, 3]"},
        {"numsub none requested", outcome(pubsubNumsub({}), array({})), "{}"},
        {"numsub names from request", outcome(pubsubNumsub({"a", "a"}), array({bulk("x"), integer(1), bulk("y"), integer(2)})),
         "{a:2}"},
        {"pubsub channels", outcome(pubsubChannels(), bulkArray({"c1"})), "[c1]"},
        {"auth", outcome(auth("pw"), simple("OK")), "done"},
    });
}
