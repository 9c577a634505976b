#pragma once

#include "runtime/Error.h"
#include "runtime/Result.h"
#include "runtime/SocketAddress.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// Ends a service-discovery subscription. Any thread; cancelling twice is harmless.
class ServiceDiscoveryCancellationToken {
public:
    explicit ServiceDiscoveryCancellationToken(std::function<void()> onCancel = nullptr)
        : onCancel_(std::move(onCancel))
    {
    }
    bool isCancelled() const noexcept { return cancelled_.load(); }
    void cancel()
    {
        if (cancelled_.exchange(true))
            return;
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            callback = std::move(onCancel_);
        }
        if (callback)
            callback();
    }

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> onCancel_;
};

// Where the pooled client learns its server addresses: a subscription to a
// named service delivers address lists (or errors) until it ends.
class ServiceDiscovery {
public:
    using Addresses = std::vector<SocketAddress>;
    using ResultReceiver = std::function<void(const Result<Addresses>&)>;
    // The error is absent when the subscription ended by cancellation.
    using CompletionReceiver = std::function<void(const std::optional<Error>&)>;

    virtual ~ServiceDiscovery() = default;
    // The receivers may be called on any thread.
    virtual std::shared_ptr<ServiceDiscoveryCancellationToken> subscribe(const std::string& service,
                                                                         ResultReceiver onResult,
                                                                         CompletionReceiver onComplete) = 0;
};

}  // namespace vantor
