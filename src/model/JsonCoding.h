#pragma once

// Helpers for the keyed JSON form of persisted records: members named after
// fields, absent optionals leave no member, missing or null members read as
// absent, bytes as padded standard Base64, tagged unions as {"case":{"_0":x}}.

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace dravo {

// Member order follows the order in which fields are written.
using Json = nlohmann::ordered_json;

struct DecodingError {
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    // Dotted path of the member where decoding failed ("" for the top level).
    std::string path;
    std::string description;
};

// A decoded value or the reason it could not be decoded.
template <class T>
class Decoded {
  public:
    Decoded(T value) : value_(std::move(value)) {}
    Decoded(DecodingError error) : value_(std::move(error)) {}

    bool ok() const { return value_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(value_); }
    const T& value() const { return std::get<0>(value_); }
    const DecodingError& error() const { return std::get<1>(value_); }

  private:
    std::variant<T, DecodingError> value_;
};

namespace json {

inline constexpr const char* invalidUnionKeysText = "Invalid number of keys found, expected one.";

DecodingError keyNotFound(const std::string& path, const std::string& key);
DecodingError valueNotFound(const std::string& path);
DecodingError typeMismatch(const std::string& path, const std::string& description);
DecodingError dataCorrupted(const std::string& path, const std::string& description);
std::string join(const std::string& path, const std::string& key);

QString toQString(const std::string& text);
std::string toStd(const QString& text);
std::string toBase64(const QByteArray& bytes);

// Deepest nesting of arrays and objects, counted outside string literals.
int nestingDepth(std::string_view text);

// Parse bytes of UTF-8 JSON text.
Decoded<Json> parse(const QByteArray& bytes);
QByteArray serialize(const Json& value);

// Readers of one member of an object. "Required" fails on a missing or null
// member; the optional forms read missing or null as std::nullopt. Wrong JSON
// types fail either way.
Decoded<QString> requiredString(const Json& object, const char* key, const std::string& path);
Decoded<std::optional<QString>> optionalString(const Json& object, const char* key, const std::string& path);
Decoded<qint64> requiredInt(const Json& object, const char* key, const std::string& path);
Decoded<std::optional<qint64>> optionalInt(const Json& object, const char* key, const std::string& path);
Decoded<bool> requiredBool(const Json& object, const char* key, const std::string& path);
Decoded<std::optional<bool>> optionalBool(const Json& object, const char* key, const std::string& path);
Decoded<double> requiredDouble(const Json& object, const char* key, const std::string& path);

// Conversions of one value.
Decoded<QString> asString(const Json& value, const std::string& path);
Decoded<qint64> asInt(const Json& value, const std::string& path);
Decoded<QByteArray> asBytes(const Json& value, const std::string& path);
Decoded<QList<QByteArray>> asBytesList(const Json& value, const std::string& path);

// The member of an object, or nullptr when it is missing or null.
const Json* member(const Json& object, const char* key);

}  // namespace json
}  // namespace dravo
