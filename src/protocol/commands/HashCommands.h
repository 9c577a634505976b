/*
 * Declares the hash commands and defines in place those that depend on the caller's types. The
 * templates encode amounts and values of any accepted type, while the fixed-type makers are
 * defined out of line. The variadic forms of hdel and hmget gather their names into a vector and
 * pass it to the vector overload, so the operands of each command are built in one place. The
 * converter stored in the returned command decides what the caller gets back.
 */
#pragma once

#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "protocol/RedisHashFieldKey.h"
#include "protocol/commands/ReplyConversions.h"
#include "protocol/commands/StringCommands.h"

// Hash commands. Field names are raw bytes; values of any convertible type.
namespace vantor::commands {

using FieldMap = std::map<RedisHashFieldKey, RESPValue>;

// [field, value, field, value...]; a later duplicate field wins.
RedisResult<FieldMap> asFieldMap(const RESPValue& reply);

RedisCommand<Int> hdel(const RedisKey& key, const std::vector<RedisHashFieldKey>& fields);
// Taking `field` separately rules out an empty list at compile time. The vector overload has to
// stay declared above: the types in the inner call don't depend on Fields, so the call is resolved
// where this template is defined.
template <class... Fields>
RedisCommand<Int> hdel(const RedisKey& key, const RedisHashFieldKey& field, const Fields&... more) {
    return hdel(key, std::vector<RedisHashFieldKey>{field, RedisHashFieldKey(more)...});
}
RedisCommand<bool> hexists(const RedisKey& key, const RedisHashFieldKey& field);
RedisCommand<std::optional<RESPValue>> hget(const RedisKey& key, const RedisHashFieldKey& field);
RedisCommand<FieldMap> hgetall(const RedisKey& key);
// The reply is the new total, read back as T, so T has to suit the total and not just the amount.
// An amount of type int gives a RedisCommand<int>.
template <class T>
    requires std::is_integral_v<T> && RESPConvertible<T>
RedisCommand<T> hincrby(const RedisKey& key, const RedisHashFieldKey& field, T amount) {
    return {"HINCRBY", {toRESPValue(key), toRESPValue(field), toRESPValue(amount)}, asTypedValue<T>};
}
// The constraint keeps integers out: an amount of 1 doesn't compile, while 1.0 gives a
// RedisCommand<double>.
template <class T>
    requires std::is_floating_point_v<T> && RESPConvertible<T>
RedisCommand<T> hincrbyfloat(const RedisKey& key, const RedisHashFieldKey& field, T amount) {
    return {"HINCRBYFLOAT", {toRESPValue(key), toRESPValue(field), toRESPValue(amount)}, asTypedValue<T>};
}
RedisCommand<std::vector<RedisHashFieldKey>> hkeys(const RedisKey& key);
RedisCommand<Int> hlen(const RedisKey& key);
RedisCommand<ValueList> hmget(const RedisKey& key, const std::vector<RedisHashFieldKey>& fields);
template <class... Fields>
RedisCommand<ValueList> hmget(const RedisKey& key, const RedisHashFieldKey& field, const Fields&... more) {
    return hmget(key, std::vector<RedisHashFieldKey>{field, RedisHashFieldKey(more)...});
}
// `entries`: pairs of RedisHashFieldKey and a convertible value.
template <class Map>
RedisCommand<void> hmset(const RedisKey& key, const Map& entries) {
    std::vector<RESPValue> arguments;
    // One key plus a name and a value for each entry: 3 entries need 2 * 3 + 1 = 7 operands.
    arguments.reserve(2 * std::size(entries) + 1);
    arguments.push_back(toRESPValue(key));
    // Each value must directly follow its own field, as the server pairs operands by position
    // alone.
    for (const auto& [field, value] : entries) {
        arguments.push_back(toRESPValue(field));
        arguments.push_back(toRESPValue(value));
    }
    return {"HMSET", std::move(arguments), asNothing};
}
// True means the field was new. False means an existing value was overwritten, which is also a
// success.
template <RESPSendable Value>
RedisCommand<bool> hset(const RedisKey& key, const RedisHashFieldKey& field, const Value& value) {
    return {"HSET", {toRESPValue(key), toRESPValue(field), toRESPValue(value)}, asFlag};
}
// Here false means that the field already existed and kept its old value.
template <RESPSendable Value>
RedisCommand<bool> hsetnx(const RedisKey& key, const RedisHashFieldKey& field, const Value& value) {
    return {"HSETNX", {toRESPValue(key), toRESPValue(field), toRESPValue(value)}, asFlag};
}
RedisCommand<Int> hstrlen(const RedisKey& key, const RedisHashFieldKey& field);
RedisCommand<ValueList> hvals(const RedisKey& key);
// Start with cursor 0 and pass the returned cursor to the next call until it comes back as 0. An
// empty page doesn't end the scan, and a field may turn up in more than one page.
RedisCommand<ScanPage<FieldMap>> hscan(const RedisKey& key, Int cursor, std::optional<std::string> pattern = std::nullopt,
                                       std::optional<Int> count = std::nullopt);

}  // namespace vantor::commands
