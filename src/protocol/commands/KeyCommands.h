#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "protocol/commands/ReplyConversions.h"

// Connection, key, server and pub/sub commands. Makers only build requests:
// they never send, validate or fail.
namespace vantor::commands {

RedisCommand<std::string> echo(std::string message);
// PING, with the message only when one is given.
RedisCommand<std::string> ping(std::optional<std::string> message = std::nullopt);
RedisCommand<void> auth(std::string password);
RedisCommand<void> select(Int database);

RedisCommand<Int> del(const std::vector<RedisKey>& keys);
RedisCommand<Int> exists(const std::vector<RedisKey>& keys);
template <class... Keys>
RedisCommand<Int> exists(const RedisKey& key, const Keys&... more) {
    return exists(keyList(key, more...));
}
// The timeout goes as whole seconds (a positive one never as 0).
RedisCommand<bool> expire(const RedisKey& key, std::chrono::nanoseconds timeout);
RedisCommand<RedisKey::Lifetime> ttl(const RedisKey& key);
RedisCommand<RedisKey::Lifetime> pttl(const RedisKey& key);
RedisCommand<std::vector<RedisKey>> keys(std::string pattern);
RedisCommand<ScanPage<std::vector<RedisKey>>> scan(Int cursor, std::optional<std::string> pattern = std::nullopt,
                                                   std::optional<Int> count = std::nullopt);

RedisCommand<bool> swapdb(Int index, Int otherIndex);

template <RESPSendable Message>
RedisCommand<Int> publish(const RedisChannelName& channel, const Message& message) {
    return {"PUBLISH", {toRESPValue(channel), toRESPValue(message)}, asInteger};
}
RedisCommand<std::vector<RedisChannelName>> pubsubChannels(std::optional<std::string> pattern = std::nullopt);
RedisCommand<Int> pubsubNumpat();
RedisCommand<SubscriberCounts> pubsubNumsub(const std::vector<RedisChannelName>& channels);

}  // namespace vantor::commands
