#pragma once

#include "protocol/RESPTranslator.h"
#include "runtime/ByteBuffer.h"
#include "runtime/ChannelHandler.h"

namespace vantor {

class RedisCommandHandler;

// The incoming stage: gathers the received bytes and passes on one RESPValue
// per complete reply, as soon as it is complete. The reader keeps its place
// inside a partial reply, so a large reply arriving in many chunks is read
// once, not again from its start with every chunk. A large bulk string
// gets room ahead of its bytes, in proportion to the bytes already held,
// offered to the socket end to read into (ChannelHandler::readInto).
//
// A parsing error goes inwards as errorCaught (the command handler then
// closes the connection); the bytes after it are never read. Bytes of an
// incomplete reply left when the input ends are dropped.
//
// When the next handler inwards is a RedisCommandHandler, replies go to it
// directly (RedisCommandHandler::replyRead), just as they would through the
// pipeline; the handler is looked up again whenever the pipeline changes.
class RedisByteDecoder final : public ChannelHandler {
public:
    RedisByteDecoder() = default;
    explicit RedisByteDecoder(RESPReader::Limits limits) : parser_(limits) {}

    // Whether the bytes before the reader index should be dropped (the unread
    // bytes moved to the front): always from 2048 consumed bytes on; never in
    // a buffer of 1024 bytes or less; otherwise once more than half is consumed.
    static bool shouldReclaim(std::size_t readerIndex, std::size_t capacity) noexcept;

    void handlerAdded(ChannelHandlerContext& ctx) override;
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override;
    void channelInactive(ChannelHandlerContext& ctx) override;
    void handlerRemoved(ChannelHandlerContext& ctx) override;
    std::string_view defaultName() const override { return "RedisByteDecoder"; }

    // The bytes received and not yet passed on (for tests).
    std::size_t bufferedBytes() const noexcept { return buffer_.readableBytes(); }
    // The room the buffer holds for them and for more (for tests).
    std::size_t bufferCapacity() const noexcept { return buffer_.writerIndex() + buffer_.writableBytes(); }

private:
    void decode(ChannelHandlerContext& ctx);
    // Hands one reply inwards.
    void passOn(ChannelHandlerContext& ctx, RESPValue&& reply);
    // The same when the layout has changed or the next handler is another one.
    [[gnu::noinline]] void passOnAfterLookup(ChannelHandlerContext& ctx, RESPValue&& reply);

    // The command handler next inwards, for the pipeline's layout version.
    struct NextCommands {
        std::uint64_t layoutVersion = ~std::uint64_t(0);
        RedisCommandHandler* handler = nullptr;
    };

    RESPReader parser_;
    ByteBuffer buffer_;
    // The address of the end of the last room made for a large string still
    // arriving (0 when there is none).
    std::uintptr_t roomEnd_ = 0;
    bool failed_ = false;
    NextCommands next_;
};

}  // namespace vantor
