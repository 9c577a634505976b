#pragma once

#include "runtime/ChannelHandlerContext.h"
#include "runtime/EventLoop.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace vantor {

class Channel;

// The named handlers of a channel, from the socket end ("first") inwards
// ("last"). Names are unique within a pipeline; a handler added without a
// name gets "<defaultName>#<n>".
//
// The asynchronous operations may be called from any thread: on the channel's
// loop they take effect before they return (their future is already
// complete), elsewhere they run on the loop. The ...Here operations are for
// code that runs on the loop (handlers), and take effect at once.
class ChannelPipeline {
public:
    ChannelPipeline(Channel& channel, EventLoop& loop);
    ~ChannelPipeline();
    ChannelPipeline(const ChannelPipeline&) = delete;
    ChannelPipeline& operator=(const ChannelPipeline&) = delete;

    Channel& channel() const noexcept { return *channel_; }
    EventLoop& eventLoop() const noexcept { return *loop_; }

    Future<void> addFirst(std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name = std::nullopt);
    Future<void> addLast(std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name = std::nullopt);
    Future<void> addBefore(std::string existing, std::shared_ptr<ChannelHandler> handler,
                           std::optional<std::string> name = std::nullopt);
    Future<void> remove(std::string name);
    Future<void> remove(std::shared_ptr<ChannelHandler> handler);
    Future<std::vector<std::string>> names();

    // The first handler whose type is exactly T; fails with handlerNotFound.
    template <class T>
    Future<std::shared_ptr<T>> handler()
    {
        return loop_->flatSubmit([this, keep = keepChannel()]() -> Future<std::shared_ptr<T>> {
            if (auto h = handlerHere<T>())
                return makeSucceededFuture(*loop_, std::move(h));
            return makeFailedFuture<std::shared_ptr<T>>(*loop_, notFound(typeid(T).name()));
        });
    }

    // On the loop only.
    Result<void> addFirstHere(std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name = std::nullopt);
    Result<void> addLastHere(std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name = std::nullopt);
    Result<void> addBeforeHere(const std::string& existing, std::shared_ptr<ChannelHandler> handler,
                               std::optional<std::string> name = std::nullopt);
    Result<void> removeHere(const std::string& name);
    Result<void> removeHere(const ChannelHandler& handler);
    Result<void> removeHere(ChannelHandlerContext& context);
    std::vector<std::string> namesHere() const;
    std::shared_ptr<ChannelHandlerContext> contextHere(const std::string& name) const;
    std::shared_ptr<ChannelHandlerContext> contextHere(const ChannelHandler& handler) const;
    template <class T>
    std::shared_ptr<T> handlerHere() const
    {
        for (auto c = head_->next_; c && c != tail_; c = c->next_)
            if (typeid(*c->handler_) == typeid(T))
                return std::static_pointer_cast<T>(c->handler_);
        return nullptr;
    }

    // Events into the pipeline, on the loop: inbound from the socket end,
    // outbound from the inner end.
    void fireChannelActive();
    void fireChannelInactive();
    void fireChannelRead(Message&& message);
    void fireChannelReadComplete();
    void fireErrorCaught(const Error& error);
    void fireUserInboundEventTriggered(Message&& event);
    void write(Message&& message, std::optional<Promise<void>> promise);
    void flush();
    void close(std::optional<Promise<void>> promise);

    // After the channel has closed: handlerRemoved on every handler, socket
    // end first; the pipeline then accepts no handlers.
    void tearDown();

    // On the loop: changes whenever a handler is added or removed, so that
    // code which looked handlers up once can tell that its lookup still holds.
    std::uint64_t layoutVersion() const noexcept { return layoutVersion_; }

private:
    Result<void> insertAfter(const std::shared_ptr<ChannelHandlerContext>& before,
                             std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name);
    Future<void> onLoop(UniqueFunction<Result<void>()> step);
    std::shared_ptr<void> keepChannel() const;
    static Error notFound(std::string what);

    Channel* channel_;
    EventLoop* loop_;
    std::shared_ptr<ChannelHandlerContext> head_;
    std::shared_ptr<ChannelHandlerContext> tail_;
    std::size_t nameCounter_ = 0;
    bool tornDown_ = false;
    std::uint64_t layoutVersion_ = 0;
};

}  // namespace vantor
