/*
 * Pairs replies with requests by order alone: a write puts a responder at the back of the ring,
 * and a reply takes the one at the front. Two running counts, queued_ and answered_, number the
 * requests, so that a deadline belonging to one request can be found without storing it in the
 * ring. The timer is mostly left alone when replies arrive and checks the current head when it
 * goes off. Time-outs, caught errors and the end of the connection all finish in failAllPending,
 * which also makes later writes fail.
 */
#include "protocol/RedisCommandHandler.h"

#include "protocol/RedisClientError.h"
#include "runtime/ChannelHandlerContext.h"

#include <bit>
#include <utility>

namespace vantor {

// The capacity must be a power of two because slot() wraps indices with a mask: 5 becomes 8, and 0
// becomes 1. The slots start as raw bytes, with no responder constructed in them.
RedisCommandHandler::PromiseRing::PromiseRing(std::size_t capacity)
    : slots_(std::make_unique<Slot[]>(std::bit_ceil(std::max<std::size_t>(capacity, 1)))),
      capacity_(std::bit_ceil(std::max<std::size_t>(capacity, 1)))
{
}

// The source is left with no slots and capacity 0, so it may only be destroyed or assigned to, not
// pushed to.
RedisCommandHandler::PromiseRing::PromiseRing(PromiseRing&& other) noexcept
    : slots_(std::move(other.slots_)),
      capacity_(std::exchange(other.capacity_, 0)),
      head_(std::exchange(other.head_, 0)),
      size_(std::exchange(other.size_, 0))
{
}

RedisCommandHandler::PromiseRing& RedisCommandHandler::PromiseRing::operator=(PromiseRing&& other) noexcept
{
    if (this != &other) {
        // The slots are plain bytes to their owning pointer, so the responders in them must be
        // destroyed here before the storage is replaced.
        clear();
        slots_ = std::move(other.slots_);
        capacity_ = std::exchange(other.capacity_, 0);
        head_ = std::exchange(other.head_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

RedisCommandHandler::PromiseRing::~PromiseRing()
{
    clear();
}

void RedisCommandHandler::PromiseRing::clear() noexcept
{
    for (; size_ > 0; --size_, ++head_)
        slot(head_)->~RedisResponder();
    head_ = 0;
}

void RedisCommandHandler::PromiseRing::grow()
{
    auto grown = std::make_unique<Slot[]>(capacity_ * 2);
    // Copying in queue order undoes the wrap: with capacity 4 and head 3, slots 3, 0, 1, 2 move to
    // 0, 1, 2, 3 of the 8 new ones, and the head restarts at 0.
    for (std::size_t i = 0; i < size_; ++i) {
        RedisResponder* from = slot(head_ + i);
        ::new (grown[i].bytes) RedisResponder(std::move(*from));
        from->~RedisResponder();
    }
    slots_ = std::move(grown);
    capacity_ *= 2;
    head_ = 0;
}

RedisCommandHandler::RedisCommandHandler(std::size_t initialCapacity, std::shared_ptr<RedisHandlerMetrics> metrics)
    : queue_(initialCapacity), metrics_(std::move(metrics))
{
}

RedisCommandHandler::~RedisCommandHandler()
{
    stopWatching();
}

void RedisCommandHandler::handlerAdded(ChannelHandlerContext& ctx)
{
    context_ = &ctx;
}

void RedisCommandHandler::handlerRemoved(ChannelHandlerContext&)
{
    stopWatching();
    context_ = nullptr;
}

void RedisCommandHandler::stopWatching() noexcept
{
    // A scheduled task shares ownership of the watch, so one that still runs after this finds a
    // null handler and does nothing.
    if (watch_)
        watch_->handler = nullptr;
    watch_.reset();
    if (timer_)
        timer_->cancel();
    timer_.reset();
}

std::chrono::nanoseconds RedisCommandHandler::headTimeout() const noexcept
{
    // The oldest waiting request has the number answered_, as numbering starts at 0. After one
    // reply to requests 0, 1 and 2, only an entry for request 1 applies.
    if (!ownDeadlines_.empty() && ownDeadlines_.front().request == answered_)
        return ownDeadlines_.front().timeout;
    return timeout_;
}

bool RedisCommandHandler::refuse(RedisResponder&& responder)
{
    responder.complete(*failure_);
    return false;
}

// Must run before the responder is pushed: queued_ is then still this request's number, and an
// empty queue means that it becomes the head. Its own deadline is recorded first because
// startWaiting looks it up.
void RedisCommandHandler::noteWaiting(const RedisResponder& responder)
{
    if (responder.hasOwnDeadline())
        ownDeadlines_.push_back({queued_, *responder.ownDeadline()});
    if (queue_.empty() && timeout_.count() != 0)
        startWaiting();
}

void RedisCommandHandler::startWaiting()
{
    headSince_ = Clock::now();
    const auto timeout = headTimeout();
    if (!timer_ && timeout != kNoDeadline)
        arm(headSince_ + timeout);
}

void RedisCommandHandler::nextWaits(bool ownDeadlineEnded)
{
    headSince_ = *arrival_;
    // Deadlines only move later while every request has the usual time;
    // after one with its own, the next may end before the timer goes off.
    if (timer_ && !ownDeadlineEnded)
        return;
    const auto timeout = headTimeout();
    // Sorted out before the addition below, since nanoseconds::max() added to a time point would
    // overflow.
    if (timeout == kNoDeadline)
        return;
    const auto at = headSince_ + timeout;
    if (!timer_ || at < armedFor_)
        arm(at);
}

void RedisCommandHandler::arm(Clock::time_point at)
{
    if (!context_)
        return;
    if (timer_)
        timer_->cancel();
    if (!watch_)
        watch_ = std::make_shared<Watch>(Watch{this});
    armedFor_ = at;
    timer_.emplace(context_->eventLoop().scheduleTask(at, [watch = watch_] {
        if (watch->handler)
            watch->handler->deadlineCheck();
    }));
}

void RedisCommandHandler::deadlineCheck()
{
    // This timer has gone off; forgetting it lets a later wait arm a new one.
    timer_.reset();
    if (queue_.empty() || failure_ || timeout_.count() == 0)
        return;
    const auto timeout = headTimeout();
    if (timeout == kNoDeadline)
        return;
    const auto at = headSince_ + timeout;
    // The head may have changed since the timer was set. With a time-out of 5 s and a reply at
    // second 3, the timer set for second 5 finds the next request due at second 8 and is armed
    // again for then.
    if (Clock::now() < at)
        return arm(at);
    // Failing comes before closing, so that the waiting requests get the time-out error and
    // channelInactive finds none left to fail with closedBeforeReply.
    failAllPending(RedisClientError::timedOut(timeout));
    if (context_)
        context_->close();
}

namespace {

// Queues the responder, then passes the request on (nothing reaches the
// socket without its reply finding a responder).
template <class Request>
void writeRequest(ChannelHandlerContext& ctx, Request& command, std::optional<Promise<void>>& promise,
                  const std::optional<Error>& failure, RedisCommandHandler& handler)
{
    if (failure) {
        command.responsePromise.complete(*failure);
        if (promise)
            promise->fail(*failure);
        return;
    }
    handler.enqueue(std::move(command.responsePromise));
    ctx.write(std::move(command.request), std::move(promise));
}

}  // namespace

void RedisCommandHandler::write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise)
{
    if (auto* encoded = message.as<RedisEncodedCommandRequest>())
        return writeRequest(ctx, *encoded, promise, failure_, *this);
    if (auto* command = message.as<RedisCommandRequest>())
        return writeRequest(ctx, *command, promise, failure_, *this);
    ctx.write(std::move(message), std::move(promise));
}

void RedisCommandHandler::channelRead(ChannelHandlerContext&, Message&& message)
{
    if (auto* reply = message.as<RESPValue>())
        replyRead(std::move(*reply));
}

void RedisCommandHandler::replyRead(RESPValue&& reply)
{
    // A reply that no request waits for is dropped.
    if (queue_.empty())
        return;
    RedisResponder responder = queue_.popFront();
    if (!arrival_)
        arrival_ = RedisResponder::Clock::now();
    bool ownDeadlineEnded = false;
    if (!ownDeadlines_.empty() && ownDeadlines_.front().request == answered_) {
        ownDeadlines_.pop_front();
        ownDeadlineEnded = true;
    }
    // Counted after the old head's entry is removed and before nextWaits, which needs the number
    // of the new head.
    ++answered_;
    if (!queue_.empty() && timeout_.count() != 0)
        nextWaits(ownDeadlineEnded);
    if (const RedisError* error = reply.redisError()) [[unlikely]]
        return failWithReply(std::move(responder), *error);
    if (metrics_)
        metrics_->commandSucceeded();
    responder.complete(std::move(reply), *arrival_);
}

void RedisCommandHandler::failWithReply(RedisResponder&& responder, const RedisError& error)
{
    if (metrics_)
        metrics_->commandFailed();
    responder.complete(Error(error), *arrival_);
}

void RedisCommandHandler::channelReadComplete(ChannelHandlerContext& ctx)
{
    // The next read takes a fresh clock reading; a kept one would date its replies, and the waits
    // that start from them, too early.
    arrival_.reset();
    ctx.fireChannelReadComplete();
}

void RedisCommandHandler::errorCaught(ChannelHandlerContext& ctx, const Error& error)
{
    failAllPending(error);
    ctx.close();
}

void RedisCommandHandler::channelInactive(ChannelHandlerContext&)
{
    // The waiting requests were written: the server may have run them. A
    // later one is refused before it is written.
    failAllPending(RedisClientError::closedBeforeReply(), RedisClientError::connectionClosed());
}

void RedisCommandHandler::failAllPending(const Error& error)
{
    failAllPending(error, error);
}

void RedisCommandHandler::failAllPending(const Error& error, const Error& later)
{
    // Set before any responder completes, so a request written from a completion is refused
    // instead of queued. The ring is swapped for a small usable one for the same reason: the loop
    // below drains a local that such calls cannot touch.
    failure_ = later;
    PromiseRing waiting = std::exchange(queue_, PromiseRing(1));
    // Keeps the numbering in step with the emptied queue: with 5 queued and 2 answered, the 3
    // failed ones count as answered too.
    answered_ = queued_;
    ownDeadlines_.clear();
    if (timer_)
        timer_->cancel();
    timer_.reset();
    while (!waiting.empty())
        waiting.popFront().complete(error);
}

}  // namespace vantor
