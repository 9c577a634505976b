#pragma once

namespace vantor {

// What the pipeline handlers count. The metrics themselves belong to the
// client layer, which hands the handlers an implementation; without one
// nothing is counted.
class RedisHandlerMetrics {
public:
    enum class SubscriptionKind { channel, pattern };

    virtual ~RedisHandlerMetrics() = default;
    virtual void commandSucceeded() {}
    virtual void commandFailed() {}
    virtual void subscriptionStarted(SubscriptionKind) {}
    virtual void subscriptionEnded(SubscriptionKind) {}
    virtual void subscriptionMessageReceived() {}
};

}  // namespace vantor
