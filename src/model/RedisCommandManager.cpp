/*
 * Judges Redis commands by name and builds the styled text that describes them. Names are
 * lower-cased, then looked up in small built-in tables and in the shared CommandCatalogue. There
 * are two judgements of reading, and they differ: isReadOnlyCommand() looks at the name alone, is
 * lenient with administrative commands and decides the colour, while isKnownReadOnly() also weighs
 * the subcommand and says false when in doubt. The manager itself holds no data.
 */
#include "model/RedisCommandManager.h"

#include "model/CommandCatalogue.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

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

// The administrative names and sentinel are answered before the catalogue is asked, so its flag
// does not count for them: config gives 1 even when the full command is CONFIG SET. A result of 1
// is therefore no proof that a whole command leaves the server unchanged.
int RedisCommandManager::isReadOnlyCommand(QStringView name) const
{
    const QString lower = name.toString().toLower();
    const auto& admin = adminCommands();
    if (std::find(admin.begin(), admin.end(), lower) != admin.end())
        return 1;
    // Kept apart from adminCommands(), so callers of that list do not get sentinel.
    if (lower == QLatin1String("sentinel"))
        return 1;
    const CommandInfo* info = CommandCatalogue::shared().find(lower);
    // Unknown stays distinct from 0, because colorNameForCommand() gives unknown names no colour
    // at all.
    if (!info)
        return -1;
    return info->readOnly ? 1 : 0;
}

namespace {

// First words that read whatever follows them.
const QSet<QString>& readingWords()
{
    // A name in this set passes before its subcommand is looked at, so a container that can also
    // write must stay out: with config added, CONFIG SET would count as reading. Entries must be
    // lower case, as the name looked up is.
    static const QSet<QString> words = {
        QStringLiteral("info"),
        QStringLiteral("select"),
        QStringLiteral("auth"),
        QStringLiteral("ping"),
        // Commands that only tell about the server or echo their argument;
        // the catalogue does not flag them as reads.
        QStringLiteral("echo"),
        QStringLiteral("time"),
        QStringLiteral("role"),
        QStringLiteral("lastsave"),
        // RedisJSON's reads: the JSON value view loads values with JSON.GET.
        QStringLiteral("json.get"),
        QStringLiteral("json.mget"),
        QStringLiteral("json.type"),
        QStringLiteral("json.strlen"),
        QStringLiteral("json.arrlen"),
        QStringLiteral("json.arrindex"),
        QStringLiteral("json.objlen"),
        QStringLiteral("json.objkeys"),
        QStringLiteral("json.resp"),
    };
    return words;
}

// The containers whose subcommands decide, with the subcommands that only
// read. An empty string stands for the container without a subcommand.
const QHash<QString, QSet<QString>>& readingSubcommands()
{
    // Listing a container here takes the decision away from the catalogue, and a subcommand
    // missing from its set counts as not reading. A subcommand new to the server is thus treated
    // like a write until it is added. The empty set of debug refuses whatever follows, and of all
    // the containers only command passes without a subcommand.
    static const QHash<QString, QSet<QString>> table = {
        {QStringLiteral("config"), {QStringLiteral("get"), QStringLiteral("help")}},
        {QStringLiteral("client"),
         {QStringLiteral("list"), QStringLiteral("info"), QStringLiteral("id"), QStringLiteral("getname"),
          QStringLiteral("getredir"), QStringLiteral("trackinginfo"), QStringLiteral("help")}},
        {QStringLiteral("acl"),
         {QStringLiteral("cat"), QStringLiteral("getuser"), QStringLiteral("list"), QStringLiteral("users"),
          QStringLiteral("whoami"), QStringLiteral("genpass"), QStringLiteral("dryrun"), QStringLiteral("help")}},
        {QStringLiteral("memory"),
         {QStringLiteral("usage"), QStringLiteral("stats"), QStringLiteral("doctor"), QStringLiteral("malloc-stats"),
          QStringLiteral("help")}},
        {QStringLiteral("slowlog"), {QStringLiteral("get"), QStringLiteral("len"), QStringLiteral("help")}},
        {QStringLiteral("object"),
         {QStringLiteral("encoding"), QStringLiteral("freq"), QStringLiteral("idletime"), QStringLiteral("refcount"),
          QStringLiteral("help")}},
        {QStringLiteral("cluster"),
         {QStringLiteral("info"), QStringLiteral("nodes"), QStringLiteral("slots"), QStringLiteral("shards"),
          QStringLiteral("myid"), QStringLiteral("myshardid"), QStringLiteral("keyslot"),
          QStringLiteral("countkeysinslot"), QStringLiteral("getkeysinslot"), QStringLiteral("count-failure-reports"),
          QStringLiteral("links"), QStringLiteral("replicas"), QStringLiteral("slaves"), QStringLiteral("help")}},
        {QStringLiteral("command"),
         {QString(), QStringLiteral("count"), QStringLiteral("docs"), QStringLiteral("getkeys"),
          QStringLiteral("getkeysandflags"), QStringLiteral("info"), QStringLiteral("list"), QStringLiteral("help")}},
        {QStringLiteral("script"), {QStringLiteral("exists"), QStringLiteral("help")}},
        {QStringLiteral("function"),
         {QStringLiteral("list"), QStringLiteral("dump"), QStringLiteral("stats"), QStringLiteral("help")}},
        {QStringLiteral("latency"),
         {QStringLiteral("doctor"), QStringLiteral("graph"), QStringLiteral("histogram"), QStringLiteral("history"),
          QStringLiteral("latest"), QStringLiteral("help")}},
        {QStringLiteral("module"), {QStringLiteral("list"), QStringLiteral("help")}},
        {QStringLiteral("xinfo"),
         {QStringLiteral("consumers"), QStringLiteral("groups"), QStringLiteral("stream"), QStringLiteral("help")}},
        {QStringLiteral("pubsub"),
         {QStringLiteral("channels"), QStringLiteral("numpat"), QStringLiteral("numsub"),
          QStringLiteral("shardchannels"), QStringLiteral("shardnumsub"), QStringLiteral("help")}},
        {QStringLiteral("sentinel"),
         {QStringLiteral("masters"), QStringLiteral("master"), QStringLiteral("replicas"), QStringLiteral("slaves"),
          QStringLiteral("sentinels"), QStringLiteral("get-master-addr-by-name"), QStringLiteral("ckquorum"),
          QStringLiteral("myid"), QStringLiteral("info-cache"), QStringLiteral("help")}},
        {QStringLiteral("xgroup"), {QStringLiteral("help")}},
        // DEBUG has no reading subcommand worth trusting.
        {QStringLiteral("debug"), {}},
    };
    return table;
}

} // namespace

// Asks three sources in turn and stops at the first that knows the name: the words that always
// read, the containers, then the catalogue. CONFIG with GET is found among the containers and
// gives true; CONFIG with SET ends there with false, and the catalogue's flag for config is not
// consulted.
bool RedisCommandManager::isKnownReadOnly(QStringView name, std::optional<QStringView> subcommand) const
{
    const QString lower = name.toString().toLower();
    if (readingWords().contains(lower))
        return true;
    const auto& containers = readingSubcommands();
    if (const auto it = containers.constFind(lower); it != containers.constEnd()) {
        const QString sub = subcommand ? subcommand->toString().toLower() : QString();
        return it->contains(sub);
    }
    const CommandInfo* info = CommandCatalogue::shared().find(lower);
    // A name the catalogue does not know gives false, so it is handled like a write.
    return info && info->readOnly;
}

// The judgement is by name alone, so CONFIG GET and CONFIG SET get the same colour.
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

std::optional<NamedColor> RedisCommandManager::colorForCommand(QStringView name,
                                                               NamedAssets::Appearance appearance) const
{
    const auto colorName = colorNameForCommand(name);
    return colorName ? NamedAssets::color(*colorName, appearance) : std::nullopt;
}

// An unknown name gives the unknown type, so callers need no null check.
SecondArgumentType RedisCommandManager::secondArgumentType(QStringView name) const
{
    const CommandInfo* info = commandInfo(name);
    return info ? info->secondArgumentType : SecondArgumentType::unknown();
}

// The space and the line break belong to the value's run: label "Since" with value "1.0.0" gives
// the runs "Since" and " 1.0.0\n".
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
    // This assigns the whole text, so it must come before the summary is appended; its line break
    // puts the summary on a line of its own. When both fields are empty the result has no runs.
    if (!info.since.isEmpty())
        text = attributedLabelLine(QCoreApplication::translate("RedisCommandManager", "Since"), info.since);
    if (!info.summary.isEmpty())
        text.push_back({info.summary, TextRun::Color::secondaryText});
    return text;
}

} // namespace dravo
