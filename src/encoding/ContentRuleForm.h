#pragma once

#include "model/ContentRule.h"
#include "model/EncoderMenu.h"
#include "model/RedisKeyType.h"

#include <vector>

namespace dravo {

// What the content-rule sheet shows and builds. Each pop-up starts with an
// item for "no preference" and a separator; its own items follow from index
// 2. The rule shown is never changed: saving builds a new one.
struct ContentRuleForm {
    // The key types a rule can name, in pop-up order.
    static const std::vector<RedisKeyType>& ruleKeyTypes();
    static constexpr int firstItem = 2;

    QString name;
    int typeIndex = 0;
    int viewerIndex = 0;
    int encoderIndex = 0;
    // The encoder pop-up's own items (encoderMenu): "None", a separator, the
    // built-ins and the enabled scripts.
    std::vector<EncoderMenuItem> encoderItems;

    // The form for `rule` (none: a new rule). A preferred encoder that the
    // menu does not offer (a script no longer enabled) selects no preference.
    static ContentRuleForm fill(const ContentRule* rule, std::vector<EncoderMenuItem> encoderItems);
    // The rule the form describes: an empty name is no pattern (the text is
    // kept as typed otherwise); "None" as encoder is a preference for the
    // raw bytes, unlike the first item.
    ContentRulePtr save() const;
};

} // namespace dravo
