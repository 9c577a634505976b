/*
 * Keeps a channel's handlers as a doubly linked list of contexts between two fixed ends. Inbound
 * events enter at the head, outbound operations at the tail, and those that reach the head go to
 * the channel's socket. The asynchronous operations pass through onLoop, or submit to the loop
 * themselves, and then use the ...Here functions, so the list is touched on the loop thread only
 * and needs no lock. Links change in insertAfter and removeHere, which also advance the layout
 * version. Once tearDown has run, the list is empty and stays so.
 */
#include "runtime/ChannelPipeline.h"

#include "runtime/Channel.h"

namespace vantor {

namespace {

// The socket end: outbound operations reach the channel's socket.
class HeadHandler final : public ChannelHandler {
public:
    explicit HeadHandler(Channel& channel) : channel_(channel) {}
    void write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise) override;
    void flush(ChannelHandlerContext& ctx) override;
    void close(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise) override;
    void readInto(ChannelHandlerContext& ctx, ByteBuffer&& room) override;

private:
    Channel& channel_;
};

// The inner end: inbound events nobody consumed end here.
class TailHandler final : public ChannelHandler {
public:
    // The empty bodies are what stops an event: nothing is passed on, so a message or an error
    // that got this far is dropped silently.
    void channelActive(ChannelHandlerContext&) override {}
    void channelInactive(ChannelHandlerContext&) override {}
    void channelRead(ChannelHandlerContext&, Message&&) override {}
    void channelReadComplete(ChannelHandlerContext&) override {}
    void errorCaught(ChannelHandlerContext&, const Error&) override {}
    void userInboundEventTriggered(ChannelHandlerContext&, Message&&) override {}
};

}  // namespace

// Channel's socket operations are private; the pipeline is its friend.
struct PipelineSocketAccess {
    static void write(Channel& c, Message&& m, std::optional<Promise<void>> p) { c.socketWrite(std::move(m), std::move(p)); }
    static void flush(Channel& c) { c.socketFlush(); }
    static void close(Channel& c, std::optional<Promise<void>> p) { c.socketClose(std::move(p)); }
    static void readInto(Channel& c, ByteBuffer&& room) { c.socketReadInto(std::move(room)); }
};

void HeadHandler::write(ChannelHandlerContext&, Message&& message, std::optional<Promise<void>> promise)
{
    PipelineSocketAccess::write(channel_, std::move(message), std::move(promise));
}
void HeadHandler::flush(ChannelHandlerContext&) { PipelineSocketAccess::flush(channel_); }
void HeadHandler::close(ChannelHandlerContext&, std::optional<Promise<void>> promise)
{
    PipelineSocketAccess::close(channel_, std::move(promise));
}
void HeadHandler::readInto(ChannelHandlerContext&, ByteBuffer&& room)
{
    PipelineSocketAccess::readInto(channel_, std::move(room));
}

ChannelPipeline::ChannelPipeline(Channel& channel, EventLoop& loop)
    : channel_(&channel), loop_(&loop)
{
    // Lookups start after the head and stop at the tail, so neither end can be found, listed or
    // removed by its name.
    head_ = std::make_shared<ChannelHandlerContext>(*this, std::make_shared<HeadHandler>(channel), "head");
    tail_ = std::make_shared<ChannelHandlerContext>(*this, std::make_shared<TailHandler>(), "tail");
    // Links own their neighbour in both directions, so the two ends already form a reference cycle
    // that the destructor has to break.
    head_->next_ = tail_;
    tail_->prev_ = head_;
}

ChannelPipeline::~ChannelPipeline()
{
    // Break the strong links of the live list (a channel dropped unclosed).
    for (auto c = head_; c;) {
        // The next link is moved out before this context is let go, so the walk never depends on a
        // freed context. No handlerRemoved is called here; only removeHere does that.
        auto next = std::move(c->next_);
        c->prev_.reset();
        c = std::move(next);
    }
}

// Returns the owner as a void pointer because the handler() template in the header sees Channel
// only as a forward declaration.
std::shared_ptr<void> ChannelPipeline::keepChannel() const
{
    return channel_->shared_from_this();
}

Error ChannelPipeline::notFound(std::string what)
{
    return RuntimeError{RuntimeError::Kind::handlerNotFound, std::move(what)};
}

Future<void> ChannelPipeline::onLoop(UniqueFunction<Result<void>()> step)
{
    // On the loop the step runs inside this call, so the returned future is already complete. A
    // refusal travels as a failed future: adding a second "codec" gives one that carries
    // handlerNameTaken.
    if (loop_->inEventLoop()) {
        auto r = step();
        return r.ok() ? makeSucceededFuture(*loop_) : makeFailedFuture<void>(*loop_, r.error());
    }
    // The channel (and with it this pipeline) stays alive until the step ran.
    return loop_->flatSubmit([step = std::move(step), this, keep = channel_->shared_from_this()]() mutable {
        auto r = step();
        return r.ok() ? makeSucceededFuture(*loop_) : makeFailedFuture<void>(*loop_, r.error());
    });
}

Result<void> ChannelPipeline::insertAfter(const std::shared_ptr<ChannelHandlerContext>& before,
                                          std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name)
{
    // Also refuses handlers that a handlerRemoved callback tries to add while tearDown is still
    // emptying the list.
    if (tornDown_)
        return Error(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, "the pipeline no longer takes handlers"});
    std::string chosen;
    if (name) {
        if (contextHere(*name))
            return Error(RuntimeError{RuntimeError::Kind::handlerNameTaken, *name});
        chosen = *name;
    } else {
        // The counter is shared by all unnamed handlers and moves on with each try. With the
        // counter at 0 and default name "codec", the result is "codec#0"; if that was already
        // given explicitly, the next try is "codec#1".
        do
            chosen = std::string(handler->defaultName()) + "#" + std::to_string(nameCounter_++);
        while (contextHere(chosen));
    }
    auto ctx = std::make_shared<ChannelHandlerContext>(*this, std::move(handler), std::move(chosen));
    auto after = before->next_;
    ctx->prev_ = before;
    ctx->next_ = after;
    // This must come before the next line. The reference "before" can be the very field
    // after->prev_ (addLastHere passes tail_->prev_), so once that is overwritten "before" means
    // the new context, which would then be linked to itself.
    before->next_ = ctx;
    after->prev_ = ctx;
    ++layoutVersion_;
    // Called last, when links and version are final, so the handler finds itself in the list and
    // may change the pipeline from here. The local ctx keeps the context alive even if the handler
    // removes itself at once.
    ctx->handler_->handlerAdded(*ctx);
    return {};
}

Result<void> ChannelPipeline::addFirstHere(std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name)
{
    return insertAfter(head_, std::move(handler), std::move(name));
}

Result<void> ChannelPipeline::addLastHere(std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name)
{
    // In an empty pipeline tail_->prev_ is the head, so the first handler needs no special case.
    return insertAfter(tail_->prev_, std::move(handler), std::move(name));
}

Result<void> ChannelPipeline::addBeforeHere(const std::string& existing, std::shared_ptr<ChannelHandler> handler,
                                            std::optional<std::string> name)
{
    auto ctx = contextHere(existing);
    // After tearDown no name is found any more, so this reports handlerNotFound where the other
    // two add operations report ioOnClosedChannel.
    if (!ctx)
        return notFound(existing);
    return insertAfter(ctx->prev_, std::move(handler), std::move(name));
}

Result<void> ChannelPipeline::removeHere(ChannelHandlerContext& context)
{
    // A context that was already removed still has its old links, and unlinking it a second time
    // would write outdated neighbours back into the live list.
    if (context.removed_ || &context == head_.get() || &context == tail_.get())
        return notFound(context.name());
    // Taken before unlinking, because the neighbours' links may be the last owners of the context.
    auto self = context.shared_from_this();
    // The removed context keeps its own links so that an event it is
    // handling right now can still be passed on.
    context.prev_->next_ = context.next_;
    context.next_->prev_ = context.prev_;
    context.removed_ = true;
    ++layoutVersion_;
    // By now lookups no longer find the context and its name is free again, so the handler may add
    // a successor under the same name.
    context.handler_->handlerRemoved(context);
    // An event may be passing through the context right now (its handler
    // removing itself): it stays alive until the loop's current task is over.
    loop_->execute([keep = std::move(self)] {});
    return {};
}

Result<void> ChannelPipeline::removeHere(const std::string& name)
{
    auto ctx = contextHere(name);
    if (!ctx)
        return notFound(name);
    return removeHere(*ctx);
}

Result<void> ChannelPipeline::removeHere(const ChannelHandler& handler)
{
    auto ctx = contextHere(handler);
    if (!ctx)
        return notFound("handler");
    return removeHere(*ctx);
}

std::vector<std::string> ChannelPipeline::namesHere() const
{
    std::vector<std::string> names;
    for (auto c = head_->next_; c && c != tail_; c = c->next_)
        names.push_back(c->name_);
    return names;
}

std::shared_ptr<ChannelHandlerContext> ChannelPipeline::contextHere(const std::string& name) const
{
    for (auto c = head_->next_; c && c != tail_; c = c->next_)
        if (c->name_ == name)
            return c;
    return nullptr;
}

std::shared_ptr<ChannelHandlerContext> ChannelPipeline::contextHere(const ChannelHandler& handler) const
{
    // Compares addresses, not types or names. If one handler object was added twice, the context
    // nearer the socket is found.
    for (auto c = head_->next_; c && c != tail_; c = c->next_)
        if (c->handler_.get() == &handler)
            return c;
    return nullptr;
}

Future<void> ChannelPipeline::addFirst(std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name)
{
    return onLoop([this, h = std::move(handler), n = std::move(name)]() mutable { return addFirstHere(std::move(h), std::move(n)); });
}

Future<void> ChannelPipeline::addLast(std::shared_ptr<ChannelHandler> handler, std::optional<std::string> name)
{
    return onLoop([this, h = std::move(handler), n = std::move(name)]() mutable { return addLastHere(std::move(h), std::move(n)); });
}

Future<void> ChannelPipeline::addBefore(std::string existing, std::shared_ptr<ChannelHandler> handler,
                                        std::optional<std::string> name)
{
    // The lambda owns its arguments because the step may run after the caller has returned. It is
    // mutable so that they can be moved on.
    return onLoop([this, e = std::move(existing), h = std::move(handler), n = std::move(name)]() mutable {
        return addBeforeHere(e, std::move(h), std::move(n));
    });
}

Future<void> ChannelPipeline::remove(std::string name)
{
    return onLoop([this, n = std::move(name)] { return removeHere(n); });
}

Future<void> ChannelPipeline::remove(std::shared_ptr<ChannelHandler> handler)
{
    // The captured pointer keeps the handler alive until the step has compared its address. It
    // must not be null, since the step dereferences it.
    return onLoop([this, h = std::move(handler)] { return removeHere(*h); });
}

Future<std::vector<std::string>> ChannelPipeline::names()
{
    if (loop_->inEventLoop())
        return makeSucceededFuture(*loop_, namesHere());
    // Does not go through onLoop, which carries only a success or an error, so it has to hold on
    // to the channel itself.
    return loop_->submit([this, keep = channel_->shared_from_this()] { return namesHere(); });
}

// The ends are never removed: they live as long as the pipeline.
void ChannelPipeline::fireChannelActive() { head_->invokeChannelActive(); }
void ChannelPipeline::fireChannelInactive() { head_->invokeChannelInactive(); }
void ChannelPipeline::fireChannelRead(Message&& message) { head_->invokeChannelRead(std::move(message)); }
void ChannelPipeline::fireChannelReadComplete() { head_->invokeChannelReadComplete(); }
void ChannelPipeline::fireErrorCaught(const Error& error) { head_->invokeErrorCaught(error); }
void ChannelPipeline::fireUserInboundEventTriggered(Message&& event) { head_->invokeUserInboundEventTriggered(std::move(event)); }
// Outbound operations start at the handler before the tail (the tail passes
// them on unchanged).
void ChannelPipeline::write(Message&& message, std::optional<Promise<void>> promise)
{
    tail_->write(std::move(message), std::move(promise));
}
void ChannelPipeline::flush() { tail_->flush(); }
void ChannelPipeline::close(std::optional<Promise<void>> promise) { tail_->close(std::move(promise)); }

void ChannelPipeline::tearDown()
{
    if (tornDown_)
        return;
    // Set before the first removal: otherwise a handlerRemoved callback that adds a handler could
    // keep the loop below from ending.
    tornDown_ = true;
    ++layoutVersion_;
    // Starts from the head again each time, so a callback may remove other handlers meanwhile.
    // With three handlers and no such callbacks the version rises by four, one for the flag and
    // one for each removal.
    while (head_->next_ != tail_)
        (void)removeHere(*head_->next_);
}

}  // namespace vantor
