#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "model/Encoder.h"
#include "model/JsonCoding.h"
#include "model/RedisKeyType.h"

namespace dravo {

// Picks a viewer and an encoder for keys whose name and type match. Shared
// (edited in place by the rule editor), hence held by pointer.
class ContentRule {
  public:
    // Redis glob over the key name; absent or empty matches every name.
    std::optional<QString> keyNamePattern;
    // Absent matches every type.
    std::optional<RedisKeyType> keyType;
    // Index into the value editor's viewer list; absent leaves the choice open.
    std::optional<qint64> preferredViewer;
    std::optional<Encoder> preferredEncoder;

    Json toJson() const;
    static Decoded<std::shared_ptr<ContentRule>> fromJson(const Json& json, const std::string& path = {});
};

using ContentRulePtr = std::shared_ptr<ContentRule>;

}  // namespace dravo
