/*
 * Turns raw replies into typed results and encodes the operands that several commands share. The
 * converters build on one another: asFlag reads through asInteger, asOKFlag through asText, and
 * asSubscriberCounts through asValueList, each passing on the inner failure unchanged. A reply of
 * the wrong type is generally a conversion failure, while one with an unexpected structure is an
 * assertion failure. Nothing here keeps state, so the functions can be used in any order.
 */
#include "protocol/commands/ReplyConversions.h"

namespace vantor::commands {

RedisResult<Int> asInteger(const RESPValue& reply) {
    if (auto number = reply.intValue()) return *number;
    return RedisClientError::failedRESPConversion(typeName<Int>());
}

RedisResult<bool> asFlag(const RESPValue& reply) {
    auto number = asInteger(reply);
    if (!number) return number.error();
    // Exactly 1 is true. Any other integer, 2 or -1 included, is false and not a failure.
    return *number == 1;
}

// Accepts whatever arrives, so success means just that the server sent no error reply.
RedisResult<void> asNothing(const RESPValue&) { return {}; }

RedisResult<std::string> asText(const RESPValue& reply) { return reply.convertedTo<std::string>(); }

RedisResult<ValueList> asValueList(const RESPValue& reply) {
    // Returns a copy, so the result outlives the reply. Null elements stay in place, which hmget
    // relies on to match values to fields.
    if (const auto* elements = reply.array()) return *elements;
    return RedisClientError::failedRESPConversion(typeName<ValueList>());
}

// Cannot fail: null becomes an empty optional and any other reply is passed through as it is.
RedisResult<std::optional<RESPValue>> asOptionalValue(const RESPValue& reply) {
    if (reply.isNull()) return std::optional<RESPValue>();
    return std::optional<RESPValue>(reply);
}

RedisResult<bool> asOKFlag(const RESPValue& reply) {
    auto text = asText(reply);
    if (!text) return text.error();
    return *text == "OK";
}

RedisResult<RedisKey::Lifetime> asLifetime(const RESPValue& reply, RedisKey::Lifetime::Duration::Unit unit) {
    const auto number = reply.intValue();
    if (!number) return RedisClientError::failedRESPConversion(typeName<Int>());
    // The two negative codes must be handled before the number is taken as a duration, or a
    // missing key would get a lifetime of -2. A reply of 0 is a limited lifetime.
    if (*number == -2) return RedisKey::Lifetime::keyDoesNotExist();
    if (*number == -1) return RedisKey::Lifetime::unlimited();
    using Duration = RedisKey::Lifetime::Duration;
    return RedisKey::Lifetime::limited(unit == Duration::Unit::seconds ? Duration::seconds(*number)
                                                                       : Duration::milliseconds(*number));
}

RedisResult<std::string> asPingText(const RESPValue& reply) {
    // `source` points at the text to read: the reply itself, or the second element when a
    // subscribed connection answers with [pong, message].
    const RESPValue* source = &reply;
    if (const auto* elements = reply.array()) {
        if (elements->size() < 2) return RedisClientError::assertionFailure("ping message not found");
        source = &(*elements)[1];
    }
    auto text = source->string();
    if (!text) return RedisClientError::assertionFailure("ping message not found");
    // A subscribed connection answers a PING without a message with an empty text; this gives it
    // the same result as an ordinary one.
    if (text->empty()) return std::string("PONG");
    return std::move(*text);
}

std::string listDescription(const ValueList& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += values[i].description();
    }
    out += ']';
    return out;
}

RedisResult<SubscriberCounts> asSubscriberCounts(const RESPValue& reply,
                                                 const std::vector<RedisChannelName>& channels) {
    auto list = asValueList(reply);
    if (!list) return list.error();
    SubscriberCounts counts;
    for (std::size_t j = 0; j < channels.size(); ++j) {
        // Skips the channel names: for channels a and b the reply is [a, 3, b, 0], so j = 0 reads
        // index 1 and j = 1 reads index 3. The names aren't compared, so the result depends on the
        // server keeping the request order.
        const std::size_t position = 2 * j + 1;
        // A reply that is too short gives no number and so takes the same failure path as an
        // element that isn't an integer.
        const auto number = position < list->size() ? (*list)[position].intValue() : std::nullopt;
        if (!number) {
            return RedisClientError::assertionFailure("Unexpected value at position " + std::to_string(position) +
                                                      " in " + listDescription(*list));
        }
        counts[channels[j]] = *number;
    }
    return counts;
}

std::vector<RESPValue> keysAndTimeout(const std::vector<RedisKey>& keys, std::chrono::nanoseconds timeout) {
    std::vector<RESPValue> arguments;
    arguments.reserve(keys.size() + 1);
    appendConverted(arguments, keys);
    // The timeout has to come last, since Redis takes every operand before it as a key.
    arguments.push_back(secondsArgument(timeout));
    return arguments;
}

RESPValue secondsArgument(std::chrono::nanoseconds duration) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();  // truncates toward zero
    // 2.9 s gives 2 and 0.4 s is raised from 0 to 1. An exact 0 stays 0, and so does -0.4 s, as
    // the test admits positive durations alone.
    if (seconds == 0 && duration.count() > 0) seconds = 1;
    return toRESPValue(static_cast<Int>(seconds));
}

// Appends rather than builds, so HSCAN and SSCAN can put their key in first while SCAN starts with
// the cursor. Cursor 0, pattern a* and count 10 add 0, match, a*, count, 10.
void appendScanArguments(std::vector<RESPValue>& arguments, Int cursor, const std::optional<std::string>& pattern,
                         std::optional<Int> count) {
    arguments.push_back(toRESPValue(cursor));
    if (pattern) {
        arguments.push_back(RESPValue::bulkText("match"));
        arguments.push_back(RESPValue::bulkBytes(*pattern));
    }
    if (count) {
        arguments.push_back(RESPValue::bulkText("count"));
        arguments.push_back(toRESPValue(*count));
    }
}

}  // namespace vantor::commands
