/*
 * Builds the connection, key, database and pub/sub requests that need no template. Each maker
 * places its operands in the order Redis expects and attaches the converter that fixes the result
 * type. Shared converters are attached directly where the reply alone is enough; lambdas add what
 * a converter needs besides, such as the unit of a lifetime, the page converter of a scan or the
 * requested channel names.
 */
#include "protocol/commands/KeyCommands.h"

namespace vantor::commands {

namespace {
// Keeps the order of `keys`. DEL and EXISTS, which use it, need at least one key, so callers must
// not pass an empty list.
std::vector<RESPValue> keyArguments(const std::vector<RedisKey>& keys) {
    std::vector<RESPValue> arguments;
    appendConverted(arguments, keys);
    return arguments;
}
}  // namespace

RedisCommand<std::string> echo(std::string message) {
    return {"ECHO", {RESPValue::bulkText(message)}, asText};
}

RedisCommand<std::string> ping(std::optional<std::string> message) {
    std::vector<RESPValue> arguments;
    // A message that is present but empty is still sent. The server echoes the empty text, and
    // asPingText then returns "PONG".
    if (message) arguments.push_back(RESPValue::bulkText(*message));
    return {"PING", std::move(arguments), asPingText};
}

RedisCommand<void> auth(std::string password) { return {"AUTH", {RESPValue::bulkText(password)}, asNothing}; }

RedisCommand<void> select(Int database) { return {"SELECT", {toRESPValue(database)}, asNothing}; }

RedisCommand<Int> del(const std::vector<RedisKey>& keys) { return {"DEL", keyArguments(keys), asInteger}; }

// The reply is a count, not a flag: a key named twice counts twice if it exists.
RedisCommand<Int> exists(const std::vector<RedisKey>& keys) { return {"EXISTS", keyArguments(keys), asInteger}; }

// A timeout of 1.9 s is sent as 1 and one of 300 ms also as 1. Zero stays 0, which makes Redis
// delete the key at once. False means that no timeout was set, as when the key doesn't exist.
RedisCommand<bool> expire(const RedisKey& key, std::chrono::nanoseconds timeout) {
    return {"EXPIRE", {toRESPValue(key), secondsArgument(timeout)}, asFlag};
}

RedisCommand<RedisKey::Lifetime> ttl(const RedisKey& key) {
    return {"TTL", {toRESPValue(key)}, [](const RESPValue& reply) {
                // The unit must match the command, because the reply is a bare number: 90 from TTL
                // and 90000 from PTTL mean the same time.
                return asLifetime(reply, RedisKey::Lifetime::Duration::Unit::seconds);
            }};
}

RedisCommand<RedisKey::Lifetime> pttl(const RedisKey& key) {
    return {"PTTL", {toRESPValue(key)}, [](const RESPValue& reply) {
                return asLifetime(reply, RedisKey::Lifetime::Duration::Unit::milliseconds);
            }};
}

// KEYS walks the whole database in one step and holds up the server meanwhile; scan covers the
// same ground in pages.
RedisCommand<std::vector<RedisKey>> keys(std::string pattern) {
    return {"KEYS", {RESPValue::bulkText(pattern)}, asNameList<RedisKey>};
}

RedisCommand<ScanPage<std::vector<RedisKey>>> scan(Int cursor, std::optional<std::string> pattern,
                                                   std::optional<Int> count) {
    std::vector<RESPValue> arguments;
    appendScanArguments(arguments, cursor, pattern, count);
    return {"SCAN", std::move(arguments), [](const RESPValue& reply) {
                return asScanPage<std::vector<RedisKey>>(reply, asNameList<RedisKey>);
            }};
}

RedisCommand<bool> swapdb(Int index, Int otherIndex) {
    return {"SWAPDB", {toRESPValue(index), toRESPValue(otherIndex)}, asOKFlag};
}

RedisCommand<std::vector<RedisChannelName>> pubsubChannels(std::optional<std::string> pattern) {
    std::vector<RESPValue> arguments{RESPValue::bulkText("CHANNELS")};
    // Without a pattern the server lists every active channel.
    if (pattern) arguments.push_back(RESPValue::bulkText(*pattern));
    return {"PUBSUB", std::move(arguments), asNameList<RedisChannelName>};
}

RedisCommand<Int> pubsubNumpat() { return {"PUBSUB", {RESPValue::bulkText("NUMPAT")}, asInteger}; }

RedisCommand<SubscriberCounts> pubsubNumsub(const std::vector<RedisChannelName>& channels) {
    std::vector<RESPValue> arguments{RESPValue::bulkText("NUMSUB")};
    appendConverted(arguments, channels);
    // `channels` is captured by value because the converter runs after this function has returned,
    // when the caller's vector may be gone. The names are needed then to label the counts.
    return {"PUBSUB", std::move(arguments),
            [channels](const RESPValue& reply) { return asSubscriberCounts(reply, channels); }};
}

}  // namespace vantor::commands
