#pragma once

#include "protocol/RESPValue.h"
#include "runtime/ByteBuffer.h"
#include "runtime/ChannelHandler.h"

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace vantor {

// The RESP bytes of one request (see RedisMessageEncoder::encodeCommand),
// gathered by the encoder with the requests around it.
struct RedisEncodedRequest {
    ByteBuffer bytes;
};

// The outgoing stage: turns each RESPValue written into the pipeline into
// RESP bytes, and takes the bytes of each RedisEncodedRequest as they are.
// Other messages pass through unchanged, after the bytes of the requests
// written before them.
class RedisMessageEncoder final : public ChannelHandler {
public:
    // Bulk strings at least this long are handed to the socket as they are
    // (sharing their storage) instead of being copied into the request's
    // buffer, so a large value is never held twice while it is sent.
    static constexpr std::size_t kZeroCopyThreshold = 64 * 1024;

    // Writes the value's RESP bytes into `out`.
    static void encode(const RESPValue& value, ByteBuffer& out);

    // Whether the value is a bulk string that goes to the socket as it is.
    static bool isLargeBulk(const RESPValue& value) noexcept;

    // The RESP bytes of a request (an array of the keyword's bytes and the
    // arguments) in one buffer, without building the array; none when an
    // argument is a large bulk string (such a request goes as a value, which
    // encodeParts sends without copying the string).
    static std::optional<ByteBuffer> encodeCommand(std::string_view keyword, std::span<const RESPValue> arguments);

    // Emits the value as one or more buffers, in order; large bulk strings of
    // an array go as their own shared buffers.
    static void encodeParts(const RESPValue& value, const std::function<void(ByteBuffer)>& emit);

    // On the loop: what write does with a RedisEncodedRequest written without
    // a promise (its bytes join those gathered for the next flush).
    void gather(RedisEncodedRequest&& request);

    // Room for a length line: type, up to 20 digits, CR LF.
    static constexpr std::size_t kLengthLine = 23;

    // The most bytes a request of bulk strings alone, none of them large,
    // takes in RESP; none for any other request. Every request sent on its
    // connection's loop asks: defined here, so that the answer stays in
    // registers instead of passing through memory.
    static std::optional<std::size_t> inPlaceBound(std::string_view keyword,
                                                   std::span<const RESPValue> arguments) noexcept
    {
        std::size_t bound = kLengthLine + kLengthLine + keyword.size() + 2;
        for (const RESPValue& argument : arguments) {
            if (argument.kind() != RESPValue::Kind::bulkString)
                return std::nullopt;
            const std::size_t size = argument.bytesView().size();
            if (size >= kZeroCopyThreshold)
                return std::nullopt;
            bound += kLengthLine + size + 2;
        }
        return bound;
    }
    // On the loop: the same as gathering the request's encodeCommand bytes,
    // but written straight after the bytes gathered so far; `bound` is its
    // inPlaceBound.
    void appendCommand(std::string_view keyword, std::span<const RESPValue> arguments, std::size_t bound);

    void write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise) override;
    void flush(ChannelHandlerContext& ctx) override;
    void close(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise) override;
    void handlerRemoved(ChannelHandlerContext& ctx) override;
    std::string_view defaultName() const override { return "RedisMessageEncoder"; }

    ~RedisMessageEncoder() override { releaseAbsorbed(); }

private:
    // Passes the gathered bytes on as one write.
    void emitGathered(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise = std::nullopt);

    // Gives back the references of the requests taken in without a copy.
    void releaseAbsorbed() noexcept;

    // Requests written without a promise are gathered here until the next
    // flush, so a pipelined run leaves as one buffer instead of one each.
    ByteBuffer gathered_;
    // The storage of the last run sent, for the next run to write into
    // (in place once the socket is done with it).
    ByteBuffer runStorage_;
    // A request encoded right after the one before it (in the same storage)
    // extends the gathered bytes in place; its own reference to the storage
    // is kept here, counted, and given back in one step when the run leaves.
    ByteBuffer::Block* absorbedBlock_ = nullptr;
    std::size_t absorbedCount_ = 0;
};

}  // namespace vantor
