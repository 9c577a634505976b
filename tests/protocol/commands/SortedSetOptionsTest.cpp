/*
 * Tests the small value types behind the sorted set commands apart from any command: bounds,
 * ranges, option keywords and the reader of member and score lists. Bounds and options are checked
 * through the text they contribute to a request, and ranges through their two ends. The last test
 * feeds flat reply lists to scoredPairs and checks the two reply formats that decide whether
 * scores are requested.
 */
#include "protocol/commands/SortedSetOptions.h"

#include <gtest/gtest.h>

#include <limits>

#include "protocol/CommandTestSupport.h"

using namespace vantor;
using namespace vantor::test;

// A leading ( marks an exclusive bound. Inclusive score bounds carry no mark, while inclusive
// lexical bounds need [, so even an empty lexical value is sent as a lone [.
TEST(SortedSetOptions, TextsOfBoundsAndOptions) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Default behaviours have no argument text, and this shows that absence as none, which keeps
    // it distinct from an empty string.
    auto optionText = [](std::optional<std::string_view> text) { return text ? std::string(*text) : "none"; };
    // Infinity is handled per type. A score bound keeps its mark, giving (inf, but numericText of
    // a lexical bound drops the mark and gives + or - whether the bound was inclusive or
    // exclusive.
    checkRows({
        {"exclusive 2.5", RedisZScoreBound::exclusive(2.5).text(), "(2.5"},
        {"inclusive 2", RedisZScoreBound::inclusive(2).text(), "2.0"},
        {"bare integer", RedisZScoreBound(3).text(), "3.0"},
        {"bare int64", RedisZScoreBound(std::int64_t{-4}).text(), "-4.0"},
        {"exclusive inf", RedisZScoreBound::exclusive(inf).text(), "(inf"},
        {"lex inclusive", RedisZLexBound<>::inclusive("a").text(), "[a"},
        {"lex exclusive", RedisZLexBound<>::exclusive("a").text(), "(a"},
        {"lex +", RedisZLexBound<>::positiveInfinity().text(), "+"},
        {"lex -", RedisZLexBound<>::negativeInfinity().text(), "-"},
        {"lex empty", RedisZLexBound<>::inclusive("").text(), "["},
        {"numeric +", RedisZLexBound<double>::inclusive(inf).numericText(), "+"},
        {"numeric -", RedisZLexBound<double>::exclusive(-inf).numericText(), "-"},
        {"numeric 1.5", RedisZLexBound<double>::inclusive(1.5).numericText(), "[1.5"},
        {"addOrUpdate", optionText(RedisZaddInsertBehavior::addOrUpdate().argumentText()), "none"},
        {"addOnly", optionText(RedisZaddInsertBehavior::addOnly().argumentText()), "NX"},
        {"updateOnly", optionText(RedisZaddInsertBehavior::updateOnly().argumentText()), "XX"},
        {"addedCount", optionText(RedisZaddReturnBehavior::addedCount().argumentText()), "none"},
        {"changedCount", optionText(RedisZaddReturnBehavior::changedCount().argumentText()), "CH"},
        {"aggregate", std::string(RedisSortedSetAggregateMethod::max().rawValue()), "MAX"},
    });
}

// Index ranges store an inclusive stop, so the exclusive forms subtract one: upTo(5) ends at 4,
// and halfOpen(2, 2) becomes 2 1, whose stop before its start selects nothing.
TEST(SortedSetOptions, RangeShapes) {
    // Subtracting one from this value would overflow, which is undefined for signed integers, so
    // upTo has to leave it as it is.
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    auto indices = [](RedisIndexRange r) { return std::to_string(r.start) + " " + std::to_string(r.stop); };
    // Score and lexical ranges render minimum before maximum here; commands that walk in reverse
    // swap them when the request is built.
    auto scores = [](RedisZScoreRange r) { return r.minimum.text() + " " + r.maximum.text(); };
    auto lex = [](RedisZLexRange<> r) { return r.min.text() + " " + r.max.text(); };
    checkRows({
        {"two indices", indices(RedisIndexRange::indices(1, 2)), "1 2"},
        {"closed", indices(RedisIndexRange::closed(2, 4)), "2 4"},
        {"half-open", indices(RedisIndexRange::halfOpen(2, 2)), "2 1"},
        {"from", indices(RedisIndexRange::from(3)), "3 -1"},
        {"through", indices(RedisIndexRange::through(5)), "0 5"},
        {"up to", indices(RedisIndexRange::upTo(5)), "0 4"},
        {"up to the lowest integer clamps", indices(RedisIndexRange::upTo(min)), "0 " + std::to_string(min)},
        {"score bounds", scores(RedisZScoreRange::bounds(1, RedisZScoreBound::exclusive(2))), "1.0 (2.0"},
        {"score closed", scores(RedisZScoreRange::closed(1, 2)), "1.0 2.0"},
        {"score half-open", scores(RedisZScoreRange::halfOpen(1, 5)), "1.0 (5.0"},
        {"score minimum only", scores(RedisZScoreRange::atLeast(RedisZScoreBound::exclusive(1))), "(1.0 inf"},
        {"score maximum only", scores(RedisZScoreRange::atMost(5)), "-inf 5.0"},
        {"lex pair", lex(RedisZLexRange<>::pair(RedisZLexBound<>::inclusive("a"), RedisZLexBound<>::exclusive("c"))),
         "[a (c"},
        {"lex minimum only", lex(RedisZLexRange<>::atLeast(RedisZLexBound<>::inclusive("b"))), "[b +"},
        {"lex maximum only", lex(RedisZLexRange<>::atMost(RedisZLexBound<>::exclusive("c"))), "- (c"},
    });
}

// scoredPairs reads a flat list two elements at a time, member and then score, and one unusable
// element turns the whole result into an error.
TEST(SortedSetOptions, ScoredPairs) {
    auto read = [](std::vector<RESPValue> values) {
        // The result holds either the pairs or an error, and both are turned into text so that one
        // table can cover them.
        auto result = scoredPairs(values);
        return result ? show(*result) : "error: " + result.error().localizedDescription();
    };
    // Score text has to be a number from end to end, so ' 1' and '1 ' are refused while -inf is
    // accepted. The error quotes the offending element; with an odd count that is the member left
    // without a score, b in the last row.
    checkRows({
        {"empty", read({}), "[]"},
        {"pairs", read({bulk("a"), bulk("1"), bulk("b"), bulk("2.5")}), "[(a 1.0) (b 2.5)]"},
        {"integer score", read({bulk("a"), integer(7)}), "[(a 7.0)]"},
        {"inf score", read({bulk("a"), bulk("-inf")}), "[(a -inf)]"},
        {"bad score", read({bulk("a"), bulk("abc")}), "error: (Vantor) unexpected response: 'abc'"},
        {"leading space", read({bulk("a"), bulk(" 1")}), "error: (Vantor) unexpected response: ' 1'"},
        {"trailing space", read({bulk("a"), bulk("1 ")}), "error: (Vantor) unexpected response: '1 '"},
        {"null score", read({bulk("a"), RESPValue::null()}), "error: (Vantor) unexpected response: 'NULL'"},
        {"array score", read({bulk("a"), bulkArray({"1"})}), "error: (Vantor) unexpected response: '[1]'"},
        {"odd last member", read({bulk("a"), bulk("1"), bulk("b")}), "error: (Vantor) unexpected response: 'b'"},
    });
    // A plain format hands elements on unchanged, so a null survives as an element instead of
    // raising an error.
    const std::vector<RESPValue> withNull{bulk("a"), RESPValue::null()};
    EXPECT_EQ(plainValues().transform(withNull).value(), withNull);
    // This flag separates the two formats on the request side, where scored reads add WITHSCORES.
    EXPECT_FALSE(plainValues().includeScores);
    EXPECT_TRUE(scoredValues().includeScores);
}
