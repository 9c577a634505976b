#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/Expected.h"
#include "protocol/RESPValue.h"
#include "protocol/RESPValueConvertible.h"
#include "runtime/ByteBuffer.h"

namespace vantor {

// The error raised when received bytes are not RESP2.
class RESPParsingError {
public:
    enum class Base {
        invalidToken,
        invalidBulkStringSize,
        bulkStringSizeMismatch,
        invalidIntegerFormat,
        // Arrays nested deeper than the reader's limit.
        nestingTooDeep,
    };

    explicit RESPParsingError(Base base) : base_(base) {}
    Base base() const noexcept { return base_; }
    std::string message() const;
    std::string localizedDescription() const { return message(); }

    friend bool operator==(const RESPParsingError&, const RESPParsingError&) = default;

private:
    Base base_;
};

// What the reader yields for one call: a whole value, nothing yet (more bytes
// are needed), or a parsing error.
using RESPParseResult = Expected<std::optional<RESPValue>, RESPParsingError>;

// Reads RESP2 values from the front of a growing byte buffer. An explicit
// state machine: one small frame per open array, no recursion, and the state
// of an incomplete value is kept between calls, so a large reply arriving in
// many chunks costs time linear in its size.
//
// Between calls the caller may append bytes and discard bytes before the
// reader index (compaction), but must not otherwise move the reader index;
// call reset() before reading from another position or buffer.
//
// Outcomes: on a value, the reader index moves past exactly its bytes; on
// "need more bytes" and on an error, it stays where it was. The buffer's
// bytes are never changed; string values are slices of the buffer.
class RESPReader {
public:
    struct Limits {
        // Arrays nested inside one another, counting the outermost; deeper
        // nesting is a parsing error. Must be at least 1.
        std::size_t maxDepth = 512;
        // Largest bulk string length accepted, in bytes; 0 accepts any length
        // whose end fits in 64 bits.
        std::uint64_t maxBulkLength = 0;
    };

    RESPReader() = default;
    explicit RESPReader(Limits limits) : limits_(limits) {}

    RESPParseResult parse(ByteBuffer& buffer);
    // Forgets a partly read value.
    void reset() noexcept;
    // Whether a value has been started but not finished.
    bool hasPartialValue() const noexcept { return position_ != 0 || lineScanFrom_ != 0; }
    const Limits& limits() const noexcept { return limits_; }

private:
    struct Frame {
        RESPValue::Array elements;
        std::int64_t remaining;
    };
    enum class State { atValue, inBulkBody };

    RESPParseResult fail(RESPParsingError::Base base);

    Limits limits_;
    std::vector<Frame> frames_;
    State state_ = State::atValue;
    // Offset from the buffer's reader index where reading resumes.
    std::size_t position_ = 0;
    // Where the search for the current line's LF resumes (0: from the start).
    std::size_t lineScanFrom_ = 0;
    // Length of the bulk string whose body starts at position_.
    std::size_t bulkLength_ = 0;
};

// Turns RESP2 bytes into values and values into bytes. Stateless: parse()
// reads a whole value or nothing from the buffer on each call (a partial
// value is read again from its start on the next call); a connection's
// decoder keeps a RESPReader instead.
struct RESPTranslator {
    using ParsingError = RESPParsingError;

    static RESPParseResult parse(ByteBuffer& buffer);
    static void write(const RESPValue& value, ByteBuffer& buffer);
    template <RESPSendable T>
    static void write(const T& value, ByteBuffer& buffer) {
        write(toRESPValue(value), buffer);
    }
};

}  // namespace vantor
