#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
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
        // A line not ended by CR LF.
        invalidLineEnding,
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
// call reset() before reading from another position or buffer. A partly
// read value keeps its bytes in the buffer unless the caller lets the reader
// pass them (passReadBytes): then only the bytes of the value's unfinished
// last line or string stay, and the rest may be discarded while the value
// is still arriving.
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
    // The replies of most requests, read without the general machinery: when
    // no value is partly read and the buffer starts with a whole simple
    // string, integer or bulk string in its plain form (a line of at most 64
    // bytes, or at most 18 digits after an optional minus sign of an
    // integer, each line ended by CR LF), makes it in `value` (null on entry),
    // moves the reader index past it and returns true. Otherwise returns false
    // and changes nothing: parse() reads those bytes, with the same outcome
    // that this would have had. parse() tries this first.
    bool readPlainValue(ByteBuffer& buffer, RESPValue& value) noexcept;
    // Forgets a partly read value.
    void reset() noexcept;

    // After parse() found no whole value: moves the buffer's reader index
    // past the bytes of the partial value that are read already (the
    // elements made so far share what they need of them), so that the
    // caller may discard them. Parsing goes on from the new reader index;
    // once no bytes are left there, the bytes that follow may also come in
    // another buffer.
    void passReadBytes(ByteBuffer& buffer) noexcept;
    // The reader counts the storage references of the strings it makes in
    // advance, a batch at a time (one atomic step instead of one a string);
    // this returns the ones not used yet, so that the storage may be reused
    // at once (a connection calls it after each read). A reader destroyed,
    // reset or reading other storage returns them itself.
    void returnSpareReferences() noexcept { spare_.give(); }
    // While the body of a bulk string is arriving: the bytes it still needs,
    // its CR LF included, beyond those readable in `buffer` (0 otherwise).
    std::size_t bulkBytesAwaited(const ByteBuffer& buffer) const noexcept {
        if (state_ != State::inBulkBody) return 0;
        const std::size_t end = position_ + bulkLength_ + 2;
        return end > buffer.readableBytes() ? end - buffer.readableBytes() : 0;
    }
    // Whether a value has been started but not finished.
    bool hasPartialValue() const noexcept {
        return !frames_.empty() || state_ == State::inBulkBody || position_ != 0 || lineScanFrom_ != 0;
    }
    const Limits& limits() const noexcept { return limits_; }
    // The room the element lists of the arrays still open hold, in bytes.
    std::size_t reservedElementBytes() const noexcept;

private:
    // An open array. Its list has room for as many of the declared elements
    // as the bytes at hand can hold, never for more than were declared: a
    // count in a header costs nothing until the elements arrive. A list that
    // fills up grows by half, or to what the bytes at hand then hold.
    //
    // A list starts as a plain element list. One that grows to kLongList
    // bytes and more then lives in a mapping of its own, of whole large
    // pages (at most one large page past its room), that grows by remapping
    // its pages rather than copying them, and whose pages become the
    // finished array's when it closes: a long list costs its pages once
    // however often it grows, as one reserved whole from the start would.
    class ElementList {
    public:
        ElementList() = default;
        ElementList(ElementList&& other) noexcept;
        ElementList& operator=(ElementList&&) = delete;
        ~ElementList();

        std::size_t size() const noexcept { return mapping_ != nullptr ? longSize_ : short_.size(); }
        std::size_t capacity() const noexcept { return mapping_ != nullptr ? longCapacity_ : short_.capacity(); }
        // A null element at the end (room must be there).
        RESPValue& emplace_back() noexcept {
            if (mapping_ != nullptr) return *::new (static_cast<void*>(longElements() + longSize_++)) RESPValue();
            return short_.emplace_back();
        }
        // Room for `room` elements in all (more than the capacity).
        void reserve(std::size_t room);
        // The elements as an array; leaves this list empty.
        RESPValue::Array take();

    private:
        static constexpr std::size_t kLongList = std::size_t(1) << 20;
        // Where the elements start in the mapping: where the allocator puts
        // a large block's first byte within its pages (two words of header,
        // with glibc), so that the two line up when pages move.
        static constexpr std::size_t kLongOffset = 2 * sizeof(std::size_t);
        RESPValue* longElements() const noexcept { return reinterpret_cast<RESPValue*>(mapping_ + kLongOffset); }

        RESPValue::Array short_;
        std::uint8_t* mapping_ = nullptr;  // the long list's pages
        std::size_t mappedBytes_ = 0;
        std::size_t longSize_ = 0;
        std::size_t longCapacity_ = 0;
    };
    struct Frame {
        ElementList elements;
        std::int64_t remaining;  // elements not yet complete
    };
    enum class State { atValue, inBulkBody };

    RESPParseResult parseValues(ByteBuffer& buffer);
    // One storage reference for a string made from `block`, from the spare ones.
    void takeReference(ByteBuffer::Block* block) noexcept {
        if (spare_.block == block && spare_.count != 0) {
            --spare_.count;
            return;
        }
        madeBlock_ = block;
        madeStrings_ = 1;
        retainMadeStrings();
    }
    RESPParseResult fail(RESPParsingError::Base base);
    // Adds the storage references of the strings made in this call.
    void retainMadeStrings() noexcept;
    // Room for more elements in a full list, `atHand` bytes still unread.
    static void growFrame(Frame& frame, std::size_t atHand);

    Limits limits_;
    std::vector<Frame> frames_;
    // Strings made from the buffer's storage in this call whose references
    // are not counted yet: taken from the spare ones when the call ends.
    ByteBuffer::Block* madeBlock_ = nullptr;
    std::size_t madeStrings_ = 0;
    // References to one storage counted in advance; a copy of a reader has none.
    struct SpareReferences {
        ByteBuffer::Block* block = nullptr;
        std::size_t count = 0;
        SpareReferences() = default;
        SpareReferences(const SpareReferences&) noexcept {}
        SpareReferences(SpareReferences&& other) noexcept
            : block(std::exchange(other.block, nullptr)), count(std::exchange(other.count, 0)) {}
        SpareReferences& operator=(const SpareReferences&) noexcept { return *this; }
        SpareReferences& operator=(SpareReferences&& other) noexcept {
            if (this != &other) {
                give();
                block = std::exchange(other.block, nullptr);
                count = std::exchange(other.count, 0);
            }
            return *this;
        }
        ~SpareReferences() { give(); }
        void give() noexcept {
            ByteBuffer::release(block, count);
            block = nullptr;
            count = 0;
        }
    };
    SpareReferences spare_;
    State state_ = State::atValue;
    // Offset from the buffer's reader index where reading resumes.
    std::size_t position_ = 0;
    // Where the search for the current line's LF resumes (0: from the start).
    std::size_t lineScanFrom_ = 0;
    // Length of the bulk string whose body starts at position_.
    std::size_t bulkLength_ = 0;
};

inline bool RESPReader::readPlainValue(ByteBuffer& buffer, RESPValue& value) noexcept {
    // The longest simple string looked for here: longer lines are rare.
    constexpr std::size_t kPlainLine = 64;
    if (hasPartialValue()) return false;
    const std::uint8_t* const bytes = buffer.readPointer();
    const std::size_t available = buffer.readableBytes();
    if (available < 3) return false;
    const std::uint8_t type = bytes[0];
    if (type == '+') {
        // As parse() reads a line: up to the first LF, which must follow a CR.
        const std::size_t end = available < kPlainLine ? available : kPlainLine;
        std::size_t lf = 2;
        while (lf < end && bytes[lf] != '\n') ++lf;
        if (lf == end || bytes[1] == '\n' || bytes[lf - 1] != '\r') return false;
        const std::size_t length = lf - 2;
        if (length == 0) {
            value.payload_.bytes = {nullptr, nullptr, 0};
        } else {
            ByteBuffer::Block* block = buffer.unownedHold(buffer.readerIndex()).block;
            takeReference(block);
            value.payload_.bytes = {block, bytes + 1, length};
        }
        value.tag_ = RESPValue::Tag::simpleString;
        buffer.moveReaderIndex(lf + 1);
        return true;
    }
    if (type != '$' && type != ':') return false;
    std::size_t at = 1;
    const bool negative = type == ':' && bytes[1] == '-';
    if (negative) at = 2;
    const std::size_t digits = at;
    // 18 digits cannot overflow, nor make a bulk length too large to hold.
    const std::size_t digitsEnd = available < at + 18 ? available : at + 18;
    std::uint64_t number = 0;
    for (; at < digitsEnd; ++at) {
        const unsigned digit = static_cast<unsigned>(bytes[at]) - '0';
        if (digit > 9) break;
        number = number * 10 + digit;
    }
    if (at == digits || available - at < 2 || bytes[at] != '\r' || bytes[at + 1] != '\n') return false;
    // Numbers have no leading zeros, and zero no sign.
    if (bytes[digits] == '0' && (at > digits + 1 || negative)) return false;
    const std::size_t body = at + 2;
    if (type == ':') {
        value.payload_.integer = negative ? -static_cast<std::int64_t>(number) : static_cast<std::int64_t>(number);
        value.tag_ = RESPValue::Tag::integer;
        buffer.moveReaderIndex(body);
        return true;
    }
    if ((limits_.maxBulkLength != 0 && number > limits_.maxBulkLength) || available - body < number + 2 ||
        bytes[body + number] != '\r' || bytes[body + number + 1] != '\n')
        return false;
    if (number == 0) {
        value.tag_ = RESPValue::Tag::bulkWithoutBytes;
    } else {
        ByteBuffer::Block* block = buffer.unownedHold(buffer.readerIndex()).block;
        takeReference(block);
        value.payload_.bytes = {block, bytes + body, static_cast<std::size_t>(number)};
        value.tag_ = RESPValue::Tag::bulkString;
    }
    buffer.moveReaderIndex(body + number + 2);
    return true;
}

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
