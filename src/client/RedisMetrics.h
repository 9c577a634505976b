#pragma once

#include "client/Metrics.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::RedisMetrics {

enum class Label {
    totalConnectionCount,
    activeConnectionCount,
    activeChannelSubscriptions,
    activePatternSubscriptions,
    subscriptionMessagesReceivedCount,
    commandSuccessCount,
    commandFailureCount,
    commandRoundTripTime,
};

inline constexpr std::array<Label, 8> allLabels = {
    Label::totalConnectionCount,       Label::activeConnectionCount,
    Label::activeChannelSubscriptions, Label::activePatternSubscriptions,
    Label::subscriptionMessagesReceivedCount, Label::commandSuccessCount,
    Label::commandFailureCount,        Label::commandRoundTripTime,
};

// The case name, e.g. "commandRoundTripTime".
std::string_view rawValue(Label label);
// "Vantor." + the raw value: the metric's name.
std::string textForm(Label label);
// Only the exact raw values are accepted (not the text form).
std::optional<Label> labelFromRawValue(std::string_view raw);

// A gauge that keeps its own count and records the count after each change.
class IncrementalGauge {
public:
    explicit IncrementalGauge(Gauge gauge) : gauge_(std::move(gauge)) {}

    std::int64_t currentCount() const noexcept { return count_.load(); }
    void increment(std::int64_t by = 1);
    void decrement(std::int64_t by = 1);
    void reset();

private:
    Gauge gauge_;
    std::atomic<std::int64_t> count_{0};
};

// The process-wide metrics, each made on first use from the back end current then.
Counter& totalConnectionCount();
Counter& subscriptionMessagesReceivedCount();
Counter& commandSuccessCount();
Counter& commandFailureCount();
Timer& commandRoundTripTime();

// The replaceable incremental gauges: later uses go to the one set last.
std::shared_ptr<IncrementalGauge> activeConnectionCount();
std::shared_ptr<IncrementalGauge> activeChannelSubscriptions();
std::shared_ptr<IncrementalGauge> activePatternSubscriptions();
void setActiveConnectionCount(std::shared_ptr<IncrementalGauge> gauge);
void setActiveChannelSubscriptions(std::shared_ptr<IncrementalGauge> gauge);
void setActivePatternSubscriptions(std::shared_ptr<IncrementalGauge> gauge);

}  // namespace vantor::RedisMetrics
