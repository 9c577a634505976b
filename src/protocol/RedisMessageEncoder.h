#pragma once

#include "protocol/RESPValue.h"
#include "runtime/ByteBuffer.h"
#include "runtime/ChannelHandler.h"

#include <functional>

namespace vantor {

// The outgoing stage: turns each RESPValue written into the pipeline into
// RESP bytes. Other messages pass through unchanged, after the bytes of the
// values written before them.
class RedisMessageEncoder final : public ChannelHandler {
public:
    // Bulk strings at least this long are handed to the socket as they are
    // (sharing their storage) instead of being copied into the request's
    // buffer, so a large value is never held twice while it is sent.
    static constexpr std::size_t kZeroCopyThreshold = 64 * 1024;

    // Writes the value's RESP bytes into `out`.
    static void encode(const RESPValue& value, ByteBuffer& out);

    // Emits the value as one or more buffers, in order; large bulk strings of
    // an array go as their own shared buffers.
    static void encodeParts(const RESPValue& value, const std::function<void(ByteBuffer)>& emit);

    void write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise) override;
    void flush(ChannelHandlerContext& ctx) override;
    void close(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise) override;
    void handlerRemoved(ChannelHandlerContext& ctx) override;
    std::string_view defaultName() const override { return "RedisMessageEncoder"; }

private:
    // Passes the gathered bytes on as one write.
    void emitGathered(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise = std::nullopt);

    // Requests written without a promise are gathered here until the next
    // flush, so a pipelined run leaves as one buffer instead of one each.
    ByteBuffer gathered_;
};

}  // namespace vantor
