#include "query/QueryTokenizer.h"

#include <QChar>

#include <algorithm>
#include <cctype>

namespace dravo {

namespace {

// What the tokenizer needs to know of one character.
struct Char {
    qint64 index = 0;
    char32_t first = 0;
    bool single = false; // the character is one UTF-16 unit

    bool is(char16_t c) const { return single && first == c; }
};

bool isHexDigit(const Char* c)
{
    return c && c->single && c->first < 0x80 && std::isxdigit(int(c->first));
}

int hexValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    return int((c | 0x20) - 'a' + 10);
}

class Tokenizer {
public:
    Tokenizer(const QueryText& text, bool tolerant) : text_(text), tolerant_(tolerant)
    {
        chars_.reserve(std::size_t(text.size()));
        for (qint64 i = 0; i < text.size(); ++i)
            chars_.push_back({i, text.firstScalar(i), text.at(i).size() == 1});
        // Every node covers at least one character. Reserving that much (up
        // to a million nodes) costs mostly address space, as pages are
        // touched only when nodes arrive, and spares the copies of a growing list.
        nodes_.reserve(std::size_t(std::min<qint64>(text.size(), 1 << 20)));
    }

    TokenizeResult run()
    {
        ArrayIterator<Char> it(chars_);
        while (const Char* c = it.next()) {
            if (isQueryLineBreak(c->first)) {
                merge(Token::Kind::newline);
                commandExpected_ = true;
                continue;
            }
            if (isQueryWhitespace(c->first)) {
                merge(Token::Kind::whitespace);
                continue;
            }
            if (auto error = readWord(it, c))
                return {{}, error};
            if (it.head >= qint64(chars_.size()))
                break;
        }
        fillTexts();
        return {std::move(nodes_), std::nullopt};
    }

private:
    // Reads one word from its first character; leaves the iterator on the
    // word's last character (or past the end).
    std::optional<ArgumentError> readWord(ArrayIterator<Char>& it, const Char* c)
    {
        bool inDoubleQuote = false;
        bool inSingleQuote = false;
        while (c) {
            const qint64 p = it.head;
            if (!inDoubleQuote && !inSingleQuote) {
                if (c->is(u'"') || c->is(u'\'')) {
                    if (commandExpected_)
                        return ArgumentError{ArgumentError::Kind::expectCommand, p, {}};
                    merge(Token::Kind::quote);
                    commandExpected_ = false;
                    (c->is(u'"') ? inDoubleQuote : inSingleQuote) = true;
                } else if (isQueryLineBreak(c->first)) {
                    merge(Token::Kind::newline);
                    commandExpected_ = true;
                    return std::nullopt;
                } else if (isQueryWhitespace(c->first)) {
                    merge(Token::Kind::whitespace);
                    return std::nullopt;
                } else {
                    Node* last = nodes_.empty() ? nullptr : &nodes_.back();
                    if (last && (last->token.kind == Token::Kind::command ||
                                 (last->token.kind == Token::Kind::string && !commandExpected_))) {
                        grow(*last, *c);
                    } else {
                        startText(c->index, commandExpected_ ? Token::Kind::command : Token::Kind::string);
                    }
                    commandExpected_ = false;
                }
            } else if (inDoubleQuote) {
                if (c->is(u'\\')) {
                    const Char* e = it.next();
                    if (!e)
                        return ArgumentError{ArgumentError::Kind::unterminated, text_.size(), QStringLiteral("\"")};
                    appendEscape(it, *e);
                } else if (c->is(u'"')) {
                    if (auto error = closeQuote(it, p, QStringLiteral("\"")))
                        return error;
                    return std::nullopt;
                } else {
                    appendQuoted(*c);
                }
            } else {
                if (c->is(u'\\') && it.peek() && it.peek()->is(u'\'')) {
                    it.next();
                    nodes_.push_back({2, Token::escapedChar(QStringLiteral("'"))});
                } else if (c->is(u'\'')) {
                    if (auto error = closeQuote(it, p, QStringLiteral("'")))
                        return error;
                    return std::nullopt;
                } else {
                    appendQuoted(*c);
                }
            }
            c = it.next();
        }
        if (!tolerant_ && inSingleQuote)
            return ArgumentError{ArgumentError::Kind::unterminated, text_.size(), QStringLiteral("'")};
        if (!tolerant_ && inDoubleQuote)
            return ArgumentError{ArgumentError::Kind::unterminated, text_.size(), QStringLiteral("\"")};
        return std::nullopt;
    }

    std::optional<ArgumentError> closeQuote(ArrayIterator<Char>& it, qint64 p, const QString& quote)
    {
        const Char* after = it.peek();
        if (after && !isQueryWhitespace(after->first))
            return ArgumentError{ArgumentError::Kind::unexpectedClosing, p, quote};
        merge(Token::Kind::quote);
        return std::nullopt;
    }

    // A backslash escape inside double quotes, as redis-cli reads it.
    void appendEscape(ArrayIterator<Char>& it, const Char& e)
    {
        if (e.is(u'x')) {
            const qint64 at = it.head;
            const Char* high = at + 1 < qint64(chars_.size()) ? &chars_[std::size_t(at + 1)] : nullptr;
            const Char* low = at + 2 < qint64(chars_.size()) ? &chars_[std::size_t(at + 2)] : nullptr;
            if (isHexDigit(high) && isHexDigit(low)) {
                it.next();
                it.next();
                const char byte = char(hexValue(high->first) * 16 + hexValue(low->first));
                const QString shown = uchar(byte) < 0x80 ? QString(QChar(uchar(byte)))
                                                         : QStringLiteral("\\x") + QChar(high->first) + QChar(low->first);
                nodes_.push_back({4, Token::escapedChar(shown, QByteArray(1, byte))});
                return;
            }
        }
        QString shown;
        if (e.is(u'n'))
            shown = QStringLiteral("\n");
        else if (e.is(u'r'))
            shown = QStringLiteral("\r");
        else if (e.is(u't'))
            shown = QStringLiteral("\t");
        else if (e.is(u'b'))
            shown = QStringLiteral("\b");
        else if (e.is(u'a'))
            shown = QStringLiteral("\a");
        else
            shown = text_.at(e.index).toString();
        nodes_.push_back({2, Token::escapedChar(shown)});
    }

    void appendQuoted(const Char& c)
    {
        if (!nodes_.empty() && (nodes_.back().token.kind == Token::Kind::command ||
                                nodes_.back().token.kind == Token::Kind::string))
            grow(nodes_.back(), c);
        else
            startText(c.index, Token::Kind::string);
    }

    // A command or string node grows a character at a time; its text is cut
    // from the console text once, at the end (textStarts_).
    void startText(qint64 index, Token::Kind kind)
    {
        textStarts_.push_back({nodes_.size(), index});
        nodes_.push_back({1, Token{kind, {}, {}}});
    }

    void grow(Node& node, const Char&) { ++node.length; }

    void fillTexts()
    {
        const QString& whole = text_.text();
        for (const auto& [node, start] : textStarts_) {
            Node& n = nodes_[node];
            const int from = text_.utf16Offset(start);
            n.token.text = whole.mid(from, text_.utf16Offset(start + n.length) - from);
        }
    }

    void merge(Token::Kind kind)
    {
        if (!nodes_.empty() && nodes_.back().token.kind == kind)
            ++nodes_.back().length;
        else
            nodes_.push_back({1, Token{kind, {}, {}}});
    }

    const QueryText& text_;
    const bool tolerant_;
    std::vector<Char> chars_;
    std::vector<Node> nodes_;
    std::vector<std::pair<std::size_t, qint64>> textStarts_; // (node, first character) of command and string nodes
    bool commandExpected_ = true;
};

QString kindName(Token::Kind kind)
{
    switch (kind) {
    case Token::Kind::command: return QStringLiteral("command");
    case Token::Kind::escapedChar: return QStringLiteral("escapedChar");
    case Token::Kind::string: return QStringLiteral("string");
    case Token::Kind::whitespace: return QStringLiteral("whitespace");
    case Token::Kind::newline: return QStringLiteral("newline");
    case Token::Kind::quote: return QStringLiteral("quote");
    }
    return {};
}

} // namespace

bool isQueryLineBreak(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isQueryWhitespace(char32_t c)
{
    return QChar::isSpace(c);
}

QString Token::debugText() const
{
    switch (kind) {
    case Kind::command:
    case Kind::string:
    case Kind::escapedChar: {
        QString shown = text;
        shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        return kindName(kind) + QStringLiteral("(\"") + shown + QStringLiteral("\")");
    }
    default:
        return kindName(kind);
    }
}

QString Node::debugText() const
{
    return QStringLiteral("(%1, %2)").arg(token.debugText()).arg(length);
}

QString ArgumentError::debugText() const
{
    static const char* names[] = {"unterminated", "unexpectedClosing", "expectCommand"};
    return QStringLiteral("%1(%2, %3)").arg(QLatin1String(names[int(kind)])).arg(position).arg(quote);
}

TokenizeResult tokenizeQuery(const QueryText& text, bool tolerant)
{
    return Tokenizer(text, tolerant).run();
}

TokenizeResult tokenizeQuery(const QString& text, bool tolerant)
{
    return tokenizeQuery(QueryText(text), tolerant);
}

} // namespace dravo
