#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/RedisError.h"
#include "runtime/ByteBuffer.h"

namespace vantor {

class RedisClientError;
template <class T, class E>
class Expected;

namespace detail {
// The storage references given back by strings destroyed on this thread
// while a RESPValue::ReleaseBatch lives: a run of one storage's references,
// returned together. Plain data, constant-initialised: reached in place.
struct PendingStringReleases {
    ByteBuffer::Block* block;
    std::size_t count;
    unsigned depth;
};
inline thread_local PendingStringReleases pendingStringReleases{};
}  // namespace detail

// One value of the Redis serialization protocol, version 2. Copies share the
// bytes of strings (which never change once made) and copy array lists.
//
// A value is four words: replies of millions of small elements are arrays of
// these. A string holds its bytes' storage and address (a ByteBuffer::Hold)
// and its length; an error reply's message lives on the heap.
class RESPValue {
public:
    enum class Kind : std::uint8_t { simpleString, bulkString, error, integer, array, null };
    using Array = std::vector<RESPValue>;

    // The null value.
    RESPValue() noexcept {}
    RESPValue(const RESPValue& other);
    RESPValue(RESPValue&& other) noexcept : tag_(other.tag_), room_(other.room_) { takePayload(other); }
    RESPValue& operator=(const RESPValue& other);
    RESPValue& operator=(RESPValue&& other) noexcept;  // `other` may lie inside this value
    ~RESPValue() {
        if (tag_ == Tag::null || tag_ == Tag::integer) return;
        if (tag_ == Tag::simpleString || tag_ == Tag::bulkString) {
            // Most replies end in a batch, next to others of the same storage.
            detail::PendingStringReleases& pending = detail::pendingStringReleases;
            if (pending.depth != 0 && payload_.bytes.block == pending.block && pending.block != nullptr) {
                ++pending.count;
                return;
            }
        }
        destroy();
    }

    // While one lives on a thread, the storage references that strings
    // destroyed on that thread give back are counted and returned in one
    // step, a run of the same storage at a time, when the outermost one ends.
    // A connection holds one over each read, in which the replies of a
    // pipelined run are made and mostly dropped again.
    class ReleaseBatch {
    public:
        ReleaseBatch() noexcept;
        ~ReleaseBatch();
        ReleaseBatch(const ReleaseBatch&) = delete;
        ReleaseBatch& operator=(const ReleaseBatch&) = delete;
    };

    static RESPValue simpleString(ByteBuffer bytes) { return RESPValue(Tag::simpleString, std::move(bytes)); }
    // A bulk string holding a byte buffer (possibly empty).
    static RESPValue bulkString(ByteBuffer bytes) { return RESPValue(Tag::bulkString, std::move(bytes)); }
    // A bulk string that carries no byte buffer (what the reader makes of $0).
    static RESPValue bulkStringWithoutBytes() {
        RESPValue value;
        value.tag_ = Tag::bulkWithoutBytes;
        return value;
    }
    static RESPValue error(RedisError error);
    static RESPValue integer(std::int64_t value) {
        RESPValue result;
        result.tag_ = Tag::integer;
        result.payload_.integer = value;
        return result;
    }
    static RESPValue array(Array elements) {
        RESPValue value;
        ::new (&value.payload_.array) Array(std::move(elements));
        value.tag_ = Tag::array;
        return value;
    }
    static RESPValue null() { return RESPValue(); }

    // A bulk string of the text's bytes; no text gives a bulk string without bytes.
    static RESPValue bulkText(std::string_view text);
    static RESPValue bulkText(std::optional<std::string_view> text);
    static RESPValue bulkText(const char* text) { return bulkText(std::string_view(text)); }
    static RESPValue bulkText(const std::string& text) { return bulkText(std::string_view(text)); }
    // A bulk string of raw bytes (empty bytes give an empty byte buffer).
    static RESPValue bulkBytes(std::string_view bytes);

    Kind kind() const noexcept { return tag_ == Tag::bulkWithoutBytes ? Kind::bulkString : static_cast<Kind>(tag_); }
    bool isNull() const noexcept { return tag_ == Tag::null; }

    // Bytes as UTF-8 text (invalid sequences replaced), an error's message,
    // an integer's decimal text; none for arrays and null.
    std::optional<std::string> string() const;
    // An integer, or a simple or bulk string's text read as decimal integer text.
    std::optional<std::int64_t> intValue() const;
    // The elements of an array, else nullptr.
    const Array* array() const noexcept { return tag_ == Tag::array ? &payload_.array : nullptr; }
    // The readable bytes of a simple or bulk string (empty for a bulk string
    // without bytes), copied.
    std::optional<std::string> data() const;
    std::optional<std::vector<std::uint8_t>> bytes() const;

    // What buffer() gives: a byte buffer sharing a string's storage, or none.
    // Used like a pointer to the buffer.
    class BufferRef {
    public:
        explicit operator bool() const noexcept { return buffer_.has_value(); }
        const ByteBuffer& operator*() const noexcept { return *buffer_; }
        const ByteBuffer* operator->() const noexcept { return &*buffer_; }
        friend bool operator==(const BufferRef& ref, std::nullptr_t) noexcept { return !ref.buffer_; }

    private:
        friend class RESPValue;
        std::optional<ByteBuffer> buffer_;
    };
    // The byte buffer of a string, shared (not copied); none for a bulk
    // string without bytes.
    BufferRef buffer() const;
    const RedisError* redisError() const noexcept { return tag_ == Tag::error ? payload_.error : nullptr; }
    // The readable bytes of a string without copying (empty otherwise).
    std::string_view bytesView() const noexcept {
        if (tag_ != Tag::simpleString && tag_ != Tag::bulkString) return {};
        return {reinterpret_cast<const char*>(payload_.bytes.data), payload_.bytes.size};
    }

    // Text form for logs and error texts: [OK,5,] for an array, NULL for null.
    std::string description() const;

    // The value converted to T, or failedRESPConversion naming T. Defined
    // with the conversions in RESPValueConvertible.h.
    template <class T>
    Expected<T, RedisClientError> convertedTo() const;

    friend bool operator==(const RESPValue& a, const RESPValue& b);

private:
    friend class RESPReader;  // builds values in place, for speed

    // In the order of Kind, then the second form of a bulk string.
    enum class Tag : std::uint8_t { simpleString, bulkString, error, integer, array, null, bulkWithoutBytes };

    struct Bytes {
        ByteBuffer::Block* block;  // owns one reference; null for no bytes
        const std::uint8_t* data;
        std::size_t size;
    };
    union Payload {
        Payload() noexcept : integer(0) {}
        ~Payload() {}
        Bytes bytes;
        std::int64_t integer;
        Array array;
        RedisError* error;
    };

    RESPValue(Tag tag, ByteBuffer bytes) noexcept;

    // Moves the other's payload here (this tag already set to the other's)
    // and leaves the other null.
    void takePayload(RESPValue& other) noexcept {
        if (tag_ == Tag::array) [[unlikely]] {
            takeArray(other);
        } else {
            // Strings, errors and integers are plain words.
            std::memcpy(static_cast<void*>(&payload_), static_cast<const void*>(&other.payload_), sizeof payload_);
        }
        other.tag_ = Tag::null;
    }
    // The same for an array (out of line: every move of a reply stays small).
    void takeArray(RESPValue& other) noexcept;
    // Frees what the payload holds (the tag says what that is).
    void destroy() noexcept;
    void describe(std::string& out) const;

    Tag tag_ = Tag::null;
    // Writable bytes after a string's own that only this value may fill (the
    // room of the buffer it was made from); a copy has none, as with buffers.
    std::uint32_t room_ = 0;
    Payload payload_;
};

static_assert(sizeof(RESPValue) == 32, "arrays of millions of values are held: keep a value four words");

}  // namespace vantor
