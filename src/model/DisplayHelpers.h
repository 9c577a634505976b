#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace dravo {

// Key names and values are bytes that need not be UTF-8; every view shows them
// through these helpers.

// The UTF-8 text of the bytes, or "BINARY HEX " and the first ten bytes as
// upper-case hex pairs separated by blanks.
QString displayString(const QByteArray& bytes);

// The parts of the hex dump that the key list and value views show: the label
// (drawn bold in the secondary colour) and the first 24 bytes in hex, with
// " ..." when there are 24 bytes or more.
struct HexDumpText {
    QString label; // "BINARY HEX  "
    QString body;

    QString text() const { return label + body; }
};
HexDumpText hexDumpText(const QByteArray& bytes);

// A TTL as "1d 2h", "3h 4m", "5m 6s" or "7s", dropping zero tails.
QString formatDuration(std::int64_t seconds);

// Text-field contents with blanks and line ends trimmed; none when empty.
std::optional<QString> trimmedText(const QString& text);

// An integer typed into a field, clamped to [minimum, maximum]; the default
// when the field is empty or holds no plain decimal integer.
std::int64_t clampedInteger(const QString& text, std::int64_t defaultValue, std::int64_t minimum,
                            std::int64_t maximum);

// The text of capture group 1 of the first match; empty when the pattern does
// not compile, nothing matches or the group took no part.
QString captureGroupForRegex(const QString& text, const QString& pattern);

// What a copy puts on the clipboard: the bytes as text when they are valid
// UTF-8; none (leave the clipboard alone) otherwise.
std::optional<QString> pasteboardText(const QByteArray& bytes);

// True when the bytes are valid UTF-8.
bool isValidUtf8(const QByteArray& bytes);
bool isValidUtf8(std::string_view bytes);

} // namespace dravo
