/*
 * Builds typed Redis commands for string keys. Each inline template turns its key and values into
 * RESP arguments and returns a RedisCommand made of the command name, those arguments and the
 * function that reads the reply. That reply function has to fit both what the server answers and
 * the result type named in the return type. Arguments are positional, so their order in the braces
 * is the order the server expects.
 */
#pragma once

#include <optional>
#include <type_traits>
#include <vector>

#include "protocol/commands/ReplyConversions.h"
#include "protocol/commands/SetCommandOptions.h"

// String commands. Values are of any convertible type.
namespace vantor::commands {

using OptionalValueList = std::vector<std::optional<RESPValue>>;

// Elements are optional because MGET answers null in the place of a key that does not exist.
RedisResult<OptionalValueList> asOptionalValueList(const RESPValue& reply);
RedisResult<RedisSetCommandResult> asSetResult(const RESPValue& reply);

// The number returned is the length of the whole string after the append, not the count of bytes
// added.
template <RESPSendable Value>
RedisCommand<Int> append(const RedisKey& key, const Value& value) {
    return {"APPEND", {toRESPValue(key), toRESPValue(value)}, asInteger};
}
RedisCommand<Int> decr(const RedisKey& key);
RedisCommand<Int> incr(const RedisKey& key);
// The type of the amount also decides the result: an int amount makes the reply an int, so pass a
// wider type when the counter may outgrow it.
template <class T>
    requires std::is_integral_v<T> && RESPConvertible<T>
RedisCommand<T> decrby(const RedisKey& key, T amount) {
    return {"DECRBY", {toRESPValue(key), toRESPValue(amount)}, asTypedValue<T>};
}
template <class T>
    requires std::is_integral_v<T> && RESPConvertible<T>
RedisCommand<T> incrby(const RedisKey& key, T amount) {
    return {"INCRBY", {toRESPValue(key), toRESPValue(amount)}, asTypedValue<T>};
}
template <class T>
    requires std::is_floating_point_v<T> && RESPConvertible<T>
RedisCommand<T> incrbyfloat(const RedisKey& key, T amount) {
    return {"INCRBYFLOAT", {toRESPValue(key), toRESPValue(amount)}, asTypedValue<T>};
}
RedisCommand<std::optional<RESPValue>> get(const RedisKey& key);
RedisCommand<OptionalValueList> mget(const std::vector<RedisKey>& keys);
// The separate first parameter makes a call without any key fail to compile, since MGET needs at
// least one.
template <class... Keys>
RedisCommand<OptionalValueList> mget(const RedisKey& key, const Keys&... more) {
    return mget(keyList(key, more...));
}

namespace detail {
// Key, value, key, value... in the map's own order.
template <class Map>
std::vector<RESPValue> flattenedPairs(const Map& entries, std::size_t extra) {
    std::vector<RESPValue> arguments;
    // `extra` only reserves room for arguments a caller adds later: 3 entries and an extra of 1
    // reserve 7 places but fill 6.
    arguments.reserve(2 * std::size(entries) + extra);
    for (const auto& [name, value] : entries) {
        arguments.push_back(toRESPValue(name));
        arguments.push_back(toRESPValue(value));
    }
    return arguments;
}
}  // namespace detail

// `entries`: pairs of RedisKey and a convertible value (a map or a list of pairs).
template <class Map>
RedisCommand<void> mset(const Map& entries) {
    return {"MSET", detail::flattenedPairs(entries, 0), asNothing};
}
// MSETNX writes all pairs or none, so false means that at least one of the keys already existed.
template <class Map>
RedisCommand<bool> msetnx(const Map& entries) {
    return {"MSETNX", detail::flattenedPairs(entries, 0), asFlag};
}

// Expiry amounts below 1 are sent as 1.
template <RESPSendable Value>
RedisCommand<void> psetex(const RedisKey& key, Int milliseconds, const Value& value) {
    // Redis refuses an expiry of zero or less, so 0 and -5 both go out as 1. The expiry stands
    // before the value.
    return {"PSETEX", {toRESPValue(key), toRESPValue(milliseconds < 1 ? Int{1} : milliseconds), toRESPValue(value)},
            asNothing};
}
template <RESPSendable Value>
RedisCommand<void> setex(const RedisKey& key, Int seconds, const Value& value) {
    return {"SETEX", {toRESPValue(key), toRESPValue(seconds < 1 ? Int{1} : seconds), toRESPValue(value)}, asNothing};
}
template <RESPSendable Value>
RedisCommand<void> set(const RedisKey& key, const Value& value) {
    return {"SET", {toRESPValue(key), toRESPValue(value)}, asNothing};
}

std::vector<RESPValue> setOptionArguments(RESPValue key, RESPValue value, const RedisSetCommandCondition& condition,
                                          const std::optional<RedisSetCommandExpiration>& expiration);

// SET key value [NX|XX] [EX n|PX n|KEEPTTL]: the condition always before the expiry.
template <RESPSendable Value>
RedisCommand<RedisSetCommandResult> set(const RedisKey& key, const Value& value,
                                        const RedisSetCommandCondition& condition,
                                        const std::optional<RedisSetCommandExpiration>& expiration) {
    // A condition that is not met makes SET answer null instead of OK, so this form needs
    // asSetResult where the plain one uses asNothing.
    return {"SET", setOptionArguments(toRESPValue(key), toRESPValue(value), condition, expiration), asSetResult};
}
template <RESPSendable Value>
RedisCommand<bool> setnx(const RedisKey& key, const Value& value) {
    return {"SETNX", {toRESPValue(key), toRESPValue(value)}, asFlag};
}
RedisCommand<Int> strlen(const RedisKey& key);

}  // namespace vantor::commands
