#include "server/RedisInfoItem.h"

#include <gtest/gtest.h>

namespace dravo {

void PrintTo(const RedisInfoItem& item, std::ostream* out)
{
    *out << '{' << item.key.toStdString() << " = " << item.value.toStdString() << '}';
}

namespace {

using Items = QList<RedisInfoItem>;

struct InfoCase {
    const char* name;
    QString text;
    Items expected;
};

void PrintTo(const InfoCase& c, std::ostream* out)
{
    *out << c.name;
}

class ParseInfoReply : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ParseInfoReply, GivesTheFieldLinesInOrder)
{
    EXPECT_EQ(parseInfoReply(GetParam().text), GetParam().expected);
}

QString withSeparator(char16_t separator)
{
    return QStringLiteral("a:1") + QChar(separator) + QStringLiteral("b:2");
}

const Items twoFields{{"a", "1"}, {"b", "2"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInfoReply,
    ::testing::Values(
        InfoCase{"empty", "", {}},
        InfoCase{"noColon", "just text\r\nmore text", {}},
        InfoCase{"serverSection",
                 "# Server\r\nredis_version:7.0.15\r\nredis_git_sha1:00000000\r\n\r\n# Clients\r\nconnected_clients:1\r\n",
                 {{"redis_version", "7.0.15"}, {"redis_git_sha1", "00000000"}, {"connected_clients", "1"}}},
        InfoCase{"keyspaceLine", "db0:keys=3,expires=0,avg_ttl=0", {{"db0", "keys=3,expires=0,avg_ttl=0"}}},
        InfoCase{"colonsStayInValue", "executable:/usr/bin/redis-server\nmaster:127.0.0.1:6379",
                 {{"executable", "/usr/bin/redis-server"}, {"master", "127.0.0.1:6379"}}},
        InfoCase{"emptyValue", "role:", {{"role", ""}}},
        InfoCase{"emptyKey", ":value", {{"", "value"}}},
        InfoCase{"hashLineWithColonDropped", "#comment:with colon\nx:1", {{"x", "1"}}},
        InfoCase{"nothingTrimmed", " spaced key : value ", {{" spaced key ", " value "}}},
        InfoCase{"duplicateKeysKept", "a:1\na:2", {{"a", "1"}, {"a", "2"}}},
        InfoCase{"lastLineWithoutBreak", "a:1\nb:2", twoFields},
        InfoCase{"lineFeed", withSeparator(u'\n'), twoFields},
        InfoCase{"carriageReturn", withSeparator(u'\r'), twoFields},
        InfoCase{"verticalTab", withSeparator(u'\v'), twoFields},
        InfoCase{"formFeed", withSeparator(u'\f'), twoFields},
        InfoCase{"nextLine", withSeparator(0x0085), twoFields},
        InfoCase{"lineSeparator", withSeparator(0x2028), twoFields},
        InfoCase{"paragraphSeparator", withSeparator(0x2029), twoFields}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dravo
