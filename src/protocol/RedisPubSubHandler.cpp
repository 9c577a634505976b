/*
 * Keeps a connection's pub/sub subscriptions and matches the server's replies to the requests that
 * wait for them. Requests from other threads move to the event loop first, because the tables have
 * no lock. Adding or removing names stores a promise under each name's key and then writes the
 * command; channelRead sorts what comes back and hands confirmations and messages to the handle
 * methods, which complete the oldest waiting promise. Two counters of command requests and replies
 * tell whether a reply belongs to the command handler or to a SUBSCRIBE sent here. An error, a
 * closed channel or removal ends all subscriptions and waiting promises together.
 */
#include "protocol/RedisPubSubHandler.h"

#include "protocol/RedisClientError.h"
#include "protocol/RedisCommandHandler.h"
#include "runtime/ChannelHandlerContext.h"
#include "runtime/ChannelPipeline.h"

#include <algorithm>

namespace vantor {

namespace {

// The text of one element of a push: bytes of a string (raw, names are
// bytes), an error's message, an integer's decimal text, "" for null.
std::optional<std::string> pushText(const RESPValue& value)
{
    // An empty optional marks a nested array, which cannot be a name, and makes channelRead pass
    // the whole value on. Null must stay distinct from that: Redis confirms an unsubscribe-all
    // with nothing subscribed by sending a null name.
    switch (value.kind()) {
    case RESPValue::Kind::simpleString:
    case RESPValue::Kind::bulkString: return std::string(value.bytesView());
    case RESPValue::Kind::error: return value.redisError()->message();
    case RESPValue::Kind::integer: return std::to_string(*value.intValue());
    case RESPValue::Kind::null: return std::string();
    case RESPValue::Kind::array: return std::nullopt;
    }
    return std::nullopt;
}

// With no names the result is a one-element array holding just the keyword, which Redis takes as a
// request to unsubscribe from every name of that kind.
RESPValue commandValue(std::string_view keyword, const std::vector<std::string>& names)
{
    RESPValue::Array elements;
    elements.reserve(names.size() + 1);
    elements.push_back(RESPValue::bulkText(keyword));
    for (const auto& name : names)
        elements.push_back(RESPValue::bulkBytes(name));
    return RESPValue::array(std::move(elements));
}

}  // namespace

RedisPubSubHandler::RedisPubSubHandler(EventLoop& eventLoop, std::size_t initialPendingCapacity,
                                       std::shared_ptr<RedisHandlerMetrics> metrics)
    : loop_(&eventLoop), metrics_(std::move(metrics))
{
    pendingSubscribes_.reserve(initialPendingCapacity);
    pendingUnsubscribes_.reserve(initialPendingCapacity);
}

std::string RedisPubSubHandler::keyOf(Kind kind, std::string_view name)
{
    // The prefix lets channels and patterns share one table: channel "news" becomes "__VN_CS_news"
    // and pattern "news" becomes "__VN_PS_news", so neither replaces the other. The pending tables
    // use the same keys, so a confirmation finds its record and its promise with one string.
    std::string key = kind == Kind::channel ? "__VN_CS_" : "__VN_PS_";
    key += name;
    return key;
}

const char* RedisPubSubHandler::allKeyOf(Kind kind)
{
    // Unsubscribe-all requests wait in the same table as named ones. These keys start with neither
    // prefix from keyOf, so no name can collide with them.
    return kind == Kind::channel ? "__VN_ALL_CHS" : "__VN_ALL_PNS";
}

Promise<std::int64_t> RedisPubSubHandler::takeOldest(PendingTable& table, const std::string& key)
{
    // The key must be present, since the lookup is not checked; callers test contains first.
    // Promises for one key leave in the order they were added, matching the order in which the
    // server answers.
    auto it = table.find(key);
    Promise<std::int64_t> promise = std::move(it->second.front());
    it->second.pop_front();
    // An empty queue must not stay behind: contains would report a waiter that is gone and front
    // would then read from an empty deque, and isIdleHere would never see the table as empty.
    if (it->second.empty())
        table.erase(it);
    return promise;
}

bool RedisPubSubHandler::isIdleHere() const noexcept
{
    // An unsubscribe still waiting has a confirmation on its way, which must
    // reach this handler, not the command handler.
    return subscriptions_.empty() && pendingSubscribes_.empty() && pendingUnsubscribes_.empty() && inFlight_.empty();
}

Future<std::int64_t> RedisPubSubHandler::addSubscription(RedisSubscriptionTarget target,
                                                         RedisSubscriptionMessageReceiver onMessage,
                                                         RedisSubscriptionChangeReceiver onSubscribe,
                                                         RedisUnsubscribeReceiver onUnsubscribe,
                                                         RedisSubscriptionErrorReceiver onError)
{
    if (loop_->inEventLoop())
        return addHere(std::move(target), std::move(onMessage), std::move(onSubscribe), std::move(onUnsubscribe),
                       std::move(onError));
    // The task holds a shared pointer, so the handler outlives the wait for its turn on the loop.
    // This requires the handler itself to be owned by a shared_ptr. The lambda is mutable because
    // the captured receivers are moved on.
    return loop_->flatSubmit([self = shared_from_this(), target = std::move(target), onMessage = std::move(onMessage),
                              onSubscribe = std::move(onSubscribe), onUnsubscribe = std::move(onUnsubscribe),
                              onError = std::move(onError)]() mutable {
        return self->addHere(std::move(target), std::move(onMessage), std::move(onSubscribe), std::move(onUnsubscribe),
                             std::move(onError));
    });
}

Future<std::int64_t> RedisPubSubHandler::removeSubscription(RedisSubscriptionTarget target)
{
    if (loop_->inEventLoop())
        return removeHere(std::move(target));
    return loop_->flatSubmit(
        [self = shared_from_this(), target = std::move(target)]() mutable { return self->removeHere(std::move(target)); });
}

Future<std::int64_t> RedisPubSubHandler::addHere(RedisSubscriptionTarget target,
                                                 RedisSubscriptionMessageReceiver onMessage,
                                                 RedisSubscriptionChangeReceiver onSubscribe,
                                                 RedisUnsubscribeReceiver onUnsubscribe,
                                                 RedisSubscriptionErrorReceiver onError)
{
    // Removal is tested before failure, and a handler not yet added to a pipeline is refused too,
    // as it has no context to write through. The error branch relies on error_ being set whenever
    // the state becomes error.
    if (state_ == StateKind::removed || !context_)
        return makeFailedFuture<std::int64_t>(*loop_, RedisClientError::subscriptionModeRaceCondition());
    if (state_ == StateKind::error)
        return makeFailedFuture<std::int64_t>(*loop_, *error_);

    const Kind kind = target.kind() == RedisSubscriptionTarget::Kind::channels ? Kind::channel : Kind::pattern;
    std::vector<std::string> newNames;
    // The snapshot of commandsWritten_ fixes this command's place among the replies. If 5 requests
    // have been counted so far, the answer to this SUBSCRIBE comes after reply 5.
    SubscribeInFlight inFlight{commandsWritten_, kind, {}, 0, false, nullptr, {}};
    for (const auto& name : target.names()) {
        auto key = keyOf(kind, name);
        auto record = std::make_shared<Subscription>(Subscription{kind, onMessage, onSubscribe, onUnsubscribe, onError});
        auto [it, inserted] = subscriptions_.try_emplace(key, record);
        if (!inserted) {
            // A later request replaces the receivers; the server is not asked again.
            record->counted = it->second->counted;
            // The flag carried over from the old record keeps the gauge right: a name already
            // counted is not counted a second time when another confirmation arrives.
            it->second = record;
            continue;
        }
        newNames.push_back(name);
        inFlight.keys.push_back(std::move(key));
        inFlight.records.push_back(std::move(record));
    }
    if (newNames.empty())
        return makeSucceededFuture<std::int64_t>(*loop_, static_cast<std::int64_t>(subscriptions_.size()));
    // The server confirms each name separately, and only new names are sent. Asking for a and b
    // when a is already in the table sends just b and waits for one confirmation.
    inFlight.confirmationsLeft = newNames.size();
    return sendSubscriptionChange(kind == Kind::channel ? "SUBSCRIBE" : "PSUBSCRIBE", kind, newNames,
                                  pendingSubscribes_, std::move(inFlight));
}

Future<std::int64_t> RedisPubSubHandler::removeHere(RedisSubscriptionTarget target)
{
    if (state_ != StateKind::normal || !context_)
        return makeSucceededFuture<std::int64_t>(*loop_, 0);
    const Kind kind = target.kind() == RedisSubscriptionTarget::Kind::channels ? Kind::channel : Kind::pattern;
    const std::string_view keyword = kind == Kind::channel ? "UNSUBSCRIBE" : "PUNSUBSCRIBE";
    // Names are not checked against the table, because the server confirms each listed name even
    // when it was not subscribed, so every promise gets its answer.
    if (!target.names().empty())
        return sendSubscriptionChange(keyword, kind, target.names(), pendingUnsubscribes_, std::nullopt);

    Promise<std::int64_t> promise(*loop_);
    // One promise stands for the whole request, however many names the server confirms;
    // handleUnsubscribe decides which confirmation is the last.
    pendingUnsubscribes_[allKeyOf(kind)].push_back(promise);
    Promise<void> written(*loop_);
    context_->writeAndFlush(commandValue(keyword, {}), written);
    return written.futureResult().flatMap([all = promise.futureResult()] { return all; });
}

Future<std::int64_t> RedisPubSubHandler::sendSubscriptionChange(std::string_view keyword, Kind kind,
                                                                 const std::vector<std::string>& names,
                                                                 PendingTable& pending,
                                                                 std::optional<SubscribeInFlight> inFlight)
{
    // Callers must pass at least one name, because the combining step below reads the first result
    // when no name succeeded. For three names with counts 1 and 2 and then a failure, it yields 2.
    std::vector<Future<std::int64_t>> confirmations;
    confirmations.reserve(names.size());
    // Recorded before the command is written, so no confirmation can come first.
    for (const auto& name : names) {
        Promise<std::int64_t> promise(*loop_);
        pending[keyOf(kind, name)].push_back(promise);
        confirmations.push_back(promise.futureResult());
    }
    if (inFlight)
        inFlight_.push_back(std::move(*inFlight));

    // The value is the count of the last name that succeeded; with none, the
    // first name's failure.
    auto combined = whenAllComplete(std::move(confirmations), *loop_)
                        .flatMapResult([](const std::vector<Result<std::int64_t>>& results) -> Result<std::int64_t> {
                            for (auto it = results.rbegin(); it != results.rend(); ++it)
                                if (it->ok())
                                    return it->value();
                            return results.front().error();
                        });
    Promise<void> written(*loop_);
    context_->writeAndFlush(commandValue(keyword, names), written);
    return written.futureResult().flatMap([combined] { return combined; });
}

void RedisPubSubHandler::handlerAdded(ChannelHandlerContext& ctx)
{
    // The pointer is held without ownership and is cleared again in handlerRemoved; its presence
    // is what lets addHere and removeHere write.
    context_ = &ctx;
    // Replies to requests written before we arrived come first.
    if (auto commands = ctx.pipeline().handlerHere<RedisCommandHandler>())
        commandsWritten_ = commands->pendingCount();
}

void RedisPubSubHandler::handlerRemoved(ChannelHandlerContext&)
{
    context_ = nullptr;
    // Makes a repeated removal harmless to the state: the ending below runs once. A handler that
    // failed earlier still passes through here, but endAll then finds its tables already emptied.
    if (state_ == StateKind::removed)
        return;
    state_ = StateKind::removed;
    endAll(std::nullopt);
}

void RedisPubSubHandler::write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise)
{
    // Only these two message types are counted as requests that bring a reply. The total feeds
    // commandsBefore, so a request missed here would make a later SUBSCRIBE expect its answer too
    // early.
    if (message.is<RESPValue>() || message.is<RedisEncodedRequest>())
        ++commandsWritten_;
    ctx.write(std::move(message), std::move(promise));
}

void RedisPubSubHandler::errorCaught(ChannelHandlerContext& ctx, const Error& error)
{
    // State and error are set before endAll runs the receivers, so one that subscribes again from
    // its callback gets this error back instead of entering a table that is being closed down.
    state_ = StateKind::error;
    error_ = error;
    endAll(error);
    ctx.fireErrorCaught(error);
}

void RedisPubSubHandler::channelInactive(ChannelHandlerContext& ctx)
{
    Error closed = RedisClientError::connectionClosed();
    state_ = StateKind::error;
    error_ = closed;
    endAll(closed);
    ctx.fireChannelInactive();
}

void RedisPubSubHandler::endAll(const std::optional<Error>& error)
{
    // The table is emptied before any receiver runs, so a callback that reaches back into this
    // handler cannot invalidate the loop's iterators. The pending tables are swapped out for the
    // same reason.
    auto taken = std::exchange(subscriptions_, {});
    for (auto& [key, record] : taken) {
        if (record->onUnsubscribe)
            record->onUnsubscribe({key, 0}, error ? RedisUnsubscribeEventSource::clientError(*error)
                                                  : RedisUnsubscribeEventSource::userInitiated());
        if (record->counted && metrics_)
            metrics_->subscriptionEnded(record->kind);
    }
    inFlight_.clear();
    // A subscribe still waiting can never be confirmed now; an unsubscribe
    // has nothing left to end.
    Error subscribeFailure = error ? *error : Error(RedisClientError::subscriptionModeRaceCondition());
    for (auto& [key, promises] : std::exchange(pendingSubscribes_, {}))
        for (auto& promise : promises)
            promise.fail(subscribeFailure);
    for (auto& [key, promises] : std::exchange(pendingUnsubscribes_, {}))
        for (auto& promise : promises)
            promise.succeed(0);
}

void RedisPubSubHandler::channelRead(ChannelHandlerContext& ctx, Message&& message)
{
    const auto* value = message.as<RESPValue>();
    if (!value) {
        ctx.fireChannelRead(std::move(message));
        return;
    }
    auto passOn = [&] {
        // Never lets answered exceed written, so a value that no request asked for does not push
        // the count ahead of the replies really due.
        if (commandsAnswered_ < commandsWritten_)
            ++commandsAnswered_;
        ctx.fireChannelRead(std::move(message));
    };

    // An error is first offered to the oldest SUBSCRIBE. If it is not the answer to that, every
    // subscription's error receiver hears of it and the command handler still gets the value. The
    // receivers are copied out first, because one may change the table, and they run before passOn
    // moves the message that holds the error.
    if (const RedisError* error = value->redisError()) {
        if (handleOwnSubscribeError(*value))
            return;
        std::vector<RedisSubscriptionErrorReceiver> receivers;
        for (const auto& [key, record] : subscriptions_)
            if (record->onError)
                receivers.push_back(record->onError);
        for (auto& receiver : receivers)
            receiver(Error(*error));
        passOn();
        return;
    }

    const RESPValue::Array* elements = value->array();
    if (!elements || elements->size() < 3)
        return passOn();
    // Before the server has taken our first SUBSCRIBE, it answers only the
    // requests written earlier, whatever their replies look like (a list
    // whose first element is "message").
    if (!inFlight_.empty() && !inFlight_.front().confirmed && commandsAnswered_ < inFlight_.front().commandsBefore)
        return passOn();
    auto kindText = pushText((*elements)[0]);
    auto name = pushText((*elements)[1]);
    if (!kindText || !name)
        return passOn();
    const RESPValue& last = elements->back();
    const std::string& kind = *kindText;
    if (kind == "message") {
        handleMessage(Kind::channel, keyOf(Kind::channel, *name), *name, last);
    } else if (kind == "pmessage") {
        // A pattern push carries the pattern second and the channel third: the pattern finds the
        // record, while the channel is reported to the receiver as the publisher.
        auto publisher = pushText((*elements)[2]).value_or(std::string());
        handleMessage(Kind::pattern, keyOf(Kind::pattern, *name), publisher, last);
    } else if (kind == "subscribe" || kind == "psubscribe") {
        handleSubscribe(kind == "subscribe" ? Kind::channel : Kind::pattern, *name, last.intValue().value_or(0));
    } else if (kind == "unsubscribe" || kind == "punsubscribe") {
        handleUnsubscribe(kind == "unsubscribe" ? Kind::channel : Kind::pattern, *name, last.intValue().value_or(0));
    } else {
        passOn();
    }
}

bool RedisPubSubHandler::handleOwnSubscribeError(const RESPValue& reply)
{
    if (inFlight_.empty())
        return false;
    SubscribeInFlight& first = inFlight_.front();
    // The error is ours only when exactly the earlier replies have been passed on. With
    // commandsBefore 2 and one reply seen, it belongs to the second command; with two seen, it
    // answers the SUBSCRIBE. It is not counted as a command reply.
    if (first.confirmed || commandsAnswered_ != first.commandsBefore)
        return false;
    SubscribeInFlight failed = std::move(first);
    inFlight_.pop_front();
    const RedisError& error = *reply.redisError();
    std::vector<RedisSubscriptionErrorReceiver> receivers;
    // One error answers the whole command, so each of its names fails. The record is compared by
    // identity, so an entry made by some other request under the same key is left alone.
    for (std::size_t i = 0; i < failed.keys.size(); ++i) {
        const auto& key = failed.keys[i];
        auto it = subscriptions_.find(key);
        if (it != subscriptions_.end() && it->second == failed.records[i]) {
            if (it->second->onError)
                receivers.push_back(it->second->onError);
            subscriptions_.erase(it);
        }
        if (pendingSubscribes_.contains(key))
            takeOldest(pendingSubscribes_, key).fail(error);
    }
    for (auto& receiver : receivers)
        receiver(Error(error));
    return true;
}

void RedisPubSubHandler::handleMessage(Kind, const std::string& key, const std::string& publisher,
                                       const RESPValue& message)
{
    auto it = subscriptions_.find(key);
    if (it == subscriptions_.end())
        return;
    auto record = it->second;  // the receiver may unsubscribe
    // Counted first, so whoever the receiver tells sees the count include it.
    if (metrics_)
        metrics_->subscriptionMessageReceived();
    if (record->onMessage)
        record->onMessage(RedisChannelName(publisher), message);
}

void RedisPubSubHandler::handleSubscribe(Kind kind, const std::string& name, std::int64_t count)
{
    const auto key = keyOf(kind, name);
    for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
        if (it->kind != kind || std::find(it->keys.begin(), it->keys.end(), key) == it->keys.end())
            continue;
        // From the first confirmation on, channelRead stops holding pushes back for this command,
        // and a later error is no longer taken as its answer. The entry stays until the remaining
        // names are confirmed.
        it->confirmed = true;
        if (--it->confirmationsLeft == 0)
            inFlight_.erase(it);
        break;
    }
    if (auto it = subscriptions_.find(key); it != subscriptions_.end()) {
        auto record = it->second;
        if (!record->counted) {
            record->counted = true;
            if (metrics_)
                metrics_->subscriptionStarted(kind);
        }
        // Taking the receiver out of the record before calling it means it runs at most once, even
        // if the name is confirmed again.
        if (auto receiver = std::exchange(record->onSubscribe, nullptr))
            receiver({name, count});
    }
    if (pendingSubscribes_.contains(key))
        takeOldest(pendingSubscribes_, key).succeed(count);
}

void RedisPubSubHandler::handleUnsubscribe(Kind kind, const std::string& name, std::int64_t count)
{
    const auto key = keyOf(kind, name);
    if (auto it = subscriptions_.find(key); it != subscriptions_.end()) {
        auto record = it->second;
        // Erased before the receiver runs, so a receiver that subscribes to the same name again
        // finds no record and sends a new SUBSCRIBE.
        subscriptions_.erase(it);
        if (record->onUnsubscribe)
            record->onUnsubscribe({name, count}, RedisUnsubscribeEventSource::userInitiated());
        if (record->counted && metrics_)
            metrics_->subscriptionEnded(kind);
    }
    // Also without a record: an unsubscribe-all with nothing subscribed is
    // confirmed once, with an empty name, and its requester waits for it.
    if (pendingUnsubscribes_.contains(key)) {
        takeOldest(pendingUnsubscribes_, key).succeed(count);
        return;
    }
    // The count covers channels and patterns together, so zero is not the only end of an
    // unsubscribe-all. With channels a and b and one pattern, confirming a gives 2 and b is left,
    // so it waits; confirming b gives 1 with no channel left, and the request completes with 1.
    if (count != 0) {
        bool sameKindLeft = std::any_of(subscriptions_.begin(), subscriptions_.end(),
                                        [kind](const auto& entry) { return entry.second->kind == kind; });
        if (sameKindLeft)
            return;
    }
    if (pendingUnsubscribes_.contains(allKeyOf(kind)))
        takeOldest(pendingUnsubscribes_, allKeyOf(kind)).succeed(count);
}

}  // namespace vantor
