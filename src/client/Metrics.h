#pragma once

// The metrics facade: counters, gauges and timers made by a back end. The
// default back end does nothing; tests install a recording one before the
// first metric is made (metric objects bind to the back end at creation).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantor {

using MetricDimensions = std::vector<std::pair<std::string, std::string>>;

class CounterHandler {
public:
    virtual ~CounterHandler() = default;
    virtual void increment(std::int64_t by) = 0;
    // False for a handler that drops every count: its callers may skip
    // counting (a count a reply adds up over a pipelined run).
    virtual bool records() const { return true; }
};

class GaugeHandler {
public:
    virtual ~GaugeHandler() = default;
    virtual void record(std::int64_t value) = 0;
};

class TimerHandler {
public:
    virtual ~TimerHandler() = default;
    virtual void recordNanoseconds(std::int64_t duration) = 0;
    // False for a handler that drops every value: its callers need not read
    // the clock (which costs more than the rest of a pipelined request).
    virtual bool records() const { return true; }
};

class MetricsFactory {
public:
    virtual ~MetricsFactory() = default;
    virtual std::shared_ptr<CounterHandler> makeCounter(const std::string& label, const MetricDimensions& dimensions) = 0;
    virtual std::shared_ptr<GaugeHandler> makeGauge(const std::string& label, const MetricDimensions& dimensions) = 0;
    virtual std::shared_ptr<TimerHandler> makeTimer(const std::string& label, const MetricDimensions& dimensions) = 0;
};

class MetricsSystem {
public:
    // Replaces the back end for metrics made afterwards.
    static void bootstrap(std::shared_ptr<MetricsFactory> factory);
    static std::shared_ptr<MetricsFactory> factory();
};

// The facade objects; safe to use from any thread (handlers must be too).
class Counter {
public:
    explicit Counter(std::string label, MetricDimensions dimensions = {});
    const std::string& label() const noexcept { return label_; }
    void increment(std::int64_t by = 1) { handler_->increment(by); }
    // Whether counts go anywhere (fixed when the counter is made).
    bool records() const noexcept { return records_; }

private:
    std::string label_;
    std::shared_ptr<CounterHandler> handler_;
    bool records_;
};

class Gauge {
public:
    explicit Gauge(std::string label, MetricDimensions dimensions = {});
    const std::string& label() const noexcept { return label_; }
    void record(std::int64_t value) { handler_->record(value); }

private:
    std::string label_;
    std::shared_ptr<GaugeHandler> handler_;
};

class Timer {
public:
    explicit Timer(std::string label, MetricDimensions dimensions = {});
    const std::string& label() const noexcept { return label_; }
    void recordNanoseconds(std::int64_t duration) { handler_->recordNanoseconds(duration); }
    // Whether recorded values go anywhere (fixed when the timer is made).
    bool records() const noexcept { return records_; }

private:
    std::string label_;
    std::shared_ptr<TimerHandler> handler_;
    bool records_;
};

// Records every value by label, for tests.
class RecordingMetricsFactory final : public MetricsFactory {
public:
    std::shared_ptr<CounterHandler> makeCounter(const std::string& label, const MetricDimensions&) override;
    std::shared_ptr<GaugeHandler> makeGauge(const std::string& label, const MetricDimensions&) override;
    std::shared_ptr<TimerHandler> makeTimer(const std::string& label, const MetricDimensions&) override;

    // The sum of a counter's increments so far (0 when never made).
    std::int64_t counterTotal(const std::string& label) const;
    // Every value recorded so far, in order.
    std::vector<std::int64_t> gaugeValues(const std::string& label) const;
    std::vector<std::int64_t> timerValues(const std::string& label) const;

private:
    struct Store {
        mutable std::mutex mutex;
        std::map<std::string, std::int64_t> counters;
        std::map<std::string, std::vector<std::int64_t>> gauges;
        std::map<std::string, std::vector<std::int64_t>> timers;
    };
    std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

}  // namespace vantor
