/*
 * Builds, copies, frees, converts and compares a tagged union whose tag_ says which payload is
 * live. Strings are a pointer and length into a counted ByteBuffer block, so copying one adds a
 * reference, while errors are owned on the heap and arrays are constructed and destroyed by hand
 * inside the union. Freeing goes through destroy(), which hands block references back in runs, and
 * an open ReleaseBatch delays those of single strings until the outermost batch ends.
 */
#include "protocol/RESPValue.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <utility>

#include "protocol/TextCodec.h"

namespace vantor {

RESPValue::RESPValue(Tag tag, ByteBuffer bytes) noexcept : tag_(tag) {
    const std::size_t size = bytes.readableBytes();
    if (size == 0) {
        payload_.bytes = {nullptr, nullptr, 0};
        return;
    }
    // Read before releaseToHold empties the buffer, and capped at 4294967295 because room_ has 32
    // bits.
    room_ = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.writableBytes(), std::numeric_limits<std::uint32_t>::max()));
    const ByteBuffer::Hold hold = std::move(bytes).releaseToHold();
    payload_.bytes = {hold.block, hold.data, size};
}

// Strings share their storage with the copy, but room_ is not carried over from the source.
RESPValue::RESPValue(const RESPValue& other) : tag_(other.tag_) {
    switch (tag_) {
        case Tag::simpleString:
        case Tag::bulkString:
            payload_.bytes = other.payload_.bytes;
            ByteBuffer::retain(payload_.bytes.block, 1);
            break;
        // Each value deletes its own error, so sharing the pointer would free it twice.
        case Tag::error:
            payload_.error = new RedisError(*other.payload_.error);
            break;
        case Tag::integer:
            payload_.integer = other.payload_.integer;
            break;
        case Tag::array:
            ::new (&payload_.array) Array(other.payload_.array);
            break;
        case Tag::null:
        case Tag::bulkWithoutBytes:
            break;
    }
}

// Needs a payload with no live array here. It ends the lifetime of the source's array, so the
// source's tag must stop saying array before that value is destroyed.
void RESPValue::takeArray(RESPValue& other) noexcept {
    ::new (&payload_.array) Array(std::move(other.payload_.array));
    other.payload_.array.~Array();
}

RESPValue& RESPValue::operator=(const RESPValue& other) {
    if (this != &other) {
        // The copy is complete before the old payload goes, so a throwing copy leaves this value
        // unchanged and the source may be an element of this value's own array.
        RESPValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RESPValue& RESPValue::operator=(RESPValue&& other) noexcept {
    if (this != &other) {
        RESPValue taken(std::move(other));  // before freeing what may hold it
        if (tag_ != Tag::null && tag_ != Tag::integer) destroy();
        tag_ = taken.tag_;
        room_ = taken.room_;
        takePayload(taken);
    }
    return *this;
}

namespace {

// Inside a batch, references are counted against one block and returned when another block turns
// up: for strings in A, A, B, the third releases A with a count of 2 and leaves B pending with 1.
void releaseStringStorage(ByteBuffer::Block* block) noexcept {
    detail::PendingStringReleases& pending = detail::pendingStringReleases;
    if (pending.depth == 0 || block == nullptr) return ByteBuffer::release(block, 1);
    if (block != pending.block) {
        ByteBuffer::release(pending.block, pending.count);
        pending.block = block;
        pending.count = 0;
    }
    ++pending.count;
}

}  // namespace

RESPValue::ReleaseBatch::ReleaseBatch() noexcept { ++detail::pendingStringReleases.depth; }

// Batches nest; only the destructor that brings the depth to 0 flushes. Until then a block may
// outlive its last string.
RESPValue::ReleaseBatch::~ReleaseBatch() {
    detail::PendingStringReleases& pending = detail::pendingStringReleases;
    if (--pending.depth != 0) return;
    ByteBuffer::Block* block = std::exchange(pending.block, nullptr);
    ByteBuffer::release(block, std::exchange(pending.count, 0));
}

void RESPValue::destroy() noexcept {
    switch (tag_) {
        case Tag::simpleString:
        case Tag::bulkString:
            releaseStringStorage(payload_.bytes.block);
            break;
        case Tag::error:
            delete payload_.error;
            break;
        case Tag::array: {
            // The strings of a reply mostly share a few blocks of received
            // bytes: their references go back one run of the same block at a
            // time, and the strings are left without bytes.
            ByteBuffer::Block* run = nullptr;
            std::size_t count = 0;
            // For strings in A, A, an integer, then B, the integer is skipped without ending the
            // run, B triggers release(A, 2), and the call after the loop releases B once. The
            // first release gets a null block and a count of 0.
            for (RESPValue& element : payload_.array) {
                if (element.tag_ != Tag::simpleString && element.tag_ != Tag::bulkString) continue;
                ByteBuffer::Block* block = element.payload_.bytes.block;
                // Cleared so that the element's own destruction, in ~Array below, does not return
                // the same reference again.
                element.payload_.bytes.block = nullptr;
                if (block == run) {
                    ++count;
                    continue;
                }
                ByteBuffer::release(run, count);
                run = block;
                count = 1;
            }
            ByteBuffer::release(run, count);
            payload_.array.~Array();
            break;
        }
        case Tag::integer:
        case Tag::null:
        case Tag::bulkWithoutBytes:
            break;
    }
    // A second call then finds nothing to free.
    tag_ = Tag::null;
}

RESPValue RESPValue::error(RedisError error) {
    RESPValue value;
    value.payload_.error = new RedisError(std::move(error));
    // Set only after the allocation: if that throws, the value is still null and its destructor
    // deletes nothing.
    value.tag_ = Tag::error;
    return value;
}

RESPValue::BufferRef RESPValue::buffer() const {
    BufferRef ref;
    if (tag_ != Tag::simpleString && tag_ != Tag::bulkString) return ref;
    // One more reference, for the ByteBuffer adopted below; this value keeps its own.
    ByteBuffer::retain(payload_.bytes.block, 1);
    ref.buffer_ = ByteBuffer::adopt({payload_.bytes.block, payload_.bytes.data}, payload_.bytes.size, room_);
    return ref;
}

RESPValue RESPValue::bulkText(std::string_view text) {
    // bit_ceil(0) is 1, so empty text would ask for storage it does not need. Otherwise 5 bytes
    // ask for room for 8, and 9 for 16.
    if (text.empty()) return bulkString(ByteBuffer());
    // Room for the text rounded up to a power of two, as values made from
    // text often grow into requests.
    ByteBuffer bytes = ByteBuffer::withCapacity(std::bit_ceil(text.size()));
    bytes.writeString(text);
    return bulkString(std::move(bytes));
}

// Absent text becomes a bulk string without bytes, the form RESPReader gives a bulk string of
// length 0, and not a null value.
RESPValue RESPValue::bulkText(std::optional<std::string_view> text) {
    return text ? bulkText(*text) : bulkStringWithoutBytes();
}

RESPValue RESPValue::bulkBytes(std::string_view bytes) {
    return bulkString(bytes.empty() ? ByteBuffer() : ByteBuffer::copyOf(bytes));
}

// Strings pass through a lossy UTF-8 conversion, so the result may differ from the received bytes;
// data() and bytes() copy them unchanged.
std::optional<std::string> RESPValue::string() const {
    switch (kind()) {
        case Kind::simpleString:
        case Kind::bulkString:
            return text::utf8Lossy(bytesView());
        case Kind::error:
            return payload_.error->message();
        case Kind::integer:
            return std::to_string(payload_.integer);
        case Kind::array:
        case Kind::null:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> RESPValue::intValue() const {
    switch (kind()) {
        case Kind::integer:
            return payload_.integer;
        case Kind::simpleString:
        case Kind::bulkString:
            // Decimal text is ASCII, so the raw bytes decide as the text would.
            return text::parseDecimal<std::int64_t>(bytesView());
        default:
            return std::nullopt;
    }
}

// Integers and errors give nullopt here, although string() has text for them.
std::optional<std::string> RESPValue::data() const {
    if (kind() != Kind::simpleString && kind() != Kind::bulkString) return std::nullopt;
    return std::string(bytesView());
}

std::optional<std::vector<std::uint8_t>> RESPValue::bytes() const {
    if (kind() != Kind::simpleString && kind() != Kind::bulkString) return std::nullopt;
    const auto view = bytesView();
    return std::vector<std::uint8_t>(view.begin(), view.end());
}

std::string RESPValue::description() const {
    std::string out;
    describe(out);
    return out;
}

// Recurses once per array level. An array of 1, null and the string a gives [1,NULL,a]; strings
// are not quoted, so the text NULL looks the same as a null.
void RESPValue::describe(std::string& out) const {
    switch (kind()) {
        case Kind::array: {
            out += '[';
            bool first = true;
            for (const auto& element : payload_.array) {
                if (!first) out += ',';
                first = false;
                element.describe(out);
            }
            out += ']';
            return;
        }
        case Kind::null:
            out += "NULL";
            return;
        default:
            // string() is nullopt only for arrays and null, both handled above, so there is a
            // value to dereference.
            out += *string();
            return;
    }
}

// Kinds must match first: the integer 1 differs from the bulk string 1, and a simple string from a
// bulk string of the same bytes. Storage block and room_ play no part.
bool operator==(const RESPValue& a, const RESPValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case RESPValue::Kind::simpleString:
            return a.bytesView() == b.bytesView();
        case RESPValue::Kind::bulkString:
            // With bytes and without are different values, even when empty.
            return a.tag_ == b.tag_ && a.bytesView() == b.bytesView();
        case RESPValue::Kind::error:
            return *a.payload_.error == *b.payload_.error;
        case RESPValue::Kind::integer:
            return a.payload_.integer == b.payload_.integer;
        case RESPValue::Kind::array:
            return a.payload_.array == b.payload_.array;
        case RESPValue::Kind::null:
            return true;
    }
    return false;
}

}  // namespace vantor
