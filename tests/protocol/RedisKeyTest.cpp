/*
 * Checks that keys are plain byte strings, in replies and in JSON, and that key lifetimes compare
 * by how long they last. Durations keep the unit they were made with, but comparison and hash go
 * by their length.
 */
#include "protocol/RedisKey.h"

#include <gtest/gtest.h>

#include <limits>

#include "CommandTestSupport.h"
#include "protocol/RESPValueConvertible.h"

using namespace vantor;
using namespace vantor::test;
using Lifetime = RedisKey::Lifetime;
using Duration = Lifetime::Duration;

TEST(RedisKey, NamesAreRawBytes) {
    // The length 4 is passed because the third byte is zero, which would otherwise end the name
    // after two bytes.
    const RedisKey key(std::string("k\xFF\x00z", 4));
    EXPECT_EQ(key.rawValue().size(), 4u);
    EXPECT_EQ(fromRESPValue<RedisKey>(toRESPValue(key)), key);
    EXPECT_EQ(toRESPValue(RedisKey("")), RESPValue::bulkString(ByteBuffer()));
    EXPECT_EQ(fromRESPValue<RedisKey>(integer(42))->rawValue(), "42");
    EXPECT_FALSE(fromRESPValue<RedisKey>(RESPValue::null()));
    EXPECT_EQ(RedisKey("name").debugDescription(), "RedisKey: name");
    EXPECT_LT(RedisKey("a"), RedisKey("b"));
    EXPECT_LT(RedisKey(""), RedisKey("a"));
    EXPECT_LT(RedisKey("a"), RedisKey("\xFF"));  // bytes order unsigned
}

TEST(RedisKeyLifetime, DurationsCompareByLength) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Row {
        const char* name;
        Duration a, b;
        std::strong_ordering order;
    };
    // Lengths are counted in nanoseconds and clamped to the 64-bit range. The maximum number of
    // seconds and of milliseconds both overflow it, so both become the maximum and compare equal.
    const std::vector<Row> rows = {
        {"1 s and 1000 ms", Duration::seconds(1), Duration::milliseconds(1000), std::strong_ordering::equal},
        {"999 ms below 1 s", Duration::milliseconds(999), Duration::seconds(1), std::strong_ordering::less},
        {"saturated maxima", Duration::seconds(max), Duration::milliseconds(max), std::strong_ordering::equal},
        {"zeros", Duration::seconds(0), Duration::milliseconds(0), std::strong_ordering::equal},
        {"negative", Duration::seconds(-1), Duration::milliseconds(0), std::strong_ordering::less},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.a <=> row.b, row.order) << row.name;
        if (row.order == std::strong_ordering::equal) {
            EXPECT_EQ(row.a, row.b) << row.name;
            // One second and 1000 milliseconds are equal, so the hash must not depend on the unit.
            EXPECT_EQ(std::hash<Duration>{}(row.a), std::hash<Duration>{}(row.b)) << row.name;
        }
    }
    EXPECT_EQ(Duration::seconds(max).timeSpan().count(), max);
    EXPECT_EQ(Duration::seconds(min).timeSpan().count(), min);
    EXPECT_EQ(Duration::seconds(-2).timeSpan().count(), -2'000'000'000);
    EXPECT_EQ(Duration::milliseconds(2000).unit(), Duration::Unit::milliseconds);  // the unit is kept
}

TEST(RedisKeyLifetime, Equality) {
    EXPECT_EQ(Lifetime::limited(Duration::seconds(60)), Lifetime::limited(Duration::milliseconds(60000)));
    EXPECT_EQ(std::hash<Lifetime>{}(Lifetime::limited(Duration::seconds(60))),
              std::hash<Lifetime>{}(Lifetime::limited(Duration::milliseconds(60000))));
    EXPECT_NE(Lifetime::unlimited(), Lifetime::keyDoesNotExist());
    // A limit of zero is still a limit, and must not be taken for a key without expiry.
    EXPECT_NE(Lifetime::unlimited(), Lifetime::limited(Duration::seconds(0)));
    // Neither an unlimited lifetime nor a missing key has a time span, so an empty span alone does
    // not tell the two apart.
    EXPECT_FALSE(Lifetime::unlimited().timeSpan());
    EXPECT_FALSE(Lifetime::keyDoesNotExist().timeSpan());
    EXPECT_EQ(Lifetime::limited(Duration::seconds(2)).timeSpan()->count(), 2'000'000'000);
}

TEST(RedisKey, KeyedEncodingIsTheRawValue) {
    // The key becomes a bare JSON string, with no object around it.
    nlohmann::json json = RedisKey("user:1");
    EXPECT_EQ(json, nlohmann::json("user:1"));
    EXPECT_EQ(json.get<RedisKey>(), RedisKey("user:1"));
    // JSON numbers are refused, whereas an integer reply such as 42 does convert to the key "42".
    EXPECT_THROW(nlohmann::json(5).get<RedisKey>(), nlohmann::json::type_error);
}
