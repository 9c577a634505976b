#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/RESPValue.h"
#include "protocol/RedisCommand.h"
#include "protocol/TextCodec.h"

namespace vantor {

// How ZADD treats new and existing members: no option, "NX" or "XX".
class RedisZaddInsertBehavior {
public:
    static RedisZaddInsertBehavior addOrUpdate() { return RedisZaddInsertBehavior(nullptr); }
    static RedisZaddInsertBehavior addOnly() { return RedisZaddInsertBehavior("NX"); }
    static RedisZaddInsertBehavior updateOnly() { return RedisZaddInsertBehavior("XX"); }
    std::optional<std::string_view> argumentText() const {
        return option_ ? std::optional<std::string_view>(option_) : std::nullopt;
    }
    friend bool operator==(const RedisZaddInsertBehavior& a, const RedisZaddInsertBehavior& b) {
        return a.argumentText() == b.argumentText();
    }

private:
    explicit RedisZaddInsertBehavior(const char* option) : option_(option) {}
    const char* option_;
};

// What ZADD's reply counts: added members only, or also changed ones ("CH").
class RedisZaddReturnBehavior {
public:
    static RedisZaddReturnBehavior changedCount() { return RedisZaddReturnBehavior(true); }
    static RedisZaddReturnBehavior addedCount() { return RedisZaddReturnBehavior(false); }
    std::optional<std::string_view> argumentText() const {
        return changed_ ? std::optional<std::string_view>("CH") : std::nullopt;
    }
    friend bool operator==(const RedisZaddReturnBehavior&, const RedisZaddReturnBehavior&) = default;

private:
    explicit RedisZaddReturnBehavior(bool changed) : changed_(changed) {}
    bool changed_;
};

// The aggregate method of ZINTERSTORE and ZUNIONSTORE.
class RedisSortedSetAggregateMethod {
public:
    static RedisSortedSetAggregateMethod sum() { return RedisSortedSetAggregateMethod("SUM"); }
    static RedisSortedSetAggregateMethod min() { return RedisSortedSetAggregateMethod("MIN"); }
    static RedisSortedSetAggregateMethod max() { return RedisSortedSetAggregateMethod("MAX"); }
    std::string_view rawValue() const { return raw_; }
    friend bool operator==(const RedisSortedSetAggregateMethod& a, const RedisSortedSetAggregateMethod& b) {
        return a.rawValue() == b.rawValue();
    }

private:
    explicit RedisSortedSetAggregateMethod(const char* raw) : raw_(raw) {}
    const char* raw_;
};

// A score bound: inclusive (the number) or exclusive ("(" and the number).
class RedisZScoreBound {
public:
    static RedisZScoreBound inclusive(double value) { return {value, false}; }
    static RedisZScoreBound exclusive(double value) { return {value, true}; }
    RedisZScoreBound(double value) : value_(value), exclusive_(false) {}  // NOLINT: a bare number is inclusive
    RedisZScoreBound(std::int64_t value) : value_(static_cast<double>(value)), exclusive_(false) {}  // NOLINT
    RedisZScoreBound(int value) : value_(value), exclusive_(false) {}  // NOLINT

    double value() const noexcept { return value_; }
    bool isExclusive() const noexcept { return exclusive_; }
    std::string text() const { return (exclusive_ ? "(" : "") + text::formatDouble(value_); }
    friend bool operator==(const RedisZScoreBound&, const RedisZScoreBound&) = default;

private:
    RedisZScoreBound(double value, bool exclusive) : value_(value), exclusive_(exclusive) {}
    double value_;
    bool exclusive_;
};

namespace detail {
template <class V>
std::string lexText(const V& value) {
    if constexpr (std::is_floating_point_v<V>) {
        return text::formatDouble(value);
    } else if constexpr (std::is_arithmetic_v<V>) {
        return std::to_string(value);
    } else if constexpr (requires { value.rawValue(); }) {
        return value.rawValue();
    } else {
        return std::string(std::string_view(value));
    }
}
}  // namespace detail

// A lexical bound: "[v", "(v", "+" or "-". Text values keep their bytes.
template <class V = std::string>
class RedisZLexBound {
public:
    enum class Kind { inclusive, exclusive, positiveInfinity, negativeInfinity };

    static RedisZLexBound inclusive(V value) { return {Kind::inclusive, std::move(value)}; }
    static RedisZLexBound exclusive(V value) { return {Kind::exclusive, std::move(value)}; }
    static RedisZLexBound positiveInfinity() { return {Kind::positiveInfinity, std::nullopt}; }
    static RedisZLexBound negativeInfinity() { return {Kind::negativeInfinity, std::nullopt}; }

    Kind kind() const noexcept { return kind_; }
    std::string text() const {
        switch (kind_) {
            case Kind::inclusive:
                return "[" + detail::lexText(*value_);
            case Kind::exclusive:
                return "(" + detail::lexText(*value_);
            case Kind::positiveInfinity:
                return "+";
            case Kind::negativeInfinity:
                return "-";
        }
        return {};
    }
    // For floating-point values: a bound at an infinity reads as "+" or "-".
    std::string numericText() const
        requires std::is_floating_point_v<V>
    {
        if (value_ && *value_ == std::numeric_limits<V>::infinity()) return "+";
        if (value_ && *value_ == -std::numeric_limits<V>::infinity()) return "-";
        return text();
    }

private:
    RedisZLexBound(Kind kind, std::optional<V> value) : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::optional<V> value_;
};

// A range of indices turned into start and stop (stop inclusive; negative
// indices count from the end).
struct RedisIndexRange {
    std::int64_t start;
    std::int64_t stop;

    static RedisIndexRange indices(std::int64_t start, std::int64_t stop) { return {start, stop}; }
    static RedisIndexRange closed(std::int64_t lower, std::int64_t upper) { return {lower, upper}; }
    // An exclusive upper end at the lowest 64-bit integer stays there (still an empty range).
    static RedisIndexRange halfOpen(std::int64_t lower, std::int64_t upper) { return {lower, below(upper)}; }
    static RedisIndexRange from(std::int64_t lower) { return {lower, -1}; }
    static RedisIndexRange through(std::int64_t upper) { return {0, upper}; }
    static RedisIndexRange upTo(std::int64_t upper) { return {0, below(upper)}; }

    friend bool operator==(const RedisIndexRange&, const RedisIndexRange&) = default;

private:
    static std::int64_t below(std::int64_t n) { return n == std::numeric_limits<std::int64_t>::min() ? n : n - 1; }
};

// A range of scores turned into a minimum and a maximum bound.
struct RedisZScoreRange {
    RedisZScoreBound minimum;
    RedisZScoreBound maximum;

    static RedisZScoreRange bounds(RedisZScoreBound minimum, RedisZScoreBound maximum) { return {minimum, maximum}; }
    static RedisZScoreRange closed(double lower, double upper) {
        return {RedisZScoreBound::inclusive(lower), RedisZScoreBound::inclusive(upper)};
    }
    static RedisZScoreRange halfOpen(double lower, double upper) {
        return {RedisZScoreBound::inclusive(lower), RedisZScoreBound::exclusive(upper)};
    }
    static RedisZScoreRange atLeast(RedisZScoreBound minimum) {
        return {minimum, RedisZScoreBound::inclusive(std::numeric_limits<double>::infinity())};
    }
    static RedisZScoreRange atMost(RedisZScoreBound maximum) {
        return {RedisZScoreBound::inclusive(-std::numeric_limits<double>::infinity()), maximum};
    }
};

// A lexical range turned into `min` and `max` bounds.
template <class V = std::string>
struct RedisZLexRange {
    RedisZLexBound<V> min;
    RedisZLexBound<V> max;

    static RedisZLexRange pair(RedisZLexBound<V> min, RedisZLexBound<V> max) { return {std::move(min), std::move(max)}; }
    static RedisZLexRange atLeast(RedisZLexBound<V> min) {
        return {std::move(min), RedisZLexBound<V>::positiveInfinity()};
    }
    static RedisZLexRange atMost(RedisZLexBound<V> max) {
        return {RedisZLexBound<V>::negativeInfinity(), std::move(max)};
    }
};

// A member with its score, member first.
using ScoredValue = std::pair<RESPValue, double>;
using ScoredValues = std::vector<ScoredValue>;

// [member, score, member, score...] read into pairs; a score that is not a
// number fails the whole read. An odd last member fails the same way.
RedisResult<ScoredValues> scoredPairs(const std::vector<RESPValue>& values);

// Whether a range command asks for scores, and how its reply list becomes
// the caller's result.
template <class T>
struct RedisZRangeResultOption {
    bool includeScores;
    std::function<RedisResult<T>(const std::vector<RESPValue>&)> transform;
};

inline RedisZRangeResultOption<ScoredValues> scoredValues() { return {true, scoredPairs}; }
inline RedisZRangeResultOption<std::vector<RESPValue>> plainValues() {
    return {false, [](const std::vector<RESPValue>& values) -> RedisResult<std::vector<RESPValue>> { return values; }};
}

}  // namespace vantor
