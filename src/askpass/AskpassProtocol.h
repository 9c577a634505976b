#pragma once

// What dravo-ssh-askpass and the running program say to each other over the
// tunnel's private local socket. Plain C++: the helper links no Qt.
//
// Request, one line each: the token (hex), the kind ("secret" or "confirm"),
// ssh's prompt (hex). Reply: "OK " + the answer (hex), or "NO" for no answer.
// Hex keeps line breaks and odd bytes of prompts and answers out of the framing.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::askpass {

// Environment of the helper (set by the program for ssh, which passes it on).
inline constexpr const char* socketVariable = "DRAVO_ASKPASS_SOCKET";
inline constexpr const char* tokenVariable = "DRAVO_ASKPASS_TOKEN";

inline constexpr std::string_view kindSecret = "secret";
inline constexpr std::string_view kindConfirm = "confirm";

// A request or reply longer than this is refused (bytes).
inline constexpr std::size_t maxMessageBytes = 64 * 1024;

inline std::string toHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xf]);
    }
    return out;
}

inline std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]), low = value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(char(high << 4 | low));
    }
    return out;
}

}  // namespace dravo::askpass
