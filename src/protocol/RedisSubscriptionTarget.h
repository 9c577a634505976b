#pragma once

#include "protocol/RESPValue.h"
#include "protocol/RedisChannelName.h"
#include "runtime/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// What a subscribe or unsubscribe request names: channels or patterns, in the
// caller's order. Names are raw bytes.
class RedisSubscriptionTarget {
public:
    enum class Kind { channels, patterns };

    static RedisSubscriptionTarget channels(std::vector<RedisChannelName> names)
    {
        std::vector<std::string> raw;
        raw.reserve(names.size());
        for (auto& name : names)
            raw.push_back(name.rawValue());
        return {Kind::channels, std::move(raw)};
    }
    static RedisSubscriptionTarget patterns(std::vector<std::string> patterns)
    {
        return {Kind::patterns, std::move(patterns)};
    }

    Kind kind() const noexcept { return kind_; }
    const std::vector<std::string>& names() const noexcept { return names_; }

    // "Channels 'a, b'" or "Patterns 'news.*'".
    std::string description() const
    {
        std::string text = kind_ == Kind::channels ? "Channels '" : "Patterns '";
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += names_[i];
        }
        return text + "'";
    }

    friend bool operator==(const RedisSubscriptionTarget&, const RedisSubscriptionTarget&) = default;

private:
    RedisSubscriptionTarget(Kind kind, std::vector<std::string> names) : kind_(kind), names_(std::move(names)) {}

    Kind kind_;
    std::vector<std::string> names_;
};

// Why a subscription ended: the client failed or closed (with its error), or
// the user asked (a server confirmation, or the handler's removal).
class RedisUnsubscribeEventSource {
public:
    static RedisUnsubscribeEventSource userInitiated() { return RedisUnsubscribeEventSource(std::nullopt); }
    static RedisUnsubscribeEventSource clientError(Error error) { return RedisUnsubscribeEventSource(std::move(error)); }

    bool isUserInitiated() const noexcept { return !error_.has_value(); }
    const std::optional<Error>& error() const noexcept { return error_; }

private:
    explicit RedisUnsubscribeEventSource(std::optional<Error> error) : error_(std::move(error)) {}
    std::optional<Error> error_;
};

struct RedisSubscriptionChangeDetails {
    std::string subscriptionKey;
    std::int64_t currentSubscriptionCount = 0;
};

// The receivers of a subscription; an empty function means none.
using RedisSubscriptionMessageReceiver = std::function<void(const RedisChannelName& publisher, const RESPValue& message)>;
using RedisSubscriptionChangeReceiver = std::function<void(const RedisSubscriptionChangeDetails&)>;
using RedisUnsubscribeReceiver =
    std::function<void(const RedisSubscriptionChangeDetails&, const RedisUnsubscribeEventSource&)>;
using RedisSubscriptionErrorReceiver = std::function<void(const Error&)>;

}  // namespace vantor
