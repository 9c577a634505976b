/*
 * Exercises the sorted set commands that read ranges or pop members, first as requests and then as
 * replies. The format passed to a range command, plainValues or scoredValues, acts on both sides:
 * it decides whether WITHSCORES is sent and whether the reply is read as single elements or as
 * pairs. Pops take no format; their result shape follows from the overload that is called.
 */
#include <gtest/gtest.h>

#include "protocol/CommandTestSupport.h"
#include "protocol/commands/SortedSetCommands.h"

using namespace vantor;
using namespace vantor::commands;
using namespace vantor::test;
using namespace std::chrono_literals;
using Bound = RedisZScoreBound;
using Lex = RedisZLexBound<>;

// Ranges and pops.
TEST(SortedSetRangeCommands, Requests) {
    // Offset first, then count, as Redis expects after LIMIT.
    const RedisZRangeLimit limit{0, 10};
    // Reverse commands by score or by lexical order take the upper bound first, so the range [a to
    // (c is sent as (c [a, and a range with only a minimum starts with inf. The marks travel with
    // their bounds. WITHSCORES goes before LIMIT. Timeouts are whole seconds: 1500 ms is cut to 1
    // and 500 ms is raised to 1, but an explicit 0 s stays 0, which blocks without limit in Redis.
    checkRows({
        {"zrange plain", words(zrange("k", RedisIndexRange::indices(0, -1), plainValues())), "ZRANGE k 0 -1"},
        {"zrange scored", words(zrange("k", RedisIndexRange::indices(0, -1), scoredValues())),
         "ZRANGE k 0 -1 WITHSCORES"},
        {"zrange half-open", words(zrange("k", RedisIndexRange::halfOpen(0, 10), plainValues())), "ZRANGE k 0 9"},
        {"zrange from", words(zrange("k", RedisIndexRange::from(5), plainValues())), "ZRANGE k 5 -1"},
        {"zrevrange through", words(zrevrange("k", RedisIndexRange::through(2), plainValues())), "ZREVRANGE k 0 2"},
        {"zrangebyscore", words(zrangebyscore("k", RedisZScoreRange::closed(1, 2), std::nullopt, plainValues())),
         "ZRANGEBYSCORE k 1.0 2.0"},
        {"zrangebyscore limit scored", words(zrangebyscore("k", RedisZScoreRange::closed(1, 2), limit, scoredValues())),
         "ZRANGEBYSCORE k 1.0 2.0 WITHSCORES LIMIT 0 10"},
        {"zrevrangebyscore minimum", words(zrevrangebyscore("k", RedisZScoreRange::atLeast(Bound::exclusive(1)),
                                                            std::nullopt, plainValues())),
         "ZREVRANGEBYSCORE k inf (1.0"},
        {"zrangebylex minimum", words(zrangebylex("k", RedisZLexRange<>::atLeast(Lex::inclusive("b")))),
         "ZRANGEBYLEX k [b +"},
        {"zrevrangebylex pair limit",
         words(zrevrangebylex("k", RedisZLexRange<>::pair(Lex::inclusive("a"), Lex::exclusive("c")),
                              RedisZRangeLimit{1, 2})),
         "ZREVRANGEBYLEX k (c [a LIMIT 1 2"},
        {"zpopmin", words(zpopmin("k")), "ZPOPMIN k"},
        {"zpopmax count", words(zpopmax("k", 2)), "ZPOPMAX k 2"},
        {"bzpopmin 1.5 s", words(bzpopmin("k", 1500ms)), "BZPOPMIN k 1"},
        {"bzpopmin 500 ms is not 0", words(bzpopmin("k", 500ms)), "BZPOPMIN k 1"},
        {"bzpopmin 0 blocks", words(bzpopmin("k", 0s)), "BZPOPMIN k 0"},
        {"bzpopmax keys", words(bzpopmax(std::vector<RedisKey>{"k1", "k2"}, 2s)), "BZPOPMAX k1 k2 2"},
    });
}

// zpopmin without a count gives one pair, or none for an empty array, while a pop with a count
// gives a list of pairs.
TEST(SortedSetRangeCommands, Replies) {
    // Same request range with two formats, so differing results for the rows below come from the
    // format alone.
    const auto scored = zrange("k", RedisIndexRange::indices(0, -1), scoredValues());
    const auto plain = zrange("k", RedisIndexRange::indices(0, -1), plainValues());
    // A blocking pop answers with key, member and score. The result over several keys puts the
    // score ahead of the member, so k2, m, 7 is shown as (k2 7.0 m).
    const auto overKeys = bzpopmax(std::vector<RedisKey>{"k1", "k2"}, 1s);
    // With a single key the name in the reply is dropped and (7.0 m) remains.
    const auto overKey = bzpopmax("k", 1s);
    // Blocking pops need at least three elements and ignore further ones, so four are accepted and
    // two are a structure error. A bad score is also a structure error there and quotes the whole
    // reply, whereas zpopmax quotes only the bad element. A null reply means that the wait ended
    // without a member.
    checkRows({
        {"zrange scored", outcome(scored, bulkArray({"a", "1", "b", "2"})), "[(a 1.0) (b 2.0)]"},
        {"zrange plain", outcome(plain, bulkArray({"a", "b"})), "[a b]"},
        {"zrange not array", outcome(plain, integer(0)), "error: (Vantor) failed to convert RESP to Array<RESPValue>"},
        {"zrange scored not array", outcome(scored, integer(0)),
         "error: (Vantor) failed to convert RESP to Array<RESPValue>"},
        {"zpopmin empty", outcome(zpopmin("k"), array({})), "none"},
        {"zpopmin one", outcome(zpopmin("k"), bulkArray({"a", "1"})), "(a 1.0)"},
        {"zpopmax count", outcome(zpopmax("k", 2), bulkArray({"a", "3", "b", "2"})), "[(a 3.0) (b 2.0)]"},
        {"zpopmax bad score", outcome(zpopmax("k", 2), bulkArray({"a", "x"})),
         "error: (Vantor) unexpected response: 'x'"},
        {"bzpopmax keys", outcome(overKeys, array({bulk("k2"), bulk("m"), integer(7)})), "(k2 7.0 m)"},
        {"bzpopmax one key", outcome(overKey, array({bulk("k2"), bulk("m"), integer(7)})), "(7.0 m)"},
        {"bzpopmax null", outcome(overKeys, RESPValue::null()), "none"},
        {"bzpopmax bad score", outcome(overKeys, bulkArray({"k", "m", "x"})),
         "error: (Vantor) unexpected structure in response: [k, m, x]"},
        {"bzpopmax two elements", outcome(overKeys, bulkArray({"k", "m"})),
         "error: (Vantor) unexpected structure in response: [k, m]"},
        {"bzpopmax four elements", outcome(overKeys, bulkArray({"k", "m", "1", "extra"})), "(k 1.0 m)"},
        {"bzpopmax not array", outcome(overKeys, integer(1)),
         "error: (Vantor) failed to convert RESP to Array<RESPValue>"},
    });
}
