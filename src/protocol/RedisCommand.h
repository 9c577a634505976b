#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/Expected.h"
#include "protocol/RESPValue.h"
#include "protocol/RESPValueConvertible.h"
#include "protocol/RedisClientError.h"
#include "runtime/Result.h"

namespace vantor {

// What a reply transform returns: the typed result or the client error that
// fails the request.
template <class T>
using RedisResult = Expected<T, RedisClientError>;

// The same outcome as the runtime's Result, for completing futures.
template <class T>
Result<T> toResult(RedisResult<T> result) {
    if (!result) return Error(std::move(result).error());
    if constexpr (std::is_void_v<T>) {
        return Result<void>();
    } else {
        return Result<T>(std::move(result).value());
    }
}

// The transform of a request whose result is the reply unchanged. The send
// path recognises it and skips the call.
inline RedisResult<RESPValue> unchangedReply(const RESPValue& reply) { return reply; }

// What turns a reply into a request's result: a std::function that also
// knows whether it is unchangedReply, found out once when it is made or
// assigned (every send asks, and asking the function itself costs calls).
template <class T>
class RedisReplyTransform : public std::function<RedisResult<T>(const RESPValue&)> {
    using Function = std::function<RedisResult<T>(const RESPValue&)>;
    using Plain = RedisResult<RESPValue> (*)(const RESPValue&);

public:
    RedisReplyTransform() noexcept = default;
    // Implicit, as a std::function's own constructor is; an assignment makes
    // a new transform first, so the answer never goes stale.
    template <class F>
        requires(!std::same_as<std::remove_cvref_t<F>, RedisReplyTransform> && std::constructible_from<Function, F>)
    RedisReplyTransform(F&& f)  // NOLINT
        : Function(std::forward<F>(f)), unchanged_(isUnchangedReply(static_cast<const Function&>(*this))) {}

    // Whether this is unchangedReply.
    bool passesReplyUnchanged() const noexcept { return unchanged_; }

private:
    static bool isUnchangedReply(const Function& function) noexcept {
        if constexpr (std::same_as<T, RESPValue>) {
            const Plain* plain = function.template target<Plain>();
            return plain && *plain == &unchangedReply;
        } else {
            return false;
        }
    }

    bool unchanged_ = false;
};

// One request: the command word, its arguments in wire order and the
// transform that turns a reply (never an error reply) into the result.
// Sending does not change it.
template <class T = RESPValue>
struct RedisCommand {
    using Result = T;
    using Transform = RedisReplyTransform<T>;

    std::string keyword;
    std::vector<RESPValue> arguments;
    Transform transform;

    // A request whose result is the reply unchanged.
    RedisCommand(std::string keyword, std::vector<RESPValue> arguments)
        requires std::same_as<T, RESPValue>
        : keyword(std::move(keyword)),
          arguments(std::move(arguments)),
          transform(&unchangedReply) {}

    RedisCommand(std::string keyword, std::vector<RESPValue> arguments, Transform transform)
        : keyword(std::move(keyword)), arguments(std::move(arguments)), transform(std::move(transform)) {}

    // A request that ignores its reply.
    static RedisCommand<void> discardingReply(std::string keyword, std::vector<RESPValue> arguments) {
        return {std::move(keyword), std::move(arguments), [](const RESPValue&) { return RedisResult<void>(); }};
    }

    // A request whose reply is an integer: true exactly when it is 1.
    static RedisCommand<bool> flag(std::string keyword, std::vector<RESPValue> arguments) {
        return {std::move(keyword), std::move(arguments), [](const RESPValue& reply) -> RedisResult<bool> {
                    auto number = reply.convertedTo<std::int64_t>();
                    if (!number) return number.error();
                    return *number == 1;
                }};
    }

    // A request whose reply is converted to U.
    template <RESPConvertible U>
    static RedisCommand<U> converting(std::string keyword, std::vector<RESPValue> arguments) {
        return {std::move(keyword), std::move(arguments),
                [](const RESPValue& reply) { return reply.template convertedTo<U>(); }};
    }

    // The request as it goes on the wire: an array of the keyword's bytes
    // followed by the arguments.
    RESPValue serialized() const {
        RESPValue::Array elements;
        elements.reserve(arguments.size() + 1);
        elements.push_back(RESPValue::bulkText(std::string_view(keyword)));
        elements.insert(elements.end(), arguments.begin(), arguments.end());
        return RESPValue::array(std::move(elements));
    }

    // Whether the transform is unchangedReply.
    bool passesReplyUnchanged() const noexcept { return transform.passesReplyUnchanged(); }

    // Transforms are not compared.
    template <class U>
    bool operator==(const RedisCommand<U>& other) const {
        return keyword == other.keyword && arguments == other.arguments;
    }
};

}  // namespace vantor
