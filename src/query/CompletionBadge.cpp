/*
 * Turns a command group into a badge label, shortened where needed, and the colour names to try.
 */
#include "query/CompletionBadge.h"

namespace dravo {

CompletionBadge CompletionBadge::forGroup(const std::optional<QString>& group)
{
    if (!group)
        return {};
    QString g = group->toUpper();
    if (g == QLatin1String("SORTED-SET"))
        g = QStringLiteral("ZSET");
    QString label = g;
    if (g == QLatin1String("CONNECTION"))
        label = QStringLiteral("CONN");
    else if (g == QLatin1String("SCRIPTING"))
        label = QStringLiteral("LUA");
    else if (g.size() > 7)
        label = QStringLiteral("OTHER");
    // Colours use the unshortened group: "scripting" gives label LUA but colour SCRIPTING.
    return {label, {g, QStringLiteral("UNKNOWN")}};
}

} // namespace dravo
