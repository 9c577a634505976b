#include "protocol/RESPValue.h"

#include <bit>
#include <charconv>

#include "protocol/TextCodec.h"

namespace vantor {

RESPValue RESPValue::bulkText(std::string_view text) {
    if (text.empty()) return bulkString(ByteBuffer());
    // Room for the text rounded up to a power of two, as values made from
    // text often grow into requests.
    ByteBuffer bytes = ByteBuffer::withCapacity(std::bit_ceil(text.size()));
    bytes.writeString(text);
    return bulkString(std::move(bytes));
}

RESPValue RESPValue::bulkText(std::optional<std::string_view> text) {
    return text ? bulkText(*text) : bulkStringWithoutBytes();
}

RESPValue RESPValue::bulkBytes(std::string_view bytes) {
    return bulkString(bytes.empty() ? ByteBuffer() : ByteBuffer::copyOf(bytes));
}

std::optional<std::string> RESPValue::string() const {
    switch (kind()) {
        case Kind::simpleString:
        case Kind::bulkString:
            return text::utf8Lossy(bytesView());
        case Kind::error:
            return std::get<RedisError>(storage_).message();
        case Kind::integer:
            return std::to_string(std::get<std::int64_t>(storage_));
        case Kind::array:
        case Kind::null:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> RESPValue::intValue() const {
    switch (kind()) {
        case Kind::integer:
            return std::get<std::int64_t>(storage_);
        case Kind::simpleString:
        case Kind::bulkString:
            // Decimal text is ASCII, so the raw bytes decide as the text would.
            return text::parseDecimal<std::int64_t>(bytesView());
        default:
            return std::nullopt;
    }
}

std::optional<std::string> RESPValue::data() const {
    if (kind() != Kind::simpleString && kind() != Kind::bulkString) return std::nullopt;
    return std::string(bytesView());
}

std::optional<std::vector<std::uint8_t>> RESPValue::bytes() const {
    if (kind() != Kind::simpleString && kind() != Kind::bulkString) return std::nullopt;
    const auto view = bytesView();
    return std::vector<std::uint8_t>(view.begin(), view.end());
}

const ByteBuffer* RESPValue::buffer() const noexcept {
    if (const auto* simple = std::get_if<Simple>(&storage_)) return &simple->bytes;
    if (const auto* bulk = std::get_if<Bulk>(&storage_)) return &bulk->bytes;
    return nullptr;
}

std::string RESPValue::description() const {
    std::string out;
    describe(out);
    return out;
}

void RESPValue::describe(std::string& out) const {
    switch (kind()) {
        case Kind::array: {
            out += '[';
            bool first = true;
            for (const auto& element : std::get<Array>(storage_)) {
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
            out += *string();
            return;
    }
}

bool operator==(const RESPValue& a, const RESPValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case RESPValue::Kind::simpleString:
            return a.bytesView() == b.bytesView();
        case RESPValue::Kind::bulkString:
            // With bytes and without are different values, even when empty.
            return a.storage_.index() == b.storage_.index() && a.bytesView() == b.bytesView();
        case RESPValue::Kind::error:
            return std::get<RedisError>(a.storage_) == std::get<RedisError>(b.storage_);
        case RESPValue::Kind::integer:
            return std::get<std::int64_t>(a.storage_) == std::get<std::int64_t>(b.storage_);
        case RESPValue::Kind::array:
            return std::get<RESPValue::Array>(a.storage_) == std::get<RESPValue::Array>(b.storage_);
        case RESPValue::Kind::null:
            return true;
    }
    return false;
}

}  // namespace vantor
