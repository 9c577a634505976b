#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vantor {

// An error reply of the server. The message is "(Redis) " followed by exactly
// what the server sent; the prefix is added here and nowhere else.
class RedisError {
public:
    explicit RedisError(std::string_view reason) : message_(std::string(kPrefix) + std::string(reason)) {}

    static constexpr std::string_view kPrefix = "(Redis) ";

    const std::string& message() const noexcept { return message_; }
    const std::string& localizedDescription() const noexcept { return message_; }

    friend bool operator==(const RedisError&, const RedisError&) = default;

private:
    std::string message_;
};

}  // namespace vantor

template <>
struct std::hash<vantor::RedisError> {
    std::size_t operator()(const vantor::RedisError& error) const noexcept {
        return std::hash<std::string>{}(error.message());
    }
};
