/*
 * Converts MessagePack bytes to indented JSON text and JSON text to MessagePack bytes. Decoding
 * takes two passes: Reader checks the input and lists its values as a flat pre-order vector of
 * nodes, then JsonWriter walks that list and fetches scalars and strings from the same input
 * bytes, which must stay alive until it is done. The writer has no bounds checks of its own and
 * relies on those of the first pass. Encoding parses the text with nlohmann::json, and Packer
 * writes the resulting tree recursively. Either direction returns nullopt for input it refuses.
 */
#include "encoding/MessagePackDataEncoder.h"

#include "encoding/JSONStringWriter.h"

#include "model/DisplayHelpers.h"
#include "model/JsonCoding.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace dravo {

namespace {

// ------------------------------------------------------------- reading

// One value of the unpacked tree, in pre-order. Scalars are read again from
// the input when written, so a node stays small.
struct Node {
    enum class Kind : std::uint8_t { nil, boolean, unsignedInt, signedInt, float32, float64, string, array, map };
    Kind kind;
    // For a boolean this holds the value itself, 1 for true; the other scalars leave it 0.
    std::uint32_t count;  // bytes of a string, elements of an array, members of a map
    std::uint32_t offset; // position of the type byte in the input
    // Also the index of the next sibling, if there is one. For [1,[2],3] the nodes are outer
    // array, 1, inner array, 2, 3, and their ends are 5, 2, 4, 4, 5.
    std::uint32_t end;    // index after the last node of this subtree
};

// Reads `size` bytes, most significant first: 01 2c gives 300. The caller must have made sure that
// the bytes exist, and `size` may be at most 8.
std::uint64_t bigEndian(const unsigned char* p, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | p[i];
    return value;
}

// Moves `pos_` forward through the input, checking each length against the bytes left before using
// it. An instance reads once, since `pos_` is not reset; after a failure the vector can hold a
// partial tree with unset `end` fields.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data())), n_(std::size_t(bytes.size()))
    {
    }

    // The whole tree, or false when the bytes are not exactly one value with a JSON form.
    bool read(std::vector<Node>& nodes)
    {
        // A container whose children are still being read. An explicit stack of these replaces
        // recursion.
        struct Frame {
            std::uint32_t node;
            std::uint64_t remaining; // elements, or keys and values of a map
            bool isMap;
        };
        std::vector<Frame> stack;
        // Node stores offsets, counts and indexes in 32 bits. Each node takes at least one input
        // byte, so this one limit keeps all three in range.
        if (n_ == 0 || n_ > std::numeric_limits<std::uint32_t>::max())
            return false;
        do {
            // A map starts with an even `remaining` and alternates key, value: with two members it
            // counts 4 (key), 3 (value), 2 (key), 1 (value).
            const bool isKey = !stack.empty() && stack.back().isMap && stack.back().remaining % 2 == 0;
            Node node{};
            if (!readHeader(node))
                return false;
            // JSON has string keys only.
            if (isKey && node.kind != Node::Kind::string)
                return false;
            const auto index = std::uint32_t(nodes.size());
            nodes.push_back(node);
            const bool container = node.kind == Node::Kind::array || node.kind == Node::Kind::map;
            // The stack holds the open ancestors, so size + 1 is the level of this container,
            // empty ones included. The limit also bounds the recursion of JsonWriter::write.
            if (container && stack.size() + 1 > std::size_t(MessagePackDataEncoder::kMaxDepth))
                return false;
            // A container with children is not finished yet, so its `end` waits until the last
            // child is read. `continue` jumps to the loop condition, which holds because a frame
            // was just pushed.
            if (container && node.count > 0) {
                const bool isMap = node.kind == Node::Kind::map;
                stack.push_back({index, std::uint64_t(node.count) * (isMap ? 2 : 1), isMap});
                continue;
            }
            // A scalar, a string or an empty container is a complete subtree of one node.
            nodes[index].end = index + 1;
            // A finished value counts against its parent. If that finishes the parent too, the
            // parent is in turn a finished value of its own parent, so the loop closes as many
            // levels as end here: the 1 in [[1]] closes two.
            while (!stack.empty() && --stack.back().remaining == 0) {
                nodes[stack.back().node].end = std::uint32_t(nodes.size());
                stack.pop_back();
            }
        } while (!stack.empty());
        // Exactly one value: nothing may follow it.
        return pos_ == n_;
    }

private:
    // `pos_` stays at or below `n_`, so the subtraction cannot wrap, whereas adding a large
    // `bytes` to `pos_` could.
    bool need(std::uint64_t bytes) const { return bytes <= n_ - pos_; }

    bool takeLength(int size, std::uint64_t& value)
    {
        if (!need(std::uint64_t(size)))
            return false;
        value = bigEndian(p_ + pos_, size);
        pos_ += std::size_t(size);
        return true;
    }

    // `length` counts bytes, not characters. Invalid UTF-8 is refused because the bytes go into
    // JSON text unchanged except for escapes.
    bool string(Node& node, std::uint32_t at, std::uint64_t length)
    {
        if (!need(length))
            return false;
        const std::string_view text(reinterpret_cast<const char*>(p_ + pos_), std::size_t(length));
        if (!isValidUtf8(text))
            return false;
        // The cast loses nothing: need() has bounded the length by the input size, which fits 32
        // bits. read() fills in `end` later.
        node = {Node::Kind::string, std::uint32_t(length), at, 0};
        pos_ += std::size_t(length);
        return true;
    }

    // Each element takes at least one byte, so a count beyond the bytes left is
    // a lie that must not reserve anything.
    bool container(Node& node, Node::Kind kind, std::uint32_t at, std::uint64_t count)
    {
        // A map needs a key and a value per member, hence twice the count. Doubling cannot
        // overflow, as the count comes from a field of at most 4 bytes. `pos_` stays put, so the
        // first child is read next.
        if (!need(kind == Node::Kind::map ? count * 2 : count))
            return false;
        node = {kind, std::uint32_t(count), at, 0};
        return true;
    }

    // `size` is the number of bytes after the type byte; it is 0 when the type byte itself carries
    // the number.
    bool scalar(Node& node, Node::Kind kind, std::uint32_t at, int size)
    {
        if (!need(std::uint64_t(size)))
            return false;
        node = {kind, 0, at, 0};
        pos_ += std::size_t(size);
        // JSON has no form for NaN or infinity, so one such number anywhere makes the whole read
        // fail.
        if (kind == Node::Kind::float32)
            return std::isfinite(std::bit_cast<float>(std::uint32_t(bigEndian(p_ + at + 1, 4))));
        if (kind == Node::Kind::float64)
            return std::isfinite(std::bit_cast<double>(bigEndian(p_ + at + 1, 8)));
        return true;
    }

    // Every node's offset is the position of its type byte.
    bool readHeader(Node& node)
    {
        if (!need(1))
            return false;
        const auto at = std::uint32_t(pos_);
        const unsigned char type = p_[pos_++];
        std::uint64_t length = 0;
        // These range tests leave out their lower bounds and so depend on their order. The low
        // bits carry the value or length: 0x82 is a map of 2, 0x93 an array of 3, 0xa5 a string of
        // 5 bytes.
        if (type <= 0x7f)
            return scalar(node, Node::Kind::unsignedInt, at, 0);
        if (type >= 0xe0)
            return scalar(node, Node::Kind::signedInt, at, 0);
        if (type <= 0x8f)
            return container(node, Node::Kind::map, at, type & 0x0f);
        if (type <= 0x9f)
            return container(node, Node::Kind::array, at, type & 0x0f);
        if (type <= 0xbf)
            return string(node, at, type & 0x1f);
        switch (type) {
        case 0xc0:
            node = {Node::Kind::nil, 0, at, 0};
            return true;
        case 0xc2:
        case 0xc3:
            node = {Node::Kind::boolean, type == 0xc3, at, 0};
            return true;
        case 0xca: return scalar(node, Node::Kind::float32, at, 4);
        case 0xcb: return scalar(node, Node::Kind::float64, at, 8);
        case 0xcc: return scalar(node, Node::Kind::unsignedInt, at, 1);
        case 0xcd: return scalar(node, Node::Kind::unsignedInt, at, 2);
        case 0xce: return scalar(node, Node::Kind::unsignedInt, at, 4);
        case 0xcf: return scalar(node, Node::Kind::unsignedInt, at, 8);
        case 0xd0: return scalar(node, Node::Kind::signedInt, at, 1);
        case 0xd1: return scalar(node, Node::Kind::signedInt, at, 2);
        case 0xd2: return scalar(node, Node::Kind::signedInt, at, 4);
        case 0xd3: return scalar(node, Node::Kind::signedInt, at, 8);
        // && guarantees that `length` is set and `pos_` is past the length field before string()
        // or container() looks at the bytes left.
        case 0xd9: return takeLength(1, length) && string(node, at, length);
        case 0xda: return takeLength(2, length) && string(node, at, length);
        case 0xdb: return takeLength(4, length) && string(node, at, length);
        case 0xdc: return takeLength(2, length) && container(node, Node::Kind::array, at, length);
        case 0xdd: return takeLength(4, length) && container(node, Node::Kind::array, at, length);
        case 0xde: return takeLength(2, length) && container(node, Node::Kind::map, at, length);
        case 0xdf: return takeLength(4, length) && container(node, Node::Kind::map, at, length);
        default:
            // 0xc1 (never used), bin 8/16/32 (no JSON form), ext and fixext.
            return false;
        }
    }

    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// ------------------------------------------------------------- writing JSON

class JsonWriter {
public:
    // Copies neither argument: both the bytes and the node vector must outlive the writer, and the
    // nodes must come from a successful read of these same bytes.
    JsonWriter(QByteArrayView input, const std::vector<Node>& nodes)
        : p_(reinterpret_cast<const unsigned char*>(input.data())), nodes_(nodes)
    {
    }

    // Appends one value at the current end of `out`, with no indentation before it. `indent` is
    // the level of the line the value starts on; containers put their children one level deeper
    // and their closing bracket back at this level.
    void write(std::uint32_t index, int indent)
    {
        const Node& node = nodes_[index];
        const unsigned char* at = p_ + node.offset;
        const unsigned char type = *at;
        switch (node.kind) {
        case Node::Kind::nil:
            out += "null";
            break;
        case Node::Kind::boolean:
            out += node.count ? "true" : "false";
            break;
        case Node::Kind::unsignedInt:
            // Type bytes 0xcc to 0xcf follow one another, so the shift gives their sizes: 1, 2, 4
            // and 8 bytes.
            appendNumber(type <= 0x7f ? std::uint64_t(type) : bigEndian(at + 1, 1 << (type - 0xcc)));
            break;
        case Node::Kind::signedInt:
            if (type >= 0xe0) {
                // The type byte is the number in two's complement: 0xff is -1 and 0xe0 is -32.
                appendNumber(std::int64_t(std::int8_t(type)));
            } else {
                const int size = 1 << (type - 0xd0);
                const int shift = 64 - 8 * size;
                // Sign extension: the left shift brings the stored sign bit to bit 63, and the
                // signed right shift copies it down. For the single byte 0x80 the shift is 56 and
                // the result -128.
                appendNumber(std::int64_t(bigEndian(at + 1, size) << shift) >> shift);
            }
            break;
        case Node::Kind::float32:
            // Kept as a float, not widened: the float nearest 0.1 prints as 0.1, while as a double
            // it would print as 0.10000000149011612.
            appendNumber(std::bit_cast<float>(std::uint32_t(bigEndian(at + 1, 4))));
            break;
        case Node::Kind::float64:
            appendNumber(std::bit_cast<double>(bigEndian(at + 1, 8)));
            break;
        case Node::Kind::string:
            appendString(std::string_view(reinterpret_cast<const char*>(at + stringHeaderSize(type)), node.count));
            break;
        case Node::Kind::array:
            writeArray(index, indent);
            break;
        case Node::Kind::map:
            writeMap(index, indent);
            break;
        }
    }

    std::string out;

private:
    // Bytes before the text: the type byte plus a length field of 1, 2 or 4 bytes, or no field
    // when the type byte holds the length.
    static int stringHeaderSize(unsigned char type)
    {
        switch (type) {
        case 0xd9: return 2;
        case 0xda: return 3;
        case 0xdb: return 5;
        default: return 1;
        }
    }

    // Integers exactly; floats as the shortest text that reads back as the same
    // number of the stored width.
    template <class T>
    void appendNumber(T value)
    {
        // Large enough for every type passed here: 64-bit integers take at most 20 characters and
        // the shortest form of a double at most 24. That is why the error code of to_chars is not
        // looked at.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr);
    }

    void appendString(std::string_view text)
    {
        out += '"';
        appendJSONEscaped(out, text);
        out += '"';
    }

    void newline(int indent)
    {
        out += '\n';
        out.append(std::size_t(indent) * 2, ' ');
    }

    void writeArray(std::uint32_t index, int indent)
    {
        const Node& node = nodes_[index];
        if (node.count == 0) {
            out += "[]";
            return;
        }
        out += '[';
        // The first child follows its array directly; each later one starts where the subtree
        // before it ends, however many nodes that has.
        std::uint32_t child = index + 1;
        for (std::uint32_t i = 0; i < node.count; ++i) {
            if (i > 0)
                out += ',';
            newline(indent + 1);
            write(child, indent + 1);
            child = nodes_[child].end;
        }
        newline(indent);
        out += ']';
    }

    // A view into the input, not a copy. The node must be a string, which Reader ensures for map
    // keys.
    std::string_view keyOf(std::uint32_t index) const
    {
        const Node& key = nodes_[index];
        const unsigned char* at = p_ + key.offset;
        return {reinterpret_cast<const char*>(at + stringHeaderSize(*at)), key.count};
    }

    void writeMap(std::uint32_t index, int indent)
    {
        const Node& node = nodes_[index];
        std::vector<std::pair<std::uint32_t, std::uint32_t>> members; // key node, value node
        members.reserve(node.count);
        std::uint32_t child = index + 1;
        for (std::uint32_t i = 0; i < node.count; ++i) {
            // The value follows the key's subtree, and the next key follows the value's.
            const std::uint32_t value = nodes_[child].end;
            members.emplace_back(child, value);
            child = nodes_[value].end;
        }
        // Sorted keys; of a repeated key the later value wins.
        std::stable_sort(members.begin(), members.end(),
                         [this](const auto& a, const auto& b) { return keyOf(a.first) < keyOf(b.first); });
        // The stable sort leaves equal keys next to each other in input order, so overwriting the
        // kept entry ends with the last one. Members a:1, b:2, a:3 sort to a:1, a:3, b:2 and
        // shrink to a:3, b:2.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (kept > 0 && keyOf(members[kept - 1].first) == keyOf(members[i].first))
                members[kept - 1] = members[i];
            else
                members[kept++] = members[i];
        }
        members.resize(kept);
        if (members.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0)
                out += ',';
            newline(indent + 1);
            appendString(keyOf(members[i].first));
            out += " : ";
            write(members[i].second, indent + 1);
        }
        newline(indent);
        out += '}';
    }

    const unsigned char* p_;
    const std::vector<Node>& nodes_;
};

// ------------------------------------------------------------- packing

class Packer {
public:
    // Recurses once per nesting level, so the caller must limit the depth beforehand, as
    // jsonToMessagePack does.
    void pack(const nlohmann::json& value)
    {
        switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
        case nlohmann::json::value_t::binary:
            out += char(0xc0);
            break;
        case nlohmann::json::value_t::boolean:
            out += char(value.get<bool>() ? 0xc3 : 0xc2);
            break;
        case nlohmann::json::value_t::number_unsigned:
            packUnsigned(value.get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_integer: {
            // Non-negative numbers take the unsigned forms whichever type the parser gave them, so
            // equal integers pack to equal bytes.
            const auto number = value.get<std::int64_t>();
            number >= 0 ? packUnsigned(std::uint64_t(number)) : packNegative(number);
            break;
        }
        case nlohmann::json::value_t::number_float:
            packFloat(value.get<double>());
            break;
        case nlohmann::json::value_t::string:
            packString(value.get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::array:
            packLength(value.size(), 0x90, 0xdc, 0xdd);
            for (const auto& element : value)
                pack(element);
            break;
        case nlohmann::json::value_t::object:
            packLength(value.size(), 0x80, 0xde, 0xdf);
            // nlohmann::json keeps object members sorted by key, so the map is packed in that
            // order and not in the order of the text.
            for (const auto& [key, element] : value.items()) {
                packString(key);
                pack(element);
            }
            break;
        }
    }

    std::string out;

private:
    // Writes the type byte, then the low `size` bytes of `value`, most significant first: type
    // 0xcd with 300 in 2 bytes gives cd 01 2c.
    void put(unsigned char type, std::uint64_t value, int size)
    {
        out += char(type);
        for (int i = size - 1; i >= 0; --i)
            out += char((value >> (8 * i)) & 0xff);
    }

    void packUnsigned(std::uint64_t value)
    {
        if (value <= 0x7f)
            out += char(value);
        else if (value <= 0xff)
            put(0xcc, value, 1);
        else if (value <= 0xffff)
            put(0xcd, value, 2);
        else if (value <= 0xffffffffu)
            put(0xce, value, 4);
        else
            put(0xcf, value, 8);
    }

    // Expects a value below zero and picks the shortest form that holds it. put() keeps the low
    // bytes of the two's complement, so -200 becomes d1 ff 38.
    void packNegative(std::int64_t value)
    {
        if (value >= -32)
            out += char(std::uint8_t(value));
        else if (value >= -128)
            put(0xd0, std::uint64_t(value), 1);
        else if (value >= -32768)
            put(0xd1, std::uint64_t(value), 2);
        else if (value >= -2147483648LL)
            put(0xd2, std::uint64_t(value), 4);
        else
            put(0xd3, std::uint64_t(value), 8);
    }

    // A float that holds a whole number in integer range packs as that integer
    // (5.0 and 5e0 are 5); any other number as a 64-bit float.
    void packFloat(double value)
    {
        if (std::isfinite(value) && std::trunc(value) == value) {
            // The casts below are defined only inside the integer ranges. Both limits, 2^64
            // (excluded) and -2^63 (included), are exact doubles, so the comparisons do not round.
            // 1e20 lies beyond them and stays a float; -0.0 passes as >= 0 and packs as 0.
            if (value >= 0 && value < 18446744073709551616.0) {
                packUnsigned(std::uint64_t(value));
                return;
            }
            if (value < 0 && value >= -9223372036854775808.0) {
                packNegative(std::int64_t(value));
                return;
            }
        }
        put(0xcb, std::bit_cast<std::uint64_t>(value), 8);
    }

    // The 1- and 2-byte length forms stop one short of their largest value.
    void packLength(std::size_t n, unsigned char fixBase, unsigned char type16, unsigned char type32)
    {
        // Up to 15 the count goes into the type byte: an array of 3 is 0x93. 65534 elements still
        // use the 2-byte form, 65535 the 4-byte one.
        if (n <= 15)
            out += char(fixBase + n);
        else if (n <= 65534)
            put(type16, n, 2);
        else
            put(type32, n, 4);
    }

    // Separate from packLength because strings hold up to 31 in the type byte and have a 1-byte
    // length form as well. A text of 255 bytes already takes the 2-byte form, da 00 ff.
    void packString(const std::string& text)
    {
        const std::size_t n = text.size();
        if (n <= 31)
            out += char(0xa0 + n);
        else if (n <= 254)
            put(0xd9, n, 1);
        else if (n <= 65534)
            put(0xda, n, 2);
        else
            put(0xdb, n, 4);
        out += text;
    }
};

QByteArray toBytes(const std::string& text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

std::optional<QString> MessagePackDataEncoder::errorText() const
{
    return QCoreApplication::translate("MessagePackDataEncoder", "Please make sure the value is a valid JSON.");
}

DecodeResult MessagePackDataEncoder::decode(const QByteArray& bytes) const
{
    return {messagePackToJSON(bytes), std::nullopt};
}

std::optional<QByteArray> MessagePackDataEncoder::encode(const QByteArray& bytes) const
{
    return jsonToMessagePack(bytes);
}

std::optional<QByteArray> MessagePackDataEncoder::messagePackToJSON(QByteArrayView bytes)
{
    std::vector<Node> nodes;
    Reader reader(bytes);
    if (!reader.read(nodes))
        return std::nullopt;
    // Applies to the outermost value alone. Many short inputs are valid scalars, for instance the
    // letter A (0x41) reads as the integer 65, and would otherwise decode to a bare number.
    if (nodes[0].kind != Node::Kind::array && nodes[0].kind != Node::Kind::map)
        return std::nullopt;
    JsonWriter writer(bytes, nodes);
    // A starting guess to save reallocations, not a limit; indentation can make the text longer.
    writer.out.reserve(std::size_t(bytes.size()) * 2);
    writer.write(0, 0);
    return toBytes(writer.out);
}

std::optional<QByteArray> MessagePackDataEncoder::jsonToMessagePack(QByteArrayView json)
{
    const std::string_view text(json.data(), std::size_t(json.size()));
    // Checked on the raw text, before a tree is built that pack() would have to descend. Unlike
    // decoding, a lone scalar is accepted here: the text 5 packs to the byte 05.
    if (json::nestingDepth(text) > kMaxDepth)
        return std::nullopt;
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, the parser reports malformed text through a discarded value, so this
    // test must come before packing, which would write nil for it.
    if (value.is_discarded())
        return std::nullopt;
    Packer packer;
    packer.out.reserve(text.size());
    packer.pack(value);
    return toBytes(packer.out);
}

} // namespace dravo
