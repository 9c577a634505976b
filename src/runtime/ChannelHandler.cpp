/*
 * Gives a handler that overrides nothing a body that forwards each event through the context it
 * was called with, so the event goes on to the neighbour in its direction until some override
 * stops calling ctx.
 */
#include "runtime/ChannelHandler.h"

#include "runtime/ChannelHandlerContext.h"

namespace vantor {

void ChannelHandler::channelActive(ChannelHandlerContext& ctx) { ctx.fireChannelActive(); }
void ChannelHandler::channelInactive(ChannelHandlerContext& ctx) { ctx.fireChannelInactive(); }
void ChannelHandler::channelRead(ChannelHandlerContext& ctx, Message&& message) { ctx.fireChannelRead(std::move(message)); }
void ChannelHandler::channelReadComplete(ChannelHandlerContext& ctx) { ctx.fireChannelReadComplete(); }
// The error is a reference all along the chain; a handler that needs it after returning must copy
// it.
void ChannelHandler::errorCaught(ChannelHandlerContext& ctx, const Error& error) { ctx.fireErrorCaught(error); }
void ChannelHandler::userInboundEventTriggered(ChannelHandlerContext& ctx, Message&& event)
{
    ctx.fireUserInboundEventTriggered(std::move(event));
}
void ChannelHandler::write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise)
{
    ctx.write(std::move(message), std::move(promise));
}
void ChannelHandler::flush(ChannelHandlerContext& ctx) { ctx.flush(); }
void ChannelHandler::close(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise)
{
    ctx.close(std::move(promise));
}
// Inheriting this body already passes the offer on, so a handler that must refuse it needs an
// override, even an empty one.
void ChannelHandler::readInto(ChannelHandlerContext& ctx, ByteBuffer&& room) { ctx.readInto(std::move(room)); }

}  // namespace vantor
