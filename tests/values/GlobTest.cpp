/*
 * Pins down glob matching and the choice of a content rule by name pattern and type. Two fixed
 * tables give the expected answers, one for ordinary patterns and one for unclosed classes. A
 * third test takes its answers from a running redis-server, so the byte matcher is held to the
 * server's own SSCAN MATCH. The last test runs names and types through an ordered list of rules
 * and expects the first that fits.
 */
#include "values/ContentRuleMatch.h"
#include "values/Glob.h"

#include "support/RedisServer.h"

#include <gtest/gtest.h>

#include <set>

namespace dravo {
namespace {

struct GlobCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(Glob, MatchesTheWholeTextWithEveryOtherCharacterLiteral)
{
    // Backslashes are doubled for C++: "a\\*b" is the pattern a\*b, whose star is literal, so it
    // fits a*b but not axxb. A lone backslash at the end stands for itself.
    const GlobCase cases[] = {
        {"user:*", "user:1", true},   {"user:*", "user:", true},      {"user:*", "user:a:b", true},
        {"user:*", "xuser:1", false}, {"a?c", "abc", true},           {"a?c", "ac", false},
        {"a?c", "abbc", false},       {"file.txt", "file.txt", true}, {"file.txt", "fileAtxt", false},
        {"a\\*b", "a*b", true},       {"a\\*b", "axxb", false},       {"[^a]x", "bx", true},
        {"[^a]x", "ax", false},       {"[abc]x", "cx", true},         {"[abc]x", "dx", false},
        {"[a-c]", "b", true},         {"a(b)", "a(b)", true},         {"price$", "price$", true},
        {"a^b", "a^b", true},         {"User*", "user1", false},      {"*", "a\nb", true},
        {"?", "\n", true},             {"", "", true},                 {"", "a", false},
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

TEST(Glob, UnclosedClassTakesTheRestOfThePatternAndEqualityIsByPattern)
{
    // The class runs to the end of the pattern: "[a" takes one a, "x[" ends in an empty class that
    // no character can satisfy, and "[^" excludes nothing, so it takes the a.
    const GlobCase cases[] = {
        {"[a", "a", true}, {"[a", "[a", false}, {"x[", "x", false}, {"x[", "x[", false}, {"[^", "a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Glob(QString::fromUtf8(c.pattern)).matches(QString::fromUtf8(c.text)), c.matches) << c.pattern;
    EXPECT_EQ(Glob(QStringLiteral("a*")), Glob(QStringLiteral("a*")));
    EXPECT_FALSE(Glob(QStringLiteral("a*")) == Glob(QStringLiteral("b*")));
}

// The members of a set that the server's SSCAN … MATCH gives for a pattern,
// each as hexadecimal so that any byte survives redis-cli's output.
const char* matchScript =
    "local found, cursor = {}, '0' "
    "repeat "
    "  local reply = redis.call('sscan', KEYS[1], cursor, 'MATCH', ARGV[1], 'COUNT', 1000) "
    "  cursor = reply[1] "
    "  for _, m in ipairs(reply[2]) do "
    "    found[#found + 1] = 'h' .. (m:gsub('.', function(c) return string.format('%02x', c:byte()) end)) "
    "  end "
    "until cursor == '0' "
    "return table.concat(found, ',')";

TEST(Glob, MatchesAsTheServersScanMatch)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    const std::vector<std::string> subjects = {
        "ax", "!x", "bx", "]x", "x", "a]x", "-x", "\\x", "[x", "[a]x", "a", "ab", "b", "a\\", "*x", "xx",
        "\xc3\xa9x", "a\nb", "\nx", "^x", "cx", "zx", "_x", "\xe9x", "\x7fx", "a-x", "]", "[",
    };
    const std::vector<std::string> patterns = {
        "[!a]x", "[^a]x", "[]a]x", "[]]", "[^]]x", "[^]x", "[a-c]x", "[c-a]x", "[a-]x", "[-a]x", "[a\\]]x",
        "\\[a]x", "[ab", "x[", "[^", "[", "a*", "*x", "?x", "??x", "??", "a\\", "\\*x", "*", "?", "[\\",
        "a[b-", "[z-a", "[\x80-\xff]x", "[\x01-\xe9]x", "*a*", "**x", "a*b*c", "[a-c-e]x", "[^-]x", "\\",
        "x\\", "[\\-]x", "*[", "\\a\\x",
    };
    vantor::test::RedisServer server;
    std::vector<std::string> add = {"SADD", "s"};
    add.insert(add.end(), subjects.begin(), subjects.end());
    server.cli(add);
    for (const std::string& pattern : patterns) {
        std::string out = server.cli({"--raw", "eval", matchScript, "1", "s", pattern});
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        std::set<QByteArray> onServer;
        // Splitting empty output would still give one empty part, so a pattern without matches is
        // kept apart. The mid(1) drops the h that the script puts before each member: h6178
        // becomes the bytes of ax.
        if (!out.empty())
            for (const QByteArray& part : QByteArray::fromStdString(out).split(','))
                onServer.insert(QByteArray::fromHex(part.mid(1)));
        const QByteArray p = QByteArray::fromStdString(pattern);
        for (const std::string& subject : subjects) {
            const QByteArray s = QByteArray::fromStdString(subject);
            // Comparing every subject, not just the returned ones, catches both a match the server
            // lacks and one it has that Glob::match misses.
            EXPECT_EQ(Glob::match(p, s), onServer.count(s) == 1)
                << "pattern " << p.toHex().toStdString() << " subject " << s.toHex().toStdString();
        }
    }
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
    // The pattern of broken is a class holding x, so it does not fit the name [x, and users behind
    // it still gets its turn. The empty pattern puts no limit on the name, so the set s gets the
    // last rule. The hashes rule needs a known type, so order:1 without one gets none.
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
    // The display text spells the bytes in hexadecimal and 75 is the letter u, so this pattern
    // fits the name that user:* just missed.
    EXPECT_EQ(matchContentRule({rule(QStringLiteral("BINARY HEX 75*"), std::nullopt)}, QByteArray("user:\xff", 6),
                               RedisKeyType::string) != nullptr,
              true);
}

} // namespace
} // namespace dravo
