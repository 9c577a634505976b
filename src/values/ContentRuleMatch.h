#pragma once

#include "model/ContentRule.h"

#include <QByteArray>
#include <QList>

#include <optional>
#include <vector>

namespace dravo {

// The first rule, in stored order, whose name pattern (a glob over the key's
// display text; absent or empty passes, malformed fails) and type (absent
// passes; present needs an equal, known key type) both fit the key.
ContentRulePtr matchContentRule(const std::vector<ContentRulePtr>& rules, const QByteArray& name,
                                std::optional<RedisKeyType> type);

} // namespace dravo
