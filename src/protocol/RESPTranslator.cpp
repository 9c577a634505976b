#include "protocol/RESPTranslator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstring>
#include <new>
#include <limits>

#include "protocol/TextCodec.h"

namespace vantor {

namespace {

// The smallest encoded value ("+\r\n"): an array of c elements needs at
// least 3c more bytes, so room is reserved only for as many elements as the
// bytes at hand can hold.
constexpr std::size_t kSmallestValueBytes = 3;

// A number as RESP writes it: an optional minus sign and decimal digits,
// without a plus sign or leading zeros (nor "-0"), within 64 bits.
std::optional<std::int64_t> parseStrictDecimal(std::string_view line) {
    const std::size_t digits = !line.empty() && line[0] == '-' ? 1 : 0;
    if (line.size() == digits || line[digits] == '+') return std::nullopt;
    if (line[digits] == '0' && (line.size() > digits + 1 || digits == 1)) return std::nullopt;
    return text::parseDecimal<std::int64_t>(line);
}

std::uintptr_t pageSize() noexcept {
    static const std::uintptr_t size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// The same into `number`, read in place for the usual lengths: the lines
// of most values are a few digits long.
inline bool readStrictDecimal(std::string_view line, std::int64_t& number) {
    const std::size_t digits = !line.empty() && line[0] == '-' ? 1 : 0;
    const std::size_t count = line.size() - digits;
    if (count == 0 || count > 18) {
        const auto parsed = parseStrictDecimal(line);
        if (!parsed) return false;
        number = *parsed;
        return true;
    }
    if (line[digits] == '0' && (count > 1 || digits == 1)) return false;
    // 18 digits cannot overflow.
    std::uint64_t value = 0;
    for (std::size_t i = digits; i < line.size(); ++i) {
        const unsigned digit = static_cast<unsigned char>(line[i]) - unsigned('0');
        if (digit > 9) return false;
        value = value * 10 + digit;
    }
    number = digits == 1 ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return true;
}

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

constexpr std::size_t kLargePage = std::size_t(2) << 20;

// A list of many elements is filled page by page as its elements arrive:
// asks for large pages, so that it costs one fault per 2 MiB instead of one
// per 4 KiB (on Linux, where transparent huge pages may be asked for).
// Of storage shared with other blocks, only the large pages wholly inside
// are advised.
void adviseLargePages(const void* data, std::size_t bytes, bool ownPages = false) {
#ifdef MADV_HUGEPAGE
    if (ownPages) {
        if (bytes >= kLargePage) ::madvise(const_cast<void*>(data), bytes, MADV_HUGEPAGE);
        return;
    }
    if (bytes < 4 * kLargePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(std::uintptr_t(kLargePage) - 1);
    const std::uintptr_t last = (begin + bytes) & ~(std::uintptr_t(kLargePage) - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
    (void)ownPages;
#endif
}

void adviseLargePages(const RESPValue::Array& elements) {
    adviseLargePages(elements.data(), elements.capacity() * sizeof(RESPValue));
}

// A fresh private mapping of `bytes` bytes that starts on a large page, so
// that its pages can move as large pages; null when there is no room.
std::uint8_t* mapOnLargePage(std::size_t bytes) noexcept {
    if (bytes > std::numeric_limits<std::size_t>::max() - kLargePage) return nullptr;
    void* mapped = ::mmap(nullptr, bytes + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kLargePage - 1) & ~(std::uintptr_t(kLargePage) - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t end = start + bytes + kLargePage;
    if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    return reinterpret_cast<std::uint8_t*>(aligned);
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
        case Base::invalidLineEnding:
            return "Cannot parse RESP: a line does not end in CR LF";
    }
    return {};
}

void RESPReader::reset() noexcept {
    retainMadeStrings();
    spare_.give();
    frames_.clear();
    state_ = State::atValue;
    position_ = 0;
    lineScanFrom_ = 0;
    bulkLength_ = 0;
}

void RESPReader::retainMadeStrings() noexcept {
    // References taken in advance for the strings to come, beyond this call's.
    constexpr std::size_t kSpare = 256;
    if (madeStrings_ == 0) return;
    if (spare_.block != madeBlock_) {
        spare_.give();
        spare_.block = madeBlock_;
    }
    if (spare_.count < madeStrings_) {
        const std::size_t more = madeStrings_ - spare_.count + kSpare;
        ByteBuffer::retain(madeBlock_, more);
        spare_.count += more;
    }
    spare_.count -= madeStrings_;
    madeStrings_ = 0;
}

void RESPReader::passReadBytes(ByteBuffer& buffer) noexcept {
    if (position_ == 0 || position_ > buffer.readableBytes()) return;
    buffer.moveReaderIndex(position_);
    if (lineScanFrom_ != 0) lineScanFrom_ -= position_;
    position_ = 0;
}

RESPParseResult RESPReader::fail(RESPParsingError::Base base) {
    reset();
    return RESPParsingError(base);
}

std::size_t RESPReader::reservedElementBytes() const noexcept {
    std::size_t bytes = 0;
    for (const auto& frame : frames_) bytes += frame.elements.capacity() * sizeof(RESPValue);
    return bytes;
}

RESPReader::ElementList::ElementList(ElementList&& other) noexcept
    : short_(std::move(other.short_)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)),
      longSize_(std::exchange(other.longSize_, 0)),
      longCapacity_(std::exchange(other.longCapacity_, 0)) {}

RESPReader::ElementList::~ElementList() {
    if (mapping_ == nullptr) return;
    RESPValue* elements = longElements();
    for (std::size_t i = 0; i < longSize_; ++i) elements[i].~RESPValue();
    ::munmap(mapping_, mappedBytes_);
}

// The elements of a long list move by their bytes (its pages move): nothing
// in a value points into the value itself.
void RESPReader::ElementList::reserve(std::size_t room) {
    if (room <= capacity()) return;
    const std::size_t most = (std::numeric_limits<std::size_t>::max() - kLongOffset - kLargePage) / sizeof(RESPValue);
    if (room > most) throw std::bad_alloc();
    const std::size_t bytes = room * sizeof(RESPValue);
    // The first room is a plain list whatever its size: a list that never
    // grows is handed over as it is.
    if (mapping_ == nullptr && (bytes < kLongList || short_.capacity() == 0)) {
        // The new list is advised before the elements move in, so that
        // filling it faults in large pages.
        RESPValue::Array grown;
        grown.reserve(room);
        adviseLargePages(grown);
        grown.insert(grown.end(), std::make_move_iterator(short_.begin()), std::make_move_iterator(short_.end()));
        short_.swap(grown);
        return;
    }
    // Whole large pages: a part of one at the end would be filled in small
    // pages, each a fault of its own, and stay so when the list grows.
    const std::size_t mapped = (kLongOffset + bytes + kLargePage - 1) / kLargePage * kLargePage;
    if (mapping_ == nullptr) {
        mapping_ = mapOnLargePage(mapped);
        if (mapping_ == nullptr) throw std::bad_alloc();
        mappedBytes_ = mapped;
        longCapacity_ = room;
        adviseLargePages(mapping_, mapped, true);
        for (auto& element : short_) {
            ::new (static_cast<void*>(longElements() + longSize_++)) RESPValue(std::move(element));
        }
        RESPValue::Array().swap(short_);
        return;
    }
    // Grows in place where the addresses after it are free, or else moves
    // to a new start on a large page, so that its large pages move whole.
    void* grown = ::mremap(mapping_, mappedBytes_, mapped, 0);
    if (grown == MAP_FAILED) {
        std::uint8_t* target = mapOnLargePage(mapped);
        if (target == nullptr) throw std::bad_alloc();
        grown = ::mremap(mapping_, mappedBytes_, mapped, MREMAP_MAYMOVE | MREMAP_FIXED, target);
        if (grown == MAP_FAILED) {
            ::munmap(target, mapped);
            throw std::bad_alloc();
        }
    }
    mapping_ = static_cast<std::uint8_t*>(grown);
    mappedBytes_ = mapped;
    longCapacity_ = room;
    adviseLargePages(mapping_, mapped, true);
}

RESPValue::Array RESPReader::ElementList::take() {
    RESPValue::Array array;
    if (mapping_ == nullptr) {
        array.swap(short_);
        return array;
    }
    // Room for whole large pages less the allocator's header: Linux maps
    // such a block on a large page, and the list's pages then move into it
    // as large pages. The room past the elements is never touched.
    constexpr std::size_t kPerLargePage = kLargePage / sizeof(RESPValue);
    array.reserve((longSize_ + kPerLargePage) / kPerLargePage * kPerLargePage - 1);
    adviseLargePages(array);
    // The elements' bytes move into the array's room, by their pages where
    // the two line up alike within pages; each element is then made there
    // from its own bytes.
    auto* room = reinterpret_cast<std::uint8_t*>(array.data());
    auto* from = reinterpret_cast<std::uint8_t*>(longElements());
    const std::size_t bytes = longSize_ * sizeof(RESPValue);
    const std::uintptr_t page = pageSize();
    const auto source = reinterpret_cast<std::uintptr_t>(from);
    const std::size_t head = (page - source % page) % page;
    const std::size_t tail = ((source + bytes) & ~(page - 1)) - source;
    if ((reinterpret_cast<std::uintptr_t>(room) - source) % page == 0 && bytes >= page && tail > head &&
        ::mremap(from + head, tail - head, tail - head, MREMAP_MAYMOVE | MREMAP_FIXED, room + head) != MAP_FAILED) {
        std::memcpy(room, from, head);
        std::memcpy(room + tail, from + tail, bytes - tail);
    } else {
        std::memcpy(room, from, bytes);
    }
    for (std::size_t i = 0; i < longSize_; ++i) {
        alignas(RESPValue) unsigned char element[sizeof(RESPValue)];
        std::memcpy(element, room + i * sizeof(RESPValue), sizeof element);
        std::memcpy(static_cast<void*>(&array.emplace_back()), element, sizeof element);
    }
    ::munmap(mapping_, mappedBytes_);  // its elements live on in the array
    mapping_ = nullptr;
    mappedBytes_ = 0;
    longSize_ = 0;
    longCapacity_ = 0;
    return array;
}

void RESPReader::growFrame(Frame& frame, std::size_t atHand) {
    auto& elements = frame.elements;
    const std::size_t size = elements.size();
    // `remaining` still counts the element about to be made.
    const auto declared = static_cast<std::uint64_t>(size) + static_cast<std::uint64_t>(frame.remaining);
    std::uint64_t room = std::max<std::uint64_t>({size + size / 2, size + atHand / kSmallestValueBytes + 1, 16});
    room = std::min(room, declared);
    if (room <= size) return;
    elements.reserve(static_cast<std::size_t>(room));
}

RESPParseResult RESPReader::parse(ByteBuffer& buffer) {
    {
        RESPValue value;
        if (readPlainValue(buffer, value)) return RESPParseResult(std::in_place, std::move(value));
    }
    // Strings take their storage references in one step at the end, also
    // when an allocation fails half-way.
    struct Retain {
        RESPReader& reader;
        ~Retain() { reader.retainMadeStrings(); }
    } retain{*this};
    madeBlock_ = buffer.unownedHold(buffer.readerIndex()).block;
    return parseValues(buffer);
}

RESPParseResult RESPReader::parseValues(ByteBuffer& buffer) {
    const std::uint8_t* const bytes = buffer.readPointer();
    const std::size_t available = buffer.readableBytes();
    // Fewer bytes than already read means the caller moved the reader index
    // or changed buffers without reset(): start over rather than read past
    // the end.
    if (position_ > available || lineScanFrom_ > available) reset();

    // Where the next finished value goes: the open array, built in place, or
    // the outermost value.
    RESPValue outermost;
    auto slot = [&]() -> RESPValue& {
        if (frames_.empty()) return outermost;
        Frame& top = frames_.back();
        if (top.elements.size() == top.elements.capacity()) growFrame(top, available - std::min(position_, available));
        return top.elements.emplace_back();
    };
    // A string of the buffer's bytes at [at, at + length), its reference counted later.
    auto makeString = [&](RESPValue::Tag tag, std::size_t at, std::size_t length) {
        RESPValue& value = slot();  // the slot is null: nothing to free
        value.tag_ = tag;
        value.payload_.bytes = {madeBlock_, bytes + at, length};
        ++madeStrings_;
    };

    for (;;) {
        if (state_ == State::inBulkBody) {
            // position_ is the body's start; the body and its CR LF must be here.
            if (available - position_ < bulkLength_ + 2) return std::optional<RESPValue>();
            // The body ends in CR LF.
            if (bytes[position_ + bulkLength_] != '\r' || bytes[position_ + bulkLength_ + 1] != '\n') {
                return fail(RESPParsingError::Base::bulkStringSizeMismatch);
            }
            if (bulkLength_ == 0) {
                slot().tag_ = RESPValue::Tag::bulkWithoutBytes;
            } else {
                makeString(RESPValue::Tag::bulkString, position_, bulkLength_);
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
            if (bytes[lf - 1] != '\r') return fail(RESPParsingError::Base::invalidLineEnding);
            const std::size_t lineStart = position_ + 1;
            const std::size_t lineLength = lf - 1 - lineStart;  // without its CR
            const std::string_view line(reinterpret_cast<const char*>(bytes + lineStart), lineLength);
            std::int64_t number = 0;
            if (numeric && !readStrictDecimal(line, number)) {
                return fail(RESPParsingError::Base::invalidIntegerFormat);
            }

            switch (type) {
                case '+':
                    if (lineLength == 0) {
                        RESPValue& value = slot();
                        value.payload_.bytes = {nullptr, nullptr, 0};
                        value.tag_ = RESPValue::Tag::simpleString;
                        break;
                    }
                    makeString(RESPValue::Tag::simpleString, lineStart, lineLength);
                    break;
                case '-': {
                    RESPValue& value = slot();
                    value.payload_.error = new RedisError(text::utf8Lossy(line));
                    value.tag_ = RESPValue::Tag::error;
                    break;
                }
                case ':': {
                    RESPValue& value = slot();
                    value.tag_ = RESPValue::Tag::integer;
                    value.payload_.integer = number;
                    break;
                }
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
                    if (number < -1) return fail(RESPParsingError::Base::invalidIntegerFormat);
                    if (number == -1) {
                        slot();  // null
                        break;
                    }
                    if (number == 0) {
                        slot() = RESPValue::array({});
                        break;
                    }
                    if (frames_.size() >= limits_.maxDepth) return fail(RESPParsingError::Base::nestingTooDeep);
                    position_ = lf + 1;
                    const auto declared = static_cast<std::uint64_t>(number);
                    const std::uint64_t fits = (available - position_) / kSmallestValueBytes;
                    Frame frame{{}, number};
                    frame.elements.reserve(static_cast<std::size_t>(std::min(declared, fits)));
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
            // The parent's slot first: the strings made in this call must not
            // be dropped before their references count, even when it cannot
            // be made.
            RESPValue* parentSlot = &outermost;
            if (frames_.size() > 1) {
                Frame& parentFrame = frames_[frames_.size() - 2];
                if (parentFrame.elements.size() == parentFrame.elements.capacity())
                    growFrame(parentFrame, available - std::min(position_, available));
                parentSlot = &parentFrame.elements.emplace_back();
            }
            RESPValue& parent = *parentSlot;
            ::new (&parent.payload_.array) RESPValue::Array(frames_.back().elements.take());
            parent.tag_ = RESPValue::Tag::array;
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
