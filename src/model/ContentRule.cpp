/*
 * Converts a viewer and encoder rule to and from a JSON object whose members are all optional.
 * Absent fields are left out on writing and stay unset on reading, so a rule with nothing set is
 * written as {} and reads back the same.
 */
#include "model/ContentRule.h"

namespace dravo {

Json ContentRule::toJson() const {
    Json json = Json::object();
    // An empty pattern is still written; only an absent one is left out.
    if (keyNamePattern) json["keyNamePattern"] = json::toStd(*keyNamePattern);
    if (keyType) json["keyType"] = json::toStd(rawValue(*keyType));
    if (preferredViewer) json["preferredViewer"] = *preferredViewer;
    if (preferredEncoder) json["preferredEncoder"] = preferredEncoder->toJson();
    return json;
}

Decoded<std::shared_ptr<ContentRule>> ContentRule::fromJson(const Json& value, const std::string& path) {
    if (!value.is_object())
        return json::typeMismatch(path, "Expected to decode Dictionary but found another type instead.");
    auto rule = std::make_shared<ContentRule>();

    auto pattern = json::optionalString(value, "keyNamePattern", path);
    if (!pattern) return pattern.error();
    rule->keyNamePattern = pattern.value();

    auto typeText = json::optionalString(value, "keyType", path);
    if (!typeText) return typeText.error();
    if (typeText.value()) {
        rule->keyType = redisKeyTypeFromRawValue(*typeText.value());
        // An unknown type name fails the whole rule. Left unset, keyType would match every type
        // and the rule would apply to far more keys than intended.
        if (!rule->keyType)
            return json::dataCorrupted(
                json::join(path, "keyType"),
                "Cannot initialize RedisKeyType from invalid String value " + json::toStd(*typeText.value()));
    }

    auto viewer = json::optionalInt(value, "preferredViewer", path);
    if (!viewer) return viewer.error();
    rule->preferredViewer = viewer.value();

    if (const Json* encoder = json::member(value, "preferredEncoder")) {
        auto decoded = Encoder::fromJson(*encoder, json::join(path, "preferredEncoder"));
        if (!decoded) return decoded.error();
        rule->preferredEncoder = decoded.value();
    }
    return rule;
}

}  // namespace dravo
