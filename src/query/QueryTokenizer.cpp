#include "query/QueryTokenizer.h"

#include <QChar>

#include <algorithm>
#include <cctype>
#include <functional>

namespace dravo {

namespace {

// What the tokenizer needs to know of one character.
struct Char {
    qint64 index = 0;
    char32_t first = 0;
    bool single = false; // the character is one UTF-16 unit

    bool is(char16_t c) const { return single && first == c; }
    // A CR LF is one character and breaks the line; a CR on its own is a blank.
    bool lineBreak() const { return (first == u'\r' && !single) || isQueryLineBreak(first); }
    bool blank() const { return !lineBreak() && isQueryWhitespace(first); }
    // What ends a word outside quotes: redis-cli ends one at a space, tab or
    // CR only (a vertical tab or form feed inside a word belongs to it).
    bool endsWord() const
    {
        return lineBreak() || first == u' ' || first == u'\t' || first == u'\r';
    }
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
    // Called where a blank or a line break starts a node, with the
    // character's position and whether a command name is expected there;
    // true ends the reading at that character.
    using Meet = std::function<bool(qint64 position, Token::Kind kind, bool commandExpected)>;

    // Reads from the character `from`, which starts a node outside quoted
    // text (0: the whole text).
    Tokenizer(const QueryText& text, bool tolerant, qint64 from = 0, bool commandExpected = true)
        : text_(text), tolerant_(tolerant), base_(from), head_(from - 1), commandExpected_(commandExpected)
    {
        // Room for every character from `from` on, so that the characters
        // handed out stay in place; pages are touched only as far as the
        // reading goes.
        chars_.reserve(std::size_t(std::max<qint64>(0, text.size() - from)));
        if (from == 0) {
            // Every node covers at least one character. Reserving that much
            // (up to a million nodes) costs mostly address space, as pages
            // are touched only when nodes arrive, and spares the copies of a
            // growing list.
            nodes_.reserve(std::size_t(std::min<qint64>(text.size(), 1 << 20)));
        }
    }

    void setMeet(Meet meet) { meet_ = std::move(meet); }
    // The position where the reading met (-1: it read to the end).
    qint64 metAt() const { return metAt_; }

    TokenizeResult run()
    {
        while (const Char* c = next()) {
            const bool lineBreak = c->lineBreak();
            if (lineBreak || c->blank()) {
                const Token::Kind kind = lineBreak ? Token::Kind::newline : Token::Kind::whitespace;
                if (meet_ && !nodes_.empty() && nodes_.back().token.kind != kind &&
                    meet_(head_, kind, commandExpected_)) {
                    metAt_ = head_;
                    break;
                }
                merge(kind);
                if (lineBreak)
                    commandExpected_ = true;
                continue;
            }
            if (auto error = readWord(c))
                return {{}, error};
            if (head_ >= text_.size())
                break;
        }
        fillTexts();
        return {std::move(nodes_), std::nullopt};
    }

private:
    // The character at `index`; characters are read from the text as the
    // reading reaches them.
    const Char* charAt(qint64 index)
    {
        if (index < base_ || index >= text_.size())
            return nullptr;
        while (qint64(chars_.size()) <= index - base_) {
            const qint64 from = base_ + qint64(chars_.size());
            const qint64 to = std::min(text_.size(), from + 4096);
            for (qint64 i = from; i < to; ++i)
                chars_.push_back({i, text_.firstScalar(i), text_.at(i).size() == 1});
        }
        return &chars_[std::size_t(index - base_)];
    }
    const Char* next() { return charAt(++head_); }
    const Char* peek() { return charAt(head_ + 1); }

    // Reads one word from its first character; leaves the reading on the
    // word's last character (or past the end).
    std::optional<ArgumentError> readWord(const Char* c)
    {
        bool inDoubleQuote = false;
        bool inSingleQuote = false;
        while (c) {
            const qint64 p = head_;
            if (!inDoubleQuote && !inSingleQuote) {
                if (c->is(u'"') || c->is(u'\'')) {
                    if (commandExpected_)
                        return ArgumentError{ArgumentError::Kind::expectCommand, p, {}};
                    merge(Token::Kind::quote);
                    commandExpected_ = false;
                    (c->is(u'"') ? inDoubleQuote : inSingleQuote) = true;
                } else if (c->endsWord()) {
                    // The word ends; run() reads the blank.
                    --head_;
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
                    const Char* e = next();
                    if (!e) {
                        // A backslash that ends the text escapes nothing yet:
                        // while typing it is shown as it stands.
                        if (!tolerant_)
                            return ArgumentError{ArgumentError::Kind::unterminated, text_.size(),
                                                 QStringLiteral("\"")};
                        appendQuoted(*c);
                        break;
                    }
                    appendEscape(*e);
                } else if (c->is(u'"')) {
                    if (auto error = closeQuote(p, QStringLiteral("\"")))
                        return error;
                    return std::nullopt;
                } else {
                    appendQuoted(*c);
                }
            } else {
                if (c->is(u'\\') && peek() && peek()->is(u'\'')) {
                    next();
                    nodes_.push_back({2, Token::escapedChar(QStringLiteral("'"))});
                } else if (c->is(u'\'')) {
                    if (auto error = closeQuote(p, QStringLiteral("'")))
                        return error;
                    return std::nullopt;
                } else {
                    appendQuoted(*c);
                }
            }
            c = next();
        }
        if (!tolerant_ && inSingleQuote)
            return ArgumentError{ArgumentError::Kind::unterminated, text_.size(), QStringLiteral("'")};
        if (!tolerant_ && inDoubleQuote)
            return ArgumentError{ArgumentError::Kind::unterminated, text_.size(), QStringLiteral("\"")};
        return std::nullopt;
    }

    std::optional<ArgumentError> closeQuote(qint64 p, const QString& quote)
    {
        const Char* after = peek();
        if (after && !after->lineBreak() && !after->blank())
            return ArgumentError{ArgumentError::Kind::unexpectedClosing, p, quote};
        merge(Token::Kind::quote);
        return std::nullopt;
    }

    // A backslash escape inside double quotes, as redis-cli reads it.
    void appendEscape(const Char& e)
    {
        if (e.is(u'x')) {
            const Char* high = charAt(head_ + 1);
            const Char* low = charAt(head_ + 2);
            if (isHexDigit(high) && isHexDigit(low)) {
                next();
                next();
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
    const qint64 base_; // the first character read
    std::vector<Char> chars_; // from base_ on
    qint64 head_; // the character handed out last
    std::vector<Node> nodes_;
    std::vector<std::pair<std::size_t, qint64>> textStarts_; // (node, first character) of command and string nodes
    bool commandExpected_ = true;
    Meet meet_;
    qint64 metAt_ = -1;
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
    return c == 0x0A || c == 0x2028 || c == 0x2029;
}

bool isQueryWhitespace(char32_t c)
{
    return c == u' ' || c == u'\t' || c == 0x0B || c == 0x0C || c == u'\r';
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

TokenizeResult retokenizeQuery(std::vector<Node> nodes, const QueryText& oldText, const QueryText& text,
                               int editStart, int removed, int added)
{
    const QString& before = oldText.text();
    const QString& after = text.text();
    // Only an edit that describes the two texts is trusted.
    const bool described = editStart >= 0 && removed >= 0 && added >= 0 && editStart + removed <= before.size() &&
                           after.size() == before.size() - removed + added &&
                           QStringView(before).left(editStart) == QStringView(after).left(editStart) &&
                           QStringView(before).mid(editStart + removed) == QStringView(after).mid(editStart + added);
    qint64 sum = 0;
    for (const Node& node : nodes)
        sum += node.length;
    if (!described || sum != oldText.size())
        return tokenizeQuery(text, true);

    // Where each old node starts, in characters.
    std::vector<qint64> starts(nodes.size() + 1);
    qint64 at = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        starts[i] = at;
        at += nodes[i].length;
    }
    starts[nodes.size()] = at;

    // Read again from the last blank or line break that starts before the
    // edit: the reading is outside quoted text there. The characters before
    // it are the same in both texts (a character boundary depends only on
    // the text around it).
    const auto isBlank = [](const Node& node) {
        return node.token.kind == Token::Kind::whitespace || node.token.kind == Token::Kind::newline;
    };
    std::size_t first = std::size_t(std::upper_bound(starts.begin(), starts.end() - 1, oldText.position(editStart)) -
                                    starts.begin());
    while (first > 0 && !(isBlank(nodes[first - 1]) && oldText.utf16Offset(starts[first - 1]) < editStart))
        --first;
    std::size_t restart = first > 0 ? first - 1 : 0;
    // From the first of a run of blanks: an edit can change the kind of the
    // blank before it (a CR LF split by the edit leaves a CR, a blank), which
    // then joins the blanks before.
    while (restart > 0 && isBlank(nodes[restart - 1]))
        --restart;
    const qint64 from = restart > 0 ? starts[restart] : 0;
    if (from > 0 && text.utf16Offset(from) != oldText.utf16Offset(from))
        return tokenizeQuery(text, true);
    // After a blank a command is expected only at the start of a line.
    const bool commandExpected = restart == 0 || nodes[restart - 1].token.kind == Token::Kind::newline;

    // The reading meets the old nodes at a blank past the edit that starts an
    // old node of its kind, with the same expectation of a command: from
    // there on both texts read alike.
    const int shift = added - removed;
    std::size_t resume = nodes.size();
    Tokenizer tokenizer(text, true, from, commandExpected);
    tokenizer.setMeet([&](qint64 position, Token::Kind kind, bool expected) {
        const int offset = text.utf16Offset(position);
        if (offset < editStart + added)
            return false;
        const qint64 oldPosition = oldText.position(offset - shift);
        if (oldText.utf16Offset(oldPosition) != offset - shift)
            return false;
        const auto it = std::lower_bound(starts.begin() + qint64(restart), starts.end() - 1, oldPosition);
        if (it == starts.end() - 1 || *it != oldPosition)
            return false;
        const std::size_t m = std::size_t(it - starts.begin());
        if (nodes[m].token.kind != kind)
            return false;
        const bool oldExpected = m == 0 || nodes[m - 1].token.kind == Token::Kind::newline;
        if (kind == Token::Kind::whitespace && oldExpected != expected)
            return false;
        resume = m;
        return true;
    });
    TokenizeResult read = tokenizer.run();
    if (!read.ok())
        return read;
    if (tokenizer.metAt() < 0)
        resume = nodes.size();
    // The new nodes take the place of the old ones between; the list is
    // changed in place, so the nodes before and after are not copied.
    const std::size_t gap = resume - restart;
    const std::size_t common = std::min(gap, read.nodes.size());
    std::move(read.nodes.begin(), read.nodes.begin() + qint64(common), nodes.begin() + qint64(restart));
    if (gap > common)
        nodes.erase(nodes.begin() + qint64(restart + common), nodes.begin() + qint64(resume));
    else
        nodes.insert(nodes.begin() + qint64(resume), std::make_move_iterator(read.nodes.begin() + qint64(common)),
                     std::make_move_iterator(read.nodes.end()));
    return {std::move(nodes), std::nullopt};
}

TokenizeResult tokenizeQuery(const QString& text, bool tolerant)
{
    return tokenizeQuery(QueryText(text), tolerant);
}

} // namespace dravo
