/*
 * Computes a table-driven CRC-16 and, from it, the cluster slot of a key. The constructor fills
 * the table that feed() uses for both the running update() and the stateless checksum().
 */
#include "model/KeySlot.h"

#include <algorithm>

namespace dravo {

CRC16::CRC16(std::uint16_t polynomial)
{
    // Entry b is the register after b's eight bits are shifted through: for 0x1021, entry 1
    // becomes 0x8000 after seven shifts and 0x1021 after the eighth.
    for (unsigned b = 0; b < 256; ++b) {
        unsigned c = b << 8;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x8000u) ? ((c << 1) ^ polynomial) : (c << 1);
        table_[b] = static_cast<std::uint16_t>(c & 0xFFFFu);
    }
}

namespace {

std::uint16_t feed(const std::array<std::uint16_t, 256>& table, unsigned c, std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t x : bytes)
        c = ((c << 8) & 0xFFFFu) ^ table[(x ^ (c >> 8)) & 0xFFu];
    return static_cast<std::uint16_t>(c);
}

} // namespace

std::uint16_t CRC16::update(std::span<const std::uint8_t> bytes)
{
    value_ = feed(table_, value_, bytes);
    return value_;
}

std::uint16_t CRC16::checksum(std::span<const std::uint8_t> bytes) const
{
    // Leaves value_ alone, so threads can share the static table object in keyHashSlot().
    return feed(table_, 0, bytes);
}

std::uint16_t keyHashSlot(std::span<const std::uint8_t> key)
{
    // Every keyed command on a cluster asks, so the table is built once.
    static const CRC16 xmodem(0x1021);

    auto hashed = key;
    const auto open = std::find(key.begin(), key.end(), std::uint8_t('{'));
    if (open != key.end()) {
        const auto close = std::find(open + 1, key.end(), std::uint8_t('}'));
        // "{user1}.x" hashes "user1"; "a{}{b}" hashes the whole key, as only the first '{' is
        // considered.
        if (close != key.end() && close - open > 1)
            hashed = key.subspan(static_cast<std::size_t>(open - key.begin()) + 1,
                                 static_cast<std::size_t>(close - open - 1));
    }
    return static_cast<std::uint16_t>(xmodem.checksum(hashed) & 0x3FFFu);
}

std::uint16_t keyHashSlot(std::string_view key)
{
    return keyHashSlot(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
}

} // namespace dravo
