#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

#include "protocol/RedisName.h"

namespace vantor {

// The name of a key in the server's keyspace, kept as raw bytes.
class RedisKey : public RedisName<RedisKey> {
public:
    using RedisName::RedisName;
    static constexpr std::string_view kTypeName = "RedisKey";

    class Lifetime;
};

// How long a key lives: it does not exist, it has no expiry, or it expires
// after a duration.
class RedisKey::Lifetime {
public:
    // A duration in the unit it was given in; durations compare by their
    // length, whatever the unit (2 s equals 2000 ms).
    class Duration {
    public:
        enum class Unit { seconds, milliseconds };

        static Duration seconds(std::int64_t count) { return Duration(Unit::seconds, count); }
        static Duration milliseconds(std::int64_t count) { return Duration(Unit::milliseconds, count); }

        Unit unit() const noexcept { return unit_; }
        std::int64_t count() const noexcept { return count_; }
        // The length in nanoseconds, saturated at the 64-bit limits.
        std::chrono::nanoseconds timeSpan() const noexcept;

        friend bool operator==(const Duration& a, const Duration& b) noexcept {
            return a.timeSpan() == b.timeSpan();
        }
        friend std::strong_ordering operator<=>(const Duration& a, const Duration& b) noexcept {
            return a.timeSpan().count() <=> b.timeSpan().count();
        }

    private:
        Duration(Unit unit, std::int64_t count) : unit_(unit), count_(count) {}
        Unit unit_;
        std::int64_t count_;
    };

    enum class Kind { keyDoesNotExist, unlimited, limited };

    static Lifetime keyDoesNotExist() { return Lifetime(Kind::keyDoesNotExist, std::nullopt); }
    static Lifetime unlimited() { return Lifetime(Kind::unlimited, std::nullopt); }
    static Lifetime limited(Duration duration) { return Lifetime(Kind::limited, duration); }

    Kind kind() const noexcept { return kind_; }
    const std::optional<Duration>& duration() const noexcept { return duration_; }
    // Only limited lifetimes have one.
    std::optional<std::chrono::nanoseconds> timeSpan() const noexcept {
        if (!duration_) return std::nullopt;
        return duration_->timeSpan();
    }

    friend bool operator==(const Lifetime& a, const Lifetime& b) noexcept {
        return a.kind_ == b.kind_ && a.duration_ == b.duration_;
    }

private:
    Lifetime(Kind kind, std::optional<Duration> duration) : kind_(kind), duration_(duration) {}
    Kind kind_;
    std::optional<Duration> duration_;
};

}  // namespace vantor

template <>
struct std::hash<vantor::RedisKey> {
    std::size_t operator()(const vantor::RedisKey& key) const noexcept {
        return std::hash<std::string>{}(key.rawValue());
    }
};

template <>
struct std::hash<vantor::RedisKey::Lifetime::Duration> {
    std::size_t operator()(const vantor::RedisKey::Lifetime::Duration& d) const noexcept {
        return std::hash<std::int64_t>{}(d.timeSpan().count());
    }
};

template <>
struct std::hash<vantor::RedisKey::Lifetime> {
    std::size_t operator()(const vantor::RedisKey::Lifetime& lifetime) const noexcept {
        std::size_t seed = static_cast<std::size_t>(lifetime.kind());
        if (lifetime.duration()) {
            seed = seed * 31 + std::hash<vantor::RedisKey::Lifetime::Duration>{}(*lifetime.duration());
        }
        return seed;
    }
};
