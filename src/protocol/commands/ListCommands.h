/*
 * Declares the list commands and defines those that take caller-typed elements. Such elements are
 * converted to RESPValue while the request is built, and results that contain elements hand them
 * back unconverted. The vector forms of lpush and rpush build the operands, and their variadic
 * forms convert mixed arguments and forward to them. Blocking pops come in two shapes: one key
 * gives just the element, several keys give a ListPop that also tells which list it came from.
 */
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/commands/ReplyConversions.h"
#include "protocol/commands/SortedSetOptions.h"

// List commands. Elements are of any convertible type; elements read back are
// RESPValues for the caller to convert.
namespace vantor::commands {

using ListPop = std::pair<RedisKey, RESPValue>;
// [list name, element]; null gives none.
RedisResult<std::optional<ListPop>> asListPop(const RESPValue& reply);

// Blocking pops: the timeout goes as whole seconds, a positive one never as 0
// (0 blocks forever).
RedisCommand<std::optional<RESPValue>> blpop(const RedisKey& key, std::chrono::nanoseconds timeout);
RedisCommand<std::optional<ListPop>> blpop(const std::vector<RedisKey>& keys, std::chrono::nanoseconds timeout);
RedisCommand<std::optional<RESPValue>> brpop(const RedisKey& key, std::chrono::nanoseconds timeout);
RedisCommand<std::optional<ListPop>> brpop(const std::vector<RedisKey>& keys, std::chrono::nanoseconds timeout);
// Pops from the tail of `source` and pushes to the head of `destination` in one atomic step, so
// the element is never absent from both lists.
RedisCommand<std::optional<RESPValue>> brpoplpush(const RedisKey& source, const RedisKey& destination,
                                                  std::chrono::nanoseconds timeout);

RedisCommand<std::optional<RESPValue>> lindex(const RedisKey& key, Int index);

// linsert tests for `before` alone, so an enumerator added here would be sent as "AFTER" until
// that test is extended.
enum class RedisListInsertPosition { before, after };
// Pivot and element share one deduced type, so text with a number doesn't compile, nor do string
// literals of different lengths, which are different array types. The reply is the new length, or
// -1 when the pivot isn't found.
template <RESPSendable Element>
RedisCommand<Int> linsert(const RedisKey& key, RedisListInsertPosition position, const Element& pivot,
                          const Element& element) {
    return {"LINSERT",
            {toRESPValue(key), RESPValue::bulkText(position == RedisListInsertPosition::before ? "BEFORE" : "AFTER"),
             toRESPValue(pivot), toRESPValue(element)},
            asInteger};
}
RedisCommand<Int> llen(const RedisKey& key);
RedisCommand<std::optional<RESPValue>> lpop(const RedisKey& key);
RedisCommand<std::optional<RESPValue>> rpop(const RedisKey& key);

// The server pushes one element at a time to the head, so a, b, c end up as c, b, a. The vector
// must not be empty.
template <RESPSendable Element>
RedisCommand<Int> lpush(const RedisKey& key, const std::vector<Element>& elements) {
    std::vector<RESPValue> arguments{toRESPValue(key)};
    appendConverted(arguments, elements);
    return {"LPUSH", std::move(arguments), asInteger};
}
// Converting each argument first lets one call mix types, such as text and a number. The inner
// call doesn't recurse, because the vector overload is the more specialized match.
template <RESPSendable Element, class... More>
RedisCommand<Int> lpush(const RedisKey& key, const Element& element, const More&... more) {
    return lpush(key, std::vector<RESPValue>{toRESPValue(element), toRESPValue(more)...});
}
// Pushing to the tail keeps the given order: a, b, c stay a, b, c. At least one element is
// required here too.
template <RESPSendable Element>
RedisCommand<Int> rpush(const RedisKey& key, const std::vector<Element>& elements) {
    std::vector<RESPValue> arguments{toRESPValue(key)};
    appendConverted(arguments, elements);
    return {"RPUSH", std::move(arguments), asInteger};
}
template <RESPSendable Element, class... More>
RedisCommand<Int> rpush(const RedisKey& key, const Element& element, const More&... more) {
    return rpush(key, std::vector<RESPValue>{toRESPValue(element), toRESPValue(more)...});
}
// Pushes only onto a list that exists; otherwise nothing is created and the reply is 0.
template <RESPSendable Element>
RedisCommand<Int> lpushx(const RedisKey& key, const Element& element) {
    return {"LPUSHX", {toRESPValue(key), toRESPValue(element)}, asInteger};
}
template <RESPSendable Element>
RedisCommand<Int> rpushx(const RedisKey& key, const Element& element) {
    return {"RPUSHX", {toRESPValue(key), toRESPValue(element)}, asInteger};
}
RedisCommand<ValueList> lrange(const RedisKey& key, const RedisIndexRange& range);
// A positive `count` removes that many matches from the head, a negative one from the tail, and 0
// removes all matches. The reply is the number removed.
template <RESPSendable Element>
RedisCommand<Int> lrem(const RedisKey& key, Int count, const Element& element) {
    return {"LREM", {toRESPValue(key), toRESPValue(count), toRESPValue(element)}, asInteger};
}
// An index outside the list comes back as an error reply, which never reaches asNothing.
template <RESPSendable Element>
RedisCommand<void> lset(const RedisKey& key, Int index, const Element& element) {
    return {"LSET", {toRESPValue(key), toRESPValue(index), toRESPValue(element)}, asNothing};
}
RedisCommand<void> ltrim(const RedisKey& key, const RedisIndexRange& range);
RedisCommand<std::optional<RESPValue>> rpoplpush(const RedisKey& source, const RedisKey& destination);

}  // namespace vantor::commands
