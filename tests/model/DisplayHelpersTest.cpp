/*
 * Pins down the helpers that turn raw bytes, durations, typed numbers and regex matches into text
 * or values. Most tests run a table of inputs through one helper and attach something of the input
 * to a failure. The tests share no state, so cases can be added or reordered freely.
 */
#include "model/DisplayHelpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace dravo;

TEST(DisplayHelpers, DisplayString)
{
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // Valid UTF-8 comes back unchanged; otherwise the whole value becomes hex, even if parts were
    // readable. Eleven bytes of 80 give ten pairs, so the hex stops after ten bytes with no mark
    // for the cut. Inputs containing a NUL need an explicit length, because QByteArray otherwise
    // stops at the first NUL.
    const std::vector<Case> cases = {
        {"", ""},
        {"user:1", "user:1"},
        {QByteArray("\xe2\x82\xac"), QString::fromUtf8("\xe2\x82\xac")},
        {QByteArray("\x00", 1), QString(QChar(0))}, // NUL is valid UTF-8
        {QByteArray("\x00\xff\x10", 3), "BINARY HEX 00 FF 10"},
        {QByteArray(11, '\x80'), "BINARY HEX 80 80 80 80 80 80 80 80 80 80"},
        {QByteArray("\xc3", 1), "BINARY HEX C3"},                 // truncated sequence
        {QByteArray("\xed\xa0\x80", 3), "BINARY HEX ED A0 80"},   // encoded surrogate
        {QByteArray("\xc0\x80", 2), "BINARY HEX C0 80"},          // overlong NUL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(displayString(c.bytes), c.text);
    }
}

// The strict check reads ASCII in runs of eight bytes: each sequence is
// judged the same wherever it falls against those runs, and at the very end.
TEST(DisplayHelpers, Utf8CheckedWhereverASequenceFalls)
{
    const struct {
        QByteArray sequence;
        bool valid;
    } cases[] = {
        {QByteArray("\xe2\x82\xac"), true},
        {QByteArray("\xf0\x9f\x98\x80"), true},
        {QByteArray("\xf4\x8f\xbf\xbf"), true},  // U+10FFFF
        {QByteArray("\x80", 1), false},            // lone continuation
        {QByteArray("\xc3", 1), false},            // cut short
        {QByteArray("\xe2\x82", 2), false},
        {QByteArray("\xc0\x80", 2), false},        // overlong
        {QByteArray("\xed\xa0\x80", 3), false},    // encoded surrogate
        {QByteArray("\xf4\x90\x80\x80", 4), false},// past U+10FFFF
        {QByteArray("\xff", 1), false},
    };
    for (const auto& c : cases) {
        // Lengths 0 to 17 place the sequence at every offset within a run of eight, behind up to
        // two full runs. After seven letters, for example, a three-byte sequence takes bytes 7 to
        // 9 and straddles the first boundary. A tail of 0 leaves it at the very end; 8 and 9 put a
        // full run behind it.
        for (int before = 0; before <= 17; ++before) {
            for (const int after : {0, 1, 8, 9}) {
                SCOPED_TRACE(c.sequence.toHex().toStdString() + " after " + std::to_string(before) + " before " +
                             std::to_string(after));
                // The filler is ASCII, which can never complete a cut-off sequence: C3 followed by
                // "z" is still invalid, so the expected result does not depend on the tail.
                const QByteArray bytes = QByteArray(before, 'a') + c.sequence + QByteArray(after, 'z');
                EXPECT_EQ(isValidUtf8(bytes), c.valid);
            }
        }
    }
    EXPECT_TRUE(isValidUtf8(QByteArray(1000, 'x')));
    EXPECT_TRUE(isValidUtf8(QByteArray()));
}

TEST(DisplayHelpers, HexDump)
{
    struct Case {
        QByteArray bytes;
        QString body;
    };
    const QString all24 = "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17";
    QByteArray bytes25;
    for (int i = 0; i < 25; ++i)
        bytes25.append(char(i));
    // Bytes are shown up to the 24th, and the dots already appear at exactly 24, so they do not
    // prove that something was left out. Each byte takes three characters including its blank,
    // less the final blank: 23 bytes give 23 * 3 - 1 = 68 characters.
    const std::vector<Case> cases = {
        {"", ""},
        {"\xab", "AB"},
        {bytes25.left(23), all24.left(23 * 3 - 1)},
        {bytes25.left(24), all24 + " ..."},
        {bytes25, all24 + " ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        const auto dump = hexDumpText(c.bytes);
        EXPECT_EQ(dump.label, "BINARY HEX  ");
        EXPECT_EQ(dump.body, c.body);
    }
}

TEST(DisplayHelpers, FormatDuration)
{
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // At most the two largest units are printed, a zero second unit is omitted, and the rest is
    // cut rather than rounded. 3659 is 1h 0m 59s and prints "1h"; 86400 + 3599 loses its 59
    // minutes and prints "1d".
    const std::vector<Case> cases = {
        {0, "0s"},       {59, "59s"},      {60, "1m"},        {61, "1m 1s"},       {3599, "59m 59s"},
        {3600, "1h"},    {3659, "1h"},     {3660, "1h 1m"},   {86399, "23h 59m"},  {86400, "1d"},
        {90000, "1d 1h"}, {86400 + 3599, "1d"}, {10 * 86400 + 5 * 3600 + 7, "10d 5h"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(DisplayHelpers, TrimmedTextAndClampedInteger)
{
    EXPECT_EQ(trimmedText("  a b \n"), QString("a b"));
    EXPECT_EQ(trimmedText(" \t\n"), std::nullopt);

    struct Case {
        QString text;
        std::int64_t expected;
    };
    // The call below passes 1000 as fallback and 1 to 1000000 as range. Text that is not wholly a
    // decimal integer gives the fallback, while a parsed number is clamped: -5 becomes 1. The
    // twenty nines do not fit in 64 bits and count as unparsed, so they give 1000, not the upper
    // bound.
    const std::vector<Case> cases = {
        {" 42 ", 42},     {"", 1000},        {"  ", 1000},       {"12a", 1000},     {"-5", 1},
        {"2000000", 1000000}, {"+7", 7},     {"+-7", 1000},      {"-", 1000},       {"1e3", 1000},
        {"4 2", 1000},    {"99999999999999999999", 1000},        {"0x10", 1000},    {"1000000", 1000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clampedInteger(c.text, 1000, 1, 1000000), c.expected) << c.text.toStdString();
}

TEST(DisplayHelpers, CaptureGroup)
{
    struct Case {
        QString text;
        QString pattern;
        QString expected;
    };
    // An empty result covers no match, no group, an unused group and a bad pattern alike, so a
    // caller cannot tell them apart. In the first case the character class stops at the carriage
    // return, which keeps the line ending out of the version.
    const std::vector<Case> cases = {
        {"redis_version:7.0.15\r\n", "redis_version:([0-9.]+)", "7.0.15"},
        {"abc", "(x)?abc", ""},      // group took no part
        {"abc", "abc", ""},          // no group
        {"abc", "(", ""},            // does not compile
        {"abc", "z(.)", ""},         // no match
        {"a\nb", "^b$", ""},         // anchors refer to the whole text
        {"a\nb", "^(a)\nb$", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(captureGroupForRegex(c.text, c.pattern), c.expected) << c.pattern.toStdString();
}

TEST(DisplayHelpers, PasteboardTextOnlyForUtf8)
{
    EXPECT_EQ(pasteboardText("text"), QString("text"));
    // Unlike displayString, which falls back to hex for such bytes, this yields no text at all.
    EXPECT_EQ(pasteboardText(QByteArray("\xff", 1)), std::nullopt);
}
