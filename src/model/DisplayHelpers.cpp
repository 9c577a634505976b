/*
 * Turns raw bytes and numbers into text for display, and typed text back into values. The byte
 * functions share one strict UTF-8 check: what passes is shown or copied as text, what fails
 * becomes a short hex excerpt or no text. The input helpers report unusable text through their
 * result: none, a default or an empty string.
 */
#include "model/DisplayHelpers.h"

#include <cstdint>
#include <cstring>

#include <QCoreApplication>
#include <QRegularExpression>

#include <charconv>

namespace dravo {

namespace {

QString hexBytes(const QByteArray& bytes, qsizetype count)
{
    static const char digits[] = "0123456789ABCDEF";
    QString text;
    const qsizetype n = std::min(count, bytes.size());
    // Two digits and a separator for each byte.
    text.reserve(n * 3);
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        // Where char is signed, a byte from 0x80 up would be negative and index outside the digit
        // table.
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        text += QLatin1Char(digits[byte >> 4]);
        text += QLatin1Char(digits[byte & 0xF]);
    }
    return text;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("DisplayHelpers", text);
}

} // namespace

bool isValidUtf8(const QByteArray& bytes)
{
    return isValidUtf8(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

bool isValidUtf8(std::string_view text)
{
    // Strict UTF-8: no overlong forms, no encoded surrogates, nothing past U+10FFFF.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Runs of ASCII, eight bytes at a time: values are mostly ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            // Copied rather than read through a cast pointer, since p need not be aligned for a
            // 64-bit read.
            std::memcpy(&word, p, sizeof word);
            // The mask tests the top bit of all eight bytes at once; if one is set, the code below
            // goes on byte by byte from p.
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length;
        // Allowed range of the second byte, narrowed for four lead bytes: E0 80 and F0 80 would
        // start overlong forms, ED A0 a surrogate, and F4 90 a value past U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // Has to come before the continuation bytes are read; a sequence cut off at the end is
        // invalid.
        if (end - p < length)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += length;
    }
    return true;
}

QString displayString(const QByteArray& bytes)
{
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    // The two bytes FF 00 show as "BINARY HEX FF 00"; bytes after the tenth are dropped without a
    // mark.
    return QStringLiteral("BINARY HEX ") + hexBytes(bytes, 10);
}

HexDumpText hexDumpText(const QByteArray& bytes)
{
    constexpr qsizetype shown = 24;
    HexDumpText dump;
    dump.label = QStringLiteral("BINARY HEX  ");
    dump.body = hexBytes(bytes, shown);
    if (bytes.size() >= shown)
        dump.body += QStringLiteral(" ...");
    return dump;
}

// Shows at most two units and cuts off the rest: 3725 gives "1h 2m", without the 5 seconds. A
// second unit of zero is left out, so 86400 gives "1d". Negative values take the first branch and
// show as seconds.
QString formatDuration(std::int64_t s)
{
    if (s < 60)
        return tr("%1s").arg(s);
    if (s < 3600) {
        const auto minutes = s / 60, seconds = s % 60;
        return seconds == 0 ? tr("%1m").arg(minutes) : tr("%1m %2s").arg(minutes).arg(seconds);
    }
    if (s < 86400) {
        const auto hours = s / 3600, minutes = (s % 3600) / 60;
        return minutes == 0 ? tr("%1h").arg(hours) : tr("%1h %2m").arg(hours).arg(minutes);
    }
    const auto days = s / 86400, hours = (s % 86400) / 3600;
    return hours == 0 ? tr("%1d").arg(days) : tr("%1d %2h").arg(days).arg(hours);
}

std::optional<QString> trimmedText(const QString& text)
{
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// With a range of 1 to 100, "250" gives 100, "-3" gives 1 and "12a" the default. The default
// itself is returned unclamped, and so it is for numbers too large for 64 bits.
std::int64_t clampedInteger(const QString& text, std::int64_t defaultValue, std::int64_t minimum,
                            std::int64_t maximum)
{
    const auto trimmed = trimmedText(text);
    if (!trimmed)
        return defaultValue;
    // An optional sign and digits only: no blanks inside, no exponent.
    const QByteArray digits = trimmed->toLatin1();
    const char* begin = digits.constData();
    const char* end = begin + digits.size();
    // from_chars accepts a minus sign but no plus, so the plus is skipped by hand; without the
    // next check "+-5" would read as -5.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-')
            return defaultValue;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // `ptr != end` rejects trailing characters, such as the "a" in "12a".
    if (ec != std::errc() || ptr != end || begin == end)
        return defaultValue;
    if (value > maximum)
        return maximum;
    if (value < minimum)
        return minimum;
    return value;
}

// For "port=6379" and the pattern "port=(\d+)" this gives "6379". An invalid pattern, no match and
// a pattern without a group give the same null string.
QString captureGroupForRegex(const QString& text, const QString& pattern)
{
    const QRegularExpression expression(pattern);
    if (!expression.isValid())
        return {};
    const auto match = expression.match(text);
    if (!match.hasMatch() || match.lastCapturedIndex() < 1)
        return {};
    return match.captured(1);
}

// Binary values give none, so no text with replacement characters is produced; empty input is
// valid and gives an empty string.
std::optional<QString> pasteboardText(const QByteArray& bytes)
{
    if (!isValidUtf8(bytes))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

} // namespace dravo
