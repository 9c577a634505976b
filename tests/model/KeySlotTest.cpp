#include "model/KeySlot.h"

#include "RespProbe.h"
#include "support/RedisServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dravo;
using namespace std::string_literals;

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct SlotCase {
    std::string key;
    std::uint16_t slot;
};

// Known slots, with hash tags in every position the rule distinguishes.
const std::vector<SlotCase> kSlotCases = {
    {"123456789", 12739},
    {"", 0},
    {"foo", 12182},
    {"{user1000}.following", 3443},
    {"{user1000}.followers", 3443},
    {"user1000", 3443},
    {"foo{}{bar}", 8363},
    {"foo{{bar}}zap", 4015},
    {"foo{bar}{zap}", 5061},
    {"a{b", 13340},
};

} // namespace

TEST(CRC16, XmodemCheckValueAndReset)
{
    CRC16 crc(0x1021);
    EXPECT_EQ(crc.lookupTable()[1], 0x1021);
    EXPECT_EQ(crc.update(bytesOf("123456789")), 0x31C3);
    EXPECT_EQ(crc.currentValue(), 0x31C3);

    crc.reset();
    EXPECT_EQ(crc.currentValue(), 0);
    EXPECT_EQ(crc.update(bytesOf("12345")), CRC16(0x1021).update(bytesOf("12345")));

    // Feeding in pieces equals feeding at once; integers go in big-endian.
    CRC16 pieces(0x1021);
    pieces.update(bytesOf("1234"));
    pieces.update(std::uint8_t('5'));
    pieces.updateInteger(std::uint32_t(0x36373839));
    EXPECT_EQ(pieces.currentValue(), 0x31C3);
}

TEST(KeySlot, KnownSlots)
{
    for (const auto& c : kSlotCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(keyHashSlot(c.key), c.slot);
    }
}

TEST(KeySlot, EqualsTheServersKeyslot)
{
    // CLUSTER KEYSLOT needs cluster support; the node stays alone and unassigned.
    vantor::test::RedisServerOptions options;
    options.extraArgs = {"--cluster-enabled", "yes", "--cluster-config-file", "nodes.conf"};
    vantor::test::RedisServer server(options);
    test::RespProbe probe(server.host(), server.port());

    std::vector<std::string> keys;
    for (const auto& c : kSlotCases)
        keys.push_back(c.key);
    keys.insert(keys.end(), {
        "\x00\xff\x80"s, "{\x00}x"s, "x{\xfe\xff}y"s, "{}"s, "}{"s, "{a}"s, "{{}}"s,
        "\xe2\x82\xac-euro"s, "user:{42}:name"s, std::string(300, 'k'),
    });
    for (int i = 0; i < 64; ++i)
        keys.push_back("key:" + std::to_string(i * 7919));

    for (const auto& key : keys) {
        const auto reply = probe.command({"CLUSTER", "KEYSLOT", key});
        ASSERT_EQ(reply.type, test::RespReply::Type::integer) << reply.text;
        EXPECT_EQ(keyHashSlot(key), reply.integer) << "key bytes of size " << key.size();
    }
}
