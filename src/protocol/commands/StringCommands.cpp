/*
 * Builds the string commands and reads their replies. Keys and options become RESPValues in the
 * order Redis expects, and each command carries the reader that fits its reply, from plain
 * integers to lists with gaps. The SET helpers are separate: setOptionArguments writes the
 * arguments and asSetResult interprets the answer.
 */
#include "protocol/commands/StringCommands.h"

namespace vantor::commands {

// A null element becomes an empty slot instead of being skipped, so result i still belongs to key
// i of the MGET.
RedisResult<OptionalValueList> asOptionalValueList(const RESPValue& reply) {
    auto list = asValueList(reply);
    if (!list) return list.error();
    OptionalValueList values;
    values.reserve(list->size());
    for (auto& element : *list) {
        if (element.isNull()) {
            values.emplace_back();
        } else {
            values.emplace_back(std::move(element));
        }
    }
    return values;
}

// SET answers null when its NX or XX condition stopped the write; other replies count as ok.
RedisResult<RedisSetCommandResult> asSetResult(const RESPValue& reply) {
    return reply.isNull() ? RedisSetCommandResult::conditionNotMet : RedisSetCommandResult::ok;
}

RedisCommand<Int> decr(const RedisKey& key) { return {"DECR", {toRESPValue(key)}, asInteger}; }

RedisCommand<Int> incr(const RedisKey& key) { return {"INCR", {toRESPValue(key)}, asInteger}; }

RedisCommand<std::optional<RESPValue>> get(const RedisKey& key) { return {"GET", {toRESPValue(key)}, asOptionalValue}; }

RedisCommand<OptionalValueList> mget(const std::vector<RedisKey>& keys) {
    std::vector<RESPValue> arguments;
    appendConverted(arguments, keys);
    return {"MGET", std::move(arguments), asOptionalValueList};
}

std::vector<RESPValue> setOptionArguments(RESPValue key, RESPValue value, const RedisSetCommandCondition& condition,
                                          const std::optional<RedisSetCommandExpiration>& expiration) {
    std::vector<RESPValue> arguments;
    // Five is the longest form, such as [key, value, NX, EX, 10].
    arguments.reserve(5);
    arguments.push_back(std::move(key));
    arguments.push_back(std::move(value));
    if (condition.hasCondition()) arguments.push_back(RESPValue::bulkText(condition.argumentText()));
    if (expiration) {
        switch (expiration->kind()) {
            case RedisSetCommandExpiration::Kind::seconds:
                arguments.push_back(RESPValue::bulkText("EX"));
                arguments.push_back(toRESPValue(expiration->amount()));
                break;
            case RedisSetCommandExpiration::Kind::milliseconds:
                arguments.push_back(RESPValue::bulkText("PX"));
                arguments.push_back(toRESPValue(expiration->amount()));
                break;
            // KEEPTTL stands alone, without an amount.
            case RedisSetCommandExpiration::Kind::keepExisting:
                arguments.push_back(RESPValue::bulkText("KEEPTTL"));
                break;
        }
    }
    return arguments;
}

RedisCommand<Int> strlen(const RedisKey& key) { return {"STRLEN", {toRESPValue(key)}, asInteger}; }

}  // namespace vantor::commands
