/*
 * Checks and repairs UTF-8 and converts floating-point numbers to and from text without regard to
 * the process locale. Both UTF-8 functions walk the bytes through one sequence decoder, which
 * reports either a valid length or how many bytes to skip. The double and float functions are thin
 * wrappers around two templates.
 */
#include "protocol/TextCodec.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace vantor::text {

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is invalid.
// On 0, `bad` is set to the number of bytes that form the maximal invalid
// subpart (each such subpart becomes one U+FFFD).
std::size_t sequenceLength(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    // Bytes 0xC0 and 0xC1 could only start overlong forms and those above 0xF4 lie beyond
    // U+10FFFF, so they fail alone. The narrowed second-byte ranges below reject overlong forms
    // after 0xE0 and 0xF0, surrogates after 0xED, and values past U+10FFFF after 0xF4.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // Input that ends early counts its good bytes as one bad part: E2 82 at the end gives 2,
        // hence one replacement character.
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char low = k == 1 ? lo : 0x80;
        const unsigned char high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

locale_t cLocale() {
    // Created once on first use and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

template <class T, class Parse>
std::optional<T> parseFloating(std::string_view text, Parse parse) {
    if (text.empty()) return std::nullopt;
    const auto first = static_cast<unsigned char>(text[0]);
    // The C parser would skip leading white space by itself, so it has to be refused here.
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    const std::string copy(text);  // the C library needs a terminator
    char* end = nullptr;
    const T value = parse(copy.c_str(), &end, cLocale());
    // Also rejects an embedded NUL, where parsing stops before the copy's end.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

template <class T>
std::string formatFloating(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 3 is written as "3" and becomes "3.0", while "1e+30" already reads as floating-point.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string utf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = sequenceLength(bytes, i, bad);
        if (length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            // On failure bad is at least 1, so the loop always advances.
            i += bad;
        }
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = sequenceLength(bytes, i, bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::optional<double> parseDouble(std::string_view text) { return parseFloating<double>(text, strtod_l); }

std::optional<float> parseFloat(std::string_view text) { return parseFloating<float>(text, strtof_l); }

std::string formatDouble(double value) { return formatFloating(value); }

std::string formatFloat(float value) { return formatFloating(value); }

}  // namespace vantor::text
