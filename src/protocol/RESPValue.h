#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/RedisError.h"
#include "runtime/ByteBuffer.h"

namespace vantor {

class RedisClientError;
template <class T, class E>
class Expected;

// One value of the Redis serialization protocol, version 2. Copies share the
// bytes of strings (which never change once made) and copy array lists.
class RESPValue {
public:
    enum class Kind : std::uint8_t { simpleString, bulkString, error, integer, array, null };
    using Array = std::vector<RESPValue>;

    // The null value.
    RESPValue() noexcept = default;

    static RESPValue simpleString(ByteBuffer bytes) { return RESPValue(Simple{std::move(bytes)}); }
    // A bulk string holding a byte buffer (possibly empty).
    static RESPValue bulkString(ByteBuffer bytes) { return RESPValue(Bulk{std::move(bytes)}); }
    // A bulk string that carries no byte buffer (what the reader makes of $0).
    static RESPValue bulkStringWithoutBytes() { return RESPValue(BulkWithoutBytes{}); }
    static RESPValue error(RedisError error) { return RESPValue(std::move(error)); }
    static RESPValue integer(std::int64_t value) { return RESPValue(value); }
    static RESPValue array(Array elements) { return RESPValue(std::move(elements)); }
    static RESPValue null() { return RESPValue(); }

    // A bulk string of the text's bytes; no text gives a bulk string without bytes.
    static RESPValue bulkText(std::string_view text);
    static RESPValue bulkText(std::optional<std::string_view> text);
    static RESPValue bulkText(const char* text) { return bulkText(std::string_view(text)); }
    static RESPValue bulkText(const std::string& text) { return bulkText(std::string_view(text)); }
    // A bulk string of raw bytes (empty bytes give an empty byte buffer).
    static RESPValue bulkBytes(std::string_view bytes);

    Kind kind() const noexcept {
        const auto index = storage_.index();
        return index == kBulkWithoutBytesIndex ? Kind::bulkString : static_cast<Kind>(index);
    }
    bool isNull() const noexcept { return kind() == Kind::null; }

    // Bytes as UTF-8 text (invalid sequences replaced), an error's message,
    // an integer's decimal text; none for arrays and null.
    std::optional<std::string> string() const;
    // An integer, or a simple or bulk string's text read as decimal integer text.
    std::optional<std::int64_t> intValue() const;
    // The elements of an array, else nullptr.
    const Array* array() const noexcept { return std::get_if<Array>(&storage_); }
    // The readable bytes of a simple or bulk string (empty for a bulk string
    // without bytes), copied.
    std::optional<std::string> data() const;
    std::optional<std::vector<std::uint8_t>> bytes() const;
    // The byte buffer of a string, shared (not copied); none for a bulk
    // string without bytes.
    const ByteBuffer* buffer() const noexcept;
    const RedisError* redisError() const noexcept { return std::get_if<RedisError>(&storage_); }
    // The readable bytes of a string without copying (empty otherwise).
    std::string_view bytesView() const noexcept {
        if (const auto* simple = std::get_if<Simple>(&storage_)) return simple->bytes.readableView();
        if (const auto* bulk = std::get_if<Bulk>(&storage_)) return bulk->bytes.readableView();
        return {};
    }

    // Text form for logs and error texts: [OK,5,] for an array, NULL for null.
    std::string description() const;

    // The value converted to T, or failedRESPConversion naming T. Defined
    // with the conversions in RESPValueConvertible.h.
    template <class T>
    Expected<T, RedisClientError> convertedTo() const;

    friend bool operator==(const RESPValue& a, const RESPValue& b);

private:
    friend class RESPReader;  // builds string values in place, for speed
    struct Simple {
        ByteBuffer bytes;
    };
    struct Bulk {
        ByteBuffer bytes;
    };
    struct BulkWithoutBytes {};
    // In the order of Kind, then the second form of a bulk string (its own
    // alternative keeps values small: arrays of them are what replies hold).
    using Storage = std::variant<Simple, Bulk, RedisError, std::int64_t, Array, std::monostate, BulkWithoutBytes>;
    static constexpr std::size_t kBulkWithoutBytesIndex = 6;

    explicit RESPValue(Simple value) : storage_(std::move(value)) {}
    explicit RESPValue(Bulk value) : storage_(std::move(value)) {}
    explicit RESPValue(BulkWithoutBytes value) : storage_(value) {}
    explicit RESPValue(RedisError value) : storage_(std::move(value)) {}
    explicit RESPValue(std::int64_t value) : storage_(value) {}
    explicit RESPValue(Array value) : storage_(std::move(value)) {}

    void describe(std::string& out) const;

    Storage storage_{std::monostate{}};
};

}  // namespace vantor
