/*
 * Turns requests and replies into plain text, so a table row can compare them as strings and a
 * mismatch prints readably. A request goes through words; a reply goes through outcome, which runs
 * the command's transform and hands a successful result to show. The show overloads call one
 * another for nested types, down to numbers, names and quoted strings. Finished rows go to
 * checkRows.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RESPTestSupport.h"
#include "protocol/RedisCommand.h"
#include "protocol/RedisKey.h"

// Table rows for makers: the request's words, and a reply's outcome as text.
namespace vantor::test {

inline std::string show(const RESPValue& v) { return v.description(); }
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
std::string show(T v) {
    return std::to_string(v);
}
inline std::string show(bool v) { return v ? "true" : "false"; }
inline std::string show(double v) { return text::formatDouble(v); }
inline std::string show(const std::string& v) { return "'" + v + "'"; }
template <class N>
    requires std::is_base_of_v<RedisName<N>, N>
std::string show(const N& v) {
    return v.rawValue();
}
inline std::string show(const RedisKey::Lifetime& v) {
    switch (v.kind()) {
        case RedisKey::Lifetime::Kind::keyDoesNotExist:
            return "keyDoesNotExist";
        case RedisKey::Lifetime::Kind::unlimited:
            return "unlimited";
        default:
            return std::string("limited ") + std::to_string(v.duration()->count()) +
                   (v.duration()->unit() == RedisKey::Lifetime::Duration::Unit::seconds ? "s" : "ms");
    }
}
// Declared ahead of their bodies because these templates call show on their elements: for a vector
// of optionals, argument lookup searches only std, so the overload must already be visible here.
template <class T>
std::string show(const std::optional<T>& v);
template <class T>
std::string show(const std::vector<T>& v);
template <class A, class B>
std::string show(const std::pair<A, B>& v);
template <class K, class V>
std::string show(const std::map<K, V>& v);
template <class... T>
std::string show(const std::tuple<T...>& v);

template <class T>
std::string show(const std::optional<T>& v) {
    return v ? show(*v) : "none";
}
template <class T>
std::string show(const std::vector<T>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + show(v[i]);
    return out + "]";
}
template <class A, class B>
std::string show(const std::pair<A, B>& v) {
    return "(" + show(v.first) + " " + show(v.second) + ")";
}
template <class K, class V>
std::string show(const std::map<K, V>& v) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, value] : v) {
        out += (first ? "" : " ") + show(k) + ":" + show(value);
        first = false;
    }
    return out + "}";
}
template <class... T>
std::string show(const std::tuple<T...>& v) {
    // Each item adds itself and a space, and the last space then becomes the closing bracket: "(1
    // 'a' " ends as "(1 'a')". With no items the opening bracket itself is overwritten, leaving
    // ")".
    std::string out = "(";
    std::apply([&](const auto&... item) { ((out += show(item) + " "), ...); }, v);
    out.back() = ')';
    return out;
}

// The words of a request: keyword and arguments, space separated.
template <class T>
std::string words(const RedisCommand<T>& command) {
    // Arguments are joined unquoted, so one argument "a b" reads the same as the two arguments "a"
    // and "b".
    std::string out = command.keyword;
    for (const auto& argument : command.arguments) out += " " + std::string(argument.bytesView());
    return out;
}

// A reply run through a request's transform: the result, or "error: <text>".
template <class T>
std::string outcome(const RedisCommand<T>& command, const RESPValue& reply) {
    auto result = command.transform(reply);
    if (!result) return "error: " + result.error().localizedDescription();
    // A void command has no value to show, so success is reported as "done".
    if constexpr (std::is_void_v<T>) {
        return "done";
    } else {
        return show(result.value());
    }
}

struct RequestRow {
    std::string name;
    std::string actual;
    std::string expected;
};

struct ReplyRow {
    std::string name;
    std::string actual;
    std::string expected;
};

inline void checkRows(const std::vector<RequestRow>& rows) {
    // EXPECT rather than ASSERT, so one failing row doesn't hide the rows after it.
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

}  // namespace vantor::test
