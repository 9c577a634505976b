#include "runtime/Channel.h"

#include <asio/write.hpp>
#include <span>
#include <vector>

namespace vantor {

namespace {

constexpr std::size_t minReadSize = 16 * 1024;
constexpr std::size_t maxReadSize = 1024 * 1024;
constexpr std::size_t maxBuffersPerWrite = 64;

Error closedError()
{
    return RuntimeError{RuntimeError::Kind::ioOnClosedChannel, {}};
}

}  // namespace

std::shared_ptr<Channel> Channel::make(EventLoop& loop, Socket socket, std::optional<SocketAddress> remote)
{
    return std::shared_ptr<Channel>(new Channel(loop, std::move(socket), std::move(remote)));
}

namespace {
std::atomic<std::size_t> liveChannels{0};
}  // namespace

std::size_t Channel::liveCount() noexcept
{
    return liveChannels.load(std::memory_order_relaxed);
}

Channel::Channel(EventLoop& loop, Socket socket, std::optional<SocketAddress> remote)
    : loop_(&loop), socket_(std::move(socket)), remote_(std::move(remote)), closePromise_(loop), pipeline_(*this, loop)
{
    liveChannels.fetch_add(1, std::memory_order_relaxed);
}

Channel::~Channel()
{
    liveChannels.fetch_sub(1, std::memory_order_relaxed);
}

void Channel::onLoop(UniqueFunction<void()> step)
{
    if (loop_->inEventLoop())
        step();
    else
        loop_->execute([self = shared_from_this(), step = std::move(step)]() mutable { step(); });
}

Future<void> Channel::write(Message&& message)
{
    Promise<void> p(*loop_);
    write(std::move(message), p);
    return p.futureResult();
}

Future<void> Channel::writeAndFlush(Message&& message)
{
    Promise<void> p(*loop_);
    writeAndFlush(std::move(message), p);
    return p.futureResult();
}

void Channel::write(Message&& message, std::optional<Promise<void>> promise)
{
    // On the loop, straight in: a message is too large for a task to carry
    // without an allocation.
    if (loop_->inEventLoop())
        return pipeline_.write(std::move(message), std::move(promise));
    onLoop([this, m = std::move(message), p = std::move(promise)]() mutable { pipeline_.write(std::move(m), std::move(p)); });
}

void Channel::writeAndFlush(Message&& message, std::optional<Promise<void>> promise)
{
    if (loop_->inEventLoop()) {
        pipeline_.write(std::move(message), std::move(promise));
        pipeline_.flush();
        return;
    }
    onLoop([this, m = std::move(message), p = std::move(promise)]() mutable {
        pipeline_.write(std::move(m), std::move(p));
        pipeline_.flush();
    });
}

void Channel::flush()
{
    onLoop([this] { pipeline_.flush(); });
}

Future<void> Channel::close()
{
    Promise<void> p(*loop_);
    close(p);
    return p.futureResult();
}

void Channel::close(std::optional<Promise<void>> promise)
{
    onLoop([this, p = std::move(promise)]() mutable { pipeline_.close(std::move(p)); });
}

void Channel::activate()
{
    pipeline_.fireChannelActive();
    startRead();
}

void Channel::socketWrite(Message&& message, std::optional<Promise<void>> promise)
{
    if (closed_) {
        if (promise)
            promise->fail(closedError());
        return;
    }
    auto* bytes = message.as<ByteBuffer>();
    if (!bytes) {
        if (promise)
            promise->fail(RuntimeError{RuntimeError::Kind::unsupportedMessage, message.type().name()});
        return;
    }
    pending_.push_back({std::move(*bytes), std::move(promise)});
}

void Channel::socketFlush()
{
    if (closed_)
        return;
    flushedCount_ = pending_.size();
    startWrite();
}

bool Channel::sendAtOnce()
{
    std::error_code ec;
    if (!socket_.non_blocking())
        socket_.non_blocking(true, ec);
    std::vector<Promise<void>> written;
    while (flushedCount_ > 0 && !ec) {
        const std::size_t count = std::min(flushedCount_, maxBuffersPerWrite);
        std::size_t sent = 0;
        if (count == 1) {
            // The usual flush: requests gathered into one buffer, sent
            // without filling (and converting) a table of buffers.
            const auto view = pending_.front().bytes.readable();
            sent = socket_.write_some(asio::const_buffer(view.data(), view.size()), ec);
        } else {
            asio::const_buffer buffers[maxBuffersPerWrite];
            for (std::size_t i = 0; i < count; ++i) {
                auto view = pending_[i].bytes.readable();
                buffers[i] = asio::const_buffer(view.data(), view.size());
            }
            sent = socket_.write_some(std::span<const asio::const_buffer>(buffers, count), ec);
        }
        if (ec)
            break;  // full, or failing: the asynchronous write goes on (and reports a failure)
        bool cut = false;
        for (std::size_t i = 0; i < count; ++i) {
            auto& front = pending_.front();
            const std::size_t size = front.bytes.readableBytes();
            if (sent < size) {
                front.bytes.moveReaderIndex(sent);
                cut = true;
                break;
            }
            sent -= size;
            if (front.promise)
                written.push_back(std::move(*front.promise));
            pending_.pop_front();
            --flushedCount_;
        }
        if (cut)
            break;  // the socket took only part: the rest goes the asynchronous way
    }
    // As with the asynchronous write, the promises complete on a later turn,
    // never inside the flush that wrote.
    if (!written.empty())
        loop_->execute([written = std::move(written)]() mutable {
            for (auto& promise : written)
                promise.succeed();
        });
    return flushedCount_ == 0;
}

void Channel::startWrite()
{
    if (writing_ || closed_ || flushedCount_ == 0)
        return;
    // Mostly the socket takes a flush whole at once: then no completion has
    // to come back through the loop (a poll of the socket and another turn
    // for every flush). What it does not take goes the asynchronous way.
    if (sendAtOnce())
        return;
    std::vector<asio::const_buffer> buffers;
    inFlightCount_ = std::min(flushedCount_, maxBuffersPerWrite);
    buffers.reserve(inFlightCount_);
    for (std::size_t i = 0; i < inFlightCount_; ++i) {
        auto view = pending_[i].bytes.readable();
        buffers.emplace_back(view.data(), view.size());
    }
    writing_ = true;
    asio::async_write(socket_, buffers, [self = shared_from_this()](const std::error_code& ec, std::size_t) {
        self->writing_ = false;
        if (self->closed_) {
            self->interruptedWrite_.clear();
            return;  // the close already failed these writes
        }
        if (ec) {
            // The peer is gone, but what it sent before going (an error reply,
            // a TLS alert) explains why: hand that on before closing.
            self->drainReadable();
            if (!self->closed_)
                self->socketClose(std::nullopt, Error(RuntimeError{RuntimeError::Kind::writeFailed, ec.message()}));
            return;
        }
        for (std::size_t i = 0; i < self->inFlightCount_; ++i) {
            auto done = std::move(self->pending_.front());
            self->pending_.pop_front();
            --self->flushedCount_;
            if (done.promise)
                done.promise->succeed();
        }
        self->inFlightCount_ = 0;
        self->startWrite();
    });
}

void Channel::socketReadInto(ByteBuffer&& room)
{
    // Only between reads: a read under way writes into the current storage.
    if (reading_ || closed_ || room.isReadable() || room.writableBytes() == 0)
        return;
    readBuffer_ = std::move(room);
    readingIntoOffer_ = true;
}

std::span<std::uint8_t> Channel::readRoom()
{
    if (readingIntoOffer_) {
        if (readBuffer_.writableBytes() > 0)
            return readBuffer_.writableSpan(0);
        // Filled: let go of it (it belongs to what was read into it), and
        // read into storage of our own again.
        readingIntoOffer_ = false;
        readBuffer_ = ByteBuffer();
    }
    return readBuffer_.writableSpan(readSize_);
}

void Channel::startRead()
{
    if (reading_ || closed_)
        return;
    reading_ = true;
    auto room = readRoom();
    socket_.async_read_some(asio::buffer(room.data(), room.size()),
                            [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                                self->reading_ = false;
                                if (self->closed_)
                                    return self->releaseReadStorage();
                                if (ec) {
                                    if (ec == asio::error::eof)
                                        self->socketClose(std::nullopt);
                                    else
                                        self->socketClose(std::nullopt, Error(RuntimeError{RuntimeError::Kind::readFailed, ec.message()}));
                                    return;
                                }
                                self->readBuffer_.moveWriterIndex(n);
                                self->loop_->noteTraffic();
                                // A full read suggests more is waiting: read more at once next
                                // time; mostly empty reads shrink the size back (room a handler
                                // offered has a size of its own).
                                if (!self->readingIntoOffer_) {
                                    if (n == self->readSize_ && self->readSize_ < maxReadSize)
                                        self->readSize_ *= 2;
                                    else if (n < self->readSize_ / 4 && self->readSize_ > minReadSize)
                                        self->readSize_ /= 2;
                                }
                                // Hand over a slice of the read bytes. Once the pipeline has let
                                // go of it the storage is ours again and the next read reuses it;
                                // a slice kept longer stays untouched (the next read goes past it).
                                ByteBuffer read = self->readBuffer_.readSlice(n);
                                if (self->readingIntoOffer_ && self->readBuffer_.writableBytes() == 0) {
                                    // A filled room belongs to what was read into it.
                                    self->readingIntoOffer_ = false;
                                    self->readBuffer_ = ByteBuffer();
                                }
                                self->pipeline_.fireChannelRead(std::move(read));
                                self->readBuffer_.clear();
                                self->pipeline_.fireChannelReadComplete();
                                self->startRead();
                            });
}

void Channel::drainReadable()
{
    std::error_code ec;
    socket_.non_blocking(true, ec);
    while (!ec && !closed_) {
        auto room = readRoom();
        std::size_t n = socket_.read_some(asio::buffer(room.data(), room.size()), ec);
        if (ec || n == 0)
            break;
        readBuffer_.moveWriterIndex(n);
        pipeline_.fireChannelRead(readBuffer_.readSlice(n));
        readBuffer_.clear();
        pipeline_.fireChannelReadComplete();
    }
}

void Channel::socketClose(std::optional<Promise<void>> promise, std::optional<Error> cause)
{
    if (closed_) {
        if (promise)
            promise->fail(RuntimeError{RuntimeError::Kind::alreadyClosed, {}});
        return;
    }
    closed_ = true;
    active_.store(false, std::memory_order_release);
    std::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);

    auto pending = std::move(pending_);
    pending_.clear();
    if (writing_)
        for (std::size_t i = 0; i < inFlightCount_ && i < pending.size(); ++i)
            interruptedWrite_.push_back(pending[i].bytes);
    flushedCount_ = inFlightCount_ = 0;
    for (auto& w : pending)
        if (w.promise)
            w.promise->fail(closedError());

    // The storage reads went into (room a handler offered for a large
    // reply is part of that reply's storage) is let go of at once, not when
    // the last reference to the channel goes; a read still under way lets
    // go of it when it ends.
    if (!reading_)
        releaseReadStorage();

    if (promise)
        promise->succeed();

    // The rest on a later turn, so the caller's close callbacks see the
    // pipeline still in place, and handlers never see their own close
    // re-entering them.
    loop_->execute([self = shared_from_this(), cause = std::move(cause)] {
        if (cause)
            self->pipeline_.fireErrorCaught(*cause);
        self->pipeline_.fireChannelInactive();
        self->pipeline_.tearDown();
        self->closePromise_.succeed();
    });
}

void Channel::releaseReadStorage() noexcept
{
    readBuffer_ = ByteBuffer();
    readingIntoOffer_ = false;
}

}  // namespace vantor
