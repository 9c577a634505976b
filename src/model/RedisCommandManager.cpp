#include "model/RedisCommandManager.h"

#include "model/CommandCatalogue.h"

#include <QCoreApplication>

#include <algorithm>

namespace dravo {

const RedisCommandManager& RedisCommandManager::shared()
{
    static const RedisCommandManager manager;
    return manager;
}

const std::vector<QString>& RedisCommandManager::adminCommands()
{
    static const std::vector<QString> names = {
        QStringLiteral("config"), QStringLiteral("info"),    QStringLiteral("select"), QStringLiteral("auth"),
        QStringLiteral("slowlog"), QStringLiteral("ping"),   QStringLiteral("client"), QStringLiteral("acl"),
        QStringLiteral("memory"), QStringLiteral("object"),
    };
    return names;
}

const CommandInfo* RedisCommandManager::commandInfo(QStringView name) const
{
    return CommandCatalogue::shared().find(name.toString().toLower());
}

int RedisCommandManager::isReadOnlyCommand(QStringView name) const
{
    const QString lower = name.toString().toLower();
    const auto& admin = adminCommands();
    if (std::find(admin.begin(), admin.end(), lower) != admin.end())
        return 1;
    if (lower == QLatin1String("sentinel"))
        return 1;
    const CommandInfo* info = CommandCatalogue::shared().find(lower);
    if (!info)
        return -1;
    return info->readOnly ? 1 : 0;
}

std::optional<QString> RedisCommandManager::colorNameForCommand(QStringView name) const
{
    switch (isReadOnlyCommand(name)) {
    case 1:
        return QStringLiteral("writeableCommand");
    case 0:
        return QStringLiteral("readonlyCommand");
    default:
        return std::nullopt;
    }
}

std::optional<NamedColor> RedisCommandManager::colorForCommand(QStringView name) const
{
    const auto colorName = colorNameForCommand(name);
    return colorName ? NamedAssets::color(*colorName) : std::nullopt;
}

SecondArgumentType RedisCommandManager::secondArgumentType(QStringView name) const
{
    const CommandInfo* info = commandInfo(name);
    return info ? info->secondArgumentType : SecondArgumentType::unknown();
}

StyledText RedisCommandManager::attributedLabelLine(const QString& label, const QString& value)
{
    return {
        {label, TextRun::Color::label},
        {QStringLiteral(" ") + value + QStringLiteral("\n"), TextRun::Color::text},
    };
}

StyledText RedisCommandManager::attributedDescription(const CommandInfo& info)
{
    StyledText text;
    if (!info.since.isEmpty())
        text = attributedLabelLine(QCoreApplication::translate("RedisCommandManager", "Since"), info.since);
    if (!info.summary.isEmpty())
        text.push_back({info.summary, TextRun::Color::secondaryText});
    return text;
}

} // namespace dravo
