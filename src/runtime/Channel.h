#pragma once

#include "runtime/ByteBuffer.h"
#include "runtime/ChannelPipeline.h"
#include "runtime/EventLoop.h"
#include "runtime/SocketAddress.h"

#include <asio/generic/stream_protocol.hpp>
#include <atomic>
#include <deque>
#include <memory>
#include <span>
#include <optional>
#include <vector>

namespace vantor {

// A connected stream socket (TCP or Unix-domain) with its pipeline, living
// on one event loop. Writes reach the socket as ByteBuffers; reads enter the
// pipeline as ByteBuffers.
//
// Closing happens in this order, so that nobody sees a half-closed channel:
//   1. the channel becomes inactive, the socket closes, queued writes fail;
//   2. the close promise of the caller completes;
//   3. (next loop turn) channelInactive travels through the pipeline;
//   4. handlerRemoved runs on every handler, then the close future completes.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    using Socket = asio::generic::stream_protocol::socket;

    // For the bootstrap: wraps a connected socket. Call activate() once the
    // pipeline is set up.
    static std::shared_ptr<Channel> make(EventLoop& loop, Socket socket, std::optional<SocketAddress> remote);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    EventLoop& eventLoop() const noexcept { return *loop_; }
    ChannelPipeline& pipeline() noexcept { return pipeline_; }
    // Any thread.
    bool isActive() const noexcept { return active_.load(std::memory_order_acquire); }
    // Completes when the channel has closed and its handlers are removed.
    Future<void> closeFuture() const { return closePromise_.futureResult(); }
    const std::optional<SocketAddress>& remoteAddress() const noexcept { return remote_; }

    // Any thread; they travel through the whole pipeline from its inner end.
    Future<void> write(Message&& message);
    Future<void> writeAndFlush(Message&& message);
    void write(Message&& message, std::optional<Promise<void>> promise);
    void writeAndFlush(Message&& message, std::optional<Promise<void>> promise);
    void flush();
    Future<void> close();
    void close(std::optional<Promise<void>> promise);

    // On the loop: fires channelActive and starts reading.
    void activate();

    // Channels made and not yet destroyed, in the process (for tests).
    static std::size_t liveCount() noexcept;

private:
    friend class ChannelPipeline;
    friend struct PipelineSocketAccess;

    Channel(EventLoop& loop, Socket socket, std::optional<SocketAddress> remote);

    // The socket end, on the loop.
    void socketWrite(Message&& message, std::optional<Promise<void>> promise);
    void socketFlush();
    void socketClose(std::optional<Promise<void>> promise, std::optional<Error> cause = std::nullopt);
    // The next reads go into `room` until it is full (see ChannelHandler::readInto).
    void socketReadInto(ByteBuffer&& room);
    // Room for the next read: the offered room while it lasts, else at least readSize_.
    std::span<std::uint8_t> readRoom();
    void startRead();
    void startWrite();
    // Sends what is flushed without waiting, as far as the socket takes it;
    // true when all of it went.
    bool sendAtOnce();
    // Delivers what the socket already holds, without waiting.
    void drainReadable();
    // Once closed: lets go of the storage reads went into.
    void releaseReadStorage() noexcept;
    void onLoop(UniqueFunction<void()> step);

    struct PendingWrite {
        ByteBuffer bytes;
        std::optional<Promise<void>> promise;
    };

    // Declaration order matters: the pipeline's handlers may still reference
    // the socket and buffers while the pipeline is destroyed, so it goes first.
    EventLoop* loop_;
    Socket socket_;
    std::optional<SocketAddress> remote_;
    std::atomic<bool> active_{true};
    bool closed_ = false;         // on the loop
    bool reading_ = false;
    bool writing_ = false;
    std::deque<PendingWrite> pending_;
    std::size_t flushedCount_ = 0;     // entries at the front of pending_ that may go out
    std::size_t inFlightCount_ = 0;    // entries at the front of pending_ being written now
    // Bytes of a write that a close interrupted, kept until its handler has run.
    std::vector<ByteBuffer> interruptedWrite_;
    std::size_t readSize_ = 16 * 1024;
    ByteBuffer readBuffer_;
    // Whether readBuffer_ is storage a handler offered (readInto).
    bool readingIntoOffer_ = false;
    Promise<void> closePromise_;
    ChannelPipeline pipeline_;
};

}  // namespace vantor
