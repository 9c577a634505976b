#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantor {

// The existence condition of SET: none, "XX" (the key exists) or "NX" (it does not).
class RedisSetCommandCondition {
public:
    static RedisSetCommandCondition none() { return RedisSetCommandCondition(std::nullopt); }
    static RedisSetCommandCondition keyExists() { return RedisSetCommandCondition(Condition::keyExists); }
    static RedisSetCommandCondition keyDoesNotExist() { return RedisSetCommandCondition(Condition::keyDoesNotExist); }
    // Exactly "XX" or "NX" (same case); none for any other text.
    static std::optional<RedisSetCommandCondition> fromRawValue(std::string_view raw) {
        if (raw == "XX") return keyExists();
        if (raw == "NX") return keyDoesNotExist();
        return std::nullopt;
    }

    // "XX", "NX", or empty for no condition.
    std::string_view argumentText() const {
        if (!condition_) return {};
        return *condition_ == Condition::keyExists ? "XX" : "NX";
    }
    bool hasCondition() const noexcept { return condition_.has_value(); }

    friend bool operator==(const RedisSetCommandCondition&, const RedisSetCommandCondition&) = default;

private:
    enum class Condition { keyExists, keyDoesNotExist };
    explicit RedisSetCommandCondition(std::optional<Condition> condition) : condition_(condition) {}
    std::optional<Condition> condition_;
};

// The expiry option of SET. Timed amounts are at least 1: an expiry of 0 or
// less would make the server refuse or delete.
class RedisSetCommandExpiration {
public:
    enum class Kind { seconds, milliseconds, keepExisting };

    static RedisSetCommandExpiration seconds(std::int64_t amount) { return {Kind::seconds, clamp(amount)}; }
    static RedisSetCommandExpiration milliseconds(std::int64_t amount) { return {Kind::milliseconds, clamp(amount)}; }
    static RedisSetCommandExpiration keepExisting() { return {Kind::keepExisting, 0}; }

    Kind kind() const noexcept { return kind_; }
    std::int64_t amount() const noexcept { return amount_; }

    friend bool operator==(const RedisSetCommandExpiration&, const RedisSetCommandExpiration&) = default;

private:
    RedisSetCommandExpiration(Kind kind, std::int64_t amount) : kind_(kind), amount_(amount) {}
    static std::int64_t clamp(std::int64_t amount) { return amount < 1 ? 1 : amount; }
    Kind kind_;
    std::int64_t amount_;
};

enum class RedisSetCommandResult { ok, conditionNotMet };

}  // namespace vantor
