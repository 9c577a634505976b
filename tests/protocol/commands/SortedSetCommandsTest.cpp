/*
 * Covers the sorted set commands other than range reads and pops: the argument order of their
 * requests and the typed results of their replies. Option and bound objects are passed to the
 * builders, words shows where their texts land in the request, and outcome shows what a given
 * reply turns into. Scores are doubles, so whole numbers appear with a decimal part, such as 1.0,
 * in both directions.
 */
#include "protocol/commands/SortedSetCommands.h"

#include <gtest/gtest.h>

#include "protocol/CommandTestSupport.h"

using namespace vantor;
using namespace vantor::commands;
using namespace vantor::test;
using Insert = RedisZaddInsertBehavior;
using Return = RedisZaddReturnBehavior;
using Bound = RedisZScoreBound;
using Lex = RedisZLexBound<>;

// Adding, counting, scores, ranks, removing, combining and scanning.
TEST(SortedSetCommands, Requests) {
    // The pairs hold the member first, but ZADD wants the score first, so {"a", 1} must come out
    // as 1.0 a.
    const std::vector<std::pair<std::string, double>> two{{"a", 1}, {"b", 2}};
    // Optional parts have fixed places: NX or XX, then CH, then the score. The store commands send
    // the number of keys before the keys, which lets Redis tell where the keys end and WEIGHTS or
    // AGGREGATE begins. Absent weights leave out the WEIGHTS keyword, while an empty vector still
    // sends it. An open side of a score range is written as inf or -inf, and an open side of a
    // lexical range as + or -.
    checkRows({
        {"zadd one", words(zadd("k", std::string("m"), 1.5)), "ZADD k 1.5 m"},
        {"zadd NX CH", words(zadd("k", std::string("m"), 1.5, Insert::addOnly(), Return::changedCount())),
         "ZADD k NX CH 1.5 m"},
        {"zadd XX", words(zadd("k", std::string("m"), 1.5, Insert::updateOnly())), "ZADD k XX 1.5 m"},
        {"zadd several", words(zadd("k", two)), "ZADD k 1.0 a 2.0 b"},
        {"zcard", words(zcard("k")), "ZCARD k"},
        {"zcount closed", words(zcount("k", RedisZScoreRange::closed(1, 5))), "ZCOUNT k 1.0 5.0"},
        {"zcount half-open", words(zcount("k", RedisZScoreRange::halfOpen(1, 5))), "ZCOUNT k 1.0 (5.0"},
        {"zcount minimum", words(zcount("k", RedisZScoreRange::atLeast(Bound::exclusive(1)))), "ZCOUNT k (1.0 inf"},
        {"zcount maximum", words(zcount("k", RedisZScoreRange::atMost(Bound::inclusive(5)))), "ZCOUNT k -inf 5.0"},
        {"zincrby", words(zincrby("k", 2.5, std::string("m"))), "ZINCRBY k 2.5 m"},
        {"zinterstore", words(zinterstore("d", {"k1", "k2"}, std::vector<Int>{2, 3}, RedisSortedSetAggregateMethod::max())),
         "ZINTERSTORE d 2 k1 k2 WEIGHTS 2 3 AGGREGATE MAX"},
        {"zinterstore plain", words(zinterstore("d", {"k1", "k2"})), "ZINTERSTORE d 2 k1 k2"},
        {"zinterstore empty weights", words(zinterstore("d", {"k1", "k2"}, std::vector<Int>{})),
         "ZINTERSTORE d 2 k1 k2 WEIGHTS"},
        {"zunionstore", words(zunionstore("d", {"k1"}, std::nullopt, RedisSortedSetAggregateMethod::sum())),
         "ZUNIONSTORE d 1 k1 AGGREGATE SUM"},
        {"zlexcount pair", words(zlexcount("k", RedisZLexRange<>::pair(Lex::inclusive("a"), Lex::exclusive("c")))),
         "ZLEXCOUNT k [a (c"},
        {"zlexcount minimum", words(zlexcount("k", RedisZLexRange<>::atLeast(Lex::inclusive("a")))), "ZLEXCOUNT k [a +"},
        {"zlexcount maximum", words(zlexcount("k", RedisZLexRange<>::atMost(Lex::exclusive("c")))), "ZLEXCOUNT k - (c"},
        {"zrank", words(zrank("k", std::string("m"))), "ZRANK k m"},
        {"zrevrank", words(zrevrank("k", std::string("m"))), "ZREVRANK k m"},
        {"zscore", words(zscore("k", std::string("m"))), "ZSCORE k m"},
        {"zrem", words(zrem("k", std::vector<std::string>{"a", "b"})), "ZREM k a b"},
        {"zrem empty", words(zrem("k", std::vector<std::string>{})), "ZREM k"},
        {"zrem operands", words(zrem("k", std::string("a"), std::string("b"))), "ZREM k a b"},
        {"zremrangebylex", words(zremrangebylex("k", RedisZLexRange<>::atLeast(Lex::exclusive("b")))),
         "ZREMRANGEBYLEX k (b +"},
        {"zremrangebyrank from", words(zremrangebyrank("k", RedisIndexRange::from(2))), "ZREMRANGEBYRANK k 2 -1"},
        {"zremrangebyrank up to", words(zremrangebyrank("k", RedisIndexRange::upTo(3))), "ZREMRANGEBYRANK k 0 2"},
        {"zremrangebyscore", words(zremrangebyscore("k", RedisZScoreRange::closed(0, 1))), "ZREMRANGEBYSCORE k 0.0 1.0"},
        {"zscan", words(zscan("k", 0, "a*", 10)), "ZSCAN k 0 match a* count 10"},
    });
}

// The argument type picks the result type of zadd: one member with a score gives true or false, a
// vector of pairs gives the count. The vector in the count row is empty because only its type
// matters for reading the reply.
TEST(SortedSetCommands, Replies) {
    // Rank and score treat unreadable replies differently: zrank reports a conversion error,
    // whereas zscore gives none, the same as for a null. Rank 0 must stay apart from none, since
    // it is the first place and not a missing member. In zscan the page is a flat list of member
    // and score, so a, 1, b, 2 becomes two pairs, and one bad score fails the whole reply, cursor
    // included.
    checkRows({
        {"zadd one 1", outcome(zadd("k", std::string("m"), 1), integer(1)), "true"},
        {"zadd one 0", outcome(zadd("k", std::string("m"), 1), integer(0)), "false"},
        {"zadd several", outcome(zadd("k", std::vector<std::pair<std::string, double>>{}), integer(2)), "2"},
        {"zincrby", outcome(zincrby("k", 2.5, std::string("m")), bulk("4.5")), "4.5"},
        {"zincrby bad", outcome(zincrby("k", 2.5, std::string("m")), bulk("abc")),
         "error: (Vantor) failed to convert RESP to Double"},
        {"zrank null", outcome(zrank("k", std::string("m")), RESPValue::null()), "none"},
        {"zrank 0", outcome(zrank("k", std::string("m")), integer(0)), "0"},
        {"zrank bad", outcome(zrank("k", std::string("m")), bulk("x")),
         "error: (Vantor) failed to convert RESP to Optional<Int>"},
        {"zscore null", outcome(zscore("k", std::string("m")), RESPValue::null()), "none"},
        {"zscore 1.5", outcome(zscore("k", std::string("m")), bulk("1.5")), "1.5"},
        {"zscore bad", outcome(zscore("k", std::string("m")), bulk("x")), "none"},
        {"zscan", outcome(zscan("k", 0), array({bulk("12"), bulkArray({"a", "1", "b", "2"})})),
         "(12 [(a 1.0) (b 2.0)])"},
        {"zscan bad score", outcome(zscan("k", 0), array({bulk("12"), bulkArray({"a", "x"})})),
         "error: (Vantor) unexpected response: 'x'"},
        {"zscan page not array", outcome(zscan("k", 0), array({bulk("12"), integer(1)})),
         "error: (Vantor) failed to convert RESP to Array<RESPValue>"},
    });
}
