/*
 * Reads sorted-set replies into typed results and builds the argument lists of the commands that
 * need no template. A command is a keyword, its arguments and a reader, and the reader turns the
 * raw RESPValue into a result or an error once the reply is there. The readers build on each
 * other: pops, pages and pair lists go through asScoredPage to scoredPairs, and the single-key
 * blocking pops narrow what asBlockingPop has checked. Argument order is fixed by the Redis
 * syntax, so the helpers append strictly in sequence.
 */
#include "protocol/commands/SortedSetCommands.h"

namespace vantor::commands {

// Keeps "no rank" apart from a bad reply: null is a successful empty result, an integer is the
// rank, and other replies are a conversion error.
RedisResult<std::optional<Int>> asOptionalRank(const RESPValue& reply) {
    if (reply.isNull()) return std::optional<Int>();
    if (auto rank = reply.intValue()) return std::optional<Int>(*rank);
    return RedisClientError::failedRESPConversion(typeName<std::optional<Int>>());
}

RedisResult<std::optional<double>> asOptionalScore(const RESPValue& reply) {
    if (reply.isNull()) return std::optional<double>();
    return fromRESPValue<double>(reply);
}

// Expects one flat list with members and scores in turn, so [a, 1, b, 2] becomes (a, 1) and (b,
// 2). A failure to read the list is passed on before any pairing starts.
RedisResult<ScoredValues> asScoredPage(const RESPValue& reply) {
    auto list = asValueList(reply);
    if (!list) return list.error();
    return scoredPairs(*list);
}

// Reader for pops without a count. An empty list means there was nothing to pop and gives an empty
// optional, which must be tested before front() is used. Pairs after the first are dropped.
RedisResult<std::optional<ScoredValue>> asFirstScoredPair(const RESPValue& reply) {
    auto pairs = asScoredPage(reply);
    if (!pairs) return pairs.error();
    if (pairs->empty()) return std::optional<ScoredValue>();
    return std::optional<ScoredValue>(std::move(pairs->front()));
}

RedisResult<ScoredValues> asScoredPairList(const RESPValue& reply) { return asScoredPage(reply); }

namespace detail {

// Writes the part of ZADD that comes before the scores. An option without text adds no argument,
// so addOnly with changedCount gives [key, NX, CH] and the defaults give [key]. The 3 covers the
// key and both options; extra is the number of arguments the caller will append and affects only
// the reservation.
std::vector<RESPValue> zaddPrefix(const RedisKey& key, const RedisZaddInsertBehavior& insert,
                                  const RedisZaddReturnBehavior& returning, std::size_t extra) {
    std::vector<RESPValue> arguments;
    arguments.reserve(3 + extra);
    arguments.push_back(toRESPValue(key));
    if (auto text = insert.argumentText()) arguments.push_back(RESPValue::bulkText(*text));
    if (auto text = returning.argumentText()) arguments.push_back(RESPValue::bulkText(*text));
    return arguments;
}

// The two operands go out as bytes because a lexical bound can carry the raw bytes of a member.
std::vector<RESPValue> keyAndTexts(const RedisKey& key, const std::string& first, const std::string& second) {
    return {toRESPValue(key), RESPValue::bulkBytes(first), RESPValue::bulkBytes(second)};
}

// Lays out the operands shared by the range commands. Bounds 1 and 5 with scores and a limit of
// offset 10, count 20 give [key, 1, 5, WITHSCORES, LIMIT, 10, 20]. The operands are sent in the
// order given, so reversed commands must swap them before calling.
std::vector<RESPValue> rangeArguments(const RedisKey& key, const std::string& first, const std::string& second,
                                      bool withScores, const std::optional<RedisZRangeLimit>& limit) {
    auto arguments = keyAndTexts(key, first, second);
    if (withScores) arguments.push_back(RESPValue::bulkText("WITHSCORES"));
    if (limit) {
        arguments.push_back(RESPValue::bulkText("LIMIT"));
        arguments.push_back(toRESPValue(limit->offset));
        arguments.push_back(toRESPValue(limit->count));
    }
    return arguments;
}

}  // namespace detail

RedisCommand<Int> zcard(const RedisKey& key) { return {"ZCARD", {toRESPValue(key)}, asInteger}; }

RedisCommand<Int> zcount(const RedisKey& key, const RedisZScoreRange& range) {
    return {"ZCOUNT", detail::keyAndTexts(key, range.minimum.text(), range.maximum.text()), asInteger};
}

namespace {
// Shared by ZINTERSTORE and ZUNIONSTORE, which differ only in keyword. The number of sources goes
// ahead of them so the server can tell where the keys end: sources a and b with weights 2 and 3
// and max give [destination, 2, a, b, WEIGHTS, 2, 3, AGGREGATE, MAX]. Redis wants one weight per
// source, in the same order; the caller has to keep the two lists equally long.
RedisCommand<Int> storeCommand(std::string keyword, const RedisKey& destination, const std::vector<RedisKey>& sources,
                               const std::optional<std::vector<Int>>& weights,
                               const std::optional<RedisSortedSetAggregateMethod>& aggregate) {
    std::vector<RESPValue> arguments{toRESPValue(destination), toRESPValue(static_cast<Int>(sources.size()))};
    appendConverted(arguments, sources);
    if (weights) {
        arguments.push_back(RESPValue::bulkText("WEIGHTS"));
        appendConverted(arguments, *weights);
    }
    if (aggregate) {
        arguments.push_back(RESPValue::bulkText("AGGREGATE"));
        arguments.push_back(RESPValue::bulkText(aggregate->rawValue()));
    }
    return {std::move(keyword), std::move(arguments), asInteger};
}
}  // namespace

RedisCommand<Int> zinterstore(const RedisKey& destination, const std::vector<RedisKey>& sources,
                              const std::optional<std::vector<Int>>& weights,
                              const std::optional<RedisSortedSetAggregateMethod>& aggregate) {
    return storeCommand("ZINTERSTORE", destination, sources, weights, aggregate);
}

RedisCommand<Int> zunionstore(const RedisKey& destination, const std::vector<RedisKey>& sources,
                              const std::optional<std::vector<Int>>& weights,
                              const std::optional<RedisSortedSetAggregateMethod>& aggregate) {
    return storeCommand("ZUNIONSTORE", destination, sources, weights, aggregate);
}

// Ranks are sent as plain decimal text with an inclusive stop, so RedisIndexRange::halfOpen(0, 10)
// arrives here as 0 and 9.
RedisCommand<Int> zremrangebyrank(const RedisKey& key, const RedisIndexRange& range) {
    return {"ZREMRANGEBYRANK", detail::keyAndTexts(key, std::to_string(range.start), std::to_string(range.stop)),
            asInteger};
}

RedisCommand<Int> zremrangebyscore(const RedisKey& key, const RedisZScoreRange& range) {
    return {"ZREMRANGEBYSCORE", detail::keyAndTexts(key, range.minimum.text(), range.maximum.text()), asInteger};
}

RedisCommand<ScanPage<ScoredValues>> zscan(const RedisKey& key, Int cursor, std::optional<std::string> pattern,
                                           std::optional<Int> count) {
    std::vector<RESPValue> arguments{toRESPValue(key)};
    appendScanArguments(arguments, cursor, pattern, count);
    // asScanPage handles the page around the elements, and asScoredPage is passed in to read the
    // elements as member and score pairs.
    return {"ZSCAN", std::move(arguments),
            [](const RESPValue& reply) { return asScanPage<ScoredValues>(reply, asScoredPage); }};
}

RedisCommand<std::optional<ScoredValue>> zpopmin(const RedisKey& key) {
    return {"ZPOPMIN", {toRESPValue(key)}, asFirstScoredPair};
}
RedisCommand<ScoredValues> zpopmin(const RedisKey& key, Int count) {
    return {"ZPOPMIN", {toRESPValue(key), toRESPValue(count)}, asScoredPairList};
}
RedisCommand<std::optional<ScoredValue>> zpopmax(const RedisKey& key) {
    return {"ZPOPMAX", {toRESPValue(key)}, asFirstScoredPair};
}
RedisCommand<ScoredValues> zpopmax(const RedisKey& key, Int count) {
    return {"ZPOPMAX", {toRESPValue(key), toRESPValue(count)}, asScoredPairList};
}

// Null means the timeout ran out and gives an empty optional. Otherwise the reply is [key, member,
// score], while the tuple is (key, score, member), which is why index 2 is read before index 1. A
// reply with fewer than three elements, an unreadable key or a score that is not a number fails
// with a description of the whole list.
RedisResult<std::optional<KeyedBlockingPop>> asBlockingPop(const RESPValue& reply) {
    if (reply.isNull()) return std::optional<KeyedBlockingPop>();
    auto list = asValueList(reply);
    if (!list) return list.error();
    auto failure = [&] {
        return RedisClientError::assertionFailure("unexpected structure in response: " + listDescription(*list));
    };
    if (list->size() < 3) return failure();
    auto name = fromRESPValue<RedisKey>((*list)[0]);
    if (!name) return failure();
    auto score = fromRESPValue<double>((*list)[2]);
    if (!score) return failure();
    return std::optional<KeyedBlockingPop>(KeyedBlockingPop{std::move(*name), *score, (*list)[1]});
}

namespace {
// Leaves out the key name, which the caller of a one-key pop already knows. Error and timeout are
// both handled before the double dereference, which goes through the result and then the optional.
// The bindings are references into the local tuple, so the member can be moved out.
RedisResult<std::optional<BlockingPop>> asSingleKeyPop(const RESPValue& reply) {
    auto pop = asBlockingPop(reply);
    if (!pop) return pop.error();
    if (!pop->has_value()) return std::optional<BlockingPop>();
    auto& [name, score, member] = **pop;
    return std::optional<BlockingPop>(BlockingPop{score, std::move(member)});
}
}  // namespace

RedisCommand<std::optional<BlockingPop>> bzpopmin(const RedisKey& key, std::chrono::nanoseconds timeout) {
    return {"BZPOPMIN", keysAndTimeout({key}, timeout), asSingleKeyPop};
}
RedisCommand<std::optional<KeyedBlockingPop>> bzpopmin(const std::vector<RedisKey>& keys,
                                                       std::chrono::nanoseconds timeout) {
    return {"BZPOPMIN", keysAndTimeout(keys, timeout), asBlockingPop};
}
RedisCommand<std::optional<BlockingPop>> bzpopmax(const RedisKey& key, std::chrono::nanoseconds timeout) {
    return {"BZPOPMAX", keysAndTimeout({key}, timeout), asSingleKeyPop};
}
RedisCommand<std::optional<KeyedBlockingPop>> bzpopmax(const std::vector<RedisKey>& keys,
                                                       std::chrono::nanoseconds timeout) {
    return {"BZPOPMAX", keysAndTimeout(keys, timeout), asBlockingPop};
}

}  // namespace vantor::commands
