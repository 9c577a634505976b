/*
 * Maps C++ types to and from RESPValue at compile time: each supported type has a
 * RESPValueConvertible specialisation, and the free functions, RESPValue::convertedTo and the list
 * helpers all dispatch through it. Reading yields an empty optional when a reply does not fit the
 * type, and only convertedTo turns that into an error naming the type. Container and optional
 * conversions recurse into the conversion of their element type, so nested types work once the
 * innermost one is covered. Numbers and text are sent as bulk strings, never as integer replies,
 * so reading accepts string forms as well as native ones. The helpers at the end build argument
 * lists and take apart reply arrays while keeping element positions.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "protocol/Expected.h"
#include "protocol/RESPValue.h"
#include "protocol/RedisChannelName.h"
#include "protocol/RedisClientError.h"
#include "protocol/RedisError.h"
#include "protocol/RedisHashFieldKey.h"
#include "protocol/RedisKey.h"
#include "protocol/TextCodec.h"

namespace vantor {

// Two-way conversion between ordinary values and RESPValue. Specialise
//   static std::optional<T> fromRESPValue(const RESPValue&);  // never throws
//   static RESPValue toRESPValue(const T&);
//   static std::string typeName();                            // for error texts
// Types that are only ever sent (text literals) specialise toRESPValue alone.
template <class T, class Enable = void>
struct RESPValueConvertible;

// Demands both directions, so the text views, which can only be sent, satisfy RESPSendable but not
// this. typeName is not checked here: a specialisation lacking it passes the concept and fails to
// compile only where a name is asked for.
template <class T>
concept RESPConvertible = requires(const T& value, const RESPValue& resp) {
    { RESPValueConvertible<T>::toRESPValue(value) } -> std::same_as<RESPValue>;
    { RESPValueConvertible<T>::fromRESPValue(resp) } -> std::same_as<std::optional<T>>;
};

// Anything that can be sent: convertible types and text literals.
template <class T>
concept RESPSendable = requires(const T& value) {
    { RESPValueConvertible<std::decay_t<T>>::toRESPValue(value) } -> std::same_as<RESPValue>;
};

template <class T>
RESPValue toRESPValue(const T& value) {
    return RESPValueConvertible<std::decay_t<T>>::toRESPValue(value);
}

template <RESPConvertible T>
std::optional<T> fromRESPValue(const RESPValue& value) {
    return RESPValueConvertible<T>::fromRESPValue(value);
}

template <RESPConvertible T>
std::string typeName() {
    return RESPValueConvertible<T>::typeName();
}

// Defined here rather than in the class because it needs the complete Expected and
// RedisClientError, which RESPValue.h only declares. T is not constrained by a concept, so an
// unsupported type fails inside the body.
template <class T>
Expected<T, RedisClientError> RESPValue::convertedTo() const {
    auto converted = RESPValueConvertible<T>::fromRESPValue(*this);
    if (!converted) return RedisClientError::failedRESPConversion(RESPValueConvertible<T>::typeName());
    return std::move(*converted);
}

// The identity conversion accepts every reply, null included: a null element comes back as an
// engaged optional holding a null RESPValue. Reading a list as RESPValue therefore drops nothing.
template <>
struct RESPValueConvertible<RESPValue> {
    static std::optional<RESPValue> fromRESPValue(const RESPValue& value) { return value; }
    static RESPValue toRESPValue(const RESPValue& value) { return value; }
    static std::string typeName() { return "RESPValue"; }
};

// Text. Sent as its bytes unchanged; read as UTF-8 with invalid sequences replaced.
template <>
struct RESPValueConvertible<std::string> {
    static std::optional<std::string> fromRESPValue(const RESPValue& value) { return value.string(); }
    static RESPValue toRESPValue(const std::string& value) { return RESPValue::bulkText(std::string_view(value)); }
    static std::string typeName() { return "String"; }
};

template <>
struct RESPValueConvertible<std::string_view> {
    static RESPValue toRESPValue(std::string_view value) { return RESPValue::bulkText(value); }
};

// The pointer must be non-null and the text NUL-terminated, since the string_view constructor
// measures the length by scanning for the terminator. Text with a NUL inside is cut there; pass a
// string or string_view for such bytes.
template <>
struct RESPValueConvertible<const char*> {
    static RESPValue toRESPValue(const char* value) { return RESPValue::bulkText(std::string_view(value)); }
};

// Left undefined on purpose of lookup: asking for the name of an integer type without an entry
// below is a compile error instead of a wrong name in an error text.
template <class T>
struct IntegerTypeName;
template <> struct IntegerTypeName<std::int8_t> { static constexpr const char* name = "Int8"; };
template <> struct IntegerTypeName<std::int16_t> { static constexpr const char* name = "Int16"; };
template <> struct IntegerTypeName<std::int32_t> { static constexpr const char* name = "Int32"; };
// Both long and long long have entries because they are distinct types even where they have the
// same width, and std::int64_t may be an alias of either.
template <> struct IntegerTypeName<long> { static constexpr const char* name = "Int"; };
template <> struct IntegerTypeName<long long> { static constexpr const char* name = "Int"; };
template <> struct IntegerTypeName<std::uint8_t> { static constexpr const char* name = "UInt8"; };
template <> struct IntegerTypeName<std::uint16_t> { static constexpr const char* name = "UInt16"; };
template <> struct IntegerTypeName<std::uint32_t> { static constexpr const char* name = "UInt32"; };
template <> struct IntegerTypeName<unsigned long> { static constexpr const char* name = "UInt"; };
template <> struct IntegerTypeName<unsigned long long> { static constexpr const char* name = "UInt"; };

// Integers of every width: sent as decimal text; read from an integer reply
// when it fits, or from string text as decimal integer text.
template <class T>
struct RESPValueConvertible<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                                !std::is_same_v<T, char>>> {
    static std::optional<T> fromRESPValue(const RESPValue& value) {
        switch (value.kind()) {
            case RESPValue::Kind::integer: {
                // Dereferencing is fine without a check, as intValue always has a value for an
                // integer reply.
                const std::int64_t n = *value.intValue();
                // Compares by mathematical value, so nothing wraps: 300 read as uint8_t and -1
                // read as any unsigned type both give none, where a bare cast would give 44 and a
                // large positive number.
                if (!std::in_range<T>(n)) return std::nullopt;
                return static_cast<T>(n);
            }
            case RESPValue::Kind::simpleString:
            // Also reached by a bulk string without bytes, since kind() reports it as bulkString;
            // its view is empty, so the parser sees empty text.
            case RESPValue::Kind::bulkString:
                return text::parseDecimal<T>(value.bytesView());
            case RESPValue::Kind::error:
                return text::parseDecimal<T>(value.redisError()->message());
            default:
                return std::nullopt;
        }
    }
    // Types narrower than int are promoted by to_string, so an int8_t of 65 is sent as the two
    // digits 65 and not as the character A.
    static RESPValue toRESPValue(T value) { return RESPValue::bulkBytes(std::to_string(value)); }
    static std::string typeName() { return IntegerTypeName<T>::name; }
};

template <>
struct RESPValueConvertible<double> {
    static std::optional<double> fromRESPValue(const RESPValue& value) {
        if (value.kind() == RESPValue::Kind::simpleString || value.kind() == RESPValue::Kind::bulkString) {
            return text::parseDouble(value.bytesView());
        }
        // Integers and errors go through their text form: an integer reply of 3 becomes "3" and
        // then 3.0. Arrays and null have no text and give none. Strings were handled above from
        // their view, which spares a copy.
        auto text = value.string();
        if (!text) return std::nullopt;
        // The local variable does not hide the namespace of the same name, because lookup of a
        // name before :: ignores variables.
        return text::parseDouble(*text);
    }
    static RESPValue toRESPValue(double value) { return RESPValue::bulkBytes(text::formatDouble(value)); }
    static std::string typeName() { return "Double"; }
};

template <>
struct RESPValueConvertible<float> {
    static std::optional<float> fromRESPValue(const RESPValue& value) {
        if (value.kind() == RESPValue::Kind::simpleString || value.kind() == RESPValue::Kind::bulkString) {
            return text::parseFloat(value.bytesView());
        }
        auto text = value.string();
        if (!text) return std::nullopt;
        return text::parseFloat(*text);
    }
    static RESPValue toRESPValue(float value) { return RESPValue::bulkBytes(text::formatFloat(value)); }
    static std::string typeName() { return "Float"; }
};

// Byte sequences: raw bytes both ways.
template <>
struct RESPValueConvertible<std::vector<std::uint8_t>> {
    static std::optional<std::vector<std::uint8_t>> fromRESPValue(const RESPValue& value) { return value.bytes(); }
    static RESPValue toRESPValue(const std::vector<std::uint8_t>& value) {
        // An empty vector may have a null data pointer, which string_view accepts with length 0;
        // the result is a bulk string with an empty byte buffer.
        return RESPValue::bulkBytes(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    }
    static std::string typeName() { return "Data"; }
};

template <>
struct RESPValueConvertible<ByteBuffer> {
    static std::optional<ByteBuffer> fromRESPValue(const RESPValue& value) {
        if (auto buffer = value.buffer()) return *buffer;
        // A bulk string without bytes has no buffer to share, yet it is still a string, so it
        // reads as an empty buffer. Only the other kinds give none.
        if (value.kind() == RESPValue::Kind::bulkString) return ByteBuffer();
        return std::nullopt;
    }
    // Only the unread part is sent; bytes before the reader index are left out.
    static RESPValue toRESPValue(const ByteBuffer& value) { return RESPValue::bulkString(value.readableSlice()); }
    static std::string typeName() { return "ByteBuffer"; }
};

template <class T>
struct RESPValueConvertible<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    static std::optional<std::vector<T>> fromRESPValue(const RESPValue& value) {
        const auto* elements = value.array();
        if (elements == nullptr) return std::nullopt;
        std::vector<T> result;
        result.reserve(elements->size());
        for (const auto& element : *elements) {
            // Elements that do not convert are skipped, not reported: [1, null, 3] read as
            // integers gives {1, 3}. The result can be shorter than the reply and its indexes need
            // not match; use convertedElements where positions matter.
            if (auto converted = RESPValueConvertible<T>::fromRESPValue(element)) result.push_back(std::move(*converted));
        }
        return result;
    }
    static RESPValue toRESPValue(const std::vector<T>& value) {
        RESPValue::Array elements;
        elements.reserve(value.size());
        for (const auto& element : value) elements.push_back(RESPValueConvertible<T>::toRESPValue(element));
        return RESPValue::array(std::move(elements));
    }
    static std::string typeName() { return "Array<" + RESPValueConvertible<T>::typeName() + ">"; }
};

template <class T>
struct RESPValueConvertible<std::optional<T>> {
    // Null does not convert (it gives no value, not an empty optional).
    static std::optional<std::optional<T>> fromRESPValue(const RESPValue& value) {
        // Tested before T is tried because T's own conversion may accept null, as RESPValue's
        // does. As a result convertedTo an optional type fails on null, and a vector of optionals
        // drops null elements.
        if (value.isNull()) return std::nullopt;
        auto converted = RESPValueConvertible<T>::fromRESPValue(value);
        if (!converted) return std::nullopt;
        // The inner optional is built explicitly so that the outer one means "converted" and the
        // inner one holds the value.
        return std::optional<T>(std::move(*converted));
    }
    static RESPValue toRESPValue(const std::optional<T>& value) {
        return value ? RESPValueConvertible<T>::toRESPValue(*value) : RESPValue::null();
    }
    static std::string typeName() { return "Optional<" + RESPValueConvertible<T>::typeName() + ">"; }
};

template <>
struct RESPValueConvertible<RedisError> {
    static std::optional<RedisError> fromRESPValue(const RESPValue& value) {
        if (const auto* error = value.redisError()) return *error;
        return std::nullopt;
    }
    static RESPValue toRESPValue(const RedisError& value) { return RESPValue::error(value); }
    static std::string typeName() { return "RedisError"; }
};

// Names keep their raw bytes both ways; an integer gives its decimal text and
// an error its whole message.
template <class Name>
struct RESPValueConvertible<Name, std::enable_if_t<std::is_base_of_v<RedisName<Name>, Name>>> {
    static std::optional<Name> fromRESPValue(const RESPValue& value) {
        switch (value.kind()) {
            case RESPValue::Kind::simpleString:
            case RESPValue::Kind::bulkString:
                // Takes the bytes from the view and not from string(), which would replace invalid
                // UTF-8 and so change the name.
                return Name(std::string(value.bytesView()));
            case RESPValue::Kind::error:
            case RESPValue::Kind::integer:
                // string() has a value for both of these kinds, so the dereference needs no check.
                return Name(*value.string());
            default:
                return std::nullopt;
        }
    }
    static RESPValue toRESPValue(const Name& value) { return RESPValue::bulkBytes(value.rawValue()); }
    static std::string typeName() { return std::string(Name::kTypeName); }
};

// --- Helpers on argument lists ---

// Appends each element's toRESPValue, in order.
template <class Collection>
void appendConverted(std::vector<RESPValue>& arguments, const Collection& collection) {
    if (std::empty(collection)) return;
    arguments.reserve(arguments.size() + std::size(collection));
    for (const auto& element : collection) arguments.push_back(toRESPValue(element));
}

// Calls `append(arguments, element)` per element, in order, after reserving
// room for `extra` further values (or the collection's own count).
template <class Collection, class Append>
void appendEach(std::vector<RESPValue>& arguments, const Collection& collection, Append append,
                std::optional<std::size_t> extra = std::nullopt) {
    if (std::empty(collection)) return;
    // `extra` counts values, not elements: when `append` adds a field and a value for each of 3
    // elements, pass 6. It only sizes the reservation, so a wrong count costs memory or a
    // reallocation but leaves the result the same.
    arguments.reserve(arguments.size() + extra.value_or(std::size(collection)));
    for (const auto& element : collection) append(arguments, element);
}

// Each element converted to T, none where it does not convert.
template <RESPConvertible T>
std::vector<std::optional<T>> convertedElements(const std::vector<RESPValue>& values) {
    std::vector<std::optional<T>> result;
    result.reserve(values.size());
    // Pushes an entry even when conversion fails, so the result has the same length as the input
    // and index i still refers to values[i].
    for (const auto& value : values) result.push_back(fromRESPValue<T>(value));
    return result;
}

// The leading elements each converted to its own type, the rest to `Rest`.
// A list with no more elements than leading ones gives none for each leading
// element and an empty remainder.
template <RESPConvertible A, RESPConvertible Rest>
std::tuple<std::optional<A>, std::vector<std::optional<Rest>>> splitConverted(const std::vector<RESPValue>& values) {
    // The last type named is always the remainder's, and the number of types picks the overload. A
    // single element gives none even if it would convert to A.
    if (values.size() < 2) return {std::nullopt, {}};
    // The braces build a temporary vector of the tail; its elements are copies, which for strings
    // share their bytes.
    return {fromRESPValue<A>(values[0]), convertedElements<Rest>({values.begin() + 1, values.end()})};
}

template <RESPConvertible A, RESPConvertible B, RESPConvertible Rest>
std::tuple<std::optional<A>, std::optional<B>, std::vector<std::optional<Rest>>> splitConverted(
    const std::vector<RESPValue>& values) {
    if (values.size() < 3) return {std::nullopt, std::nullopt, {}};
    // With values [x, y, z], x and y are converted to A and B and the remainder holds one entry,
    // for z.
    return {fromRESPValue<A>(values[0]), fromRESPValue<B>(values[1]),
            convertedElements<Rest>({values.begin() + 2, values.end()})};
}

template <RESPConvertible A, RESPConvertible B, RESPConvertible C, RESPConvertible Rest>
std::tuple<std::optional<A>, std::optional<B>, std::optional<C>, std::vector<std::optional<Rest>>> splitConverted(
    const std::vector<RESPValue>& values) {
    if (values.size() < 4) return {std::nullopt, std::nullopt, std::nullopt, {}};
    return {fromRESPValue<A>(values[0]), fromRESPValue<B>(values[1]), fromRESPValue<C>(values[2]),
            convertedElements<Rest>({values.begin() + 3, values.end()})};
}

// A bulk string of the value's text form (decimal for integers); no value
// gives a bulk string without bytes.
template <class T>
RESPValue bulkDescribing(const std::optional<T>& value) {
    // Differs from the optional conversion above, which sends a missing value as null.
    if (!value) return RESPValue::bulkStringWithoutBytes();
    // Has to come before the arithmetic test, which floating-point types would pass too; to_string
    // may print them with a fixed six decimals, 0.5 as 0.500000.
    if constexpr (std::is_floating_point_v<T>) {
        return RESPValue::bulkBytes(text::formatDouble(*value));
    } else if constexpr (std::is_arithmetic_v<T>) {
        return RESPValue::bulkBytes(std::to_string(*value));
    } else {
        // Any other type must convert explicitly to string_view; otherwise this branch does not
        // compile.
        return RESPValue::bulkText(std::string_view(*value));
    }
}

}  // namespace vantor
