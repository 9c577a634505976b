#include "protocol/RedisCommandHandler.h"

#include "protocol/RedisClientError.h"
#include "runtime/ChannelHandlerContext.h"

#include <bit>
#include <utility>

namespace vantor {

RedisCommandHandler::PromiseRing::PromiseRing(std::size_t capacity)
    : slots_(std::make_unique<Slot[]>(std::bit_ceil(std::max<std::size_t>(capacity, 1)))),
      capacity_(std::bit_ceil(std::max<std::size_t>(capacity, 1)))
{
}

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

namespace {

// Queues the responder, then passes the request on (nothing reaches the
// socket without its reply finding a responder).
template <class Request>
void writeRequest(ChannelHandlerContext& ctx, Request& command, std::optional<Promise<void>>& promise,
                  const std::optional<Error>& failure, RedisCommandHandler::PromiseRing& queue)
{
    if (failure) {
        command.responsePromise.complete(*failure);
        if (promise)
            promise->fail(*failure);
        return;
    }
    queue.pushBack(std::move(command.responsePromise));
    ctx.write(std::move(command.request), std::move(promise));
}

}  // namespace

void RedisCommandHandler::write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise)
{
    if (auto* encoded = message.as<RedisEncodedCommandRequest>())
        return writeRequest(ctx, *encoded, promise, failure_, queue_);
    if (auto* command = message.as<RedisCommandRequest>())
        return writeRequest(ctx, *command, promise, failure_, queue_);
    ctx.write(std::move(message), std::move(promise));
}

void RedisCommandHandler::channelRead(ChannelHandlerContext&, Message&& message)
{
    auto* reply = message.as<RESPValue>();
    if (!reply || queue_.empty())
        return;
    RedisResponder responder = queue_.popFront();
    if (!arrival_)
        arrival_ = RedisResponder::Clock::now();
    if (const RedisError* error = reply->redisError()) {
        if (metrics_)
            metrics_->commandFailed();
        responder.complete(Error(*error), *arrival_);
        return;
    }
    if (metrics_)
        metrics_->commandSucceeded();
    responder.complete(std::move(*reply), *arrival_);
}

void RedisCommandHandler::channelReadComplete(ChannelHandlerContext& ctx)
{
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
    failAllPending(RedisClientError::connectionClosed());
}

void RedisCommandHandler::failAllPending(const Error& error)
{
    failure_ = error;
    PromiseRing waiting = std::exchange(queue_, PromiseRing(1));
    while (!waiting.empty())
        waiting.popFront().complete(error);
}

}  // namespace vantor
