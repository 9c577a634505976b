#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace dravo {

// A running checksum fed in pieces.
template <typename Value>
class CRC {
public:
    using Size = Value;
    virtual ~CRC() = default;

    virtual Size update(std::span<const std::uint8_t> bytes) = 0;
    virtual void reset() = 0;
    virtual Size currentValue() const = 0;
    virtual void setCurrentValue(Size value) = 0;

    Size update(std::uint8_t byte) { return update(std::span<const std::uint8_t>(&byte, 1)); }

    // A fixed-width integer is fed as its big-endian bytes.
    template <std::integral Integer>
        requires(sizeof(Integer) > 1)
    Size updateInteger(Integer value)
    {
        std::array<std::uint8_t, sizeof(Integer)> bytes;
        auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
        for (std::size_t i = bytes.size(); i-- > 0; bits = static_cast<decltype(bits)>(bits >> 8))
            bytes[i] = static_cast<std::uint8_t>(bits & 0xFFu);
        return update(std::span<const std::uint8_t>(bytes));
    }
};

// CRC-16, most significant bit first, no reflection and no final XOR; with
// the polynomial 0x1021 this is CRC-16/XMODEM, the Redis Cluster checksum.
class CRC16 final : public CRC<std::uint16_t> {
public:
    explicit CRC16(std::uint16_t polynomial);

    using CRC<std::uint16_t>::update;
    std::uint16_t update(std::span<const std::uint8_t> bytes) override;
    void reset() override { value_ = 0; }
    std::uint16_t currentValue() const override { return value_; }
    void setCurrentValue(std::uint16_t value) override { value_ = value; }

    const std::array<std::uint16_t, 256>& lookupTable() const { return table_; }

    // The checksum of `bytes` from 0, leaving this object unchanged.
    std::uint16_t checksum(std::span<const std::uint8_t> bytes) const;

private:
    std::array<std::uint16_t, 256> table_;
    std::uint16_t value_ = 0;
};

// The cluster hash slot (0 to 16383) of a key given as raw bytes: the CRC of
// its first non-empty {hash tag}, or of the whole key.
std::uint16_t keyHashSlot(std::span<const std::uint8_t> key);
std::uint16_t keyHashSlot(std::string_view key);

} // namespace dravo
