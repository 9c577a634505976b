/*
 * Picks the content rule for a key by trying the rules one by one and returning the first that
 * passes both tests, or null when none does.
 */
#include "values/ContentRuleMatch.h"

#include "model/DisplayHelpers.h"
#include "values/Glob.h"

namespace dravo {

ContentRulePtr matchContentRule(const std::vector<ContentRulePtr>& rules, const QByteArray& name,
                                std::optional<RedisKeyType> type)
{
    const QString text = displayString(name);
    for (const ContentRulePtr& rule : rules) {
        if (!rule)
            continue;
        if (rule->keyNamePattern && !rule->keyNamePattern->isEmpty() && !Glob(*rule->keyNamePattern).matches(text))
            continue;
        // A rule that names a type is passed over while the key's type is unknown.
        if (rule->keyType && (!type || *type != *rule->keyType))
            continue;
        return rule;
    }
    return nullptr;
}

} // namespace dravo
