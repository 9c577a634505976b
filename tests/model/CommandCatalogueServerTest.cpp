// The catalogue is generated from a Redis 7.0 server; this checks that the
// committed table still matches the installed server's COMMAND DOCS.

#include "model/CommandCatalogue.h"

#include "RespProbe.h"
#include "support/RedisServer.h"

#include <gtest/gtest.h>

#include <map>

using namespace dravo;
using dravo::test::RespReply;

namespace {

// One entry of COMMAND DOCS. Subcommands use the same type and are keyed by their own lower-case
// name, without the parent's.
struct Doc {
    QString since;
    QString summary;
    std::map<QString, Doc> subcommands;
};

// RESP2 sends a map as a flat array, so [k1, v1, k2, v2] becomes k1 to v1 and k2 to v2. The values
// are pointers into the argument, which must outlive the result. A last key without a value is
// dropped.
std::map<std::string, const RespReply*> pairs(const RespReply& flat)
{
    std::map<std::string, const RespReply*> result;
    for (std::size_t i = 0; i + 1 < flat.elements.size(); i += 2)
        result[flat.elements[i].text] = &flat.elements[i + 1];
    return result;
}

// Brings a summary to one form, trimmed and with a closing full stop, so an absent summary becomes
// "." and not an empty text.
QString summaryText(const std::string& raw)
{
    QString text = QString::fromStdString(raw).trimmed();
    if (!text.endsWith('.'))
        text += '.';
    return text;
}

// Calls itself for subcommands. A missing "since" throws from at(), while "summary" and
// "subcommands" may be absent.
Doc readDoc(const RespReply& flat)
{
    auto fields = pairs(flat);
    Doc doc;
    doc.since = QString::fromStdString(fields.at("since")->text);
    doc.summary = summaryText(fields.count("summary") ? fields.at("summary")->text : std::string());
    if (fields.count("subcommands")) {
        for (const auto& [full, subFlat] : pairs(*fields.at("subcommands"))) {
            // The server names a subcommand with its parent, as in "config|get"; the part after
            // the first bar, "get", is the key.
            const QString name = QString::fromStdString(full).section('|', 1).toLower();
            doc.subcommands[name] = readDoc(*subFlat);
        }
    }
    return doc;
}

} // namespace

TEST(CommandCatalogue, MatchesCommandDocsOfTheServer)
{
    vantor::test::RedisServer server;
    test::RespProbe probe(server.host(), server.port());
    const auto reply = probe.command({"COMMAND", "DOCS"});
    ASSERT_EQ(reply.type, RespReply::Type::array);

    const auto version = probe.command({"INFO", "server"}).text;
    if (version.find("redis_version:7.0.") == std::string::npos)
        GTEST_SKIP() << "the table describes Redis 7.0; this server is another version";

    std::map<QString, Doc> docs;
    // Names are lowered because the lookups below use the catalogue's own spelling.
    for (const auto& [name, flat] : pairs(reply))
        docs[QString::fromStdString(name).toLower()] = readDoc(*flat);

    const auto& commands = CommandCatalogue::shared().commands();
    // Equal sizes, together with every catalogue name being found in the reply, prove that neither
    // side has a command the other lacks. The subcommands below are compared in the same way.
    ASSERT_EQ(commands.size(), docs.size());
    for (const auto& [name, info] : commands) {
        SCOPED_TRACE(name.toStdString());
        const auto doc = docs.find(name);
        ASSERT_NE(doc, docs.end());
        EXPECT_EQ(info.since, doc->second.since);
        EXPECT_EQ(info.summary, doc->second.summary);
        const auto& subs = info.secondArgumentType.subcommands();
        ASSERT_EQ(subs.size(), doc->second.subcommands.size());
        for (const auto& sub : subs) {
            SCOPED_TRACE(sub.name.toStdString());
            const auto subDoc = doc->second.subcommands.find(sub.name);
            ASSERT_NE(subDoc, doc->second.subcommands.end());
            EXPECT_EQ(sub.info.since, subDoc->second.since);
            EXPECT_EQ(sub.info.summary, subDoc->second.summary);
        }
    }
}
