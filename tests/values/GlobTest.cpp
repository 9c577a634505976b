#include "values/ContentRuleMatch.h"
#include "values/Glob.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(Glob, MatchesTheWholeTextWithEveryOtherCharacterLiteral)
{
    const GlobCase cases[] = {
        {"user:*", "user:1", true},   {"user:*", "user:", true},      {"user:*", "user:a:b", true},
        {"user:*", "xuser:1", false}, {"a?c", "abc", true},           {"a?c", "ac", false},
        {"a?c", "abbc", false},       {"file.txt", "file.txt", true}, {"file.txt", "fileAtxt", false},
        {"a\\*b", "a*b", true},       {"a\\*b", "axxb", false},       {"[^a]x", "bx", true},
        {"[^a]x", "ax", false},       {"[abc]x", "cx", true},         {"[abc]x", "dx", false},
        {"[a-c]", "b", true},         {"a(b)", "a(b)", true},         {"price$", "price$", true},
        {"a^b", "a^b", true},         {"User*", "user1", false},      {"*", "a\nb", false},
        {"*", "a\n", false},          {"", "", true},                 {"", "a", false},
        // Regular-expression metacharacters are literal.
        {"a+b", "a+b", true},         {"a+b", "aab", false},          {"a|b", "a", false},
        {"a|b", "a|b", true},         {"{1}", "{1}", true},           {"a.b", "axb", false},
        {"\\[x]", "[x]", true},       {"[.]", ".", true},             {"[.]", "a", false},
        {"[\\]]", "]", true},         {"[[]", "[", true},             {"a\\", "a\\", true},
    };
    for (const auto& c : cases) {
        const Glob glob(QString::fromUtf8(c.pattern));
        ASSERT_TRUE(glob.isValid()) << c.pattern;
        EXPECT_EQ(glob.matches(QString::fromUtf8(c.text)), c.matches) << c.pattern << " / " << c.text;
    }
}

TEST(Glob, UnclosedClassHasNoExpressionAndEqualityIsByPattern)
{
    for (const char* bad : {"[a", "x[", "[^"}) {
        const Glob glob(QString::fromUtf8(bad));
        EXPECT_FALSE(glob.isValid()) << bad;
        EXPECT_FALSE(glob.matches(QStringLiteral("a"))) << bad;
    }
    EXPECT_EQ(Glob(QStringLiteral("a*")), Glob(QStringLiteral("a*")));
    EXPECT_FALSE(Glob(QStringLiteral("a*")) == Glob(QStringLiteral("b*")));
}

ContentRulePtr rule(std::optional<QString> pattern, std::optional<RedisKeyType> type)
{
    auto r = std::make_shared<ContentRule>();
    r->keyNamePattern = std::move(pattern);
    r->keyType = type;
    return r;
}

TEST(ContentRuleMatch, FirstRuleWhoseNameAndTypeFitWins)
{
    const auto users = rule(QStringLiteral("user:*"), std::nullopt);
    const auto hashes = rule(std::nullopt, RedisKeyType::hash);
    const auto broken = rule(QStringLiteral("[x"), std::nullopt);
    const auto empty = rule(QString(), RedisKeyType::set);
    const std::vector<ContentRulePtr> rules{broken, users, hashes, empty};
    struct Case {
        QByteArray name;
        std::optional<RedisKeyType> type;
        ContentRulePtr expected;
    } cases[] = {
        {"user:1", RedisKeyType::string, users}, {"order:1", RedisKeyType::hash, hashes},
        {"order:1", RedisKeyType::string, nullptr}, {"order:1", std::nullopt, nullptr},
        {"user:1", std::nullopt, users},        {"s", RedisKeyType::set, empty},
        {"[x", RedisKeyType::string, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchContentRule(rules, c.name, c.type), c.expected) << c.name.constData();
    // A name that is not UTF-8 is matched by its display text ("BINARY HEX …").
    EXPECT_EQ(matchContentRule(rules, QByteArray("user:\xff", 6), RedisKeyType::string), nullptr);
    EXPECT_EQ(matchContentRule({rule(QStringLiteral("BINARY HEX 75*"), std::nullopt)}, QByteArray("user:\xff", 6),
                               RedisKeyType::string) != nullptr,
              true);
}

} // namespace
} // namespace dravo
