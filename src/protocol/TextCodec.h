#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Text rules shared by values, conversions and the reader. Everything here is
// locale-independent: a Qt application sets the process locale.
namespace vantor::text {

// Bytes decoded as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8Lossy(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// Decimal integer text: an optional "+" or "-", then one or more digits 0-9,
// nothing else; the value must fit T.
template <class T>
std::optional<T> parseDecimal(std::string_view text) {
    static_assert(std::is_integral_v<T>);
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    // The magnitude is accumulated unsigned so that the minimum value fits.
    using U = std::make_unsigned_t<T>;
    const U limit = negative ? static_cast<U>(0) - static_cast<U>(std::numeric_limits<T>::min())
                             : static_cast<U>(std::numeric_limits<T>::max());
    U magnitude = 0;
    if (text.size() - i <= 19) {
        // Up to 19 digits cannot overflow 64 bits: check the range once.
        std::uint64_t wide = 0;
        for (; i < text.size(); ++i) {
            const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
            if (digit > 9) return std::nullopt;
            wide = wide * 10 + digit;
        }
        if (wide > limit) return std::nullopt;
        magnitude = static_cast<U>(wide);
    } else {
        for (; i < text.size(); ++i) {
            const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
            if (digit > 9) return std::nullopt;
            if (magnitude > (limit - digit) / 10) return std::nullopt;
            magnitude = magnitude * 10 + digit;
        }
    }
    if (negative) {
        if (magnitude == 0) return T{0};
        if constexpr (std::is_unsigned_v<T>) {
            return std::nullopt;
        } else {
            return static_cast<T>(static_cast<T>(-static_cast<T>(magnitude - 1)) - 1);
        }
    }
    return static_cast<T>(magnitude);
}

// A complete C-locale floating-point literal (decimal or hexadecimal, inf,
// infinity, nan in any case); leading white space or anything left over
// gives none.
std::optional<double> parseDouble(std::string_view text);
std::optional<float> parseFloat(std::string_view text);

// The shortest text that reads back as the same value; integral values carry
// one fractional zero (3 gives 3.0); infinities are "inf" and "-inf".
std::string formatDouble(double value);
std::string formatFloat(float value);

}  // namespace vantor::text
