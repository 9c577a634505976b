/*
 * Checks that an error's message is its reason behind "(Redis) ", and that equality, hash and
 * conversion keep to the reason.
 */
#include "protocol/RedisError.h"

#include <gtest/gtest.h>

#include "protocol/RESPValueConvertible.h"

using namespace vantor;

TEST(RedisError, MessagesEqualityAndConversion) {
    struct Row {
        const char* name;
        std::string reason;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"empty reason", "", "(Redis) "},
        {"plain reason", "WRONGTYPE Operation", "(Redis) WRONGTYPE Operation"},
        {"prefix is never stripped", "(Redis) x", "(Redis) (Redis) x"},
    };
    for (const auto& row : rows) {
        RedisError error(row.reason);
        EXPECT_EQ(error.message(), row.message) << row.name;
        EXPECT_EQ(error.localizedDescription(), row.message) << row.name;
        // The reply value must carry the bare reason: if the message came back as the reason, the
        // prefix would be doubled.
        EXPECT_EQ(fromRESPValue<RedisError>(toRESPValue(error)), error) << row.name;
    }
    EXPECT_EQ(RedisError("a"), RedisError("a"));
    EXPECT_EQ(std::hash<RedisError>{}(RedisError("a")), std::hash<RedisError>{}(RedisError("a")));
    // Letter case counts in the comparison.
    EXPECT_NE(RedisError("ERR a"), RedisError("ERR A"));
}
