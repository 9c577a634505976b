/*
 * Reads and writes the JSON form of records, reporting failures as Decoded errors that carry a
 * dotted path. Bytes go through parse(), which bounds the nesting before it builds a value. The
 * member readers then look up a key through required() or optional() and pass the value to a
 * converter such as asInt(). Each step extends the path with join(), so an error names the exact
 * member that failed.
 */
#include "model/JsonCoding.h"

#include <algorithm>
#include <limits>

namespace dravo::json {

// The top level has the empty path and adds no dot: "" and "host" give "host", "items" and "2"
// give "items.2".
std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// Takes the path of the enclosing object and adds the key itself; the three builders below expect
// the path of the value in question.
DecodingError keyNotFound(const std::string& path, const std::string& key) {
    return {DecodingError::Kind::keyNotFound, join(path, key),
            "No value associated with key \"" + key + "\"."};
}

DecodingError valueNotFound(const std::string& path) {
    return {DecodingError::Kind::valueNotFound, path, "Expected a value but found null instead."};
}

DecodingError typeMismatch(const std::string& path, const std::string& description) {
    return {DecodingError::Kind::typeMismatch, path, description};
}

DecodingError dataCorrupted(const std::string& path, const std::string& description) {
    return {DecodingError::Kind::dataCorrupted, path, description};
}

// The length is passed along, so a NUL character inside the text does not cut it short.
QString toQString(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

std::string toStd(const QString& text) { return text.toStdString(); }

// Qt's default is the standard alphabet with padding, the form asBytes() insists on.
std::string toBase64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Deepest nesting of arrays and objects, counted outside string literals.
int nestingDepth(std::string_view text)
{
    // Works on single bytes, since no byte of a multi-byte UTF-8 character equals an ASCII quote,
    // backslash or bracket. {"a":["]"]} gives 2, as the bracket inside the string is passed over.
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            break;
        case ']':
        case '}':
            // Brackets are not matched by kind, and a stray closer may take the depth below zero;
            // rejecting such text is left to the parser.
            --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

// Deepest array/object nesting a reader accepts.
constexpr int maxNestingDepth = 512;

Decoded<Json> parse(const QByteArray& bytes) {
    // Checked before parsing because later walks over the value, such as dump(), recurse once per
    // level and could exhaust the stack. A depth of 512 passes, 513 does not.
    if (nestingDepth(std::string_view(bytes.constData(), size_t(bytes.size()))) > maxNestingDepth)
        return dataCorrupted("", "The given data nests deeper than 512 levels.");
    // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
    // before use.
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return dataCorrupted("", "The given data was not valid JSON.");
    return value;
}

QByteArray serialize(const Json& value) {
    // Replacing invalid UTF-8 never triggers for our own text, which is
    // always valid; it keeps dump() from throwing.
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The pointer leads into `object`, so it holds only while that object lives and is not modified.
// Something other than an object also gives nullptr, which makes the optional readers treat it as
// an absent member.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Decoded<QString> asString(const Json& value, const std::string& path) {
    if (!value.is_string())
        return typeMismatch(path, "Expected to decode String but found another type instead.");
    return toQString(value.get_ref<const std::string&>());
}

Decoded<qint64> asInt(const Json& value, const std::string& path) {
    if (value.is_number_integer()) {
        // The library keeps parsed non-negative integers as unsigned. Without this test
        // 9223372036854775808, one past the maximum, would turn into a negative number.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return dataCorrupted(path, "Number does not fit in Int64.");
        return qint64(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        // A float that is a whole number in range reads as that integer, as
        // the platform decoder does.
        const double d = value.get<double>();
        if (d == double(qint64(d)) && d >= -9.2e18 && d <= 9.2e18) return qint64(d);
        return dataCorrupted(path, "Parsed JSON number does not fit in Int64.");
    }
    return typeMismatch(path, "Expected to decode Int64 but found another type instead.");
}

Decoded<QByteArray> asBytes(const Json& value, const std::string& path) {
    auto text = asString(value, path);
    if (!text) return text.error();
    auto result =
        QByteArray::fromBase64Encoding(text.value().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The decoder accepts text whose padding is left off, so the length is checked as well: "QQ=="
    // is read, "QQ" is refused.
    if (!result || text.value().size() % 4 != 0)
        return dataCorrupted(path, "Encountered Data is not valid Base64.");
    return *result;
}

Decoded<QList<QByteArray>> asBytesList(const Json& value, const std::string& path) {
    if (!value.is_array())
        return typeMismatch(path, "Expected to decode Array but found another type instead.");
    QList<QByteArray> list;
    list.reserve(qsizetype(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The index becomes part of the path, so a bad third element of "items" is reported at
        // "items.2". The first failure ends the whole read.
        auto bytes = asBytes(value[i], join(path, std::to_string(i)));
        if (!bytes) return bytes.error();
        list.append(bytes.value());
    }
    return list;
}

namespace {

template <class T, class Convert>
Decoded<T> required(const Json& object, const char* key, const std::string& path, Convert convert) {
    // Tested first, because find() on something other than an object just finds nothing and the
    // error would wrongly speak of a missing key.
    if (!object.is_object())
        return typeMismatch(path, "Expected to decode Dictionary but found another type instead.");
    auto it = object.find(key);
    if (it == object.end()) return keyNotFound(path, key);
    if (it->is_null()) return valueNotFound(join(path, key));
    return convert(*it, join(path, key));
}

template <class T, class Convert>
Decoded<std::optional<T>> optional(const Json& object, const char* key, const std::string& path,
                                   Convert convert) {
    const Json* value = member(object, key);
    // Absence is a success holding an empty optional; a member that is present but does not
    // convert is still an error.
    if (!value) return std::optional<T>();
    Decoded<T> result = convert(*value, join(path, key));
    if (!result) return result.error();
    return std::optional<T>(std::move(result.value()));
}

Decoded<bool> asBool(const Json& value, const std::string& path) {
    // Numbers are not taken as booleans, so 0 and 1 fail here.
    if (!value.is_boolean())
        return typeMismatch(path, "Expected to decode Bool but found another type instead.");
    return value.get<bool>();
}

Decoded<double> asDouble(const Json& value, const std::string& path) {
    // Integers are accepted too: 3 reads as 3.0.
    if (!value.is_number())
        return typeMismatch(path, "Expected to decode Double but found another type instead.");
    return value.get<double>();
}

}  // namespace

Decoded<QString> requiredString(const Json& o, const char* k, const std::string& p) {
    // The type is spelled out because it appears only in the return type of required(), where it
    // cannot be deduced; the same goes for the readers below.
    return required<QString>(o, k, p, asString);
}
Decoded<std::optional<QString>> optionalString(const Json& o, const char* k, const std::string& p) {
    return optional<QString>(o, k, p, asString);
}
Decoded<qint64> requiredInt(const Json& o, const char* k, const std::string& p) {
    return required<qint64>(o, k, p, asInt);
}
Decoded<std::optional<qint64>> optionalInt(const Json& o, const char* k, const std::string& p) {
    return optional<qint64>(o, k, p, asInt);
}
Decoded<bool> requiredBool(const Json& o, const char* k, const std::string& p) {
    return required<bool>(o, k, p, asBool);
}
Decoded<std::optional<bool>> optionalBool(const Json& o, const char* k, const std::string& p) {
    return optional<bool>(o, k, p, asBool);
}
Decoded<double> requiredDouble(const Json& o, const char* k, const std::string& p) {
    return required<double>(o, k, p, asDouble);
}

}  // namespace dravo::json
