#pragma once

#include "query/QueryText.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace dravo {

// One piece of the console text. Positions and lengths count user-perceived
// characters (QueryText).
struct Token {
    enum class Kind { command, escapedChar, string, whitespace, newline, quote };

    Kind kind = Kind::whitespace;
    // command and string: the text as typed; escapedChar: the escape as shown
    // (the character it stands for, or the escape itself for a raw byte).
    QString text;
    // escapedChar only: the bytes that the escape stands for (a "\xHH" escape
    // may stand for a byte that is no UTF-8 on its own).
    QByteArray bytes;

    static Token command(QString text) { return {Kind::command, std::move(text), {}}; }
    static Token string(QString text) { return {Kind::string, std::move(text), {}}; }
    static Token escapedChar(QString text) { return escapedChar(text, text.toUtf8()); }
    static Token escapedChar(QString text, QByteArray bytes) { return {Kind::escapedChar, std::move(text), std::move(bytes)}; }
    static Token whitespace() { return {Kind::whitespace, {}, {}}; }
    static Token newline() { return {Kind::newline, {}, {}}; }
    static Token quote() { return {Kind::quote, {}, {}}; }

    // Same kind and, for the kinds with a payload, the same payload.
    friend bool operator==(const Token& a, const Token& b)
    {
        return a.kind == b.kind && a.text == b.text && a.bytes == b.bytes;
    }
    QString debugText() const;
};

struct Node {
    qint64 length = 0;
    Token token;

    friend bool operator==(const Node&, const Node&) = default;
    // "(string("key"), 3)"
    QString debugText() const;
};

struct ArgumentError {
    enum class Kind {
        unterminated,      // a quoted text is open at the end; position: the text's length
        unexpectedClosing, // a closing quote directly followed by a non-blank; position: that quote
        expectCommand,     // a quote where a command name is expected; position: that quote
    };
    Kind kind = Kind::unterminated;
    qint64 position = 0;
    QString quote; // "\"" or "'"; empty for expectCommand

    friend bool operator==(const ArgumentError&, const ArgumentError&) = default;
    QString debugText() const;
};

struct TokenizeResult {
    std::vector<Node> nodes;
    std::optional<ArgumentError> error; // set: nodes is empty

    bool ok() const { return !error; }
};

// A cursor over a list; head is the index handed out last (-1 before the first).
template <typename T>
class ArrayIterator {
public:
    explicit ArrayIterator(const std::vector<T>& array) : array(array) {}
    const T* next()
    {
        ++head;
        return head < qint64(array.size()) ? &array[std::size_t(head)] : nullptr;
    }
    const T* peek() const
    {
        return head + 1 < qint64(array.size()) ? &array[std::size_t(head + 1)] : nullptr;
    }

    const std::vector<T>& array;
    qint64 head = -1;
};

// Splits the whole console text into nodes that cover it in order without
// gaps. Strict mode (tolerant false) refuses a quoted text left open at the
// end; tolerant mode (colouring while the user types) accepts it, a backslash
// at its end included. Inside double
// quotes the escapes are those redis-cli reads: \n \r \t \b \a, \xHH for one
// byte, and a backslash before any other character for that character.
TokenizeResult tokenizeQuery(const QueryText& text, bool tolerant);
TokenizeResult tokenizeQuery(const QString& text, bool tolerant);

// One edit of a text that tokenized in tolerant mode: `nodes` are the old
// text's nodes; in the new text `added` UTF-16 units stand at `editStart`
// where `removed` stood. Reads again from the last blank or line break before
// the edit and keeps the old nodes from where the reading meets them again, so
// typing in a long text reads only around the edit. The result equals
// tokenizeQuery(text, true); an edit that does not describe the two texts
// gets a whole reading.
TokenizeResult retokenizeQuery(std::vector<Node> nodes, const QueryText& oldText, const QueryText& text,
                               int editStart, int removed, int added);

// Character classes of the console, by a character's first scalar, as
// redis-cli splits a line: the blanks between words are those of C's
// isspace() (space, tab, vertical tab, form feed, CR); a word outside quotes
// ends only at a space, tab, CR or line break, so a vertical tab or form feed
// inside a word is part of it, and so is every other character (a no-break
// space too). A line breaks at a line feed, CR LF and at U+2028 / U+2029,
// which the input view shows as new lines.
bool isQueryLineBreak(char32_t scalar);
bool isQueryWhitespace(char32_t scalar);

} // namespace dravo
