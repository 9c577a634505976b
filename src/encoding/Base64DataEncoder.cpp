/*
 * Converts to Base64 through Qt and back through a lookup table of its own, which lets decoding
 * refuse a bad character instead of skipping it. Whole groups of four characters become three
 * bytes in the main loop; a padded last group is handled after it.
 */
#include "encoding/Base64DataEncoder.h"

#include <array>

namespace dravo {

namespace {

constexpr std::array<signed char, 256> makeTable()
{
    std::array<signed char, 256> table{};
    // -1 marks a byte outside the alphabet. "=" is one too, so padding anywhere but at the end is
    // refused.
    for (auto& entry : table)
        entry = -1;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

bool Base64DataEncoder::canDetect(const QByteArray&, bool) const
{
    // Detection passes over this encoder though it is in the built-in list; it is reached by its
    // id.
    return false;
}

DecodeResult Base64DataEncoder::decode(const QByteArray& bytes) const
{
    return {decodeStrict(bytes), std::nullopt};
}

std::optional<QByteArray> Base64DataEncoder::encode(const QByteArray& bytes) const
{
    return bytes.toBase64();
}

std::optional<QByteArray> Base64DataEncoder::decodeStrict(QByteArrayView text)
{
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return std::nullopt;
    if (n == 0)
        return QByteArray();
    qsizetype padding = 0;
    // At least four characters are present here, so n - 2 is a valid index. "TQ==" has padding 2
    // and gives 4 / 4 * 3 - 2 = 1 byte.
    if (text[n - 1] == '=')
        padding = text[n - 2] == '=' ? 2 : 1;
    QByteArray out;
    out.resize(n / 4 * 3 - padding);
    char* o = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype full = padding ? n - 4 : n;
    for (qsizetype i = 0; i < full; i += 4) {
        const int a = kTable[p[i]], b = kTable[p[i + 1]], c = kTable[p[i + 2]], d = kTable[p[i + 3]];
        // A single -1 makes the combined value negative, so one test covers all four.
        if ((a | b | c | d) < 0)
            return std::nullopt;
        // "TWFu" is 19, 22, 5, 46, together 0x4D616E, the bytes of "Man".
        const unsigned v = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        *o++ = char(v >> 16);
        *o++ = char(v >> 8);
        *o++ = char(v);
    }
    if (padding) {
        const qsizetype i = n - 4;
        const int a = kTable[p[i]], b = kTable[p[i + 1]];
        // With two "=" the third character is padding and must not be looked up, as its -1 would
        // refuse the group.
        const int c = padding == 1 ? kTable[p[i + 2]] : 0;
        if ((a | b | c) < 0)
            return std::nullopt;
        const unsigned v = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6;
        *o++ = char(v >> 16);
        if (padding == 1)
            *o++ = char(v >> 8);
    }
    return out;
}

} // namespace dravo
