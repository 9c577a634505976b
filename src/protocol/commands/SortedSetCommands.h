/*
 * Declares the sorted-set commands and defines those that are templates over the member, bound or
 * result type. A call turns its operands into RESPValues and returns a RedisCommand that also
 * holds the reader for the reply. In the range commands the caller's RedisZRangeResultOption
 * steers both ends: its flag decides whether WITHSCORES is sent, and its transform turns the reply
 * list into T. The two must therefore agree, as they do in scoredValues() and plainValues().
 */
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "protocol/commands/ReplyConversions.h"
#include "protocol/commands/SortedSetOptions.h"

// Sorted-set commands: adding, counting, scores and ranks, removing,
// combining, scanning, ranges and pops.
namespace vantor::commands {

// Replies where null is a normal answer are read into an optional, so a missing member does not
// surface as an error.
RedisResult<std::optional<Int>> asOptionalRank(const RESPValue& reply);
RedisResult<std::optional<double>> asOptionalScore(const RESPValue& reply);
RedisResult<ScoredValues> asScoredPage(const RESPValue& reply);
RedisResult<std::optional<ScoredValue>> asFirstScoredPair(const RESPValue& reply);
RedisResult<ScoredValues> asScoredPairList(const RESPValue& reply);

// A limit of range commands: offset, then count.
struct RedisZRangeLimit {
    // Number of matching elements to skip before the first one returned.
    Int offset;
    // Redis takes a negative count as "all elements from the offset on".
    Int count;
};

namespace detail {
// The zadd templates call this from whichever source file instantiates them, so it needs a
// declaration here although its body is in the .cpp file. The same holds for keyAndTexts and the
// lexical templates.
std::vector<RESPValue> zaddPrefix(const RedisKey& key, const RedisZaddInsertBehavior& insert,
                                  const RedisZaddReturnBehavior& returning, std::size_t extra);
std::vector<RESPValue> keyAndTexts(const RedisKey& key, const std::string& first, const std::string& second);
}  // namespace detail

// ZADD key [NX|XX] [CH] score member.
template <RESPSendable Value>
RedisCommand<bool> zadd(const RedisKey& key, const Value& value, double score,
                        RedisZaddInsertBehavior insert = RedisZaddInsertBehavior::addOrUpdate(),
                        RedisZaddReturnBehavior returning = RedisZaddReturnBehavior::addedCount()) {
    // The 2 stands for the score and the member pushed below. ZADD wants the score first, the
    // reverse of this function's parameter order. With a single member the reply count is 0 or 1,
    // so it can be read as a flag; under the default addedCount, a changed score on an existing
    // member counts as 0.
    auto arguments = detail::zaddPrefix(key, insert, returning, 2);
    arguments.push_back(toRESPValue(score));
    arguments.push_back(toRESPValue(value));
    return {"ZADD", std::move(arguments), asFlag};
}
// ZADD key [NX|XX] [CH] score member score member..., pairs in list order.
template <RESPSendable Value>
RedisCommand<Int> zadd(const RedisKey& key, const std::vector<std::pair<Value, double>>& elements,
                       RedisZaddInsertBehavior insert = RedisZaddInsertBehavior::addOrUpdate(),
                       RedisZaddReturnBehavior returning = RedisZaddReturnBehavior::addedCount()) {
    // Two arguments per pair. The pairs hold the member first, so each is turned around: {(a,
    // 1.5), (b, 2.5)} is sent as 1.5 a 2.5 b. An empty list would leave ZADD without any score and
    // member, which Redis rejects.
    auto arguments = detail::zaddPrefix(key, insert, returning, 2 * elements.size());
    for (const auto& [element, score] : elements) {
        arguments.push_back(toRESPValue(score));
        arguments.push_back(toRESPValue(element));
    }
    return {"ZADD", std::move(arguments), asInteger};
}

RedisCommand<Int> zcard(const RedisKey& key);
RedisCommand<Int> zcount(const RedisKey& key, const RedisZScoreRange& range);
// Needs no optional, unlike zscore: Redis treats a missing member as having score 0, adds it and
// replies with the new score.
template <RESPSendable Member>
RedisCommand<double> zincrby(const RedisKey& key, double increment, const Member& member) {
    return {"ZINCRBY", {toRESPValue(key), toRESPValue(increment), toRESPValue(member)}, asTypedValue<double>};
}
// Left at nullopt, weights and aggregate add no arguments, and the server then uses a weight of 1
// for each source and sums the scores.
RedisCommand<Int> zinterstore(const RedisKey& destination, const std::vector<RedisKey>& sources,
                              const std::optional<std::vector<Int>>& weights = std::nullopt,
                              const std::optional<RedisSortedSetAggregateMethod>& aggregate = std::nullopt);
RedisCommand<Int> zunionstore(const RedisKey& destination, const std::vector<RedisKey>& sources,
                              const std::optional<std::vector<Int>>& weights = std::nullopt,
                              const std::optional<RedisSortedSetAggregateMethod>& aggregate = std::nullopt);
// The bounds carry their own markers from text(): inclusive "a" and exclusive "c" are sent as "[a"
// and "(c", and the open ends as "-" and "+". Redis orders by bytes only among members with equal
// scores, so lexical ranges are meaningful just for sets where all scores are the same.
template <class V>
RedisCommand<Int> zlexcount(const RedisKey& key, const RedisZLexRange<V>& range) {
    return {"ZLEXCOUNT", detail::keyAndTexts(key, range.min.text(), range.max.text()), asInteger};
}
// Ranks start at 0 for the lowest score, so 0 is a real position and only an empty optional means
// there is no rank.
template <RESPSendable Member>
RedisCommand<std::optional<Int>> zrank(const RedisKey& key, const Member& member) {
    return {"ZRANK", {toRESPValue(key), toRESPValue(member)}, asOptionalRank};
}
// Counts from the other end: 0 is the member with the highest score.
template <RESPSendable Member>
RedisCommand<std::optional<Int>> zrevrank(const RedisKey& key, const Member& member) {
    return {"ZREVRANK", {toRESPValue(key), toRESPValue(member)}, asOptionalRank};
}
template <RESPSendable Member>
RedisCommand<std::optional<double>> zscore(const RedisKey& key, const Member& member) {
    return {"ZSCORE", {toRESPValue(key), toRESPValue(member)}, asOptionalScore};
}
template <RESPSendable Member>
RedisCommand<Int> zrem(const RedisKey& key, const std::vector<Member>& members) {
    std::vector<RESPValue> arguments{toRESPValue(key)};
    appendConverted(arguments, members);
    return {"ZREM", std::move(arguments), asInteger};
}
// Members may differ in type, as each becomes a RESPValue before the list overload takes over.
template <RESPSendable Member, class... More>
RedisCommand<Int> zrem(const RedisKey& key, const Member& member, const More&... more) {
    return zrem(key, std::vector<RESPValue>{toRESPValue(member), toRESPValue(more)...});
}
template <class V>
RedisCommand<Int> zremrangebylex(const RedisKey& key, const RedisZLexRange<V>& range) {
    return {"ZREMRANGEBYLEX", detail::keyAndTexts(key, range.min.text(), range.max.text()), asInteger};
}
RedisCommand<Int> zremrangebyrank(const RedisKey& key, const RedisIndexRange& range);
RedisCommand<Int> zremrangebyscore(const RedisKey& key, const RedisZScoreRange& range);
RedisCommand<ScanPage<ScoredValues>> zscan(const RedisKey& key, Int cursor,
                                           std::optional<std::string> pattern = std::nullopt,
                                           std::optional<Int> count = std::nullopt);

// --- Ranges and pops ---

namespace detail {
std::vector<RESPValue> rangeArguments(const RedisKey& key, const std::string& first, const std::string& second,
                                      bool withScores, const std::optional<RedisZRangeLimit>& limit);

// Turns the option into the command's reply reader. The transform is moved into the closure
// because the command, and with it the reader, outlives this call. The transform sees only a list
// that was read successfully; a failed read returns its error directly.
template <class T>
typename RedisCommand<T>::Transform rangeResult(RedisZRangeResultOption<T> option) {
    return [transform = std::move(option.transform)](const RESPValue& reply) -> RedisResult<T> {
        auto list = asValueList(reply);
        if (!list) return list.error();
        return transform(*list);
    };
}
}  // namespace detail

// T follows from the option: scoredValues() gives pairs and asks for scores, plainValues() gives
// the bare members. Start and stop are both inclusive and may be negative, so
// RedisIndexRange::from(0) sends 0 and -1, the whole set. No limit is passed, since these index
// ranges already select by position.
template <class T>
RedisCommand<T> zrange(const RedisKey& key, const RedisIndexRange& range, RedisZRangeResultOption<T> option) {
    // Braces evaluate left to right, so includeScores is read before option is moved from.
    return {"ZRANGE",
            detail::rangeArguments(key, std::to_string(range.start), std::to_string(range.stop), option.includeScores,
                                   std::nullopt),
            detail::rangeResult(std::move(option))};
}
template <class T>
RedisCommand<T> zrevrange(const RedisKey& key, const RedisIndexRange& range, RedisZRangeResultOption<T> option) {
    return {"ZREVRANGE",
            detail::rangeArguments(key, std::to_string(range.start), std::to_string(range.stop), option.includeScores,
                                   std::nullopt),
            detail::rangeResult(std::move(option))};
}
// The limit has no default because the option follows it; pass std::nullopt for no limit.
// RedisZScoreRange::halfOpen(1, 5) sends 1 as it is and 5 with a leading "(", which keeps a score
// of exactly 5 out.
template <class T>
RedisCommand<T> zrangebyscore(const RedisKey& key, const RedisZScoreRange& range,
                              const std::optional<RedisZRangeLimit>& limit, RedisZRangeResultOption<T> option) {
    return {"ZRANGEBYSCORE",
            detail::rangeArguments(key, range.minimum.text(), range.maximum.text(), option.includeScores, limit),
            detail::rangeResult(std::move(option))};
}
// Operands as the forward form (minimum first); the wire order is reversed.
template <class T>
RedisCommand<T> zrevrangebyscore(const RedisKey& key, const RedisZScoreRange& range,
                                 const std::optional<RedisZRangeLimit>& limit, RedisZRangeResultOption<T> option) {
    // Redis expects the higher bound first here. With the bounds in forward order the range would
    // normally be empty, with no error to show for it.
    return {"ZREVRANGEBYSCORE",
            detail::rangeArguments(key, range.maximum.text(), range.minimum.text(), option.includeScores, limit),
            detail::rangeResult(std::move(option))};
}
template <class V>
RedisCommand<ValueList> zrangebylex(const RedisKey& key, const RedisZLexRange<V>& range,
                                    const std::optional<RedisZRangeLimit>& limit = std::nullopt) {
    // ZRANGEBYLEX has no WITHSCORES option, hence the fixed false and the plain value list as
    // result.
    return {"ZRANGEBYLEX", detail::rangeArguments(key, range.min.text(), range.max.text(), false, limit), asValueList};
}
template <class V>
RedisCommand<ValueList> zrevrangebylex(const RedisKey& key, const RedisZLexRange<V>& range,
                                       const std::optional<RedisZRangeLimit>& limit = std::nullopt) {
    // Maximum before minimum, as in zrevrangebyscore; each bound keeps its own inclusive or
    // exclusive marker when swapped.
    return {"ZREVRANGEBYLEX", detail::rangeArguments(key, range.max.text(), range.min.text(), false, limit),
            asValueList};
}

// Without a count, an empty set shows as an empty optional; with a count, it shows as an empty
// list.
RedisCommand<std::optional<ScoredValue>> zpopmin(const RedisKey& key);
RedisCommand<ScoredValues> zpopmin(const RedisKey& key, Int count);
RedisCommand<std::optional<ScoredValue>> zpopmax(const RedisKey& key);
RedisCommand<ScoredValues> zpopmax(const RedisKey& key, Int count);

// Blocking pops: the timeout goes as whole seconds, a positive one never as 0
// (0 blocks forever). Over one key: (score, member); over several: (key name,
// score, member).
using BlockingPop = std::pair<double, RESPValue>;
using KeyedBlockingPop = std::tuple<RedisKey, double, RESPValue>;
RedisResult<std::optional<KeyedBlockingPop>> asBlockingPop(const RESPValue& reply);

// An empty optional means that the timeout passed without an element.
RedisCommand<std::optional<BlockingPop>> bzpopmin(const RedisKey& key, std::chrono::nanoseconds timeout);
// Redis pops from the first key in list order that has elements, so the result names the key it
// came from.
RedisCommand<std::optional<KeyedBlockingPop>> bzpopmin(const std::vector<RedisKey>& keys,
                                                       std::chrono::nanoseconds timeout);
RedisCommand<std::optional<BlockingPop>> bzpopmax(const RedisKey& key, std::chrono::nanoseconds timeout);
RedisCommand<std::optional<KeyedBlockingPop>> bzpopmax(const std::vector<RedisKey>& keys,
                                                       std::chrono::nanoseconds timeout);

}  // namespace vantor::commands
