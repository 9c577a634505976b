/*
 * Converts JSON text to PHP serialize() text and back, with one recursive reader class per
 * direction. Each reader moves an ArrayIterator over the input and appends to an output string as
 * it goes, so no value tree exists. An error at whatever depth throws Failure, and the two entry
 * points at the end catch it and return it as a PHPConversion. The directions differ in buffering:
 * PHP puts the element count before the elements, so the JSON reader collects a container's items
 * first, while the PHP reader writes its output directly and sets aside only array keys.
 */
#include "encoding/PHPSerialization.h"

#include "encoding/JSONStringWriter.h"

#include <QCoreApplication>

#include <string>
#include <string_view>

namespace dravo {

namespace {

using Error = PHPSerializationError;
using Kind = PHPSerializationError::Kind;

// Thrown inside the readers only; both entry points turn it into a value.
struct Failure {
    Error error;
};

// Being noreturn, it lets the readers go on after a check without a return, and lets a switch case
// end in it without a break.
[[noreturn]] void fail(Kind kind, QStringList payload = {})
{
    throw Failure{Error::of(kind, std::move(payload))};
}

// Bytes of the UTF-8 character that starts with `lead`; malformed bytes count
// as characters of their own so that no input can stall or overrun a reader.
int charLength(unsigned char lead)
{
    // Covers ASCII and stray continuation bytes (0x80 to 0xBF). Of the other leads, 0xC3 gives 2,
    // 0xE2 gives 3 and 0xF0 gives 4.
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return lead < 0xF8 ? 4 : 1;
}

// A cursor over the characters of UTF-8 text. Every character the readers
// dispatch on is ASCII, so most steps look at one byte.
class ArrayIterator {
public:
    explicit ArrayIterator(QByteArrayView text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(std::size_t(text.size()))
    {
    }

    bool atEnd() const { return pos_ >= n_; }
    // The next character's first byte, or -1 at the end.
    int peek() const { return atEnd() ? -1 : p_[pos_]; }
    // Positions count bytes, not characters, which is also how PHP counts string lengths.
    std::size_t pos() const { return pos_; }
    std::size_t size() const { return n_; }
    std::string_view slice(std::size_t from, std::size_t to) const
    {
        // A view into the input, not a copy: it stays valid when the cursor moves on, but not
        // beyond the input's life. Callers keep from <= to <= size().
        return {reinterpret_cast<const char*>(p_) + from, to - from};
    }

    // Takes one character and returns its bytes.
    std::string_view take()
    {
        const std::size_t start = pos_;
        // The minimum keeps a character cut off by the end of the text from running past it. The
        // lead byte is read without a check, so the cursor must not be at the end.
        const std::size_t length = std::min<std::size_t>(std::size_t(charLength(p_[pos_])), n_ - pos_);
        pos_ += length;
        return slice(start, pos_);
    }
    // Has no bounds check; callers have already peeked at the bytes they skip or compared the
    // count with what is left.
    void skipBytes(std::size_t count) { pos_ += count; }

    // Length of the whitespace character at the cursor (Unicode White_Space), 0 if none.
    std::size_t whitespaceAt() const
    {
        if (atEnd())
            return 0;
        const unsigned char c = p_[pos_];
        if (c == ' ' || (c >= 0x09 && c <= 0x0D))
            return 1;
        const std::size_t left = n_ - pos_;
        // The two-byte cases are U+0085 and U+00A0. Each multi-byte case first checks that enough
        // bytes are left to look at.
        if (c == 0xC2 && left >= 2)
            return p_[pos_ + 1] == 0x85 || p_[pos_ + 1] == 0xA0 ? 2 : 0;
        if (left < 3)
            return 0;
        const unsigned char b = p_[pos_ + 1], d = p_[pos_ + 2];
        if (c == 0xE1)
            return b == 0x9A && d == 0x80 ? 3 : 0; // U+1680
        if (c == 0xE2 && b == 0x80)
            return (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) ? 3 : 0; // U+2000-200A, 2028, 2029, 202F
        if (c == 0xE2 && b == 0x81)
            return d == 0x9F ? 3 : 0; // U+205F
        if (c == 0xE3)
            return b == 0x80 && d == 0x80 ? 3 : 0; // U+3000
        return 0;
    }
    void skipWhitespace()
    {
        while (const std::size_t length = whitespaceAt())
            pos_ += length;
    }

private:
    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// Takes an int so that peek()'s -1 at the end of the text is simply not a digit, which ends digit
// loops there.
bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

bool isJsonNumberChar(int c)
{
    return isDigit(c) || c == '-' || c == 'e' || c == 'E' || c == '.' || c == '+';
}

// Returns -1 for a character that is not a hex digit; upper and lower case are both accepted.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Picks the shortest UTF-8 form for the code point. U+00E9 takes the second branch: 0xC0 | 3 and
// 0x80 | 0x29 give the bytes C3 A9. Surrogates are not checked here; the callers sort them out
// first.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// ---------------------------------------------------------------- JSON to PHP

class JsonToPhp {
public:
    explicit JsonToPhp(QByteArrayView text) : it_(text) {}

    // The cursor is not rewound afterwards, so one object serves one conversion.
    std::string run()
    {
        std::string out;
        // Only a guess that saves reallocations: type letters, lengths and array indexes usually
        // make the PHP text longer than the JSON.
        out.reserve(it_.size() + it_.size() / 2);
        readValue(out, false, true, 0);
        return out;
    }

private:
    // Tells readObject whether the text just written can serve as a PHP key. integerKey covers
    // whole numbers as well as quoted keys made of digits only.
    enum class Produced { string, integerKey, number, other };

    // Writes one value to `out` and leaves the cursor just behind it. keyPosition matters only to
    // strings; depth is the number of containers already open around the value.
    Produced readValue(std::string& out, bool keyPosition, bool topLevel, int depth)
    {
        it_.skipWhitespace();
        Produced produced = Produced::other;
        switch (const int c = it_.peek()) {
        case -1:
            // A value missing at the end of the text is the empty string.
            out += "s:0:\"\";";
            produced = Produced::string;
            break;
        case '"':
            produced = readString(out, keyPosition);
            break;
        case 't':
            readWord("true");
            out += "b:1;";
            break;
        case 'f':
            readWord("false");
            out += "b:0;";
            break;
        case 'n':
            readWord("null");
            out += "N;";
            break;
        case '[':
            readArray(out, depth + 1);
            break;
        case '{':
            readObject(out, depth + 1);
            break;
        default:
            if (!isJsonNumberChar(c))
                fail(Kind::syntaxError);
            produced = readNumber(out);
        }
        // Only the outermost value must be followed by nothing but whitespace; inside a container
        // the caller looks at what comes next.
        if (topLevel) {
            it_.skipWhitespace();
            if (!it_.atEnd())
                fail(Kind::syntaxError);
        }
        return produced;
    }

    void readWord(std::string_view word)
    {
        for (const char expected : word) {
            if (it_.peek() != static_cast<unsigned char>(expected))
                fail(Kind::syntaxError);
            it_.skipBytes(1);
        }
    }

    // The caller has seen at least one number character, so `number` is not empty. The characters
    // are copied unchanged, which keeps the precision of long numbers: 42 becomes i:42; and 1.50
    // becomes d:1.50;.
    Produced readNumber(std::string& out)
    {
        const std::size_t start = it_.pos();
        while (isJsonNumberChar(it_.peek()))
            it_.skipBytes(1);
        const std::string_view number = it_.slice(start, it_.pos());
        // Refuses numbers that break off, such as "-", "1." or "2e".
        if (!isDigit(number.back()))
            fail(Kind::syntaxError);
        // A point or an exponent makes it a double, even when the value is whole: 1e3 is written
        // as d:1e3;. Doubles are refused as object keys.
        const bool isDouble = number.find_first_of("eE.") != std::string_view::npos;
        out += isDouble ? "d:" : "i:";
        out += number;
        out += ';';
        return isDouble ? Produced::number : Produced::integerKey;
    }

    // Four characters after "\u": the UTF-16 unit they spell, or -1.
    int readUnicodeUnit(std::string& raw)
    {
        // All four characters are taken even after one proves not to be hex, and each is added to
        // `raw`, so the caller can keep the escape as plain text. For 00e9 the unit grows 0, 0,
        // 14, 233.
        int unit = 0;
        bool hex = true;
        for (int i = 0; i < 4; ++i) {
            if (it_.atEnd())
                fail(Kind::unterminatedUnicodeEncode);
            const std::string_view c = it_.take();
            raw += c;
            const int digit = c.size() == 1 ? hexValue(c[0]) : -1;
            if (digit < 0)
                hex = false;
            unit = unit * 16 + (digit < 0 ? 0 : digit);
        }
        return hex ? unit : -1;
    }

    // Decodes the string into content_ before writing, because PHP's length prefix needs the final
    // byte count. Sharing one member buffer among all strings works because this method does not
    // call itself.
    Produced readString(std::string& out, bool keyPosition)
    {
        it_.skipBytes(1);
        content_.clear();
        for (;;) {
            if (it_.atEnd())
                fail(Kind::unterminatedString);
            const int c = it_.peek();
            // Only the ASCII line breaks end a string: JSON allows U+0085,
            // U+2028 and U+2029 inside strings, and the PHP reader writes them
            // raw, so they must read back.
            if (c >= 0x0A && c <= 0x0D)
                fail(Kind::unterminatedString);
            if (c == '"') {
                it_.skipBytes(1);
                break;
            }
            if (c != '\\') {
                // Takes the whole character, so the bytes of a multi-byte one are not examined
                // separately.
                content_ += it_.take();
                continue;
            }
            it_.skipBytes(1);
            const int escaped = it_.peek();
            if (escaped == -1 || (escaped >= 0x0A && escaped <= 0x0D))
                fail(Kind::unterminatedString);
            switch (escaped) {
            case 'n': content_ += '\n'; it_.skipBytes(1); break;
            case 'r': content_ += '\r'; it_.skipBytes(1); break;
            case 't': content_ += '\t'; it_.skipBytes(1); break;
            case 'b': content_ += '\b'; it_.skipBytes(1); break;
            case 'f': content_ += '\f'; it_.skipBytes(1); break;
            case 'u': {
                it_.skipBytes(1);
                std::string raw = "\\u";
                const int unit = readUnicodeUnit(raw);
                if (unit < 0) {
                    // An escape without four hex digits is kept literally, backslash included,
                    // instead of failing the conversion.
                    content_ += raw;
                } else if (unit >= 0xD800 && unit <= 0xDBFF) {
                    content_ += readLowSurrogate(unit);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    // Half a character has no UTF-8 form; refusing beats storing a wrong byte.
                    fail(Kind::syntaxError);
                } else {
                    appendUtf8(content_, char32_t(unit));
                }
                break;
            }
            default:
                // Covers the escaped quote, backslash and slash; an unknown escape simply loses
                // its backslash, so \q becomes q.
                content_ += it_.take();
            }
        }
        // PHP stores decimal keys as integers, so the key "12" becomes i:12; rather than
        // s:2:"12";. The same string as a value stays a string, and so does an empty key.
        if (keyPosition && !content_.empty() &&
            content_.find_first_not_of("0123456789") == std::string::npos) {
            out += "i:";
            out += content_;
            out += ';';
            return Produced::integerKey;
        }
        out += "s:";
        // The length is in UTF-8 bytes, as the PHP reader expects: "é" is written as s:2:"é";.
        // Quotes inside need no escape because PHP finds the end by this length.
        out += std::to_string(content_.size());
        out += ":\"";
        out += content_;
        out += "\";";
        return Produced::string;
    }

    // A high surrogate escape must be followed by the low one of its pair.
    std::string readLowSurrogate(int high)
    {
        if (it_.peek() != '\\')
            fail(Kind::syntaxError);
        it_.skipBytes(1);
        if (it_.atEnd())
            fail(Kind::unterminatedString);
        if (it_.peek() != 'u')
            fail(Kind::syntaxError);
        it_.skipBytes(1);
        std::string raw;
        const int low = readUnicodeUnit(raw);
        // This also catches the -1 for characters that are not hex, so half a pair is refused here
        // too.
        if (low < 0xDC00 || low > 0xDFFF)
            fail(Kind::syntaxError);
        std::string bytes;
        // Each half carries 10 bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = U+1F600,
        // which takes four bytes.
        appendUtf8(bytes, char32_t(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00)));
        return bytes;
    }

    // Runs before a container's contents are read, which bounds the recursion and with it the
    // stack. The outermost container has depth 1, so 512 levels pass and the 513th fails.
    void checkDepth(int depth)
    {
        if (depth > PHPSerialization::kMaxDepth)
            fail(Kind::tooDeeplyNested);
    }

    // JSON arrays have no keys, so each item gets its index as one: [7,"a"] becomes
    // a:2:{i:0;i:7;i:1;s:1:"a";}.
    void readArray(std::string& out, int depth)
    {
        checkDepth(depth);
        it_.skipBytes(1);
        std::string items;
        std::size_t count = 0;
        for (;;) {
            it_.skipWhitespace();
            if (it_.atEnd() || it_.peek() == ']')
                break;
            // At most one comma is skipped, and it may be absent: [1 2] reads like [1,2]. After it
            // a value must come, so [1,] and [1,,2] are syntax errors, while text ending in "[1,"
            // gains an empty string as its second item.
            if (it_.peek() == ',')
                it_.skipBytes(1);
            items += "i:";
            items += std::to_string(count);
            items += ';';
            readValue(items, false, false, depth);
            ++count;
        }
        if (it_.peek() == ']')
            it_.skipBytes(1);
        writeContainer(out, count, items);
    }

    // Reads keys and values through the same readValue call and tells them apart only by the
    // alternating keyPosition. Duplicate keys are written and counted as they come.
    void readObject(std::string& out, int depth)
    {
        checkDepth(depth);
        it_.skipBytes(1);
        std::string items;
        std::size_t count = 0;
        bool keyPosition = true;
        for (;;) {
            it_.skipWhitespace();
            if (it_.atEnd() || it_.peek() == '}')
                break;
            // Separators are skipped without regard to the position, so {"a" 1} and {"a","b"} are
            // both read as one pair.
            if (it_.peek() == ',')
                it_.skipBytes(1);
            if (it_.peek() == ':')
                it_.skipBytes(1);
            const Produced produced = readValue(items, keyPosition, false, depth);
            // PHP reads back only integer and string keys; any other key would
            // store text that PHP's unserialize() refuses.
            if (keyPosition && produced != Produced::string && produced != Produced::integerKey)
                fail(Kind::syntaxError);
            // PHP's count is of pairs, so it grows only once a value has completed its key.
            if (!keyPosition)
                ++count;
            keyPosition = !keyPosition;
        }
        // A key without its value would also store text PHP cannot read.
        if (!keyPosition)
            fail(Kind::syntaxError);
        if (it_.peek() == '}')
            it_.skipBytes(1);
        writeContainer(out, count, items);
    }

    // The items arrive finished because their count must stand in front of them. At each level
    // they are copied once into the enclosing text.
    static void writeContainer(std::string& out, std::size_t count, const std::string& items)
    {
        out += "a:";
        out += std::to_string(count);
        out += ":{";
        out += items;
        out += '}';
    }

    ArrayIterator it_;
    std::string content_;
};

// ---------------------------------------------------------------- PHP to JSON

class PhpToJson {
public:
    explicit PhpToJson(QByteArrayView text) : it_(text) {}

    std::string run()
    {
        std::string out;
        out.reserve(it_.size() + it_.size() / 4);
        readValue(out, true, 0);
        return out;
    }

private:
    // Steps over one character if it is among the accepted ones, and otherwise fails with the
    // whole list for the message. At the end of the text peek() gives -1, which matches none of
    // them.
    void expect(std::initializer_list<char> acceptable)
    {
        const int c = it_.peek();
        for (const char a : acceptable) {
            if (c == static_cast<unsigned char>(a)) {
                it_.skipBytes(1);
                return;
            }
        }
        QStringList payload;
        for (const char a : acceptable)
            payload << QString(QChar(a));
        fail(Kind::expected, payload);
    }

    // Digits up to a colon; 0 when there are none or they overflow.
    std::size_t readLength()
    {
        std::size_t value = 0;
        bool overflow = false;
        for (;;) {
            const int c = it_.peek();
            if (c == ':') {
                it_.skipBytes(1);
                return overflow ? 0 : value;
            }
            if (!isDigit(c))
                fail(Kind::expected, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":"});
            it_.skipBytes(1);
            // Below this bound value * 10 + 9 still fits in size_t. After an overflow the
            // remaining digits are still read up to the colon, so the cursor ends in the right
            // place.
            if (value > (SIZE_MAX - 9) / 10)
                overflow = true;
            else
                value = value * 10 + std::size_t(c - '0');
        }
    }

    // The type letter picks the reader, and each branch also consumes its own terminator: a
    // semicolon for scalars, a closing brace for arrays. Unlike in the JSON reader, empty text is
    // an error.
    void readValue(std::string& out, bool topLevel, int depth)
    {
        if (it_.atEnd())
            fail(Kind::syntaxError);
        const std::string_view type = it_.take();
        // A multi-byte character maps to '\0' and so reaches the default branch, where the message
        // can show it whole.
        switch (type.size() == 1 ? type[0] : '\0') {
        case 'N':
            expect({';'});
            out += "null";
            break;
        case 'b': {
            expect({':'});
            // Must be read before expect() moves the cursor past it.
            const int value = it_.peek();
            expect({'1', '0'});
            expect({';'});
            out += value == '1' ? "true" : "false";
            break;
        }
        case 'i':
        case 'd':
            readNumber(out);
            break;
        case 's':
            readString(out);
            break;
        case 'a':
            readArray(out, depth + 1);
            break;
        case 'O':
            fail(Kind::objectUnsupported);
        default:
            fail(Kind::unsupportedType, {QString::fromUtf8(type.data(), qsizetype(type.size()))});
        }
        if (topLevel) {
            it_.skipWhitespace();
            if (!it_.atEnd())
                fail(Kind::syntaxError);
        }
    }

    // Serves integers and doubles alike and keeps their text. PHP's INF and NAN, which JSON cannot
    // express, fail on their first letter, as does text that ends before the semicolon.
    void readNumber(std::string& out)
    {
        expect({':'});
        const std::size_t start = it_.pos();
        for (;;) {
            const int c = it_.peek();
            if (c == ';')
                break;
            if (!isDigit(c) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
                fail(Kind::syntaxError);
            it_.skipBytes(1);
        }
        const std::string_view number = it_.slice(start, it_.pos());
        // Steps over the semicolon; `number` remains valid because it points into the input.
        it_.skipBytes(1);
        // "i:;" has no number to show; 0 keeps the JSON readable.
        out += number.empty() ? std::string_view("0") : number;
    }

    // The content is cut out by its byte length and not by looking for a closing quote, so
    // s:3:"a"b"; holds a"b.
    void readString(std::string& out)
    {
        expect({':'});
        std::size_t remaining = readLength();
        expect({'"'});
        out += '"';
        if (remaining > 0) {
            const std::size_t start = it_.pos();
            // Subtracting, instead of adding `remaining` to `start`, keeps a huge length from
            // wrapping around and passing the check.
            if (it_.size() - start < remaining)
                fail(Kind::expected, {QStringLiteral("String")});
            const std::size_t end = start + remaining;
            // The length must end on a character boundary.
            if (end < it_.size() && (it_.slice(end, end + 1)[0] & 0xC0) == 0x80)
                fail(Kind::unmatchedLength);
            appendJSONEscaped(out, it_.slice(start, end));
            it_.skipBytes(remaining);
        }
        // A length that is too short or too long but ends between characters is usually caught
        // here, since no quote stands at that place.
        expect({'"'});
        expect({';'});
        out += '"';
    }

    // Writes a JSON object straight to `out`; a:1:{i:0;s:1:"x";} becomes {"0":"x"}. Duplicate keys
    // are passed on in their order.
    void readArray(std::string& out, int depth)
    {
        if (depth > PHPSerialization::kMaxDepth)
            fail(Kind::tooDeeplyNested);
        expect({':'});
        // The count is not used to reserve memory, so a false one costs nothing: the loop fails as
        // soon as the elements run out, and surplus elements fail at the closing brace.
        const std::size_t count = readLength();
        expect({'{'});
        out += '{';
        std::string key;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                out += ',';
            key.clear();
            // The key goes to a buffer of its own because its first character decides about the
            // quotes. A string key already has them, while an integer key such as 5 must become
            // "5" for JSON.
            readValue(key, false, depth);
            if (!key.empty() && key[0] == '"') {
                out += key;
            } else {
                out += '"';
                out += key;
                out += '"';
            }
            out += ':';
            readValue(out, false, depth);
        }
        expect({'}'});
        out += '}';
    }

    ArrayIterator it_;
};

// Passes the length explicitly, so NUL characters inside the text do not cut it short.
QByteArray toBytes(const std::string& text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

// The message is built when asked for, so it follows the translation installed at that time. The
// switch handles each Kind, and the last return serves only a value outside the enum.
QString PHPSerializationError::description() const
{
    switch (kind) {
    case Kind::expected:
        return QCoreApplication::translate("PHPSerialization", "Expected %1.").arg(payload.join(QStringLiteral(", ")));
    case Kind::unsupportedType:
        return QCoreApplication::translate("PHPSerialization", "Unsupported type %1.").arg(payload.value(0));
    case Kind::objectUnsupported:
        return QCoreApplication::translate("PHPSerialization", "Serialized objects are not supported.");
    case Kind::unterminatedString:
        return QCoreApplication::translate("PHPSerialization", "Unterminated string.");
    case Kind::unterminatedUnicodeEncode:
        return QCoreApplication::translate("PHPSerialization", "Unterminated unicode escape.");
    case Kind::unmatchedLength:
        return QCoreApplication::translate("PHPSerialization", "The string length does not match its text.");
    case Kind::syntaxError:
        return QCoreApplication::translate("PHPSerialization", "Syntax error.");
    case Kind::tooDeeplyNested:
        return QCoreApplication::translate("PHPSerialization", "The value is nested too deeply.");
    }
    return {};
}

namespace PHPSerialization {

PHPConversion jsonToPHP(QByteArrayView json)
{
    // Only Failure is caught; other exceptions, such as std::bad_alloc, pass through to the
    // caller.
    try {
        return toBytes(JsonToPhp(json).run());
    } catch (const Failure& failure) {
        return failure.error;
    }
}

// Converting the result back restores integer keys, because jsonToPHP turns quoted digits in key
// position into integers again.
PHPConversion phpToJSON(QByteArrayView php)
{
    try {
        return toBytes(PhpToJson(php).run());
    } catch (const Failure& failure) {
        return failure.error;
    }
}

} // namespace PHPSerialization

} // namespace dravo
