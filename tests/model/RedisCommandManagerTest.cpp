#include "model/CommandCatalogue.h"
#include "model/RedisCommandManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace dravo;

namespace {

const CommandInfo& entry(const char* name)
{
    const CommandInfo* info = CommandCatalogue::shared().find(QString::fromLatin1(name));
    if (!info)
        throw std::runtime_error(std::string("missing command ") + name);
    return *info;
}

std::vector<QString> subcommandNames(const SecondArgumentType& type)
{
    std::vector<QString> names;
    for (const auto& sub : type.subcommands())
        names.push_back(sub.name);
    return names;
}

} // namespace

TEST(CommandCatalogue, CountsOfTheTable)
{
    const auto& commands = CommandCatalogue::shared().commands();
    int readOnly = 0, withoutArguments = 0, containers = 0, unknownSecond = 0, keySecond = 0, subcommands = 0;
    std::map<QString, int> groups;
    for (const auto& [name, info] : commands) {
        readOnly += info.readOnly;
        withoutArguments += !info.requiresArgument;
        ++groups[info.group];
        switch (info.secondArgumentType.kind()) {
        case SecondArgumentType::Kind::builtin:
            ++containers;
            subcommands += static_cast<int>(info.secondArgumentType.subcommands().size());
            break;
        case SecondArgumentType::Kind::unknown:
            ++unknownSecond;
            break;
        case SecondArgumentType::Kind::key:
            ++keySecond;
            break;
        }
    }
    EXPECT_EQ(commands.size(), 240u);
    EXPECT_EQ(subcommands, 126);
    EXPECT_EQ(readOnly, 82);
    EXPECT_EQ(withoutArguments, 48);
    EXPECT_EQ(containers, 15);
    EXPECT_EQ(unknownSecond, 70);
    EXPECT_EQ(keySecond, 155);

    const std::map<QString, int> expectedGroups = {
        {"sorted-set", 35}, {"server", 29},   {"generic", 28},    {"list", 22},         {"string", 22},
        {"set", 17},        {"hash", 16},     {"stream", 15},     {"geo", 10},          {"pubsub", 9},
        {"connection", 8},  {"scripting", 8}, {"bitmap", 7},      {"hyperloglog", 5},   {"transactions", 5},
        {"cluster", 4},
    };
    EXPECT_EQ(groups, expectedGroups);
}

TEST(CommandCatalogue, EntriesAreSortedCompleteAndWellFormed)
{
    const auto& commands = CommandCatalogue::shared().commands();
    EXPECT_TRUE(std::is_sorted(commands.begin(), commands.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    auto checkEntry = [](const QString& name, const CommandInfo& info) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(name, name.toLower());
        EXPECT_FALSE(info.since.isEmpty());
        EXPECT_FALSE(info.group.isEmpty());
        EXPECT_TRUE(info.summary.endsWith('.'));
        EXPECT_EQ(info.summary, info.summary.trimmed());
    };
    for (const auto& [name, info] : commands) {
        checkEntry(name, info);
        if (info.secondArgumentType.kind() != SecondArgumentType::Kind::builtin)
            continue;
        EXPECT_FALSE(info.readOnly);
        EXPECT_FALSE(info.requiresArgument);
        const auto names = subcommandNames(info.secondArgumentType);
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        for (const auto& sub : info.secondArgumentType.subcommands()) {
            checkEntry(name + "|" + sub.name, sub.info);
            EXPECT_FALSE(sub.info.readOnly);
            EXPECT_EQ(sub.info.group, info.group);
            EXPECT_NE(sub.info.secondArgumentType.kind(), SecondArgumentType::Kind::builtin);
        }
    }
}

TEST(CommandCatalogue, KnownEntries)
{
    EXPECT_EQ(entry("append").since, "2.0.0");
    EXPECT_EQ(entry("append").summary, "Append a value to a key.");
    EXPECT_EQ(entry("acl").since, "6.0.0");
    EXPECT_EQ(entry("acl").summary, "A container for Access List Control commands.");
    EXPECT_EQ(entry("restore-asking").since, "3.0.0");
    EXPECT_EQ(entry("restore-asking").summary, "An internal command for migrating keys in a cluster.");
    EXPECT_TRUE(entry("bitfield_ro").readOnly);

    const auto& aclSubs = entry("acl").secondArgumentType.subcommands();
    ASSERT_FALSE(aclSubs.empty());
    EXPECT_EQ(aclSubs.front().name, "cat");
    EXPECT_EQ(aclSubs.front().info.since, "6.0.0");
    EXPECT_EQ(aclSubs.front().info.summary, "List the ACL categories or the commands inside a category.");

    // Only lower-case names are keys; subcommands live under their container.
    EXPECT_EQ(CommandCatalogue::shared().find("GET"), nullptr);
    EXPECT_EQ(CommandCatalogue::shared().find("config get"), nullptr);
    EXPECT_EQ(CommandCatalogue::shared().find("json.set"), nullptr);
    const auto& configSubs = entry("config").secondArgumentType.subcommands();
    const auto set = std::find_if(configSubs.begin(), configSubs.end(), [](const auto& s) { return s.name == "set"; });
    ASSERT_NE(set, configSubs.end());
    EXPECT_FALSE(set->info.readOnly);
    EXPECT_TRUE(set->info.requiresArgument);
    EXPECT_EQ(set->info.group, "server");
}

TEST(CommandCatalogue, SubcommandFlagsOfContainers)
{
    struct Case {
        const char* container;
        std::vector<QString> requiringArgument;
        std::vector<QString> keyed;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"acl", {"deluser", "dryrun", "getuser", "setuser"}, {}, 13},
        {"client", {"caching", "kill", "no-evict", "pause", "reply", "setname", "tracking", "unblock"}, {}, 16},
        {"cluster", {"addslots", "addslotsrange", "count-failure-reports", "countkeysinslot", "delslots", "delslotsrange",
                     "forget", "getkeysinslot", "keyslot", "meet", "replicas", "replicate", "set-config-epoch", "setslot",
                     "slaves"}, {}, 27},
        {"command", {}, {}, 7},
        {"config", {"get", "set"}, {}, 5},
        {"function", {"delete", "load", "restore"}, {}, 9},
        {"latency", {"graph", "history"}, {}, 7},
        {"memory", {"usage"}, {"usage"}, 6},
        {"module", {"load", "loadex", "unload"}, {}, 5},
        {"object", {"encoding", "freq", "idletime", "refcount"}, {"encoding", "freq", "idletime", "refcount"}, 5},
        {"pubsub", {}, {}, 6},
        {"script", {"debug", "exists", "load"}, {}, 6},
        {"slowlog", {}, {}, 4},
        {"xgroup", {"create", "createconsumer", "delconsumer", "destroy", "setid"},
         {"create", "createconsumer", "delconsumer", "destroy", "setid"}, 6},
        {"xinfo", {"consumers", "groups", "stream"}, {"consumers", "groups", "stream"}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container);
        const auto& subs = entry(c.container).secondArgumentType.subcommands();
        EXPECT_EQ(subs.size(), c.count);
        std::vector<QString> requiring, keyed;
        for (const auto& sub : subs) {
            if (sub.info.requiresArgument)
                requiring.push_back(sub.name);
            if (sub.info.secondArgumentType.kind() == SecondArgumentType::Kind::key)
                keyed.push_back(sub.name);
        }
        EXPECT_EQ(requiring, c.requiringArgument);
        EXPECT_EQ(keyed, c.keyed);
    }
}

TEST(RedisCommandManager, ReadOnlyTest)
{
    struct Case {
        const char* name;
        int expected;
    };
    const std::vector<Case> cases = {
        {"GET", 1}, {"get", 1}, {"Get", 1}, {"SET", 0}, {"foo", -1}, {"", -1},
        // Administrative first words read as read-only although the catalogue says otherwise.
        {"CONFIG", 1}, {"Info", 1}, {"SELECT", 1}, {"AUTH", 1}, {"SLOWLOG", 1}, {"PING", 1}, {"CLIENT", 1},
        {"ACL", 1}, {"MEMORY", 1}, {"OBJECT", 1}, {"sentinel", 1}, {"SENTINEL", 1},
        // Containers and other writes that do not look like writes.
        {"QUIT", 0}, {"ECHO", 0}, {"TIME", 0}, {"MULTI", 0}, {"EXEC", 0}, {"CLUSTER", 0}, {"XINFO", 0},
        {"COMMAND", 0}, {"PUBSUB", 0}, {"SORT", 0}, {"GEORADIUS", 0}, {"XREADGROUP", 0}, {"FLUSHALL", 0},
        {"sort_ro", 1}, {"ZUNION", 1}, {"restore-asking", 0},
        // Module commands and whole command lines are unknown.
        {"JSON.SET", -1}, {"config get", -1},
    };
    const auto& manager = RedisCommandManager::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager.isReadOnlyCommand(QString::fromLatin1(c.name)), c.expected);
    }
}

TEST(RedisCommandManager, KnownReadOnlyByNameAndSubcommand)
{
    struct Case {
        const char* name;
        const char* subcommand; // null: none
        bool reads;
    };
    const std::vector<Case> cases = {
        {"GET", "k", true}, {"zunion", "2", true}, {"INFO", nullptr, true}, {"Ping", nullptr, true},
        {"SELECT", "1", true}, {"AUTH", "pw", true}, {"JSON.GET", "k", true},
        {"CONFIG", "GET", true}, {"config", "help", true}, {"CLIENT", "LIST", true}, {"client", "info", true},
        {"CLIENT", "ID", true}, {"ACL", "LIST", true}, {"ACL", "WHOAMI", true}, {"ACL", "GETUSER", true},
        {"MEMORY", "USAGE", true}, {"SLOWLOG", "GET", true}, {"SLOWLOG", "LEN", true}, {"OBJECT", "ENCODING", true},
        {"CLUSTER", "SLOTS", true}, {"CLUSTER", "NODES", true}, {"COMMAND", nullptr, true},
        {"COMMAND", "DOCS", true}, {"XINFO", "STREAM", true}, {"PUBSUB", "NUMSUB", true},
        {"SCRIPT", "EXISTS", true}, {"FUNCTION", "LIST", true}, {"LATENCY", "LATEST", true},
        {"MODULE", "LIST", true}, {"SENTINEL", "MASTERS", true}, {"ECHO", "hi", true}, {"TIME", nullptr, true},
        {"role", nullptr, true}, {"LASTSAVE", nullptr, true},
        // Writes of the catalogue.
        {"SET", "k", false}, {"DEL", "k", false}, {"FLUSHALL", nullptr, false}, {"EVAL", "s", false},
        // Administrative subcommands that change the server or the connection.
        {"CONFIG", "SET", false}, {"CONFIG", "REWRITE", false}, {"CONFIG", "RESETSTAT", false},
        {"CONFIG", nullptr, false}, {"CLIENT", "KILL", false}, {"CLIENT", "SETNAME", false},
        {"CLIENT", "PAUSE", false}, {"ACL", "SETUSER", false}, {"ACL", "DELUSER", false}, {"ACL", "LOAD", false},
        {"ACL", "SAVE", false}, {"ACL", "LOG", false}, {"MEMORY", "PURGE", false}, {"SLOWLOG", "RESET", false},
        {"CLUSTER", "FAILOVER", false}, {"CLUSTER", "RESET", false}, {"SCRIPT", "FLUSH", false},
        {"FUNCTION", "DELETE", false}, {"LATENCY", "RESET", false}, {"MODULE", "LOAD", false},
        {"DEBUG", "OBJECT", false}, {"DEBUG", "SLEEP", false}, {"XGROUP", "DESTROY", false},
        {"SENTINEL", "SET", false}, {"SENTINEL", "FAILOVER", false}, {"OBJECT", "", false},
        // HELLO can change the connection's protocol and user.
        {"HELLO", "3", false},
        // Module commands other than RedisJSON's reads, and unknown names.
        {"JSON.SET", "k", false}, {"JSON.DEL", "k", false}, {"FT.DROPINDEX", "idx", false},
        {"FT.SEARCH", "idx", false}, {"NOSUCHCOMMAND", nullptr, false}, {"", nullptr, false},
    };
    const auto& manager = RedisCommandManager::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.subcommand ? c.subcommand : "(none)"));
        const QString sub = c.subcommand ? QString::fromLatin1(c.subcommand) : QString();
        EXPECT_EQ(manager.isKnownReadOnly(QString::fromLatin1(c.name),
                                          c.subcommand ? std::optional<QStringView>(sub) : std::nullopt),
                  c.reads);
    }
}

TEST(RedisCommandManager, ColourNamesAndSecondWords)
{
    const auto& manager = RedisCommandManager::shared();
    EXPECT_EQ(manager.colorNameForCommand(u"GET"), QString("writeableCommand"));
    EXPECT_EQ(manager.colorNameForCommand(u"SET"), QString("readonlyCommand"));
    EXPECT_EQ(manager.colorNameForCommand(u"JSON.SET"), std::nullopt);
    EXPECT_EQ(manager.colorForCommand(u"get"), NamedAssets::color("writeableCommand"));
    EXPECT_TRUE(manager.colorForCommand(u"get").has_value());
    EXPECT_EQ(manager.colorForCommand(u"set"), NamedAssets::color("readonlyCommand"));
    EXPECT_EQ(manager.colorForCommand(u"JSON.SET"), std::nullopt);

    const auto object = manager.secondArgumentType(u"OBJECT");
    ASSERT_EQ(object.kind(), SecondArgumentType::Kind::builtin);
    EXPECT_EQ(subcommandNames(object), (std::vector<QString>{"encoding", "freq", "help", "idletime", "refcount"}));
    EXPECT_EQ(manager.secondArgumentType(u"GET").kind(), SecondArgumentType::Kind::key);
    EXPECT_EQ(manager.secondArgumentType(u"PING").kind(), SecondArgumentType::Kind::unknown);
    EXPECT_EQ(manager.secondArgumentType(u"nosuch").kind(), SecondArgumentType::Kind::unknown);
}

TEST(RedisCommandManager, AttributedDescription)
{
    const StyledText expected = {
        {"Since", TextRun::Color::label},
        {" 1.0.0\n", TextRun::Color::text},
        {"Get the value of a key.", TextRun::Color::secondaryText},
    };
    EXPECT_EQ(RedisCommandManager::attributedDescription(entry("get")), expected);

    CommandInfo onlySummary;
    onlySummary.summary = "S.";
    EXPECT_EQ(RedisCommandManager::attributedDescription(onlySummary),
              (StyledText{{"S.", TextRun::Color::secondaryText}}));
    EXPECT_TRUE(RedisCommandManager::attributedDescription(CommandInfo{}).empty());
}
