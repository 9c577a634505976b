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

// The position of the first LF in [from, end), or `end`. Most lines are a
// few bytes long: a plain loop beats a library call for those.
std::size_t findLineFeed(const std::uint8_t* bytes, std::size_t from, std::size_t end) {
    const std::size_t shortEnd = std::min(end, from + 24);
    for (std::size_t i = from; i < shortEnd; ++i) {
        if (bytes[i] == '\n') return i;
    }
    if (shortEnd == end) return end;
    const void* found = std::memchr(bytes + shortEnd, '\n', end - shortEnd);
    return found == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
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
    // Fewer bytes than already read means the caller moved the reader index
    // or changed buffers without reset(): start over rather than read past
    // the end.
    if (position_ > available || lineScanFrom_ > available) reset();

    // Where the next finished value goes: the open array, built in place, or
    // the outermost value.
    RESPValue outermost;
    auto slot = [&]() -> RESPValue& { return frames_.empty() ? outermost : frames_.back().elements.emplace_back(); };

    for (;;) {
        if (state_ == State::inBulkBody) {
            // position_ is the body's start; the body and its CR LF must be here.
            if (available - position_ < bulkLength_ + 2) return std::optional<RESPValue>();
            // The byte where CR belongs may be anything; the LF must be there.
            if (bytes[position_ + bulkLength_ + 1] != '\n') {
                return fail(RESPParsingError::Base::bulkStringSizeMismatch);
            }
            RESPValue& value = slot();
            if (bulkLength_ == 0) {
                value.storage_.emplace<RESPValue::BulkWithoutBytes>();
            } else {
                value.storage_.emplace<RESPValue::Bulk>(RESPValue::Bulk{buffer.slice(origin + position_, bulkLength_)});
            }
            position_ += bulkLength_ + 2;
            state_ = State::atValue;
        } else {
            if (position_ >= available) return std::optional<RESPValue>();
            const std::uint8_t type = bytes[position_];
            if (!isTypeByte(type)) return fail(RESPParsingError::Base::invalidToken);

            const std::size_t lf = findLineFeed(bytes, std::max(position_ + 1, lineScanFrom_), available);
            if (lf == available) {
                lineScanFrom_ = available;
                return std::optional<RESPValue>();
            }
            lineScanFrom_ = 0;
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
            std::int64_t number = 0;
            if (numeric) {
                const auto parsed = text::parseDecimal<std::int64_t>(line);
                if (!parsed) return fail(RESPParsingError::Base::invalidIntegerFormat);
                number = *parsed;
            }

            switch (type) {
                case '+':
                    slot().storage_.emplace<RESPValue::Simple>(
                        RESPValue::Simple{buffer.slice(origin + lineStart, lineLength)});
                    break;
                case '-':
                    slot().storage_.emplace<RedisError>(text::utf8Lossy(line));
                    break;
                case ':':
                    slot().storage_.emplace<std::int64_t>(number);
                    break;
                case '$': {
                    if (number < -1) return fail(RESPParsingError::Base::invalidBulkStringSize);
                    if (number == -1) {
                        slot();  // null
                        break;
                    }
                    const auto length = static_cast<std::uint64_t>(number);
                    // n + 2 must fit in 64 bits, and in memory.
                    if (length > std::numeric_limits<std::uint64_t>::max() / 2 - 2 ||
                        length > std::numeric_limits<std::size_t>::max() - 2 ||
                        (limits_.maxBulkLength != 0 && length > limits_.maxBulkLength)) {
                        return fail(RESPParsingError::Base::invalidBulkStringSize);
                    }
                    bulkLength_ = static_cast<std::size_t>(length);
                    state_ = State::inBulkBody;
                    position_ = lf + 1;
                    continue;
                }
                case '*': {
                    if (number < 0) {
                        slot();  // null
                        break;
                    }
                    if (number == 0) {
                        slot().storage_.emplace<RESPValue::Array>();
                        break;
                    }
                    if (frames_.size() >= limits_.maxDepth) return fail(RESPParsingError::Base::nestingTooDeep);
                    position_ = lf + 1;
                    Frame frame{{}, number};
                    const std::size_t fits = (available - position_) / kSmallestValueBytes;
                    frame.elements.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(number), fits));
                    frames_.push_back(std::move(frame));
                    continue;
                }
            }
            position_ = lf + 1;
        }

        // A value is complete (and in its slot): close every array it
        // completes, or return it when it is the outermost.
        for (;;) {
            if (frames_.empty()) {
                buffer.moveReaderIndex(position_);
                position_ = 0;
                return RESPParseResult(std::in_place, std::move(outermost));
            }
            Frame& top = frames_.back();
            if (--top.remaining > 0) break;
            RESPValue finished = RESPValue::array(std::move(top.elements));
            frames_.pop_back();
            slot() = std::move(finished);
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
