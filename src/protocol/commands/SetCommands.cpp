/*
 * Builds the set requests whose operands are keys, counts and scan options. Reads and combinations
 * return their members as a ValueList, while scard and the storing forms return an integer.
 * keyArguments serves the plain combinations and storeArguments those that write a result, so
 * operand order is settled in these two helpers.
 */
#include "protocol/commands/SetCommands.h"

namespace vantor::commands {

namespace {
// The unnamed namespace keeps this helper apart from the one of the same name used by the key
// commands.
std::vector<RESPValue> keyArguments(const std::vector<RedisKey>& keys) {
    std::vector<RESPValue> arguments;
    appendConverted(arguments, keys);
    return arguments;
}
// The destination has to lead: Redis overwrites the first key it is given and reads the others.
std::vector<RESPValue> storeArguments(const RedisKey& destination, const std::vector<RedisKey>& keys) {
    return detail::keyThenEach(destination, keys);
}
}  // namespace

RedisCommand<Int> scard(const RedisKey& key) { return {"SCARD", {toRESPValue(key)}, asInteger}; }
// Order matters here, unlike for sinter and sunion: the result is the first set without the
// members of the others, so {1, 2, 3} and {2} give 1 and 3.
RedisCommand<ValueList> sdiff(const std::vector<RedisKey>& keys) { return {"SDIFF", keyArguments(keys), asValueList}; }
RedisCommand<ValueList> sinter(const std::vector<RedisKey>& keys) { return {"SINTER", keyArguments(keys), asValueList}; }
RedisCommand<ValueList> sunion(const std::vector<RedisKey>& keys) { return {"SUNION", keyArguments(keys), asValueList}; }

// The reply is the size of the stored set. An empty result deletes the destination key.
RedisCommand<Int> sdiffstore(const RedisKey& destination, const std::vector<RedisKey>& keys) {
    return {"SDIFFSTORE", storeArguments(destination, keys), asInteger};
}
RedisCommand<Int> sinterstore(const RedisKey& destination, const std::vector<RedisKey>& keys) {
    return {"SINTERSTORE", storeArguments(destination, keys), asInteger};
}
RedisCommand<Int> sunionstore(const RedisKey& destination, const std::vector<RedisKey>& keys) {
    return {"SUNIONSTORE", storeArguments(destination, keys), asInteger};
}

RedisCommand<ValueList> smembers(const RedisKey& key) { return {"SMEMBERS", {toRESPValue(key)}, asValueList}; }

// `count` is sent even when it is 1, because without it Redis replies with a single member, which
// asValueList would reject.
RedisCommand<ValueList> spop(const RedisKey& key, Int count) {
    return {"SPOP", {toRESPValue(key), toRESPValue(count)}, asValueList};
}

// Removes nothing, unlike spop. A count of 5 gives up to five distinct members, while -5 gives
// five that may repeat.
RedisCommand<ValueList> srandmember(const RedisKey& key, Int count) {
    return {"SRANDMEMBER", {toRESPValue(key), toRESPValue(count)}, asValueList};
}

RedisCommand<ScanPage<ValueList>> sscan(const RedisKey& key, Int cursor, std::optional<std::string> pattern,
                                        std::optional<Int> count) {
    std::vector<RESPValue> arguments{toRESPValue(key)};
    appendScanArguments(arguments, cursor, pattern, count);
    return {"SSCAN", std::move(arguments),
            [](const RESPValue& reply) { return asScanPage<ValueList>(reply, asValueList); }};
}

}  // namespace vantor::commands
