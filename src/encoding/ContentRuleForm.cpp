/*
 * Translates a content rule into the menu positions of a form and back. In each menu, positions
 * from firstItem on stand for real choices and lower ones for no choice, so fill adds firstItem
 * and save subtracts it. Both must see the same key type list and encoder items, or an index would
 * come to mean another choice.
 */
#include "encoding/ContentRuleForm.h"

namespace dravo {

const std::vector<RedisKeyType>& ContentRuleForm::ruleKeyTypes()
{
    // The order gives typeIndex its meaning: hash, second here, is firstItem + 1.
    static const std::vector<RedisKeyType> types{RedisKeyType::string, RedisKeyType::hash, RedisKeyType::set,
                                                 RedisKeyType::zset, RedisKeyType::list};
    return types;
}

ContentRuleForm ContentRuleForm::fill(const ContentRule* rule, std::vector<EncoderMenuItem> items)
{
    ContentRuleForm form;
    // Set before the null check, so a form without a rule has its encoder menu as well.
    form.encoderItems = std::move(items);
    if (!rule)
        return form;
    form.name = rule->keyNamePattern.value_or(QString());
    if (rule->keyType) {
        const auto& types = ruleKeyTypes();
        for (std::size_t i = 0; i < types.size(); ++i)
            if (rawValue(types[i]) == rawValue(*rule->keyType)) {
                form.typeIndex = firstItem + int(i);
                break;
            }
    }
    // A stored viewer outside 0 to 2 leaves the form's default choice.
    if (rule->preferredViewer && *rule->preferredViewer >= 0 && *rule->preferredViewer <= 2)
        form.viewerIndex = firstItem + int(*rule->preferredViewer);
    if (rule->preferredEncoder) {
        // Separators never match but are counted: an encoder at items[3] behind a separator gets
        // firstItem + 3, the place save looks it up.
        for (std::size_t i = 0; i < form.encoderItems.size(); ++i)
            if (!form.encoderItems[i].isSeparator && menuItemHasEncoder(form.encoderItems[i], rule->preferredEncoder)) {
                form.encoderIndex = firstItem + int(i);
                break;
            }
    }
    return form;
}

ContentRulePtr ContentRuleForm::save() const
{
    // Starts from a fresh rule, so a field without a choice, or an empty name, stays unset.
    auto rule = std::make_shared<ContentRule>();
    if (!name.isEmpty())
        rule->keyNamePattern = name;
    const auto& types = ruleKeyTypes();
    if (typeIndex >= firstItem && typeIndex - firstItem < int(types.size()))
        rule->keyType = types[std::size_t(typeIndex - firstItem)];
    if (viewerIndex >= firstItem)
        rule->preferredViewer = viewerIndex - firstItem;
    if (encoderIndex >= firstItem)
        rule->preferredEncoder = encoderOfMenuItem(&encoderItems, encoderIndex - firstItem);
    return rule;
}

} // namespace dravo
