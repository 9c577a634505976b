#pragma once

#include "protocol/RESPValue.h"
#include "protocol/RedisHandlerMetrics.h"
#include "protocol/RedisMessageEncoder.h"
#include "runtime/ChannelHandler.h"
#include "runtime/EventLoop.h"
#include "runtime/Error.h"
#include "runtime/Future.h"
#include "runtime/UniqueFunction.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace vantor {

// Where the reply of one request goes: a promise, or steps that the command
// handler calls on the channel's loop (records, a transform, the round
// trip's time before completing the send path's own promise; a function). A
// responder is moved several times on its way through a pipelined run: it
// holds no more than two owning pointers, so a move calls nothing.
class RedisResponder {
public:
    using Clock = std::chrono::steady_clock;
    // Called with the outcome and the time it arrived.
    using Function = UniqueFunction<void(Result<RESPValue>&&, Clock::time_point)>;

    // Called once, with the outcome and the time it arrived.
    class Steps {
    public:
        virtual ~Steps() = default;
        virtual void complete(Result<RESPValue>&& outcome, Clock::time_point arrival) = 0;

        // How long the server may take to answer this request when that is
        // not the connection's usual time (a blocking command's own time-out
        // and a margin; nanoseconds::max(): as long as it takes).
        std::optional<std::chrono::nanoseconds> ownDeadline;
    };

    RedisResponder(Promise<RESPValue> promise) : promise_(std::move(promise)) {}  // NOLINT: a promise is the usual form
    explicit RedisResponder(std::unique_ptr<Steps> steps) : steps_(std::move(steps)) {}
    explicit RedisResponder(Function function) : steps_(std::make_unique<FunctionSteps>(std::move(function))) {}
    RedisResponder(RedisResponder&&) noexcept = default;
    RedisResponder& operator=(RedisResponder&&) noexcept = default;
    // In place: most responders are destroyed moved from, where it is two tests.
    [[gnu::always_inline]] ~RedisResponder() = default;

    std::optional<std::chrono::nanoseconds> ownDeadline() const noexcept
    {
        return steps_ ? steps_->ownDeadline : std::nullopt;
    }
    // The same test alone (asked for every request queued; few have one).
    bool hasOwnDeadline() const noexcept { return steps_ && steps_->ownDeadline.has_value(); }

    void complete(Result<RESPValue> outcome, Clock::time_point arrival = Clock::now())
    {
        if (!steps_)
            return std::move(promise_).complete(std::move(outcome));
        completeSteps(std::move(outcome), arrival);
    }
    // The same, with a reply that is not an error reply: the promise takes
    // it straight (no outcome made and moved on the way).
    void complete(RESPValue&& reply, Clock::time_point arrival)
    {
        if (!steps_)
            return std::move(promise_).completeWithValue(std::move(reply));
        completeSteps(Result<RESPValue>(std::move(reply)), arrival);
    }

private:
    [[gnu::noinline]] void completeSteps(Result<RESPValue>&& outcome, Clock::time_point arrival)
    {
        const std::unique_ptr<Steps> steps = std::move(steps_);
        steps->complete(std::move(outcome), arrival);
    }

    struct FunctionSteps final : Steps {
        explicit FunctionSteps(Function f) : function(std::move(f)) {}
        void complete(Result<RESPValue>&& outcome, Clock::time_point arrival) override
        {
            function(std::move(outcome), arrival);
        }
        Function function;
    };

    Promise<RESPValue> promise_{nullptr};  // without steps (no engaged flag to copy on a move)
    std::unique_ptr<Steps> steps_;
};

// A request on its way to the server together with where its reply goes:
// what the send path writes into a connection's pipeline.
struct RedisCommandRequest {
    RESPValue request;
    RedisResponder responsePromise;
};

// A request already in RESP bytes, with where its reply goes. The send path
// encodes a request without large bulk strings itself (no value array to
// build, nothing to encode on the loop); the command handler passes the
// bytes on to the encoder.
struct RedisEncodedCommandRequest {
    RedisEncodedRequest request;
    RedisResponder responsePromise;
};

// Every request and reply passes several handlers: none may cost an allocation.
static_assert(Message::storesInline<RedisCommandRequest> && Message::storesInline<RedisEncodedCommandRequest> &&
              Message::storesInline<RedisEncodedRequest> && Message::storesInline<RESPValue>);

// The last handler of a connection: remembers the reply promise of every
// request written and completes the oldest one with each reply (Redis
// answers the requests of a connection in order). An error reply fails only
// its own request; a caught error or the end of the connection fails every
// waiting request, and every later one. At the end of the connection the
// waiting requests, which were written, fail with
// RedisClientError::closedBeforeReply (the server may have run them) and the
// later ones, which are not, with RedisClientError::connectionClosed. Replies read from the socket
// together arrived together: they share one arrival time, read from the
// clock once until the read is complete.
//
// Deadline: with a request time-out set, the oldest waiting request must be
// answered within that time (or its own, see RedisResponder) from when it
// began to wait for its reply: when it was written, or when the reply
// before it arrived, whichever is later. Otherwise every waiting request
// fails with RedisClientError::timedOut and the connection is closed. One
// timer per connection watches this; it is not set again for every request.
class RedisCommandHandler final : public ChannelHandler {
public:
    using Clock = RedisResponder::Clock;
    // A request's own deadline that lets it wait as long as it takes.
    static constexpr std::chrono::nanoseconds kNoDeadline = std::chrono::nanoseconds::max();

    // Room for `initialCapacity` waiting promises, rounded up to a power of
    // two (0 and 1 give 1).
    explicit RedisCommandHandler(std::size_t initialCapacity = 4,
                                 std::shared_ptr<RedisHandlerMetrics> metrics = nullptr);
    ~RedisCommandHandler() override;

    // On the loop. How long the server may take to answer a request; 0 (the
    // default) sets no deadline.
    void setRequestTimeout(std::chrono::nanoseconds timeout) noexcept { timeout_ = timeout; }
    std::chrono::nanoseconds requestTimeout() const noexcept { return timeout_; }

    // The promises written and not yet answered (for the pub/sub handler and tests).
    std::size_t pendingCount() const noexcept { return queue_.size(); }
    std::size_t queueCapacity() const noexcept { return queue_.capacity(); }
    // The error that ended the handler, if any.
    const std::optional<Error>& failure() const noexcept { return failure_; }

    void handlerAdded(ChannelHandlerContext& ctx) override;
    void handlerRemoved(ChannelHandlerContext& ctx) override;
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override;
    void channelReadComplete(ChannelHandlerContext& ctx) override;
    void errorCaught(ChannelHandlerContext& ctx, const Error& error) override;
    void channelInactive(ChannelHandlerContext& ctx) override;
    void write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise) override;
    std::string_view defaultName() const override { return "RedisCommandHandler"; }

    // Fails every waiting promise, oldest first, and every later write.
    void failAllPending(const Error& error);
    // The same, failing the later writes with `later`.
    void failAllPending(const Error& error, const Error& later);

    // On the loop: what channelRead does with a reply (the decoder hands
    // replies straight here when this handler is next to it).
    void replyRead(RESPValue&& reply);

    // On the loop: what write does with a request before passing its bytes
    // on. Queues the responder and returns true; after a failure completes
    // it with that failure instead and returns false (the bytes must not go).
    bool queueResponder(RedisResponder&& responder)
    {
        if (failure_) [[unlikely]]
            return refuse(std::move(responder));
        enqueue(std::move(responder));
        return true;
    }

    // On the loop: queues a responder (the request's bytes go next), and
    // starts its wait for the deadline.
    void enqueue(RedisResponder&& responder)
    {
        if (responder.hasOwnDeadline() || queue_.empty()) [[unlikely]]
            noteWaiting(responder);
        queue_.pushBack(std::move(responder));
        ++queued_;
    }

    // A ring of promises whose capacity is a power of two and doubles when an
    // append fills it.
    // The slots hold responders in place, without an engaged flag of their
    // own: a slot between head and head + size holds one, the others none.
    class PromiseRing {
    public:
        explicit PromiseRing(std::size_t capacity);
        PromiseRing(PromiseRing&& other) noexcept;
        PromiseRing& operator=(PromiseRing&& other) noexcept;
        ~PromiseRing();
        std::size_t size() const noexcept { return size_; }
        std::size_t capacity() const noexcept { return capacity_; }
        bool empty() const noexcept { return size_ == 0; }
        void pushBack(RedisResponder&& responder)
        {
            ::new (slot(head_ + size_)) RedisResponder(std::move(responder));
            if (++size_ == capacity_)
                grow();
        }
        RedisResponder popFront() noexcept
        {
            RedisResponder* front = slot(head_);
            RedisResponder responder = std::move(*front);
            front->~RedisResponder();
            head_ = (head_ + 1) & (capacity_ - 1);
            --size_;
            return responder;
        }

    private:
        struct Slot {
            alignas(RedisResponder) unsigned char bytes[sizeof(RedisResponder)];
        };
        RedisResponder* slot(std::size_t index) noexcept
        {
            return std::launder(reinterpret_cast<RedisResponder*>(slots_[index & (capacity_ - 1)].bytes));
        }
        // Full: doubles at once, keeping the order.
        void grow();
        void clear() noexcept;

        std::unique_ptr<Slot[]> slots_;
        std::size_t capacity_ = 0;
        std::size_t head_ = 0;
        std::size_t size_ = 0;
    };

private:
    // What the deadline timer reaches the handler through: cleared when the
    // handler leaves the pipeline or is destroyed.
    struct Watch {
        RedisCommandHandler* handler;
    };
    struct OwnDeadline {
        std::uint64_t request;  // its number in queue order
        std::chrono::nanoseconds timeout;
    };

    // Completes the responder with the failure that ended the handler; false.
    [[gnu::noinline]] bool refuse(RedisResponder&& responder);
    // What enqueue does for a request with a deadline of its own, or the
    // first of an empty queue, before queueing it.
    [[gnu::noinline]] void noteWaiting(const RedisResponder& responder);
    // Completes the responder of an error reply.
    [[gnu::noinline]] void failWithReply(RedisResponder&& responder, const RedisError& error);
    // The first request of an empty queue begins to wait now.
    void startWaiting();
    // The time the oldest waiting request may take.
    std::chrono::nanoseconds headTimeout() const noexcept;
    // After a reply: the next request waits from the reply's arrival.
    void nextWaits(bool ownDeadlineEnded);
    void arm(Clock::time_point at);
    void deadlineCheck();
    void stopWatching() noexcept;

    PromiseRing queue_;
    std::optional<RedisResponder::Clock::time_point> arrival_;  // of the replies of the current read
    std::optional<Error> failure_;
    std::shared_ptr<RedisHandlerMetrics> metrics_;

    std::chrono::nanoseconds timeout_{0};
    ChannelHandlerContext* context_ = nullptr;  // while in a pipeline
    std::uint64_t queued_ = 0;                  // requests queued so far
    std::uint64_t answered_ = 0;                // of them answered (or failed)
    std::deque<OwnDeadline> ownDeadlines_;      // of waiting requests, in queue order
    Clock::time_point headSince_;               // since when the oldest waiting request waits
    std::shared_ptr<Watch> watch_;
    std::optional<Scheduled<void>> timer_;      // set for armedFor_
    Clock::time_point armedFor_;
};

}  // namespace vantor
