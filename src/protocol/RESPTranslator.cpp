#include "protocol/RESPTranslator.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "protocol/TextCodec.h"

namespace vantor {

namespace {

// The smallest encoded value ("+\r\n", ":0\n" has no CR but still three
// bytes): an array of c elements needs at least 3c more bytes, so room is
// reserved only for as many elements as the bytes at hand can hold.
constexpr std::size_t kSmallestValueBytes = 3;

bool isTypeByte(std::uint8_t byte) {
    return byte == '$' || byte == '*' || byte == '+' || byte == '-' || byte == ':';
}

void writeDecimal(ByteBuffer& buffer, std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer.writeBytes(digits, static_cast<std::size_t>(result.ptr - digits));
}

void writeHeader(ByteBuffer& buffer, char type, std::int64_t value) {
    char line[32];
    line[0] = type;
    auto* end = std::to_chars(line + 1, line + sizeof line - 2, value).ptr;
    *end++ = '\r';
    *end++ = '\n';
    buffer.writeBytes(line, static_cast<std::size_t>(end - line));
}

}  // namespace

std::string RESPParsingError::message() const {
    switch (base_) {
        case Base::invalidToken:
            return "Cannot parse RESP: invalid token";
        case Base::invalidBulkStringSize:
            return "Cannot parse RESP Bulk String: received invalid size";
        case Base::bulkStringSizeMismatch:
            return "Cannot parse RESP Bulk String: declared size and content size do not match";
        case Base::invalidIntegerFormat:
            return "Cannot parse RESP Integer: invalid integer format";
        case Base::nestingTooDeep:
            return "Cannot parse RESP Array: arrays nested too deeply";
    }
    return {};
}

void RESPReader::reset() noexcept {
    frames_.clear();
    state_ = State::atValue;
    position_ = 0;
    lineScanFrom_ = 0;
    bulkLength_ = 0;
}

RESPParseResult RESPReader::fail(RESPParsingError::Base base) {
    reset();
    return RESPParsingError(base);
}

RESPParseResult RESPReader::parse(ByteBuffer& buffer) {
    const std::uint8_t* const bytes = buffer.readPointer();
    const std::size_t available = buffer.readableBytes();
    const std::size_t origin = buffer.readerIndex();

    for (;;) {
        RESPValue value;
        if (state_ == State::inBulkBody) {
            // position_ is the body's start; the body and its CR LF must be here.
            if (available - position_ < bulkLength_ + 2) return std::optional<RESPValue>();
            // The byte where CR belongs may be anything; the LF must be there.
            if (bytes[position_ + bulkLength_ + 1] != '\n') {
                return fail(RESPParsingError::Base::bulkStringSizeMismatch);
            }
            value = bulkLength_ == 0 ? RESPValue::bulkStringWithoutBytes()
                                     : RESPValue::bulkString(buffer.slice(origin + position_, bulkLength_));
            position_ += bulkLength_ + 2;
            state_ = State::atValue;
        } else {
            if (position_ >= available) return std::optional<RESPValue>();
            const std::uint8_t type = bytes[position_];
            if (!isTypeByte(type)) return fail(RESPParsingError::Base::invalidToken);

            const std::size_t scanFrom = std::max(position_ + 1, lineScanFrom_);
            const void* found = scanFrom < available ? std::memchr(bytes + scanFrom, '\n', available - scanFrom)
                                                     : nullptr;
            if (found == nullptr) {
                lineScanFrom_ = available;
                return std::optional<RESPValue>();
            }
            lineScanFrom_ = 0;
            const std::size_t lf = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
            const bool numeric = type == '$' || type == '*' || type == ':';
            // An LF right after the type byte leaves no byte for the CR: not a
            // line that more bytes could ever complete.
            if (lf == position_ + 1) {
                return fail(numeric ? RESPParsingError::Base::invalidIntegerFormat
                                    : RESPParsingError::Base::invalidToken);
            }
            const std::size_t lineStart = position_ + 1;
            const std::size_t lineLength = lf - 1 - lineStart;  // the byte before LF is dropped
            const std::string_view line(reinterpret_cast<const char*>(bytes + lineStart), lineLength);
            std::optional<std::int64_t> number;
            if (numeric) {
                number = text::parseDecimal<std::int64_t>(line);
                if (!number) return fail(RESPParsingError::Base::invalidIntegerFormat);
            }
            position_ = lf + 1;

            switch (type) {
                case '+':
                    value = RESPValue::simpleString(buffer.slice(origin + lineStart, lineLength));
                    break;
                case '-':
                    value = RESPValue::error(RedisError(text::utf8Lossy(line)));
                    break;
                case ':':
                    value = RESPValue::integer(*number);
                    break;
                case '$': {
                    const std::int64_t n = *number;
                    if (n < -1) return fail(RESPParsingError::Base::invalidBulkStringSize);
                    if (n == -1) {
                        value = RESPValue::null();
                        break;
                    }
                    const auto length = static_cast<std::uint64_t>(n);
                    // n + 2 must fit in 64 bits, and in memory.
                    if (length > std::numeric_limits<std::uint64_t>::max() / 2 - 2 ||
                        length > std::numeric_limits<std::size_t>::max() - 2 ||
                        (limits_.maxBulkLength != 0 && length > limits_.maxBulkLength)) {
                        return fail(RESPParsingError::Base::invalidBulkStringSize);
                    }
                    bulkLength_ = static_cast<std::size_t>(length);
                    state_ = State::inBulkBody;
                    continue;
                }
                case '*': {
                    const std::int64_t count = *number;
                    if (count < 0) {
                        value = RESPValue::null();
                        break;
                    }
                    if (count == 0) {
                        value = RESPValue::array({});
                        break;
                    }
                    if (frames_.size() >= limits_.maxDepth) return fail(RESPParsingError::Base::nestingTooDeep);
                    Frame frame{{}, count};
                    const std::size_t fits = (available - position_) / kSmallestValueBytes;
                    frame.elements.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), fits));
                    frames_.push_back(std::move(frame));
                    continue;
                }
            }
        }

        // A value is complete: hand it to the open array, closing every array
        // it completes, or return it when it is the outermost.
        for (;;) {
            if (frames_.empty()) {
                buffer.moveReaderIndex(position_);
                position_ = 0;
                return std::optional<RESPValue>(std::move(value));
            }
            Frame& top = frames_.back();
            top.elements.push_back(std::move(value));
            if (--top.remaining > 0) break;
            value = RESPValue::array(std::move(top.elements));
            frames_.pop_back();
        }
    }
}

RESPParseResult RESPTranslator::parse(ByteBuffer& buffer) {
    RESPReader reader;
    return reader.parse(buffer);
}

void RESPTranslator::write(const RESPValue& value, ByteBuffer& buffer) {
    switch (value.kind()) {
        case RESPValue::Kind::simpleString: {
            buffer.writeByte('+');
            buffer.writeString(value.bytesView());
            buffer.writeString("\r\n");
            return;
        }
        case RESPValue::Kind::bulkString: {
            const auto bytes = value.bytesView();
            if (bytes.empty()) {
                buffer.writeString("$0\r\n\r\n");
                return;
            }
            buffer.reserveWritable(bytes.size() + 24);
            writeHeader(buffer, '$', static_cast<std::int64_t>(bytes.size()));
            buffer.writeString(bytes);
            buffer.writeString("\r\n");
            return;
        }
        case RESPValue::Kind::error:
            buffer.writeByte('-');
            buffer.writeString(value.redisError()->message());
            buffer.writeString("\r\n");
            return;
        case RESPValue::Kind::integer:
            buffer.writeByte(':');
            writeDecimal(buffer, *value.intValue());
            buffer.writeString("\r\n");
            return;
        case RESPValue::Kind::array: {
            const auto& elements = *value.array();
            writeHeader(buffer, '*', static_cast<std::int64_t>(elements.size()));
            for (const auto& element : elements) write(element, buffer);
            return;
        }
        case RESPValue::Kind::null:
            buffer.writeString("$-1\r\n");
            return;
    }
}

}  // namespace vantor
