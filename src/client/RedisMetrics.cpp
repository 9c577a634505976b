/*
 * Names the client's metrics and hands out one shared object for each of them, made on first use.
 * The label strings are the single source of metric names: the text form prefixes them, and the
 * counters, the timer and the gauges are built from that form. Counters and the timer stay fixed
 * once made, while the three gauges sit in mutex-guarded slots whose content can be swapped at run
 * time. A gauge counts in an atomic and passes the new total to its back end after a change.
 */
#include "client/RedisMetrics.h"

#include <mutex>

namespace vantor::RedisMetrics {

std::string_view rawValue(Label label)
{
    switch (label) {
    case Label::totalConnectionCount: return "totalConnectionCount";
    case Label::activeConnectionCount: return "activeConnectionCount";
    case Label::activeChannelSubscriptions: return "activeChannelSubscriptions";
    case Label::activePatternSubscriptions: return "activePatternSubscriptions";
    case Label::subscriptionMessagesReceivedCount: return "subscriptionMessagesReceivedCount";
    case Label::commandSuccessCount: return "commandSuccessCount";
    case Label::commandFailureCount: return "commandFailureCount";
    case Label::commandRoundTripTime: return "commandRoundTripTime";
    }
    // Reached only for a value outside the enum; the text form of such a value is the bare prefix
    // "Vantor.".
    return {};
}

std::string textForm(Label label)
{
    return "Vantor." + std::string(rawValue(label));
}

std::optional<Label> labelFromRawValue(std::string_view raw)
{
    // Searches by the same names that are written out, so the two directions cannot drift apart. A
    // new label must also go into allLabels, or it is not found here.
    for (Label label : allLabels)
        if (rawValue(label) == raw)
            return label;
    return std::nullopt;
}

void IncrementalGauge::increment(std::int64_t by)
{
    // The atomic add loses no concurrent change. The total is read again for recording, so it may
    // already include another thread's step. From 3, an increment by 2 records 5.
    count_.fetch_add(by);
    gauge_.record(count_.load());
}

void IncrementalGauge::decrement(std::int64_t by)
{
    // There is no floor at zero: taking 2 from a count of 1 records -1.
    count_.fetch_sub(by);
    gauge_.record(count_.load());
}

void IncrementalGauge::reset()
{
    count_.store(0);
    gauge_.record(count_.load());
}

namespace {

// One replaceable gauge slot.
struct GaugeSlot {
    explicit GaugeSlot(Label label) : gauge(std::make_shared<IncrementalGauge>(Gauge(textForm(label)))) {}
    std::shared_ptr<IncrementalGauge> get()
    {
        // The caller gets its own reference, so a gauge replaced meanwhile stays alive for as long
        // as the caller uses it.
        std::lock_guard lock(mutex);
        return gauge;
    }
    void set(std::shared_ptr<IncrementalGauge> g)
    {
        std::lock_guard lock(mutex);
        gauge = std::move(g);
    }
    std::mutex mutex;
    std::shared_ptr<IncrementalGauge> gauge;
};

GaugeSlot& connectionSlot()
{
    static auto* slot = new GaugeSlot(Label::activeConnectionCount);
    return *slot;
}
GaugeSlot& channelSlot()
{
    static auto* slot = new GaugeSlot(Label::activeChannelSubscriptions);
    return *slot;
}
GaugeSlot& patternSlot()
{
    static auto* slot = new GaugeSlot(Label::activePatternSubscriptions);
    return *slot;
}

}  // namespace

// Made once, whichever thread comes first, and never destroyed: event-loop threads
// keep running while the process exits and may still record.
Counter& totalConnectionCount()
{
    static auto* c = new Counter(textForm(Label::totalConnectionCount));
    return *c;
}
Counter& subscriptionMessagesReceivedCount()
{
    static auto* c = new Counter(textForm(Label::subscriptionMessagesReceivedCount));
    return *c;
}
Counter& commandSuccessCount()
{
    static auto* c = new Counter(textForm(Label::commandSuccessCount));
    return *c;
}
Counter& commandFailureCount()
{
    static auto* c = new Counter(textForm(Label::commandFailureCount));
    return *c;
}
Timer& commandRoundTripTime()
{
    static auto* t = new Timer(textForm(Label::commandRoundTripTime));
    return *t;
}

std::shared_ptr<IncrementalGauge> activeConnectionCount() { return connectionSlot().get(); }
std::shared_ptr<IncrementalGauge> activeChannelSubscriptions() { return channelSlot().get(); }
std::shared_ptr<IncrementalGauge> activePatternSubscriptions() { return patternSlot().get(); }
// The new gauge brings its own count; nothing is carried over from the old one.
void setActiveConnectionCount(std::shared_ptr<IncrementalGauge> gauge) { connectionSlot().set(std::move(gauge)); }
void setActiveChannelSubscriptions(std::shared_ptr<IncrementalGauge> gauge) { channelSlot().set(std::move(gauge)); }
void setActivePatternSubscriptions(std::shared_ptr<IncrementalGauge> gauge) { patternSlot().set(std::move(gauge)); }

}  // namespace vantor::RedisMetrics
