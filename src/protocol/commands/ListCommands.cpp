/*
 * Builds the list requests whose operand types are fixed and reads the replies of blocking pops.
 * Those replies hold the list's name and the element, so asListPop turns them into a pair, and
 * asPoppedValue reduces the pair to its element for the single-key forms. Commands that reply with
 * a bare element use asOptionalValue instead. Both paths report "nothing there" as an empty
 * optional, not as an error.
 */
#include "protocol/commands/ListCommands.h"

namespace vantor::commands {

RedisResult<std::optional<ListPop>> asListPop(const RESPValue& reply) {
    // Null is the normal answer when the timeout runs out, so it is tested before the reply is
    // required to be a list.
    if (reply.isNull()) return std::optional<ListPop>();
    auto list = asValueList(reply);
    if (!list) return list.error();
    // Both indexes read below need two elements; further ones are ignored.
    if (list->size() < 2) {
        return RedisClientError::assertionFailure("unexpected structure in response: " + listDescription(*list));
    }
    auto name = fromRESPValue<RedisKey>((*list)[0]);
    if (!name) return RedisClientError::failedRESPConversion(typeName<std::string>());
    return std::optional<ListPop>(ListPop{std::move(*name), (*list)[1]});
}

namespace {
// With a single key the caller already knows the list, so the name is dropped: [jobs, 5] gives 5.
// A failure is passed on and a timeout stays an empty optional.
RedisResult<std::optional<RESPValue>> asPoppedValue(const RESPValue& reply) {
    auto pop = asListPop(reply);
    if (!pop) return pop.error();
    if (!pop->has_value()) return std::optional<RESPValue>();
    return std::optional<RESPValue>(std::move((*pop)->second));
}
}  // namespace

RedisCommand<std::optional<RESPValue>> blpop(const RedisKey& key, std::chrono::nanoseconds timeout) {
    // The braces make a one-element vector, so single-key and multi-key forms share the same
    // operand builder.
    return {"BLPOP", keysAndTimeout({key}, timeout), asPoppedValue};
}
// Redis tries the keys in the order given and pops from the first list that isn't empty, so their
// order sets the priority.
RedisCommand<std::optional<ListPop>> blpop(const std::vector<RedisKey>& keys, std::chrono::nanoseconds timeout) {
    return {"BLPOP", keysAndTimeout(keys, timeout), asListPop};
}
RedisCommand<std::optional<RESPValue>> brpop(const RedisKey& key, std::chrono::nanoseconds timeout) {
    return {"BRPOP", keysAndTimeout({key}, timeout), asPoppedValue};
}
RedisCommand<std::optional<ListPop>> brpop(const std::vector<RedisKey>& keys, std::chrono::nanoseconds timeout) {
    return {"BRPOP", keysAndTimeout(keys, timeout), asListPop};
}
// The reply is the moved element itself rather than a name and element pair, hence asOptionalValue
// and not asListPop.
RedisCommand<std::optional<RESPValue>> brpoplpush(const RedisKey& source, const RedisKey& destination,
                                                  std::chrono::nanoseconds timeout) {
    return {"BRPOPLPUSH", {toRESPValue(source), toRESPValue(destination), secondsArgument(timeout)}, asOptionalValue};
}

// A negative index counts from the tail, -1 being the last element. An index outside the list
// gives an empty optional.
RedisCommand<std::optional<RESPValue>> lindex(const RedisKey& key, Int index) {
    return {"LINDEX", {toRESPValue(key), toRESPValue(index)}, asOptionalValue};
}
RedisCommand<Int> llen(const RedisKey& key) { return {"LLEN", {toRESPValue(key)}, asInteger}; }
RedisCommand<std::optional<RESPValue>> lpop(const RedisKey& key) { return {"LPOP", {toRESPValue(key)}, asOptionalValue}; }
RedisCommand<std::optional<RESPValue>> rpop(const RedisKey& key) { return {"RPOP", {toRESPValue(key)}, asOptionalValue}; }

// Redis includes both ends: start 0 and stop 2 cover three elements.
RedisCommand<ValueList> lrange(const RedisKey& key, const RedisIndexRange& range) {
    return {"LRANGE", {toRESPValue(key), toRESPValue(range.start), toRESPValue(range.stop)}, asValueList};
}
// The range names what is kept; everything outside it is removed.
RedisCommand<void> ltrim(const RedisKey& key, const RedisIndexRange& range) {
    return {"LTRIM", {toRESPValue(key), toRESPValue(range.start), toRESPValue(range.stop)}, asNothing};
}
RedisCommand<std::optional<RESPValue>> rpoplpush(const RedisKey& source, const RedisKey& destination) {
    return {"RPOPLPUSH", {toRESPValue(source), toRESPValue(destination)}, asOptionalValue};
}

}  // namespace vantor::commands
