#pragma once

#include "runtime/ChannelHandler.h"

#include <memory>
#include <string>

namespace vantor {

class Channel;
class ChannelPipeline;
class EventLoop;

// A handler's place in a pipeline: it passes events on to the neighbours.
// A context removed from its pipeline keeps its neighbours, so a handler that
// removes itself in the middle of an event can still pass the rest on.
class ChannelHandlerContext : public std::enable_shared_from_this<ChannelHandlerContext> {
public:
    ChannelHandlerContext(ChannelPipeline& pipeline, std::shared_ptr<ChannelHandler> handler, std::string name);

    const std::string& name() const noexcept { return name_; }
    ChannelHandler& handler() const noexcept { return *handler_; }
    const std::shared_ptr<ChannelHandler>& handlerPointer() const noexcept { return handler_; }
    ChannelPipeline& pipeline() const noexcept { return *pipeline_; }
    Channel& channel() const noexcept;
    EventLoop& eventLoop() const noexcept;
    bool isRemoved() const noexcept { return removed_; }
    // The handler that inbound events from this context reach next (the
    // pipeline's own end after the last handler); none at the very end.
    ChannelHandler* nextHandler() const noexcept { return next_ ? next_->handler_.get() : nullptr; }

    // Inbound: to the next handler inwards.
    void fireChannelActive();
    void fireChannelInactive();
    void fireChannelRead(Message&& message);
    void fireChannelReadComplete();
    void fireErrorCaught(const Error& error);
    void fireUserInboundEventTriggered(Message&& event);

    // Outbound: to the next handler towards the socket.
    void write(Message&& message, std::optional<Promise<void>> promise = std::nullopt);
    void flush();
    void writeAndFlush(Message&& message, std::optional<Promise<void>> promise = std::nullopt);
    void close(std::optional<Promise<void>> promise = std::nullopt);
    // See ChannelHandler::readInto.
    void readInto(ByteBuffer&& room);

private:
    friend class ChannelPipeline;

    // A context removed from its pipeline lives on until the loop's current
    // task is over, so a handler that removes itself cannot free it mid-event.
    void invokeChannelActive();
    void invokeChannelInactive();
    void invokeChannelRead(Message&& message);
    void invokeChannelReadComplete();
    void invokeErrorCaught(const Error& error);
    void invokeUserInboundEventTriggered(Message&& event);
    void invokeWrite(Message&& message, std::optional<Promise<void>> promise);
    void invokeFlush();
    void invokeClose(std::optional<Promise<void>> promise);
    void invokeReadInto(ByteBuffer&& room);

    ChannelPipeline* pipeline_;
    std::shared_ptr<ChannelHandler> handler_;
    std::string name_;
    // Both links are strong: a removed context must reach its old neighbours.
    // The pipeline breaks the links of the live list when it is torn down.
    std::shared_ptr<ChannelHandlerContext> prev_;
    std::shared_ptr<ChannelHandlerContext> next_;
    bool removed_ = false;
};

}  // namespace vantor
