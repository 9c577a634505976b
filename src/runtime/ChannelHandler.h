#pragma once

#include "runtime/ByteBuffer.h"
#include "runtime/Error.h"
#include "runtime/Future.h"
#include "runtime/Message.h"

#include <optional>
#include <string_view>

namespace vantor {

class ChannelHandlerContext;

// A stage of a channel's pipeline. Inbound events (reads, errors, activity)
// travel from the socket inwards; outbound operations (writes, flushes,
// closes) travel outwards to the socket. Every method passes its event on
// unchanged unless a handler overrides it. All calls happen on the channel's
// event loop. A message comes as an rvalue reference: a handler takes it
// or hands it on, and a message passing several handlers is never moved on
// the way.
class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;

    virtual void handlerAdded(ChannelHandlerContext&) {}
    virtual void handlerRemoved(ChannelHandlerContext&) {}

    // Inbound.
    virtual void channelActive(ChannelHandlerContext& ctx);
    virtual void channelInactive(ChannelHandlerContext& ctx);
    virtual void channelRead(ChannelHandlerContext& ctx, Message&& message);
    virtual void channelReadComplete(ChannelHandlerContext& ctx);
    virtual void errorCaught(ChannelHandlerContext& ctx, const Error& error);
    virtual void userInboundEventTriggered(ChannelHandlerContext& ctx, Message&& event);

    // Outbound. The promise, when given, reports the outcome of the operation.
    virtual void write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise);
    virtual void flush(ChannelHandlerContext& ctx);
    virtual void close(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise);
    // Offers the socket end storage to read the next bytes into: `room` is
    // an empty buffer with writable room (ByteBuffer::splitWritable). The
    // channel then reads into it until it is full, and hands the bytes on
    // as slices of it. A handler that changes the bytes on their way in
    // (TLS) must not pass the offer on.
    virtual void readInto(ChannelHandlerContext& ctx, ByteBuffer&& room);

    // The base of the name a pipeline gives this handler when it is added
    // without one ("<base>#<n>").
    virtual std::string_view defaultName() const { return "handler"; }
};

}  // namespace vantor
