#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/TextCodec.h"

namespace vantor {

// Shared shape of the library's names (keys, hash fields, channels): the raw
// bytes travel unchanged end to end; text is only a view for display.
// `Derived` names itself through `static constexpr std::string_view kTypeName`.
template <class Derived>
class RedisName {
public:
    RedisName() = default;
    RedisName(std::string_view raw) : raw_(raw) {}  // NOLINT: names are written where text is
    RedisName(const char* raw) : raw_(raw) {}       // NOLINT
    RedisName(std::string raw) : raw_(std::move(raw)) {}  // NOLINT

    // The name's bytes, exactly as they go on the wire.
    const std::string& rawValue() const noexcept { return raw_; }
    // The bytes as UTF-8 text (invalid sequences replaced), for display.
    std::string text() const { return text::utf8Lossy(raw_); }
    // "<type name>: <text>".
    std::string debugDescription() const { return std::string(Derived::kTypeName) + ": " + text(); }

    friend bool operator==(const RedisName& a, const RedisName& b) noexcept { return a.raw_ == b.raw_; }
    friend std::strong_ordering operator<=>(const RedisName& a, const RedisName& b) noexcept {
        return a.raw_.compare(b.raw_) <=> 0;
    }

    // Keyed encoding: a single string, the raw value. Decoding anything else
    // fails with the decoder's own error.
    friend void to_json(nlohmann::json& json, const RedisName& name) { json = name.raw_; }
    friend void from_json(const nlohmann::json& json, RedisName& name) { name.raw_ = json.get<std::string>(); }

private:
    std::string raw_;
};

}  // namespace vantor
