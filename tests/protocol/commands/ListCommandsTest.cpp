/*
 * Pins the wire text and the reply handling of the list commands, with replies built by hand
 * instead of read from a server. Rows pair a label with an actual and an expected text: words
 * renders the arguments a command would send, and outcome gives a command a reply and renders the
 * value or error that comes back. The request rows mostly guard range and timeout arithmetic, the
 * reply rows the split between an absent value, a failed conversion and a wrong structure.
 */
#include "protocol/commands/ListCommands.h"

#include <gtest/gtest.h>

#include "protocol/CommandTestSupport.h"

using namespace vantor;
using namespace vantor::commands;
using namespace vantor::test;
using namespace std::chrono_literals;

// LRANGE and LTRIM take an inclusive stop in Redis, so exclusive upper ends must be lowered by
// one: halfOpen(0, 10) sends 0 9 and upTo(3) sends 0 2, while through(3) keeps 0 3. An open end is
// sent as -1, the last element.
TEST(ListCommands, Requests) {
    // Blocking timeouts go out as whole seconds. 2500 ms is cut to 2, but 500 ms and 1 ms become
    // 1, because Redis reads a timeout of 0 as waiting without limit.
    checkRows({
        {"lrange half-open", words(lrange("l", RedisIndexRange::halfOpen(0, 10))), "LRANGE l 0 9"},
        {"lrange from", words(lrange("l", RedisIndexRange::from(5))), "LRANGE l 5 -1"},
        {"lrange through", words(lrange("l", RedisIndexRange::through(3))), "LRANGE l 0 3"},
        {"lrange up to", words(lrange("l", RedisIndexRange::upTo(3))), "LRANGE l 0 2"},
        {"lrange closed", words(lrange("l", RedisIndexRange::closed(2, 4))), "LRANGE l 2 4"},
        {"ltrim half-open", words(ltrim("l", RedisIndexRange::halfOpen(1, 3))), "LTRIM l 1 2"},
        {"blpop keys", words(blpop(std::vector<RedisKey>{"a", "b"}, 2500ms)), "BLPOP a b 2"},
        {"blpop 500 ms is not 0", words(blpop("a", 500ms)), "BLPOP a 1"},
        {"brpop", words(brpop("a", 3s)), "BRPOP a 3"},
        {"brpoplpush", words(brpoplpush("s", "d", 1ms)), "BRPOPLPUSH s d 1"},
        {"linsert before", words(linsert("l", RedisListInsertPosition::before, std::string("p"), std::string("e"))),
         "LINSERT l BEFORE p e"},
        {"linsert after", words(linsert("l", RedisListInsertPosition::after, std::string("p"), std::string("e"))),
         "LINSERT l AFTER p e"},
        {"lindex", words(lindex("l", -1)), "LINDEX l -1"},
        {"llen", words(llen("l")), "LLEN l"},
        {"lpop", words(lpop("l")), "LPOP l"},
        {"lpush", words(lpush("l", std::vector<std::string>{"x", "y"})), "LPUSH l x y"},
        {"lpush operands", words(lpush("l", std::string("x"), std::string("y"))), "LPUSH l x y"},
        {"lpushx", words(lpushx("l", std::string("x"))), "LPUSHX l x"},
        {"lrem", words(lrem("l", -2, std::string("x"))), "LREM l -2 x"},
        {"lset", words(lset("l", 0, std::string("x"))), "LSET l 0 x"},
        {"rpop", words(rpop("l")), "RPOP l"},
        {"rpoplpush", words(rpoplpush("s", "d")), "RPOPLPUSH s d"},
        {"rpush", words(rpush("l", std::vector<std::int64_t>{1})), "RPUSH l 1"},
        {"rpushx", words(rpushx("l", std::string("x"))), "RPUSHX l x"},
    });
}

// The blpop overload decides the result shape: a vector of keys yields the key name with the
// element, a single key yields the element alone.
TEST(ListCommands, Replies) {
    // Shared by the rows that expect a name, so that only the reply varies between them.
    const auto overKeys = blpop(std::vector<RedisKey>{"a", "b"}, 1s);
    // A null in place of the whole reply means that nothing arrived and gives none, yet a null in
    // the name position is a conversion error. An integer name is accepted as text, 7 in the row
    // below. An array with one element is reported as a structure error that quotes the reply.
    checkRows({
        {"blpop keys", outcome(overKeys, bulkArray({"b", "x"})), "(b x)"},
        {"blpop null", outcome(overKeys, RESPValue::null()), "none"},
        {"blpop one key", outcome(blpop("a", 1s), bulkArray({"a", "x"})), "x"},
        {"blpop one key null", outcome(blpop("a", 1s), RESPValue::null()), "none"},
        {"blpop integer name", outcome(overKeys, array({integer(7), bulk("x")})), "(7 x)"},
        {"blpop null name", outcome(overKeys, array({RESPValue::null(), bulk("x")})),
         "error: (Vantor) failed to convert RESP to String"},
        {"blpop short", outcome(overKeys, bulkArray({"a"})), "error: (Vantor) unexpected structure in response: [a]"},
        {"blpop not array", outcome(overKeys, integer(1)), "error: (Vantor) failed to convert RESP to Array<RESPValue>"},
        {"rpoplpush null", outcome(rpoplpush("s", "d"), RESPValue::null()), "none"},
        {"rpoplpush value", outcome(rpoplpush("s", "d"), bulk("v")), "v"},
        {"lrange", outcome(lrange("l", RedisIndexRange::from(0)), bulkArray({"a"})), "[a]"},
        {"lset", outcome(lset("l", 0, std::string("x")), simple("OK")), "done"},
    });
}
