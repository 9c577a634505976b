/*
 * Keeps the process-wide metrics back end and binds each facade object to it. A Counter, Gauge or
 * Timer asks the current factory for a handler once, in its constructor, and keeps it, so a later
 * bootstrap() changes nothing for metrics already made. Until a factory is installed, handlers
 * that discard their values stand in, so callers need no null checks. The recording factory and
 * its handlers share one locked store, from which values are read back by label.
 */
#include "client/Metrics.h"

namespace vantor {

namespace {

class NoOpCounter final : public CounterHandler {
    void increment(std::int64_t) override {}
    bool records() const override { return false; }
};
class NoOpGauge final : public GaugeHandler {
    void record(std::int64_t) override {}
};
class NoOpTimer final : public TimerHandler {
    void recordNanoseconds(std::int64_t) override {}
    bool records() const override { return false; }
};

class NoOpMetricsFactory final : public MetricsFactory {
public:
    std::shared_ptr<CounterHandler> makeCounter(const std::string&, const MetricDimensions&) override
    {
        return std::make_shared<NoOpCounter>();
    }
    std::shared_ptr<GaugeHandler> makeGauge(const std::string&, const MetricDimensions&) override
    {
        return std::make_shared<NoOpGauge>();
    }
    std::shared_ptr<TimerHandler> makeTimer(const std::string&, const MetricDimensions&) override
    {
        return std::make_shared<NoOpTimer>();
    }
};

struct Backend {
    std::mutex mutex;
    std::shared_ptr<MetricsFactory> factory = std::make_shared<NoOpMetricsFactory>();
};

// Never destroyed: event-loop threads keep running while the process exits.
Backend& backend()
{
    // A function-local static is built on first use, under the language's own lock, so a metric
    // made during static initialisation elsewhere finds it ready.
    static auto* b = new Backend;
    return *b;
}

}  // namespace

void MetricsSystem::bootstrap(std::shared_ptr<MetricsFactory> factory)
{
    std::lock_guard lock(backend().mutex);
    // A null factory restores the discarding back end, so factory() never returns null and the
    // constructors below can call through it unchecked.
    backend().factory = factory ? std::move(factory) : std::make_shared<NoOpMetricsFactory>();
}

std::shared_ptr<MetricsFactory> MetricsSystem::factory()
{
    std::lock_guard lock(backend().mutex);
    // The copy is made under the lock and keeps the factory alive for the caller even when
    // bootstrap() replaces it meanwhile.
    return backend().factory;
}

// The handler is made from label_, not from the parameter, which has been moved from by then;
// records_ then asks the finished handler.
Counter::Counter(std::string label, MetricDimensions dimensions)
    : label_(std::move(label)),
      handler_(MetricsSystem::factory()->makeCounter(label_, dimensions)),
      records_(handler_->records())
{
}

Gauge::Gauge(std::string label, MetricDimensions dimensions)
    : label_(std::move(label)), handler_(MetricsSystem::factory()->makeGauge(label_, dimensions))
{
}

Timer::Timer(std::string label, MetricDimensions dimensions)
    : label_(std::move(label)),
      handler_(MetricsSystem::factory()->makeTimer(label_, dimensions)),
      records_(handler_->records())
{
}

std::shared_ptr<CounterHandler> RecordingMetricsFactory::makeCounter(const std::string& label, const MetricDimensions&)
{
    // Shares ownership of the store, so a counter may outlive the factory. Dimensions are ignored:
    // counters with the same label add to one total.
    struct Handler final : CounterHandler {
        std::shared_ptr<Store> store;
        std::string label;
        void increment(std::int64_t by) override
        {
            std::lock_guard lock(store->mutex);
            // A new label starts at 0, so increments of 2 and 3 leave 5.
            store->counters[label] += by;
        }
    };
    auto h = std::make_shared<Handler>();
    h->store = store_;
    h->label = label;
    return h;
}

std::shared_ptr<GaugeHandler> RecordingMetricsFactory::makeGauge(const std::string& label, const MetricDimensions&)
{
    struct Handler final : GaugeHandler {
        std::shared_ptr<Store> store;
        std::string label;
        void record(std::int64_t value) override
        {
            std::lock_guard lock(store->mutex);
            store->gauges[label].push_back(value);
        }
    };
    auto h = std::make_shared<Handler>();
    h->store = store_;
    h->label = label;
    return h;
}

std::shared_ptr<TimerHandler> RecordingMetricsFactory::makeTimer(const std::string& label, const MetricDimensions&)
{
    struct Handler final : TimerHandler {
        std::shared_ptr<Store> store;
        std::string label;
        void recordNanoseconds(std::int64_t value) override
        {
            std::lock_guard lock(store->mutex);
            store->timers[label].push_back(value);
        }
    };
    auto h = std::make_shared<Handler>();
    h->store = store_;
    h->label = label;
    return h;
}

std::int64_t RecordingMetricsFactory::counterTotal(const std::string& label) const
{
    std::lock_guard lock(store_->mutex);
    // find() rather than operator[], so that asking for an unknown label adds no entry.
    auto it = store_->counters.find(label);
    return it == store_->counters.end() ? 0 : it->second;
}

std::vector<std::int64_t> RecordingMetricsFactory::gaugeValues(const std::string& label) const
{
    std::lock_guard lock(store_->mutex);
    auto it = store_->gauges.find(label);
    return it == store_->gauges.end() ? std::vector<std::int64_t>{} : it->second;
}

std::vector<std::int64_t> RecordingMetricsFactory::timerValues(const std::string& label) const
{
    std::lock_guard lock(store_->mutex);
    auto it = store_->timers.find(label);
    return it == store_->timers.end() ? std::vector<std::int64_t>{} : it->second;
}

}  // namespace vantor
