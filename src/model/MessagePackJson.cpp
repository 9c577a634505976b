/*
 * Converts JSON text to MessagePack bytes and back. One way, the text is parsed into an nlohmann
 * tree that pack() walks; the other way, the bytes are unpacked into a msgpack tree that
 * JsonWriter walks to build indented text. Both walks recurse once per nesting level, so each
 * direction applies the depth limit before its walk starts. A failure at any point gives no result
 * rather than a partial one. The directions are not mirror images: a lone scalar can be packed but
 * is refused on the way back.
 */
#include "model/MessagePackJson.h"

#include "model/DisplayHelpers.h"
#include "model/JsonCoding.h"

#include <msgpack.hpp>
#include <nlohmann/json.hpp>


#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace dravo {

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// Appends one value, calling itself for each element and member. MessagePack containers carry
// their count in front and have no end marker, so exactly that many values (or key and value
// pairs) must follow, or the reader takes a later sibling in their place. nlohmann::json keeps
// members sorted by key, so {"b":1,"a":2} is packed with "a" first.
void pack(Packer& packer, const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        packer.pack_nil();
        break;
    case nlohmann::json::value_t::boolean:
        value.get<bool>() ? packer.pack_true() : packer.pack_false();
        break;
    // The parser stores whole numbers with a minus sign as signed and the others as unsigned, so
    // -1 comes here while 18446744073709551615 takes the next case without overflowing.
    case nlohmann::json::value_t::number_integer:
        packer.pack_int64(value.get<std::int64_t>());
        break;
    case nlohmann::json::value_t::number_unsigned:
        packer.pack_uint64(value.get<std::uint64_t>());
        break;
    case nlohmann::json::value_t::number_float:
        packer.pack_double(value.get<double>());
        break;
    case nlohmann::json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        packer.pack_str(static_cast<std::uint32_t>(text.size()));
        packer.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
        break;
    }
    case nlohmann::json::value_t::array:
        packer.pack_array(static_cast<std::uint32_t>(value.size()));
        for (const auto& element : value)
            pack(packer, element);
        break;
    case nlohmann::json::value_t::object:
        packer.pack_map(static_cast<std::uint32_t>(value.size()));
        for (const auto& [key, element] : value.items()) {
            packer.pack_str(static_cast<std::uint32_t>(key.size()));
            packer.pack_str_body(key.data(), static_cast<std::uint32_t>(key.size()));
            pack(packer, element);
        }
        break;
    case nlohmann::json::value_t::binary:
        packer.pack_bin(static_cast<std::uint32_t>(value.get_binary().size()));
        packer.pack_bin_body(reinterpret_cast<const char*>(value.get_binary().data()),
                             static_cast<std::uint32_t>(value.get_binary().size()));
        break;
    }
}

void writeString(std::string& out, std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += digits[(c >> 4) & 0xF];
                out += digits[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Builds the text in `out`; write() picks the form of a value and comes back to itself through
// writeArray() and writeMap(). `indent` is the level of the line the value starts on: children go
// at indent + 1, the closing bracket back at indent. After a false result `out` holds a partial
// text that must be thrown away, and nothing resets it, so one writer serves one value.
class JsonWriter {
public:
    // False when the value has no JSON form.
    bool write(const msgpack::object& value, int indent)
    {
        switch (value.type) {
        case msgpack::type::NIL:
            out += "null";
            return true;
        case msgpack::type::BOOLEAN:
            out += value.via.boolean ? "true" : "false";
            return true;
        case msgpack::type::POSITIVE_INTEGER:
            out += std::to_string(value.via.u64);
            return true;
        case msgpack::type::NEGATIVE_INTEGER:
            out += std::to_string(value.via.i64);
            return true;
        // msgpack-cxx widens a 32-bit float into the same f64 member, so both cases read it; a
        // float32 of 0.1 is therefore written as 0.10000000149011612.
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64:
            return writeDouble(value.via.f64);
        case msgpack::type::STR: {
            const std::string_view text(value.via.str.ptr, value.via.str.size);
            if (!isValidUtf8(text))
                return false;
            writeString(out, text);
            return true;
        }
        case msgpack::type::ARRAY:
            return writeArray(value.via.array, indent);
        case msgpack::type::MAP:
            return writeMap(value.via.map, indent);
        case msgpack::type::BIN:
        case msgpack::type::EXT:
            return false;
        }
        return false;
    }

    std::string out;

private:
    void newline(int indent)
    {
        out += '\n';
        out.append(static_cast<std::size_t>(indent) * 2, ' ');
    }

    bool writeDouble(double number)
    {
        if (!std::isfinite(number))
            return false;
        char buffer[64];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, at most 24 characters, so the buffer cannot be too small. A whole number loses
        // its fraction: 1.0 becomes 1.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        out.append(buffer, result.ptr);
        return true;
    }

    bool writeArray(const msgpack::object_array& array, int indent)
    {
        if (array.size == 0) {
            out += "[]";
            return true;
        }
        out += '[';
        for (std::uint32_t i = 0; i < array.size; ++i) {
            if (i > 0)
                out += ',';
            newline(indent + 1);
            if (!write(array.ptr[i], indent + 1))
                return false;
        }
        newline(indent);
        out += ']';
        return true;
    }

    bool writeMap(const msgpack::object_map& map, int indent)
    {
        std::vector<std::pair<std::string_view, const msgpack::object*>> members;
        members.reserve(map.size);
        for (std::uint32_t i = 0; i < map.size; ++i) {
            const auto& key = map.ptr[i].key;
            if (key.type != msgpack::type::STR)
                return false;
            const std::string_view name(key.via.str.ptr, key.via.str.size);
            if (!isValidUtf8(name))
                return false;
            members.emplace_back(name, &map.ptr[i].val);
        }
        // Sorted keys; with a repeated key the last value wins, as in a dictionary.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Equal names are neighbours after the sort and still in the order they were packed, so
        // overwriting the back keeps the last: b:1, a:2, b:3 becomes a:2, b:3. A value replaced
        // here is never written, so it cannot make the conversion fail.
        std::vector<std::pair<std::string_view, const msgpack::object*>> unique;
        for (const auto& member : members) {
            if (!unique.empty() && unique.back().first == member.first)
                unique.back() = member;
            else
                unique.push_back(member);
        }
        if (unique.empty()) {
            out += "{}";
            return true;
        }
        out += '{';
        for (std::size_t i = 0; i < unique.size(); ++i) {
            if (i > 0)
                out += ',';
            newline(indent + 1);
            writeString(out, unique[i].first);
            out += " : ";
            if (!write(*unique[i].second, indent + 1))
                return false;
        }
        newline(indent);
        out += '}';
        return true;
    }
};

} // namespace

std::optional<QByteArray> jsonToMessagePack(const QByteArray& json)
{
    const std::string_view text(json.constData(), static_cast<std::size_t>(json.size()));
    if (json::nestingDepth(text) > kMaxMessagePackJsonDepth)
        return std::nullopt;
    // With exceptions off, text that is no JSON, empty text included, gives a discarded value. It
    // has to be caught below, since pack() would write it as nil.
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    msgpack::sbuffer buffer;
    Packer packer(buffer);
    pack(packer, value);
    return QByteArray(buffer.data(), static_cast<qsizetype>(buffer.size()));
}

std::optional<QString> messagePackToJson(const QByteArray& messagePack)
{
    if (messagePack.isEmpty())
        return std::nullopt;
    // Every element takes at least one byte, so no declared length may exceed
    // the bytes at hand: a few bytes cannot make the unpacker reserve gigabytes.
    const auto available = static_cast<std::size_t>(messagePack.size());
    // The limits are for arrays, maps, strings, binary and extension values, in that order. The
    // five bytes DD FF FF FF FF declare an array of 4294967295 elements and fail against a limit
    // of 5.
    const msgpack::unpack_limit limit(available, available, available, available, available,
                                      kMaxMessagePackJsonDepth);
    msgpack::object_handle handle;
    try {
        std::size_t offset = 0;
        handle = msgpack::unpack(messagePack.constData(), available, offset, nullptr, nullptr, limit);
    } catch (const std::exception&) {
        // msgpack-cxx reports malformed or oversized input only by throwing.
        return std::nullopt;
    }
    const msgpack::object& value = handle.get();
    // Only the first value was read, and an ASCII byte is a small integer in MessagePack: the text
    // "abc" unpacks as 97. Refusing scalars keeps such text from coming back as a number.
    if (value.type != msgpack::type::ARRAY && value.type != msgpack::type::MAP)
        return std::nullopt;
    JsonWriter writer;
    if (!writer.write(value, 0))
        return std::nullopt;
    return QString::fromStdString(writer.out);
}

} // namespace dravo
