/*
 * Writes byte arrays as console arguments and as short names for sentences; bytes that are not
 * valid UTF-8 become hex escapes. quotedCommandArgument and consoleArgumentText share quoted, but
 * the second decides on quotes by scanning the raw bytes itself. quotedName takes the
 * always-quoted form, strips the quotes and shortens the result. needsQuotes without punctuation
 * and consoleArgumentNeedsQuotes follow the same rules, so a change to one belongs in both.
 */
#include "model/CommandText.h"

#include "model/DisplayHelpers.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <optional>

namespace dravo {

namespace {

template <class Pred>
bool containsScalar(const QString& text, Pred pred)
{
    // UCS-4 joins surrogate pairs, so a character beyond U+FFFF is tested once, as one scalar.
    for (const char32_t scalar : text.toUcs4())
        if (pred(scalar))
            return true;
    return false;
}

bool isNewline(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Bare only when the console reads the token as exactly these bytes.
bool needsQuotes(const QByteArray& bytes, const std::optional<QString>& text, bool punctuation)
{
    if (bytes.isEmpty() || !text)
        return true;
    // The casts matter where char is signed: byte 0xC3 would be negative there and count as a
    // control byte.
    for (const char c : bytes)
        if (uchar(c) < 0x20 || uchar(c) == 0x7F || c == '\'' || c == '"' || c == '\\')
            return true;
    return (punctuation && containsPunctuation(*text)) || containsWhitespace(*text) || containsNewline(*text);
}

QString hexEscape(uchar byte)
{
    return QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
}

void appendEscapedChar(QString& out, char32_t c)
{
    // The named escapes come first because \n, \r, \t, \b and \a are also below 0x20 and would
    // otherwise turn into hex.
    switch (c) {
    case '"': out += QStringLiteral("\\\""); return;
    case '\\': out += QStringLiteral("\\\\"); return;
    case '/': out += QStringLiteral("\\/"); return;
    case '\n': out += QStringLiteral("\\n"); return;
    case '\r': out += QStringLiteral("\\r"); return;
    case '\t': out += QStringLiteral("\\t"); return;
    case '\b': out += QStringLiteral("\\b"); return;
    case '\a': out += QStringLiteral("\\a"); return;
    default: break;
    }
    if (c < 0x20 || c == 0x7F)
        out += hexEscape(uchar(c));
    else
        out += QString::fromUcs4(&c, 1);
}

std::optional<QString> utf8Text(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of input kept for a later
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Longest-valid-prefix walk: valid UTF-8 sequences stay characters, every
// other byte becomes \xHH, so the console gives back the same bytes.
void appendEscapedBytes(QString& out, const QByteArray& bytes)
{
    qsizetype i = 0;
    while (i < bytes.size()) {
        const uchar b = uchar(bytes[i]);
        // The lead byte's high bits give the length: 0xE2 >> 4 is 0xE, so three bytes, while 0xFF
        // or a stray 0x80 matches nothing and gives 0. For the bytes 41 FF C3 A9 the walk writes
        // A, \xff and é.
        int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (length > 0 && i + length <= bytes.size()) {
            const auto text = utf8Text(bytes.mid(i, length));
            // A byte order mark can decode to empty text without an error; the second test sends
            // its bytes to the hex branch so they are not dropped.
            if (text && !text->isEmpty()) {
                for (const char32_t c : text->toUcs4())
                    appendEscapedChar(out, c);
                i += length;
                continue;
            }
        }
        out += hexEscape(b);
        ++i;
    }
}

} // namespace

bool containsPunctuation(const QString& text)
{
    return containsScalar(text, [](char32_t c) {
        switch (QChar::category(c)) {
        case QChar::Punctuation_Connector:
        case QChar::Punctuation_Dash:
        case QChar::Punctuation_Open:
        case QChar::Punctuation_Close:
        case QChar::Punctuation_InitialQuote:
        case QChar::Punctuation_FinalQuote:
        case QChar::Punctuation_Other: return true;
        default: return false;
        }
    });
}

bool containsWhitespace(const QString& text)
{
    return containsScalar(text, [](char32_t c) { return QChar::isSpace(c) || isNewline(c); });
}

bool containsNewline(const QString& text)
{
    return containsScalar(text, isNewline);
}

namespace {

QString quoted(const QByteArray& bytes, bool punctuation, bool always = false)
{
    const auto text = utf8Text(bytes);
    // needsQuotes returns true when decoding failed, so text holds a value whenever it is
    // dereferenced here.
    if (!always && !needsQuotes(bytes, text, punctuation))
        return *text;
    QString out = QStringLiteral("\"");
    appendEscapedBytes(out, bytes);
    out += QLatin1Char('"');
    return out;
}

} // namespace

QString quotedCommandArgument(const QByteArray& bytes)
{
    return quoted(bytes, true);
}

QString consoleArgumentText(const QByteArray& bytes, bool alwaysQuoted)
{
    if (!alwaysQuoted && !consoleArgumentNeedsQuotes(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        return QString::fromUtf8(bytes);
    return quoted(bytes, false, true);
}

bool consoleArgumentNeedsQuotes(std::string_view bytes)
{
    // What needsQuotes finds without punctuation: emptiness, bytes that are
    // not UTF-8, control bytes, quotes and backslashes, white space and line
    // breaks.
    if (bytes.empty() || !isValidUtf8(bytes))
        return true;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            if (lead <= 0x20 || lead == 0x7F || lead == '\'' || lead == '"' || lead == '\\')
                return true;
            ++p;
            continue;
        }
        // Valid UTF-8 (checked above): the lead byte tells the length.
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // The mask drops the length bits: for E2 80 A8, 0xE2 & 0x0F is 2, then the loop makes 0x80
        // and 0x2028, a line separator, which needs quotes.
        char32_t c = lead & (0x7F >> length);
        for (int i = 1; i < length; ++i)
            c = (c << 6) | (p[i] & 0x3F);
        if (QChar::isSpace(c) || isNewline(c))
            return true;
        p += length;
    }
    return false;
}

QString quotedName(const QByteArray& bytes)
{
    // Characters kept before and after the ellipsis of a long name.
    constexpr qsizetype headLength = 80;
    constexpr qsizetype tailLength = 39;
    // Enough bytes for that many characters, whatever their encoding.
    constexpr qsizetype headBytes = 4 * headLength;
    constexpr qsizetype tailBytes = 4 * tailLength;
    const auto escaped = [](const QByteArray& part) {
        const QString text = consoleArgumentText(part, true);
        return text.mid(1, text.size() - 2); // without the console's quotes
    };
    const auto enclosed = [](const QString& text) { return QChar(0x201C) + text + QChar(0x201D); };
    const auto continuation = [&](qsizetype i) { return (uchar(bytes.at(i)) & 0xC0) == 0x80; };

    // Past 476 bytes a name cannot fit: UTF-8 spends at most three bytes on a UTF-16 unit, so 477
    // bytes give at least 159 units against the 120 allowed.
    if (bytes.size() <= headBytes + tailBytes) {
        const QString whole = escaped(bytes);
        if (whole.size() <= headLength + tailLength + 1)
            return enclosed(whole);
    }
    // Each end is cut between characters, never inside one.
    qsizetype headEnd = std::min(headBytes, bytes.size());
    // headEnd is the first byte left out; while that is a continuation byte the cut would split a
    // character, so it backs up to the lead byte.
    while (headEnd > 0 && headEnd < bytes.size() && continuation(headEnd))
        --headEnd;
    qsizetype tailStart = std::max(bytes.size() - tailBytes, qsizetype(0));
    while (tailStart < bytes.size() && continuation(tailStart))
        ++tailStart;
    // In a short name with many escapes the two byte ranges may overlap, yet the shown ends do
    // not: such a name has more than 120 units here, and only 80 plus 39 are kept.
    QString head = escaped(bytes.left(headEnd)).left(headLength);
    // The limit counts UTF-16 units, so it can fall between the halves of a surrogate pair; the
    // orphaned half is removed.
    if (!head.isEmpty() && head.back().isHighSurrogate())
        head.chop(1);
    QString tail = escaped(bytes.mid(tailStart));
    tail = tail.right(tailLength);
    if (!tail.isEmpty() && tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return enclosed(head + QChar(0x2026) + tail);
}

} // namespace dravo
