/*
 * Moves events along a doubly linked chain of contexts by direct nested calls. The fire methods go
 * to next_, the outbound operations to prev_, and the neighbour's invoke method runs its handler
 * with that neighbour's own context. With contexts A then B, a read fired on A runs B's
 * channelRead, and a write on B runs A's write. At the end of the chain inbound events simply
 * stop, while a write or close still fails its promise.
 */
#include "runtime/ChannelHandlerContext.h"

#include "runtime/Channel.h"
#include "runtime/ChannelPipeline.h"

namespace vantor {

namespace {

void failClosed(std::optional<Promise<void>>& promise)
{
    if (promise)
        promise->fail(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, {}});
}

}  // namespace

// Both links start null; until they are set, inbound events from here go nowhere and writes fail.
ChannelHandlerContext::ChannelHandlerContext(ChannelPipeline& pipeline, std::shared_ptr<ChannelHandler> handler,
                                             std::string name)
    : pipeline_(&pipeline), handler_(std::move(handler)), name_(std::move(name))
{
}

Channel& ChannelHandlerContext::channel() const noexcept { return pipeline_->channel(); }
EventLoop& ChannelHandlerContext::eventLoop() const noexcept { return pipeline_->eventLoop(); }

// A neighbour removed in the middle of an event stays alive until the loop's
// current task is over (see ChannelPipeline::removeHere): a plain pointer
// reaches it safely, without a reference count per step.
void ChannelHandlerContext::fireChannelActive()
{
    if (auto* n = next_.get())
        n->invokeChannelActive();
}
void ChannelHandlerContext::fireChannelInactive()
{
    if (auto* n = next_.get())
        n->invokeChannelInactive();
}
void ChannelHandlerContext::fireChannelRead(Message&& message)
{
    // std::move is just a cast here: without a next context the message stays with the caller.
    if (auto* n = next_.get())
        n->invokeChannelRead(std::move(message));
}
void ChannelHandlerContext::fireChannelReadComplete()
{
    if (auto* n = next_.get())
        n->invokeChannelReadComplete();
}
void ChannelHandlerContext::fireErrorCaught(const Error& error)
{
    if (auto* n = next_.get())
        n->invokeErrorCaught(error);
}
void ChannelHandlerContext::fireUserInboundEventTriggered(Message&& event)
{
    if (auto* n = next_.get())
        n->invokeUserInboundEventTriggered(std::move(event));
}

void ChannelHandlerContext::write(Message&& message, std::optional<Promise<void>> promise)
{
    // The promise is moved in the taken branch alone, so failClosed still gets it intact.
    if (auto* p = prev_.get())
        p->invokeWrite(std::move(message), std::move(promise));
    else
        failClosed(promise);
}
void ChannelHandlerContext::flush()
{
    if (auto* p = prev_.get())
        p->invokeFlush();
}
void ChannelHandlerContext::writeAndFlush(Message&& message, std::optional<Promise<void>> promise)
{
    // flush() looks up prev_ again, so it follows any relinking the write caused. Both start at
    // this context's outer neighbour and skip the handlers further in.
    write(std::move(message), std::move(promise));
    flush();
}
void ChannelHandlerContext::close(std::optional<Promise<void>> promise)
{
    // A second close reports alreadyClosed, the same kind Channel::socketClose gives, where a
    // write reports ioOnClosedChannel.
    if (auto* p = prev_.get())
        p->invokeClose(std::move(promise));
    else if (promise)
        promise->fail(RuntimeError{RuntimeError::Kind::alreadyClosed, {}});
}

void ChannelHandlerContext::readInto(ByteBuffer&& room)
{
    // An offer that finds no neighbour is dropped without notice, as it carries no promise to
    // fail.
    if (auto* p = prev_.get())
        p->invokeReadInto(std::move(room));
}

void ChannelHandlerContext::invokeChannelActive()
{
    handler_->channelActive(*this);
}
void ChannelHandlerContext::invokeChannelInactive()
{
    handler_->channelInactive(*this);
}
void ChannelHandlerContext::invokeChannelRead(Message&& message)
{
    handler_->channelRead(*this, std::move(message));
}
void ChannelHandlerContext::invokeChannelReadComplete()
{
    handler_->channelReadComplete(*this);
}
void ChannelHandlerContext::invokeErrorCaught(const Error& error)
{
    handler_->errorCaught(*this, error);
}
void ChannelHandlerContext::invokeUserInboundEventTriggered(Message&& event)
{
    handler_->userInboundEventTriggered(*this, std::move(event));
}
void ChannelHandlerContext::invokeWrite(Message&& message, std::optional<Promise<void>> promise)
{
    // Runs this context's own handler, whereas write() starts at the previous one; a handler
    // calling ctx.write inside its write therefore does not re-enter itself.
    handler_->write(*this, std::move(message), std::move(promise));
}
void ChannelHandlerContext::invokeFlush()
{
    handler_->flush(*this);
}
void ChannelHandlerContext::invokeClose(std::optional<Promise<void>> promise)
{
    handler_->close(*this, std::move(promise));
}
void ChannelHandlerContext::invokeReadInto(ByteBuffer&& room)
{
    handler_->readInto(*this, std::move(room));
}

}  // namespace vantor
