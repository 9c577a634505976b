#pragma once

#include "protocol/RESPValue.h"
#include "protocol/RedisHandlerMetrics.h"
#include "protocol/RedisSubscriptionTarget.h"
#include "runtime/ChannelHandler.h"
#include "runtime/EventLoop.h"
#include "runtime/Future.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantor {

// The handler a connection puts in front of its command handler while it is
// in pub/sub mode. It keeps the subscriptions with their receivers, writes the
// (P)SUBSCRIBE and (P)UNSUBSCRIBE commands itself (no reply promise is queued
// for them), consumes the server's pushes and calls the receivers; every other
// value goes on to the command handler.
//
// Every outbound request of the command handler passes this handler, so it
// knows how many command replies are due before the answer to each of its own
// SUBSCRIBE commands. An error reply that answers its own SUBSCRIBE (an ACL
// user without rights to the channel gets NOPERM) fails that subscription
// only and never reaches the command handler.
class RedisPubSubHandler final : public ChannelHandler, public std::enable_shared_from_this<RedisPubSubHandler> {
public:
    enum class StateKind { error, normal, removed };

    RedisPubSubHandler(EventLoop& eventLoop, std::size_t initialPendingCapacity = 3,
                       std::shared_ptr<RedisHandlerMetrics> metrics = nullptr);

    // Any thread. The future yields the subscription count the server reports
    // for the last new name (or the table size when no name is new).
    Future<std::int64_t> addSubscription(RedisSubscriptionTarget target, RedisSubscriptionMessageReceiver onMessage,
                                         RedisSubscriptionChangeReceiver onSubscribe = nullptr,
                                         RedisUnsubscribeReceiver onUnsubscribe = nullptr,
                                         RedisSubscriptionErrorReceiver onError = nullptr);
    // Any thread. An empty target means every name of its kind. The future
    // yields the subscription count left; 0 at once when the handler has
    // failed or was removed.
    Future<std::int64_t> removeSubscription(RedisSubscriptionTarget target);

    // On the loop: nothing subscribed and no subscribe or unsubscribe waiting
    // for its confirmation, so the connection may leave pub/sub mode.
    bool isIdleHere() const noexcept;
    StateKind stateKind() const noexcept { return state_; }
    std::size_t subscriptionCount() const noexcept { return subscriptions_.size(); }
    EventLoop& eventLoop() const noexcept { return *loop_; }

    void handlerAdded(ChannelHandlerContext& ctx) override;
    void handlerRemoved(ChannelHandlerContext& ctx) override;
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override;
    void errorCaught(ChannelHandlerContext& ctx, const Error& error) override;
    void channelInactive(ChannelHandlerContext& ctx) override;
    void write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise) override;
    std::string_view defaultName() const override { return "RedisPubSubHandler"; }

private:
    using Kind = RedisHandlerMetrics::SubscriptionKind;

    struct Subscription {
        Kind kind;
        RedisSubscriptionMessageReceiver onMessage;
        RedisSubscriptionChangeReceiver onSubscribe;
        RedisUnsubscribeReceiver onUnsubscribe;
        RedisSubscriptionErrorReceiver onError;
        bool counted = false;  // the gauge went up for it
    };

    // One of our own SUBSCRIBE commands whose confirmations are still due.
    struct SubscribeInFlight {
        std::uint64_t commandsBefore;  // command replies due before its answer
        Kind kind;
        std::vector<std::string> keys;
        std::size_t confirmationsLeft;
        bool confirmed = false;
        std::shared_ptr<Subscription> firstRecord;  // identifies the records it made
        std::vector<std::shared_ptr<Subscription>> records;
    };

    using PendingTable = std::unordered_map<std::string, std::deque<Promise<std::int64_t>>>;

    Future<std::int64_t> addHere(RedisSubscriptionTarget target, RedisSubscriptionMessageReceiver onMessage,
                                 RedisSubscriptionChangeReceiver onSubscribe, RedisUnsubscribeReceiver onUnsubscribe,
                                 RedisSubscriptionErrorReceiver onError);
    Future<std::int64_t> removeHere(RedisSubscriptionTarget target);
    Future<std::int64_t> sendSubscriptionChange(std::string_view keyword, Kind kind,
                                                const std::vector<std::string>& names, PendingTable& pending,
                                                std::optional<SubscribeInFlight> inFlight);

    void handleMessage(Kind kind, const std::string& key, const std::string& publisher, const RESPValue& message);
    void handleSubscribe(Kind kind, const std::string& name, std::int64_t count);
    void handleUnsubscribe(Kind kind, const std::string& name, std::int64_t count);
    bool handleOwnSubscribeError(const RESPValue& reply);
    void endAll(const std::optional<Error>& error);

    static std::string keyOf(Kind kind, std::string_view name);
    static const char* allKeyOf(Kind kind);
    static Promise<std::int64_t> takeOldest(PendingTable& table, const std::string& key);

    EventLoop* loop_;
    std::shared_ptr<RedisHandlerMetrics> metrics_;
    ChannelHandlerContext* context_ = nullptr;
    StateKind state_ = StateKind::normal;
    std::optional<Error> error_;
    std::unordered_map<std::string, std::shared_ptr<Subscription>> subscriptions_;
    PendingTable pendingSubscribes_;
    PendingTable pendingUnsubscribes_;
    std::deque<SubscribeInFlight> inFlight_;
    std::uint64_t commandsWritten_ = 0;
    std::uint64_t commandsAnswered_ = 0;
};

}  // namespace vantor
