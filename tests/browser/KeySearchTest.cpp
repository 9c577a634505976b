/*
 * Checks the pure text rules behind key search and folder grouping, with no server or window.
 * Typed text becomes a SCAN pattern, a literal key name or both, and a key name is cut into pieces
 * at a separator. Most tests walk a table of inputs and expected results, so a new rule usually
 * means a new row.
 */
#include "browser/KeySearch.h"

#include <gtest/gtest.h>

using namespace dravo;

TEST(KeySearch, GlobPatterns)
{
    // Escapes count in pairs: a\*b has a literal star, while in a\\*b the backslash escapes itself
    // and the star stays a wildcard. An unclosed "[" is plain text.
    const std::pair<const char*, bool> cases[] = {
        {"", false},     {"a\\*b", false}, {"a\\\\*b", true}, {"a?c", true},  {"key[", false},
        {"k[ab]", true}, {"k\\[ab\\]", false}, {"user:*", true}, {"plain", false},
    };
    for (auto [text, glob] : cases)
        EXPECT_EQ(isGlobPattern(text), glob) << text;
}

TEST(KeySearch, SearchTextToScanQuery)
{
    struct Case {
        const char* text;
        qint64 fuzzy;
        bool exclamation;
        ScanQuery expected;
    };
    // Without wildcards, fuzzy places the star: 0 after the text, 1 before, 2 on both sides, 3
    // gives no pattern, only the exact name. With exclamation on, a final "!" is dropped and
    // forces the exact name, even for "user:*!".
    const Case cases[] = {
        {"", 0, false, {"*", ""}},
        {"user", 0, false, {"user*", "user"}},
        {"user", 1, false, {"*user", "user"}},
        {"user", 2, false, {"*user*", "user"}},
        {"user", 3, false, {"", "user"}},
        {"user:*", 0, false, {"user:*", ""}},
        {"user!", 0, true, {"", "user"}},
        {"user!", 0, false, {"user!*", "user!"}},
        {"!", 0, true, {"", ""}},
        {"user:*!", 0, true, {"", "user:*"}},
        {"a\\*", 0, false, {"a\\**", "a\\*"}},
        // The server would read "[" as a class and a backslash at the end as
        // an escape of the star after it: both stay text.
        {"key[", 0, false, {"key\\[*", "key["}},
        {"a]b[c", 2, false, {"*a]b\\[c*", "a]b[c"}},
        {"a\\", 1, false, {"*a\\\\", "a\\"}},
        // The last character is "!" with an accent, not "!" itself.
        {"x!\u0301", 0, true, {"x!\u0301*", "x!\u0301"}},
    };
    for (const auto& c : cases) {
        const auto got = scanQueryForSearchText(QString::fromUtf8(c.text), {c.fuzzy, c.exclamation});
        EXPECT_EQ(got.pattern, c.expected.pattern) << c.text << " fuzzy " << c.fuzzy;
        EXPECT_EQ(got.keyName, c.expected.keyName) << c.text << " fuzzy " << c.fuzzy;
    }
}

TEST(KeySearch, EffectiveSearchText)
{
    // The pattern wins over the name, except that a lone "*" reads as no search.
    EXPECT_EQ(effectiveSearchText({"*", ""}), "");
    EXPECT_EQ(effectiveSearchText({"user*", "user"}), "user*");
    EXPECT_EQ(effectiveSearchText({"", "user"}), "user");
}

TEST(KeySearch, SplitBySeparatorAndFoldLevel)
{
    struct Case {
        const char* text;
        const char* separator;
        qint64 foldLevel;
        QList<QString> pieces;
    };
    // foldLevel caps the cuts: seven parts at level 5 give six pieces, the last "f:g". Empty
    // pieces vanish, but the uncut rest keeps its separators, as ":b:c" does.
    const Case cases[] = {
        {"a:b:c", ":", 5, {"a", "b", "c"}},
        {"a:b:c", ":", 1, {"a", "b:c"}},
        {"a:b:c", ":", 0, {"a:b:c"}},
        {"a:b:c", ":", -2, {"a:b:c"}},
        {"a/b/c", "/", 1, {"a", "b/c"}},
        {"a::b", ":", 5, {"a", "b"}},
        {":a", ":", 5, {"a"}},
        {":::", ":", 5, {":::"}},
        {"", ":", 5, {""}},
        {"a:b:", ":", 5, {"a", "b"}},
        {"a:b:c:d:e:f:g", ":", 5, {"a", "b", "c", "d", "e", "f:g"}},
        {"a::b:c", ":", 1, {"a", ":b:c"}},
        {"BINARY HEX FF 00", " ", 1, {"BINARY", "HEX FF 00"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitKeyName(c.text, c.separator, c.foldLevel), c.pieces)
            << c.text << " at " << c.separator << " level " << c.foldLevel;
}

TEST(KeySearch, SeparatorSettingUsesItsFirstCharacter)
{
    EXPECT_EQ(separatorFromSetting("::"), ":");
    // An empty setting falls back to ":".
    EXPECT_EQ(separatorFromSetting(""), ":");
    EXPECT_EQ(separatorFromSetting("/"), "/");
}
