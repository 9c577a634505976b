#include "encoding/JSONFormatter.h"

#include <QStringDecoder>

#include <functional>
#include <optional>

namespace dravo {

namespace {

// The Unicode White_Space characters; every one of them is in the BMP, so one
// UTF-16 unit is one character here (surrogates never match anything below).
bool isWhitespace(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || (c >= 0x09 && c <= 0x0D);
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Only the ASCII line breaks end a string literal: U+0085, U+2028 and U+2029
// are legal inside JSON strings and must survive a reflow unchanged.
bool endsLiteral(char16_t c)
{
    return c >= 0x0A && c <= 0x0D;
}

bool isClosingBracket(char16_t c)
{
    return c == u'}' || c == u']';
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The literal (quotation marks included) decoded as a JSON string value; none
// when it is not one: unterminated, a bad escape, a raw control character or
// a lone surrogate escape.
std::optional<QString> decodeStringLiteral(QStringView literal)
{
    const qsizetype n = literal.size();
    if (n < 2 || literal[0] != u'"' || literal[n - 1] != u'"')
        return std::nullopt;
    QString value;
    value.reserve(n);
    auto readUnit = [&](qsizetype at) -> int {
        if (at + 4 > n - 1)
            return -1;
        int unit = 0;
        for (qsizetype i = at; i < at + 4; ++i) {
            const int digit = hexValue(literal[i].unicode());
            if (digit < 0)
                return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    };
    for (qsizetype i = 1; i < n - 1; ++i) {
        const char16_t c = literal[i].unicode();
        if (c == u'"' || c < 0x20)
            return std::nullopt;
        if (c != u'\\') {
            value.append(QChar(c));
            continue;
        }
        if (++i >= n - 1)
            return std::nullopt; // the last quotation mark was escaped
        switch (literal[i].unicode()) {
        case u'"': value.append(u'"'); break;
        case u'\\': value.append(u'\\'); break;
        case u'/': value.append(u'/'); break;
        case u'b': value.append(u'\b'); break;
        case u'f': value.append(u'\f'); break;
        case u'n': value.append(u'\n'); break;
        case u'r': value.append(u'\r'); break;
        case u't': value.append(u'\t'); break;
        case u'u': {
            const int unit = readUnit(i + 1);
            if (unit < 0)
                return std::nullopt;
            i += 4;
            if (QChar::isLowSurrogate(char32_t(unit)))
                return std::nullopt;
            if (QChar::isHighSurrogate(char32_t(unit))) {
                if (i + 2 >= n - 1 || literal[i + 1] != u'\\' || literal[i + 2] != u'u')
                    return std::nullopt;
                const int low = readUnit(i + 3);
                if (low < 0 || !QChar::isLowSurrogate(char32_t(low)))
                    return std::nullopt;
                i += 6;
                value.append(QChar(char16_t(unit)));
                value.append(QChar(char16_t(low)));
            } else {
                value.append(QChar(char16_t(unit)));
            }
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return value;
}

// The decoded text written back as a literal: the quotation mark, the reverse
// solidus and control characters escaped, everything else as itself.
void appendEncodedLiteral(QString& out, const QString& value)
{
    static const char16_t digits[] = u"0123456789abcdef";
    out.append(u'"');
    for (const QChar ch : value) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"': out.append(u"\\\""); break;
        case u'\\': out.append(u"\\\\"); break;
        case u'\b': out.append(u"\\b"); break;
        case u'\f': out.append(u"\\f"); break;
        case u'\n': out.append(u"\\n"); break;
        case u'\r': out.append(u"\\r"); break;
        case u'\t': out.append(u"\\t"); break;
        default:
            if (c < 0x20) {
                const char16_t escape[] = {u'\\', u'u', u'0', u'0', digits[c >> 4], digits[c & 0xF]};
                out.append(QStringView(escape, 6));
            } else {
                out.append(ch);
            }
        }
    }
    out.append(u'"');
}

class FormattingPass {
public:
    FormattingPass(QStringView indent, bool pretty, bool parseUnicodeSequence)
        : indent_(indent), pretty_(pretty), parseUnicodeSequence_(parseUnicodeSequence)
    {
    }

    // Room for the output of `length` input characters.
    void reserveFor(qsizetype length) { out_.reserve(pretty_ ? length + length / 2 : length); }

    QString run(QStringView text)
    {
        reserveFor(text.size());
        feed(text);
        return take();
    }

    // Formats the next piece of the input. Pieces cut before a comma
    // outside string literals (as this pass reads them, see
    // JSONFormatter::pieceEnd) give the output of the whole: only the
    // nesting level carries over, and nothing before such a comma looks
    // past it.
    void feed(QStringView text)
    {
        text_ = text;
        head_ = -1;
        const qsizetype n = text_.size();
        while (++head_ < n) {
            const char16_t c = text_[head_].unicode();
            // The state before this character: formatting from here with
            // this level gives the same output (see JSONFormatter::LineBreak).
            const qsizetype at = head_;
            const qsizetype levelBefore = level_;
            switch (c) {
            case u'{':
            case u'[':
                out_.append(QChar(c));
                skipWhitespace();
                if (head_ + 1 < n && isClosingBracket(text_[head_ + 1].unicode())) {
                    out_.append(text_[++head_]);
                } else {
                    ++level_;
                    lineBreak(at, levelBefore);
                }
                break;
            case u'}':
            case u']':
                // More closing than opening brackets (edited text) stay at the margin.
                if (level_ > 0)
                    --level_;
                lineBreak(at, levelBefore);
                out_.append(QChar(c));
                break;
            case u'"':
                readLiteral();
                break;
            case u',':
                skipWhitespace();
                out_.append(u',');
                if (!(head_ + 1 < n && isClosingBracket(text_[head_ + 1].unicode())))
                    lineBreak(at, levelBefore);
                break;
            case u':':
                out_.append(u':');
                if (pretty_)
                    out_.append(u' ');
                break;
            default:
                if (!isWhitespace(c))
                    appendRun();
            }
        }
    }

    QString take() { return std::move(out_); }
    const QString& output() const { return out_; }
    // Drops the output made so far (a pass that only counts lines).
    void clearOutput() { out_.resize(0); }
    void setLevel(qsizetype level) { level_ = level; }
    // A control character inside a string literal (a line break among
    // them) is written as its escape and the literal goes on (only for a
    // text fed whole: pieceEnd reads a break as the end of a literal).
    void setEscapeControls(bool escape) { escapeControls_ = escape; }

    // Told of every line break made, before it goes out: the index in the
    // piece fed of the character that makes it, the nesting level before
    // that character, and the output's length.
    std::function<void(qsizetype at, qsizetype levelBefore, qsizetype outputLength)> onBreak;

private:
    void skipWhitespace()
    {
        while (head_ + 1 < text_.size() && isWhitespace(text_[head_ + 1].unicode()))
            ++head_;
    }

    void lineBreak(qsizetype at, qsizetype levelBefore)
    {
        if (!pretty_ || level_ > JSONFormatter::kMaxIndentLevel)
            return;
        if (onBreak)
            onBreak(at, levelBefore, out_.size());
        out_.append(u'\n');
        for (qsizetype i = 0; i < level_; ++i)
            out_.append(indent_);
    }

    // Ordinary characters (numbers, literals, stray text) up to the next one
    // the pass treats specially, appended in one piece.
    void appendRun()
    {
        const qsizetype start = head_;
        while (head_ + 1 < text_.size()) {
            const char16_t c = text_[head_ + 1].unicode();
            if (c == u'{' || c == u'[' || c == u'}' || c == u']' || c == u'"' || c == u',' || c == u':' ||
                isWhitespace(c))
                break;
            ++head_;
        }
        out_.append(text_.sliced(start, head_ - start + 1));
    }

    void readLiteral()
    {
        const qsizetype start = head_;
        const qsizetype n = text_.size();
        bool escaped = false;
        // With control characters escaped: the literal up to the last one
        // written as an escape, and where the input after it begins.
        QString escapedControls;
        qsizetype rest = start;
        while (++head_ < n) {
            const char16_t c = text_[head_].unicode();
            if (escapeControls_ && c < 0x20) {
                escapedControls.append(text_.sliced(rest, head_ - rest));
                // A reverse solidus right before the character escapes
                // nothing: it stands for itself.
                if (escaped)
                    escapedControls.append(u'\\');
                escaped = false;
                appendControlEscape(escapedControls, c);
                rest = head_ + 1;
                continue;
            }
            if (endsLiteral(c)) {
                // The break is dropped and the literal goes out as far as it got.
                out_.append(text_.sliced(start, head_ - start));
                return;
            }
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                break;
        }
        if (head_ >= n)
            head_ = n - 1;
        if (escapedControls.isNull()) {
            appendLiteral(text_.sliced(start, head_ - start + 1));
            return;
        }
        escapedControls.append(text_.sliced(rest, head_ - rest + 1));
        appendLiteral(escapedControls);
    }

    // A control character as JSON writes it: a short escape where it has
    // one, \u00XX otherwise.
    static void appendControlEscape(QString& literal, char16_t c)
    {
        static const char16_t digits[] = u"0123456789abcdef";
        switch (c) {
        case u'\b': literal.append(u"\\b"); break;
        case u'\t': literal.append(u"\\t"); break;
        case u'\n': literal.append(u"\\n"); break;
        case u'\f': literal.append(u"\\f"); break;
        case u'\r': literal.append(u"\\r"); break;
        default: {
            const char16_t escape[] = {u'\\', u'u', u'0', u'0', digits[c >> 4], digits[c & 0xF]};
            literal.append(QStringView(escape, 6));
        }
        }
    }

    void appendLiteral(QStringView literal)
    {
        if (parseUnicodeSequence_ && needsRewrite(literal)) {
            if (const auto value = decodeStringLiteral(literal)) {
                appendEncodedLiteral(out_, *value);
                return;
            }
        }
        out_.append(literal);
    }

    // A literal without escapes or control characters decodes and encodes
    // to itself; most literals are like that, so skip the round trip.
    static bool needsRewrite(QStringView literal)
    {
        for (const QChar ch : literal) {
            if (ch == u'\\' || ch.unicode() < 0x20)
                return true;
        }
        return false;
    }

    QStringView text_;
    QStringView indent_;
    bool pretty_;
    bool parseUnicodeSequence_;
    bool escapeControls_ = false;
    qsizetype head_ = -1;
    qsizetype level_ = 0;
    QString out_;
};

} // namespace

QString JSONFormatter::prettyPrint(QStringView text, QStringView indent, bool parseUnicodeSequence)
{
    return FormattingPass(indent, true, parseUnicodeSequence).run(text);
}

QString JSONFormatter::minify(QStringView text, bool parseUnicodeSequence)
{
    return FormattingPass({}, false, parseUnicodeSequence).run(text);
}

QString JSONFormatter::minifyEscapingStringControls(QStringView text)
{
    FormattingPass pass({}, false, false);
    pass.setEscapeControls(true);
    return pass.run(text);
}

qsizetype JSONFormatter::controlOutsideLiterals(QStringView text)
{
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!inString) {
            if (c == u'"')
                inString = true;
            else if (c < 0x20 && !isWhitespace(c))
                return i;
        } else if (escaped) {
            escaped = false;
        } else if (c == u'\\') {
            escaped = true;
        } else if (c == u'"') {
            inString = false;
        }
    }
    return -1;
}

namespace {

// Decodes the bytes from `from` a piece at a time, each cut before a comma
// outside literals (see JSONFormatter::pieceEnd) once it holds `pieceLength`
// bytes, and hands each to `feed` with its byte offset, until `feed` returns
// false, the bytes end or `stop` is set. A piece that begins at `from` (at
// the start or at a character outside literals) holds whole characters.
template <class Feed>
void forEachPiece(QByteArrayView utf8, qsizetype from, qsizetype pieceLength, const std::atomic<bool>* stop,
                  Feed feed)
{
    // A leading byte-order mark stays in the text, as U+FEFF.
    constexpr auto flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    QString piece;
    while (from < utf8.size() && !(stop && stop->load(std::memory_order_relaxed))) {
        qsizetype to = JSONFormatter::pieceEnd(utf8.sliced(from), pieceLength);
        to = to < 0 ? utf8.size() : from + to;
        QStringDecoder decoder(QStringDecoder::Utf8, flags);
        const QByteArrayView bytes = utf8.sliced(from, to - from);
        piece.resize(decoder.requiredSpace(bytes.size()));
        const QChar* end = decoder.appendToBuffer(piece.data(), bytes);
        if (!feed(QStringView(piece.constData(), end - piece.constData()), from))
            return;
        from = to;
    }
}

// The length in UTF-8 of UTF-16 code units (a surrogate pair is four bytes).
qsizetype utf8Length(QStringView text)
{
    qsizetype length = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        length += c < 0x80 ? 1 : c < 0x800 || QChar::isSurrogate(c) ? 2 : 3;
    }
    return length;
}

} // namespace

QString JSONFormatter::prettyPrintUtf8(QByteArrayView utf8, QStringView indent, bool parseUnicodeSequence,
                                       const std::atomic<bool>* stop)
{
    // Pieces of about this many bytes are decoded and formatted in turn.
    constexpr qsizetype pieceLength = 1 << 20;
    FormattingPass pass(indent, true, parseUnicodeSequence);
    pass.reserveFor(utf8.size());
    forEachPiece(utf8, 0, pieceLength, stop, [&](QStringView piece, qsizetype) {
        pass.feed(piece);
        return true;
    });
    return pass.take();
}

qsizetype JSONFormatter::scanLinesUtf8(QByteArrayView utf8, QStringView indent, bool parseUnicodeSequence,
                                       const std::function<void(qsizetype, const LineBreak&)>& onLine,
                                       const std::atomic<bool>* stop)
{
    constexpr qsizetype pieceLength = 1 << 20;
    FormattingPass pass(indent, true, parseUnicodeSequence);
    // Where the line being made begins in the output (below 0 once the
    // output before it is dropped), and the byte offset of a point of the
    // piece, moved on to each break's character.
    qsizetype lineStart = 0;
    QStringView piece;
    qsizetype markAt = 0;
    qsizetype markOffset = 0;
    // The inner breaks in the output up to `counted`.
    qsizetype innerBreaks = 0;
    qsizetype counted = 0;
    const auto countTo = [&](qsizetype end) {
        const QString& out = pass.output();
        for (; counted < end; ++counted) {
            const char16_t c = out[counted].unicode();
            if (c == 0x85 || c == 0x2028 || c == 0x2029)
                ++innerBreaks;
        }
    };
    pass.onBreak = [&](qsizetype at, qsizetype levelBefore, qsizetype outputLength) {
        markOffset += utf8Length(piece.sliced(markAt, at - markAt));
        markAt = at;
        countTo(outputLength);
        onLine(outputLength - lineStart, LineBreak{markOffset, levelBefore, innerBreaks});
        lineStart = outputLength + 1;
    };
    forEachPiece(utf8, 0, pieceLength, stop, [&](QStringView text, qsizetype offset) {
        piece = text;
        markAt = 0;
        markOffset = offset;
        pass.feed(text);
        countTo(pass.output().size());
        lineStart -= pass.output().size();
        pass.clearOutput();
        counted = 0;
        return true;
    });
    if (stop && stop->load())
        return -1;
    return -lineStart;
}

QString JSONFormatter::linesUtf8(QByteArrayView utf8, const std::optional<LineBreak>& after, qsizetype count,
                                 QStringView indent, bool parseUnicodeSequence)
{
    // Lines are short as a rule: small pieces make few more than needed.
    constexpr qsizetype pieceLength = 16 * 1024;
    FormattingPass pass(indent, true, parseUnicodeSequence);
    const qsizetype from = after ? after->offset : 0;
    if (after)
        pass.setLevel(after->level);
    // The output begins with the break `after` tells of, then the lines.
    const qsizetype breaksWanted = count + (after ? 1 : 0);
    qsizetype breaks = 0;
    qsizetype scanned = 0;
    qsizetype begin = after ? -1 : 0;
    qsizetype end = -1;
    forEachPiece(utf8, from, pieceLength, nullptr, [&](QStringView piece, qsizetype) {
        pass.feed(piece);
        const QString& out = pass.output();
        for (; scanned < out.size(); ++scanned) {
            if (out[scanned] != u'\n')
                continue;
            ++breaks;
            if (begin < 0) {
                begin = scanned + 1;
            } else if (breaks == breaksWanted) {
                end = scanned;
                return false;
            }
        }
        return true;
    });
    QString out = pass.take();
    if (begin < 0)
        return {};
    if (end < 0)
        end = out.size();
    if (begin == 0 && end == out.size())
        return out;
    return out.sliced(begin, end - begin);
}

namespace {
template <class Unit>
qsizetype pieceEndIn(const Unit* text, qsizetype size, qsizetype from)
{
    bool inLiteral = false;
    bool escaped = false;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = char16_t(std::make_unsigned_t<Unit>(text[i]));
        if (inLiteral) {
            // A line break ends a literal even after a reverse solidus.
            if (c >= 0x0A && c <= 0x0D)
                inLiteral = escaped = false;
            else if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inLiteral = false;
        } else if (c == u'"') {
            inLiteral = true;
        } else if (c == u',' && i >= from) {
            return i;
        }
    }
    return -1;
}
} // namespace

qsizetype JSONFormatter::pieceEnd(QStringView text, qsizetype from)
{
    return pieceEndIn(text.utf16(), text.size(), from);
}

qsizetype JSONFormatter::pieceEnd(QByteArrayView utf8, qsizetype from)
{
    // UTF-8 sequences of non-ASCII characters hold no ASCII bytes, so the
    // quotation marks, reverse solidi, commas and line breaks are found
    // byte by byte.
    return pieceEndIn(utf8.data(), utf8.size(), from);
}

} // namespace dravo
