#include "protocol/RedisMessageEncoder.h"

#include "protocol/RESPTranslator.h"
#include "runtime/ChannelHandlerContext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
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

}  // namespace

void RedisMessageEncoder::encode(const RESPValue& value, ByteBuffer& out)
{
    RESPTranslator::write(value, out);
}

bool RedisMessageEncoder::isLargeBulk(const RESPValue& value) noexcept
{
    if (value.kind() != RESPValue::Kind::bulkString)
        return false;
    return value.bytesView().size() >= kZeroCopyThreshold;
}

namespace {

// "00" to "99", two digits at a time.
constexpr auto kTwoDigits = [] {
    std::array<char, 200> digits{};
    for (int i = 0; i < 100; ++i) {
        digits[2 * i] = static_cast<char>('0' + i / 10);
        digits[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return digits;
}();

// "<type><length>\r\n" at `out`; returns the end.
[[gnu::always_inline]] inline char* putLength(char* out, char type, std::size_t length)
{
    *out++ = type;
    if (length < 10) {
        *out++ = static_cast<char>('0' + length);  // the usual case: a short word or count
    } else if (length < 100) {
        std::memcpy(out, &kTwoDigits[2 * length], 2);  // a short key or value
        out += 2;
    } else {
        out = std::to_chars(out, out + 20, length).ptr;
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// Copies n bytes; the short words and values of most requests without a
// call (two fixed-size copies that may overlap).
[[gnu::always_inline]] inline void copyBytes(char* out, const char* in, std::size_t n)
{
    if (n > 32) {
        std::memcpy(out, in, n);
    } else if (n >= 16) {
        std::memcpy(out, in, 16);
        std::memcpy(out + n - 16, in + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + n - 8, in + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + n - 4, in + n - 4, 4);
    } else if (n > 0) {
        out[0] = in[0];
        out[n / 2] = in[n / 2];
        out[n - 1] = in[n - 1];
    }
}

[[gnu::always_inline]] inline char* putBulk(char* out, std::string_view bytes)
{
    out = putLength(out, '$', bytes.size());
    copyBytes(out, bytes.data(), bytes.size());
    out += bytes.size();
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// The RESP array of a request of bulk strings alone, at `out`; returns the end.
[[gnu::always_inline]] inline char* putCommand(char* out, std::string_view keyword,
                                               std::span<const RESPValue> arguments)
{
    out = putLength(out, '*', arguments.size() + 1);
    out = putBulk(out, keyword);
    for (const RESPValue& argument : arguments)
        out = putBulk(out, argument.bytesView());
    return out;
}

// The room a run starts with, and the largest run storage an encoder
// keeps for the next run.
constexpr std::size_t kRunStartCapacity = 4 * 1024;
constexpr std::size_t kKeptRunCapacity = 64 * 1024;

}  // namespace

void RedisMessageEncoder::appendCommand(std::string_view keyword, std::span<const RESPValue> arguments,
                                        std::size_t bound)
{
    // A run starts in the storage of the last one: once the socket has let
    // go of it, the same bytes serve again (no allocation a run).
    std::size_t room = bound;
    if (!gathered_.isReadable()) {
        releaseAbsorbed();
        gathered_ = std::move(runStorage_);
        gathered_.clear();
        room = std::max(bound, kRunStartCapacity);  // a run mostly holds more than one request
    }
    char* const start = reinterpret_cast<char*>(gathered_.writableSpan(room).data());
    char* const end = putCommand(start, keyword, arguments);
    gathered_.moveWriterIndex(static_cast<std::size_t>(end - start));
}

std::optional<ByteBuffer> RedisMessageEncoder::encodeCommand(std::string_view keyword,
                                                             std::span<const RESPValue> arguments)
{
    // At most this many bytes (exact but for the digits of the lengths).
    std::size_t bound = kLengthLine + kLengthLine + keyword.size() + 2;
    bool allBulk = true;
    for (const RESPValue& argument : arguments) {
        const bool bulk = argument.kind() == RESPValue::Kind::bulkString;
        const std::size_t size = argument.bytesView().size();
        if (bulk && size >= kZeroCopyThreshold)
            return std::nullopt;
        allBulk = allBulk && bulk;
        bound += kLengthLine + size + 2;
    }

    // Each thread encodes into one buffer and hands out slices of it: the
    // requests of a pipelined run lie one after another in the same storage,
    // so the encoder gathers them without copying (ByteBuffer::writeBuffer),
    // and once the run has been sent the storage serves the next one. A
    // request costs no allocation of its own.
    constexpr std::size_t kScratchCapacity = 64 * 1024;
    thread_local ByteBuffer scratch;
    // The requests' references to the scratch storage are counted in
    // advance, a batch at a time (one atomic step instead of one a request).
    struct SpareReferences {
        ByteBuffer::Block* block = nullptr;
        std::size_t count = 0;
        ~SpareReferences() { ByteBuffer::release(block, count); }
    };
    thread_local SpareReferences spare;
    scratch.clear();
    if (scratch.writableBytes() < bound)
        scratch.reserveWritable(std::max(bound, kScratchCapacity));
    if (allBulk) {
        // The usual request, bulk strings only: written in place at once.
        char* const start = reinterpret_cast<char*>(scratch.writableSpan(0).data());
        char* const end = putCommand(start, keyword, arguments);
        scratch.moveWriterIndex(static_cast<std::size_t>(end - start));
    } else {
        writeLength('*', arguments.size() + 1, scratch);
        writeLength('$', keyword.size(), scratch);
        scratch.writeString(keyword);
        scratch.writeString("\r\n");
        for (const RESPValue& argument : arguments)
            encode(argument, scratch);
    }
    const std::size_t size = scratch.readableBytes();
    if (bound > kScratchCapacity) {
        ByteBuffer request = scratch.readSlice(size);
        scratch = ByteBuffer();  // a large request does not keep its storage
        return request;
    }
    const ByteBuffer::Hold hold = scratch.unownedHold(scratch.readerIndex());
    if (spare.block != hold.block) {
        ByteBuffer::release(spare.block, spare.count);
        spare = {hold.block, 0};
    }
    if (spare.count == 0) {
        constexpr std::size_t kBatch = 256;
        ByteBuffer::retain(hold.block, kBatch);
        spare.count = kBatch;
    }
    --spare.count;
    scratch.moveReaderIndex(size);
    return ByteBuffer::adopt(hold, size);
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
        const ByteBuffer bytes = *element.buffer();
        writeLength('$', bytes.readableBytes(), out);
        emit(std::move(out));
        emit(bytes.readableSlice());
        out = ByteBuffer::withCapacity(64);
        out.writeString("\r\n");
    }
    emit(std::move(out));
}

void RedisMessageEncoder::gather(RedisEncodedRequest&& request)
{
    // The first request of a run lends its buffer to the run (and the
    // next ones, encoded right after it, extend it without a copy).
    ByteBuffer& bytes = request.bytes;
    if (!gathered_.isReadable()) {
        gathered_ = std::move(bytes);
    } else if (gathered_.writableBytes() == 0 && gathered_.sharesStorageWith(bytes) &&
               gathered_.readPointer() + gathered_.readableBytes() == bytes.readPointer()) {
        // Right after the gathered bytes in the same storage: taken in as
        // they are, the request's reference counted for later.
        gathered_.writeBuffer(bytes);
        const ByteBuffer::Hold hold = bytes.releaseToHold();
        if (hold.block != absorbedBlock_) {
            releaseAbsorbed();
            absorbedBlock_ = hold.block;
        }
        ++absorbedCount_;
    } else {
        gathered_.writeBuffer(bytes);
    }
}

void RedisMessageEncoder::write(ChannelHandlerContext& ctx, Message&& message, std::optional<Promise<void>> promise)
{
    if (auto* encoded = message.as<RedisEncodedRequest>()) {
        gather(std::move(*encoded));
        if (promise)
            emitGathered(ctx, std::move(promise));
        return;
    }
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

void RedisMessageEncoder::releaseAbsorbed() noexcept
{
    ByteBuffer::release(absorbedBlock_, absorbedCount_);
    absorbedBlock_ = nullptr;
    absorbedCount_ = 0;
}

void RedisMessageEncoder::emitGathered(ChannelHandlerContext& ctx, std::optional<Promise<void>> promise)
{
    // The gathered buffer holds the storage of the requests taken in.
    releaseAbsorbed();
    if (!gathered_.isReadable()) {
        if (promise)
            ctx.write(ByteBuffer(), std::move(promise));
        return;
    }
    // The storage is kept for the next run unless it grew large.
    if (gathered_.writerIndex() + gathered_.writableBytes() <= kKeptRunCapacity)
        runStorage_ = gathered_;
    else
        runStorage_ = ByteBuffer();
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
    runStorage_ = ByteBuffer();
    releaseAbsorbed();
}

}  // namespace vantor
