#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace dravo {

// Why a conversion between JSON text and PHP serialize() text failed.
struct PHPSerializationError {
    enum class Kind {
        expected,                  // another character came than one of `payload`
        unsupportedType,           // a PHP type letter we do not convert; `payload` holds it
        objectUnsupported,         // a serialized PHP object
        unterminatedString,        // a JSON string meets a line break or the end
        unterminatedUnicodeEncode, // the text ends inside a JSON unicode escape
        unmatchedLength,           // a PHP string length ends inside a character
        syntaxError,
        tooDeeplyNested,           // more nested containers than either reader follows
    };

    Kind kind = Kind::syntaxError;
    // expected: the acceptable characters ("String" when a PHP string ends
    // early); unsupportedType: the type letter.
    QStringList payload;

    static PHPSerializationError of(Kind kind, QStringList payload = {}) { return {kind, std::move(payload)}; }
    QString description() const;

    friend bool operator==(const PHPSerializationError&, const PHPSerializationError&) = default;
};

// The converted text (UTF-8), or the reason it could not be converted.
class PHPConversion {
public:
    PHPConversion(QByteArray text) : text_(std::move(text)) {}
    PHPConversion(PHPSerializationError error) : error_(std::move(error)) {}

    bool ok() const { return text_.has_value(); }
    explicit operator bool() const { return ok(); }
    const QByteArray& text() const { return *text_; }
    const PHPSerializationError& error() const { return error_; }

private:
    std::optional<QByteArray> text_;
    PHPSerializationError error_;
};

// Converts between JSON text and PHP serialize() text in one pass each, without
// building a value tree. The JSON reader is lenient where the text is clear
// enough (separators inside containers are optional, an unterminated container
// is closed); the PHP reader is strict where PHP's length prefixes must match.
// Only null, booleans, integers, doubles, strings and arrays are converted;
// numbers keep their text. Both take and give UTF-8 text; nesting is limited
// to kMaxDepth levels. Pure functions, safe on any thread.
namespace PHPSerialization {

inline constexpr int kMaxDepth = 512;

PHPConversion jsonToPHP(QByteArrayView json);
// A PHP array always becomes a JSON object, whatever its keys.
PHPConversion phpToJSON(QByteArrayView php);

} // namespace PHPSerialization

} // namespace dravo
