#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/RESPValue.h"
#include "protocol/RESPValueConvertible.h"
#include "protocol/RedisChannelName.h"
#include "protocol/RedisCommand.h"
#include "protocol/RedisKey.h"

// Reply conversions shared by the command makers. Each sees only replies that
// are not error replies, and fails with a RedisClientError.
namespace vantor::commands {

using Int = std::int64_t;
using ValueList = std::vector<RESPValue>;
template <class Page>
using ScanPage = std::pair<Int, Page>;
using SubscriberCounts = std::map<RedisChannelName, Int>;

RedisResult<Int> asInteger(const RESPValue& reply);
RedisResult<bool> asFlag(const RESPValue& reply);
RedisResult<void> asNothing(const RESPValue& reply);
RedisResult<std::string> asText(const RESPValue& reply);
RedisResult<ValueList> asValueList(const RESPValue& reply);
RedisResult<std::optional<RESPValue>> asOptionalValue(const RESPValue& reply);
// "OK" (same case) gives true, any other text false.
RedisResult<bool> asOKFlag(const RESPValue& reply);
// -2: no such key; -1: no expiry; n: expires after n of `unit`.
RedisResult<RedisKey::Lifetime> asLifetime(const RESPValue& reply, RedisKey::Lifetime::Duration::Unit unit);
RedisResult<std::string> asPingText(const RESPValue& reply);
// Counts read at the odd positions, stored under the requested names.
RedisResult<SubscriberCounts> asSubscriberCounts(const RESPValue& reply, const std::vector<RedisChannelName>& channels);

// The elements of a list joined as "[a, b]" (a blank after each comma).
std::string listDescription(const ValueList& values);

// The names of an array reply; array and null elements are skipped.
template <class Name>
RedisResult<std::vector<Name>> asNameList(const RESPValue& reply) {
    const auto* elements = reply.array();
    if (elements == nullptr) return RedisClientError::failedRESPConversion(typeName<std::vector<Name>>());
    std::vector<Name> names;
    names.reserve(elements->size());
    for (const auto& element : *elements) {
        if (auto name = fromRESPValue<Name>(element)) names.push_back(std::move(*name));
    }
    return names;
}

template <RESPConvertible T>
RedisResult<T> asTypedValue(const RESPValue& reply) {
    return reply.convertedTo<T>();
}

// [cursor, page]: the cursor read as an integer, the page by `convertPage`.
template <class Page>
RedisResult<ScanPage<Page>> asScanPage(const RESPValue& reply,
                                       const std::function<RedisResult<Page>(const RESPValue&)>& convertPage) {
    const auto* elements = reply.array();
    if (elements == nullptr) return RedisClientError::failedRESPConversion(typeName<ValueList>());
    if (elements->size() < 2) {
        return RedisClientError::assertionFailure("unexpected scan reply: " + listDescription(*elements));
    }
    const auto cursor = (*elements)[0].intValue();
    if (!cursor) return RedisClientError::failedRESPConversion(typeName<Int>());
    auto page = convertPage((*elements)[1]);
    if (!page) return page.error();
    return ScanPage<Page>{*cursor, std::move(page).value()};
}

// --- Operand encodings ---

// A duration as whole seconds, truncated toward zero; a positive duration
// under one second is sent as 1, never as 0 (0 would delete the key or block
// forever).
RESPValue secondsArgument(std::chrono::nanoseconds duration);

// The operands of a blocking pop: the keys, then the time-out in seconds.
std::vector<RESPValue> keysAndTimeout(const std::vector<RedisKey>& keys, std::chrono::nanoseconds timeout);

// The scan pattern: [key,] cursor, ["match", pattern], ["count", count].
void appendScanArguments(std::vector<RESPValue>& arguments, Int cursor, const std::optional<std::string>& pattern,
                         std::optional<Int> count);

template <class... Keys>
std::vector<RedisKey> keyList(const RedisKey& first, const Keys&... rest) {
    return {first, RedisKey(rest)...};
}

}  // namespace vantor::commands
