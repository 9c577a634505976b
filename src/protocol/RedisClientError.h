#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vantor {

// A failure that the client library itself reports (server error replies are
// RedisError). Its text always begins "(Vantor) ".
class RedisClientError {
public:
    enum class BaseError {
        failedRESPConversion,
        assertionFailure,
        // The connection was closed: the request was never written.
        connectionClosed,
        // The connection closed while the request waited for its reply: it
        // was written, and the server may or may not have run it.
        closedBeforeReply,
        subscriptionModeRaceCondition,
        pubsubNotAllowed,
        // The server did not answer a request within its deadline; the
        // connection was closed.
        timedOut,
        // The connection is in another database than the one the request
        // was meant for: the request was never written.
        otherDatabase,
    };

    static constexpr std::string_view kPrefix = "(Vantor) ";

    // `typeName` is the unqualified name of the requested type ("Int" for
    // the 64-bit integer).
    static RedisClientError failedRESPConversion(std::string_view typeName);
    static RedisClientError assertionFailure(std::string_view message);
    static const RedisClientError& connectionClosed();
    static const RedisClientError& closedBeforeReply();
    static const RedisClientError& subscriptionModeRaceCondition();
    static const RedisClientError& pubsubNotAllowed();
    // "the server did not answer within N s", N the deadline in seconds
    // (whole seconds as such, shorter ones with up to three digits).
    static RedisClientError timedOut(std::chrono::nanoseconds deadline);
    static const RedisClientError& otherDatabase();

    BaseError baseError() const noexcept { return base_; }
    // The type name of failedRESPConversion, the message of assertionFailure
    // or the deadline's text of timedOut.
    const std::string& payload() const noexcept { return payload_; }

    const std::string& errorDescription() const noexcept { return description_; }
    const std::string& localizedDescription() const noexcept { return description_; }
    // The text form, for the runtime's error values.
    const std::string& message() const noexcept { return description_; }
    std::string_view recoverySuggestion() const noexcept;

    friend bool operator==(const RedisClientError& a, const RedisClientError& b) {
        return a.description_ == b.description_;
    }

private:
    RedisClientError(BaseError base, std::string payload, std::string_view text);

    BaseError base_;
    std::string payload_;
    std::string description_;
};

}  // namespace vantor

template <>
struct std::hash<vantor::RedisClientError> {
    std::size_t operator()(const vantor::RedisClientError& error) const noexcept {
        return std::hash<std::string>{}(error.localizedDescription());
    }
};
