/*
 * Decorates a shared RedisClient so that calls made without a logger use a stored one. Sending,
 * subscribing and unsubscribing pass their arguments on and run the logger through pick, which
 * chooses between the caller's and the stored one. The wrapper holds nothing but the client
 * pointer and that logger, so several wrappers can share one client and log differently.
 */
#pragma once

#include "client/RedisClient.h"

#include <memory>

namespace vantor {

// A client that does the work of another one with its own default logger:
// every operation goes to the wrapped client with the caller's logger when
// given, else with this one's.
class CustomLoggerRedisClient final : public RedisClient {
public:
    // client must not be null, since the forwarding calls dereference it without a check. Shared
    // ownership keeps it alive as long as this wrapper.
    CustomLoggerRedisClient(std::shared_ptr<RedisClient> client, Logger defaultLogger)
        : client_(std::move(client)), defaultLogger_(std::move(defaultLogger))
    {
    }

    const std::shared_ptr<RedisClient>& client() const noexcept { return client_; }
    const Logger& defaultLogger() const noexcept { return defaultLogger_; }

    EventLoop& eventLoop() const override { return client_->eventLoop(); }
    // Wrappers do not nest: the new one wraps the same client.
    std::shared_ptr<RedisClient> withLogger(Logger logger) override
    {
        // This wrapper keeps its own logger, and repeated withLogger calls add no further
        // forwarding step.
        return std::make_shared<CustomLoggerRedisClient>(client_, std::move(logger));
    }

    using RedisClient::send;
    // Declaring send here would hide other overloads of the base, which the using line keeps
    // callable. A null event loop is passed on as it is.
    Future<RESPValue> send(const RedisCommand<RESPValue>& command, EventLoop* eventLoop = nullptr,
                           std::optional<Logger> logger = std::nullopt) override
    {
        return client_->send(command, eventLoop, pick(std::move(logger)));
    }
    // The logger has no default argument here: pass nullopt to get the stored one. The receivers
    // are handed over unwrapped, so messages do not pass through this object.
    Future<void> subscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop, std::optional<Logger> logger,
                           RedisSubscriptionMessageReceiver onMessage, RedisSubscriptionChangeReceiver onSubscribe = nullptr,
                           RedisUnsubscribeReceiver onUnsubscribe = nullptr) override
    {
        return client_->subscribe(std::move(channels), eventLoop, pick(std::move(logger)), std::move(onMessage),
                                  std::move(onSubscribe), std::move(onUnsubscribe));
    }
    Future<void> psubscribe(std::vector<std::string> patterns, EventLoop* eventLoop, std::optional<Logger> logger,
                            RedisSubscriptionMessageReceiver onMessage, RedisSubscriptionChangeReceiver onSubscribe = nullptr,
                            RedisUnsubscribeReceiver onUnsubscribe = nullptr) override
    {
        return client_->psubscribe(std::move(patterns), eventLoop, pick(std::move(logger)), std::move(onMessage),
                                   std::move(onSubscribe), std::move(onUnsubscribe));
    }
    Future<void> unsubscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop = nullptr,
                             std::optional<Logger> logger = std::nullopt) override
    {
        return client_->unsubscribe(std::move(channels), eventLoop, pick(std::move(logger)));
    }
    Future<void> punsubscribe(std::vector<std::string> patterns, EventLoop* eventLoop = nullptr,
                              std::optional<Logger> logger = std::nullopt) override
    {
        return client_->punsubscribe(std::move(patterns), eventLoop, pick(std::move(logger)));
    }

private:
    // A given logger is moved out, while the stored one is copied and stays for later calls. The
    // result always holds a logger, so the wrapped client never receives nullopt from here.
    std::optional<Logger> pick(std::optional<Logger> given) const { return given ? std::move(given) : defaultLogger_; }

    std::shared_ptr<RedisClient> client_;
    Logger defaultLogger_;
};

}  // namespace vantor
