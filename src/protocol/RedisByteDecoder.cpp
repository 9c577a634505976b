#include "protocol/RedisByteDecoder.h"

#include "protocol/RedisCommandHandler.h"
#include "runtime/ChannelHandlerContext.h"
#include "runtime/ChannelPipeline.h"

#include <algorithm>
#include <typeinfo>

namespace vantor {

namespace {
// A bulk string awaiting at least this many more bytes gets room made for
// them ahead of the reads.
constexpr std::size_t kLargeBulk = std::size_t(256) << 10;
// The largest room made at once: making room takes the loop's time (the
// storage is remapped and its first pages faulted in), and a string of many
// GiB must not hold the loop for long at any one step.
constexpr std::size_t kLargestRoom = std::size_t(64) << 20;
}  // namespace

bool RedisByteDecoder::shouldReclaim(std::size_t readerIndex, std::size_t capacity) noexcept
{
    if (readerIndex >= 2048)
        return true;
    if (capacity <= 1024)
        return false;
    return capacity - readerIndex < readerIndex;
}

void RedisByteDecoder::channelRead(ChannelHandlerContext& ctx, Message&& message)
{
    auto* chunk = message.as<ByteBuffer>();
    if (!chunk) {
        ctx.fireChannelRead(std::move(message));
        return;
    }
    if (failed_)
        return;
    if (!buffer_.isReadable()) {
        buffer_ = std::move(*chunk);  // no bytes pending: take the chunk without copying
    } else {
        // The chunk lets go of its storage once its bytes are ours: storage
        // that only we hold may grow in place.
        ByteBuffer taken = std::move(*chunk);
        buffer_.writeBuffer(taken);
    }
    decode(ctx);
}

inline void RedisByteDecoder::passOn(ChannelHandlerContext& ctx, RESPValue&& reply)
{
    // Every reply may change the pipeline (a callback entering pub/sub mode
    // puts a handler in between): the layout is checked each time.
    if (next_.layoutVersion == ctx.pipeline().layoutVersion() && next_.handler != nullptr) [[likely]]
        return next_.handler->replyRead(std::move(reply));
    passOnAfterLookup(ctx, std::move(reply));
}

void RedisByteDecoder::passOnAfterLookup(ChannelHandlerContext& ctx, RESPValue&& reply)
{
    const std::uint64_t layout = ctx.pipeline().layoutVersion();
    if (next_.layoutVersion != layout) {
        ChannelHandler* next = ctx.nextHandler();
        next_ = {layout, next && typeid(*next) == typeid(RedisCommandHandler) ? static_cast<RedisCommandHandler*>(next)
                                                                             : nullptr};
    }
    if (next_.handler)
        next_.handler->replyRead(std::move(reply));
    else
        ctx.fireChannelRead(std::move(reply));
}

void RedisByteDecoder::decode(ChannelHandlerContext& ctx)
{
    // The storage of what was read is free for the next read once the
    // values made from it are gone.
    struct ReturnSpare {
        RESPReader& parser;
        ~ReturnSpare() { parser.returnSpareReferences(); }
    } returnSpare{parser_};
    // The replies dropped in the meantime give their storage back together.
    const RESPValue::ReleaseBatch releases;
    while (buffer_.isReadable() && !failed_) {
        // Most replies are read by the reader's plain path, straight into
        // the message handed on.
        RESPValue value;
        if (parser_.readPlainValue(buffer_, value)) {
            passOn(ctx, std::move(value));
            if (ctx.isRemoved())
                return;
            continue;
        }
        RESPParseResult result = parser_.parse(buffer_);
        if (!result) {
            failed_ = true;
            buffer_ = ByteBuffer();
            roomEnd_ = 0;
            ctx.fireErrorCaught(Error(result.error()));
            return;
        }
        if (!result.value()) {
            // The elements of a reply still arriving need no more of the
            // bytes read: only its unfinished last part stays buffered.
            parser_.passReadBytes(buffer_);
            // A large string still arriving: room for more of it at once, so
            // that the bytes to come land in their place instead of the storage
            // growing step by step (each step copying, and faulting in fresh
            // pages). The room is offered to the channel, which reads straight
            // into it: the bytes come back as slices that directly follow ours
            // and join them without a copy. A header alone justifies little
            // room: each room is at most half the bytes held (or kLargeBulk,
            // and never more than kLargestRoom), and the next one is made
            // once it is full.
            const std::size_t awaited = parser_.bulkBytesAwaited(buffer_);
            const auto end = reinterpret_cast<std::uintptr_t>(buffer_.readPointer()) + buffer_.readableBytes();
            if (awaited < kLargeBulk) {
                roomEnd_ = 0;
            } else if (roomEnd_ == 0 || end == roomEnd_) {
                std::size_t room =
                    std::min({awaited, std::max(kLargeBulk, buffer_.readableBytes() / 2), kLargestRoom});
                if (awaited - room < kLargeBulk)
                    room = awaited;  // the tail too: it would otherwise be the one part copied
                buffer_.reserveWritableExactly(room);
                roomEnd_ = reinterpret_cast<std::uintptr_t>(buffer_.readPointer()) + buffer_.readableBytes() + room;
                ctx.readInto(buffer_.splitWritable(room));
            }
            break;
        }
        roomEnd_ = 0;
        passOn(ctx, std::move(*result.value()));
        if (ctx.isRemoved())
            return;
    }
    if (!buffer_.isReadable()) {
        // The next chunk comes in a buffer of its own: let go of this one's
        // storage, so that the channel may read into it again.
        buffer_ = ByteBuffer();
        return;
    }
    const std::size_t capacity = buffer_.writerIndex() + buffer_.writableBytes();
    if (shouldReclaim(buffer_.readerIndex(), capacity))
        buffer_.discardReadBytes();
}

void RedisByteDecoder::channelInactive(ChannelHandlerContext& ctx)
{
    buffer_ = ByteBuffer();
    roomEnd_ = 0;
    parser_.reset();
    ctx.fireChannelInactive();
}

void RedisByteDecoder::handlerAdded(ChannelHandlerContext&)
{
    next_ = {};  // version numbers are those of the pipeline it joins
}

void RedisByteDecoder::handlerRemoved(ChannelHandlerContext&)
{
    next_ = {};
    buffer_ = ByteBuffer();
    roomEnd_ = 0;
    parser_.reset();
}

}  // namespace vantor
