/*
 * Builds typed Redis set commands: each template here converts its key and members to RESPValues,
 * puts them behind the command keyword and adds the function that reads the reply. The variadic
 * sadd and srem collect their members into a vector and hand it to the list overloads, which lay
 * out the arguments through keyThenEach. The variadic sdiff, sinter and sunion do the same through
 * keyList. Nothing is sent from here: a caller gets a RedisCommand value and no state is shared
 * between calls.
 */
#pragma once

#include <optional>
#include <vector>

#include "protocol/commands/ReplyConversions.h"

// Set commands. Members are of any convertible type; members read back are
// RESPValues for the caller to convert.
namespace vantor::commands {

namespace detail {
// Puts the key first and then the members in their own order, so {a, b} under key k gives [k, a,
// b]. An empty list gives only the key, and Redis answers SADD or SREM without members with an
// error, so callers pass at least one.
template <class Members>
std::vector<RESPValue> keyThenEach(const RedisKey& key, const Members& members) {
    std::vector<RESPValue> arguments;
    arguments.reserve(1 + std::size(members));
    arguments.push_back(toRESPValue(key));
    for (const auto& member : members) arguments.push_back(toRESPValue(member));
    return arguments;
}
}  // namespace detail

template <RESPSendable Member>
RedisCommand<Int> sadd(const RedisKey& key, const std::vector<Member>& members) {
    return {"SADD", detail::keyThenEach(key, members), asInteger};
}
// Converting each member up front lets one call mix types, since they all become RESPValue. The
// vector built here selects the list overload, so the call does not come back to this one.
template <RESPSendable Member, class... More>
RedisCommand<Int> sadd(const RedisKey& key, const Member& member, const More&... more) {
    return sadd(key, std::vector<RESPValue>{toRESPValue(member), toRESPValue(more)...});
}
template <RESPSendable Member>
RedisCommand<Int> srem(const RedisKey& key, const std::vector<Member>& members) {
    return {"SREM", detail::keyThenEach(key, members), asInteger};
}
template <RESPSendable Member, class... More>
RedisCommand<Int> srem(const RedisKey& key, const Member& member, const More&... more) {
    return srem(key, std::vector<RESPValue>{toRESPValue(member), toRESPValue(more)...});
}
RedisCommand<Int> scard(const RedisKey& key);
RedisCommand<ValueList> sdiff(const std::vector<RedisKey>& keys);
RedisCommand<ValueList> sinter(const std::vector<RedisKey>& keys);
RedisCommand<ValueList> sunion(const std::vector<RedisKey>& keys);
// Key order matters for a difference: the later sets are taken away from the first.
template <class... Keys>
RedisCommand<ValueList> sdiff(const RedisKey& key, const Keys&... more) {
    return sdiff(keyList(key, more...));
}
template <class... Keys>
RedisCommand<ValueList> sinter(const RedisKey& key, const Keys&... more) {
    return sinter(keyList(key, more...));
}
template <class... Keys>
RedisCommand<ValueList> sunion(const RedisKey& key, const Keys&... more) {
    return sunion(keyList(key, more...));
}
RedisCommand<Int> sdiffstore(const RedisKey& destination, const std::vector<RedisKey>& keys);
RedisCommand<Int> sinterstore(const RedisKey& destination, const std::vector<RedisKey>& keys);
RedisCommand<Int> sunionstore(const RedisKey& destination, const std::vector<RedisKey>& keys);
template <RESPSendable Member>
RedisCommand<bool> sismember(const RedisKey& key, const Member& member) {
    return {"SISMEMBER", {toRESPValue(key), toRESPValue(member)}, asFlag};
}
RedisCommand<ValueList> smembers(const RedisKey& key);
// Both keys have the same type, so swapping source and destination still compiles.
template <RESPSendable Member>
RedisCommand<bool> smove(const RedisKey& source, const RedisKey& destination, const Member& member) {
    return {"SMOVE", {toRESPValue(source), toRESPValue(destination), toRESPValue(member)}, asFlag};
}
RedisCommand<ValueList> spop(const RedisKey& key, Int count);
RedisCommand<ValueList> srandmember(const RedisKey& key, Int count);
RedisCommand<ScanPage<ValueList>> sscan(const RedisKey& key, Int cursor, std::optional<std::string> pattern = std::nullopt,
                                        std::optional<Int> count = std::nullopt);

}  // namespace vantor::commands
