/*
 * Builds the requests for hash operations and pairs each with the function that will read its
 * reply. A maker encodes the key first, then field names or scan options, and returns the command
 * name, operands and converter together; sending happens elsewhere. HGETALL and HSCAN both deliver
 * alternating names and values, so both rely on asFieldMap, the first for the whole reply and the
 * second for the page inside it.
 */
#include "protocol/commands/HashCommands.h"

namespace vantor::commands {

RedisResult<FieldMap> asFieldMap(const RESPValue& reply) {
    const auto* elements = reply.array();
    if (elements == nullptr) return RedisClientError::failedRESPConversion(typeName<ValueList>());
    // An even count keeps the read of i + 1 below in bounds: with 4 elements, i takes 0 and 2, and
    // the last value read is at index 3. An empty array passes and gives an empty map.
    if (elements->size() % 2 != 0) {
        return RedisClientError::assertionFailure("Received an odd number of hash field and value elements: " +
                                                  listDescription(*elements));
    }
    FieldMap fields;
    for (std::size_t i = 0; i < elements->size(); i += 2) {
        auto field = fromRESPValue<RedisHashFieldKey>((*elements)[i]);
        // One unreadable name fails the whole reply, whereas asNameList, used by hkeys, skips such
        // an element. Skipping here would silently drop a value too.
        if (!field) {
            return RedisClientError::assertionFailure(
                "Received non-string value where string hash field key was expected. Raw Value: " +
                (*elements)[i].description());
        }
        // A plain insert would keep the first value of a repeated name; [a, 1, a, 2] has to give a
        // = 2.
        fields.insert_or_assign(std::move(*field), (*elements)[i + 1]);
    }
    return fields;
}

// `fields` must hold at least one name, as the server refuses HDEL with a key alone.
RedisCommand<Int> hdel(const RedisKey& key, const std::vector<RedisHashFieldKey>& fields) {
    std::vector<RESPValue> arguments{toRESPValue(key)};
    appendConverted(arguments, fields);
    return {"HDEL", std::move(arguments), asInteger};
}

RedisCommand<bool> hexists(const RedisKey& key, const RedisHashFieldKey& field) {
    return {"HEXISTS", {toRESPValue(key), toRESPValue(field)}, asFlag};
}

RedisCommand<std::optional<RESPValue>> hget(const RedisKey& key, const RedisHashFieldKey& field) {
    return {"HGET", {toRESPValue(key), toRESPValue(field)}, asOptionalValue};
}

RedisCommand<FieldMap> hgetall(const RedisKey& key) { return {"HGETALL", {toRESPValue(key)}, asFieldMap}; }

RedisCommand<std::vector<RedisHashFieldKey>> hkeys(const RedisKey& key) {
    return {"HKEYS", {toRESPValue(key)}, asNameList<RedisHashFieldKey>};
}

RedisCommand<Int> hlen(const RedisKey& key) { return {"HLEN", {toRESPValue(key)}, asInteger}; }

// The server answers in request order with null for a missing field, and asValueList keeps nulls,
// so result i belongs to fields[i].
RedisCommand<ValueList> hmget(const RedisKey& key, const std::vector<RedisHashFieldKey>& fields) {
    std::vector<RESPValue> arguments{toRESPValue(key)};
    appendConverted(arguments, fields);
    return {"HMGET", std::move(arguments), asValueList};
}

RedisCommand<Int> hstrlen(const RedisKey& key, const RedisHashFieldKey& field) {
    return {"HSTRLEN", {toRESPValue(key), toRESPValue(field)}, asInteger};
}

RedisCommand<ValueList> hvals(const RedisKey& key) { return {"HVALS", {toRESPValue(key)}, asValueList}; }

RedisCommand<ScanPage<FieldMap>> hscan(const RedisKey& key, Int cursor, std::optional<std::string> pattern,
                                       std::optional<Int> count) {
    std::vector<RESPValue> arguments{toRESPValue(key)};
    appendScanArguments(arguments, cursor, pattern, count);
    return {"HSCAN", std::move(arguments),
            [](const RESPValue& reply) { return asScanPage<FieldMap>(reply, asFieldMap); }};
}

}  // namespace vantor::commands
