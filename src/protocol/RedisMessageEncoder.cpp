#include "protocol/RedisMessageEncoder.h"

#include "protocol/RESPTranslator.h"
#include "runtime/ChannelHandlerContext.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace vantor {

namespace {

void writeLength(char type, std::size_t length, ByteBuffer& out)
{
    char text[24];
    text[0] = type;
    auto end = std::to_chars(text + 1, text + sizeof(text) - 2, length).ptr;
    *end++ = '\r';
    *end++ = '\n';
    out.writeBytes(text, static_cast<std::size_t>(end - text));
}

bool isLargeBulk(const RESPValue& value)
{
    if (value.kind() != RESPValue::Kind::bulkString)
        return false;
    const ByteBuffer* bytes = value.buffer();
    return bytes && bytes->readableBytes() >= RedisMessageEncoder::kZeroCopyThreshold;
}

}  // namespace

void RedisMessageEncoder::encode(const RESPValue& value, ByteBuffer& out)
{
    RESPTranslator::write(value, out);
}

void RedisMessageEncoder::encodeParts(const RESPValue& value, const std::function<void(ByteBuffer)>& emit)
{
    const RESPValue::Array* elements = value.array();
    if (!elements) {
        ByteBuffer out;
        encode(value, out);
        emit(std::move(out));
        return;
    }
    ByteBuffer out = ByteBuffer::withCapacity(64);
    writeLength('*', elements->size(), out);
    for (const RESPValue& element : *elements) {
        if (!isLargeBulk(element)) {
            encode(element, out);
            continue;
        }
        const ByteBuffer& bytes = *element.buffer();
        writeLength('$', bytes.readableBytes(), out);
        emit(std::move(out));
        emit(bytes.readableSlice());
        out = ByteBuffer::withCapacity(64);
        out.writeString("\r\n");
    }
    emit(std::move(out));
}

void RedisMessageEncoder::write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise)
{
    const auto* value = message.as<RESPValue>();
    if (!value) {
        emitGathered(ctx);
        ctx.write(std::move(message), std::move(promise));
        return;
    }
    const RESPValue::Array* elements = value->array();
    const bool hasLargeBulk =
        elements && std::any_of(elements->begin(), elements->end(), [](const RESPValue& e) { return isLargeBulk(e); });
    if (!hasLargeBulk) {
        encode(*value, gathered_);
        if (promise)
            emitGathered(ctx, std::move(promise));
        return;
    }
    // The caller's promise goes with the last part: it reports the whole request.
    emitGathered(ctx);
    std::vector<ByteBuffer> parts;
    encodeParts(*value, [&parts](ByteBuffer part) { parts.push_back(std::move(part)); });
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        ctx.write(std::move(parts[i]));
    ctx.write(std::move(parts.back()), std::move(promise));
}

void RedisMessageEncoder::emitGathered(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise)
{
    if (!gathered_.isReadable()) {
        if (promise)
            ctx.write(ByteBuffer(), std::move(promise));
        return;
    }
    ctx.write(std::exchange(gathered_, ByteBuffer()), std::move(promise));
}

void RedisMessageEncoder::flush(ChannelHandlerContext& ctx)
{
    emitGathered(ctx);
    ctx.flush();
}

void RedisMessageEncoder::close(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise)
{
    emitGathered(ctx);
    ctx.close(std::move(promise));
}

void RedisMessageEncoder::handlerRemoved(ChannelHandlerContext&)
{
    gathered_ = ByteBuffer();
}

}  // namespace vantor
