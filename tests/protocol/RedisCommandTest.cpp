/*
 * Checks what a command sends and how it turns the reply into a result, then the client's own
 * errors and channel names. A command joins a keyword and arguments, which serialized() puts into
 * one array, with a transform that is applied to the reply. Equality looks at the sending half
 * alone. Transform results are rendered as text by outcome, so that successes and failures of
 * different types share one table.
 */
#include "protocol/RedisCommand.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "CommandTestSupport.h"
#include "protocol/RedisChannelName.h"
#include "protocol/RedisClientError.h"

using namespace vantor;
using namespace vantor::test;

TEST(RedisCommand, SerializedAndEquality) {
    EXPECT_EQ(RedisCommand<>("GET", {bulk("k")}).serialized(), bulkArray({"GET", "k"}));
    // A command without arguments is still an array, with the keyword as its one element.
    EXPECT_EQ(RedisCommand<>("PING", {}).serialized(), bulkArray({"PING"}));
    const auto plain = RedisCommand<>("GET", {bulk("k")});
    const auto converting = RedisCommand<>::converting<std::string>("GET", {bulk("k")});
    EXPECT_TRUE(plain == converting);  // transforms are not compared
    // Keywords compare by exact letters, so "get" is not "GET", and arguments compare by kind too,
    // so a simple "k" is not a bulk "k".
    EXPECT_FALSE(plain == RedisCommand<>("get", {bulk("k")}));
    EXPECT_FALSE(plain == RedisCommand<>("GET", {simple("k")}));
}

TEST(RedisCommand, Transforms) {
    const auto flag = RedisCommand<>::flag("EXISTS", {});
    const auto text = RedisCommand<>::converting<std::string>("GET", {});
    const auto discard = RedisCommand<>::discardingReply("SET", {});
    const auto raw = RedisCommand<>("GET", {});
    // A flag reads the reply as an integer and is true for 1 alone, so 2 gives false. A reply that
    // is no integer, such as OK, is an error and not false. Null fails a conversion to string, but
    // a command that discards its reply accepts it.
    const std::vector<ReplyRow> rows = {
        {"flag 1", outcome(flag, integer(1)), "true"},
        {"flag 0", outcome(flag, integer(0)), "false"},
        {"flag 2", outcome(flag, integer(2)), "false"},
        {"flag bulk 1", outcome(flag, bulk("1")), "true"},
        {"flag OK", outcome(flag, simple("OK")), "error: (Vantor) failed to convert RESP to Int"},
        {"converting text", outcome(text, bulk("v")), "'v'"},
        {"converting null", outcome(text, RESPValue::null()), "error: (Vantor) failed to convert RESP to String"},
        {"discarding", outcome(discard, RESPValue::null()), "done"},
        {"raw", outcome(raw, integer(3)), "3"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;

    // The same failure as in the flag OK row, now taken as a Result, must still give access to the
    // typed RedisClientError behind the general error.
    auto asResult = toResult(flag.transform(simple("OK")));
    ASSERT_FALSE(asResult);
    ASSERT_NE(asResult.error().as<RedisClientError>(), nullptr);
    EXPECT_EQ(asResult.error().message(), "(Vantor) failed to convert RESP to Int");
}

TEST(RedisClientError, TextsAndEquality) {
    struct Row {
        const char* name;
        RedisClientError error;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"conversion", RedisClientError::failedRESPConversion("Int"), "(Vantor) failed to convert RESP to Int"},
        {"assertion", RedisClientError::assertionFailure("boom"), "(Vantor) boom"},
        {"closed", RedisClientError::connectionClosed(),
         "(Vantor) trying to send command with a closed connection"},
        {"closed before the reply", RedisClientError::closedBeforeReply(),
         "(Vantor) the connection closed before the server answered the command"},
        {"race", RedisClientError::subscriptionModeRaceCondition(),
         "(Vantor) received request to subscribe after subscription mode has ended"},
        {"pubsub", RedisClientError::pubsubNotAllowed(),
         "(Vantor) connection attempted to create a PubSub subscription"},
        {"other database", RedisClientError::otherDatabase(),
         "(Vantor) the connection is in another database than the command's"},
    };
    // The set drops duplicates, so seven rows must leave seven entries; two errors with the same
    // suggestion would make the count fall short.
    std::set<std::string> suggestions;
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.localizedDescription(), row.text) << row.name;
        EXPECT_FALSE(row.error.recoverySuggestion().empty()) << row.name;
        suggestions.insert(std::string(row.error.recoverySuggestion()));
    }
    EXPECT_EQ(suggestions.size(), rows.size());
    EXPECT_EQ(RedisClientError::assertionFailure("m"), RedisClientError::assertionFailure("m"));
    // Equal errors must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<RedisClientError>{}(RedisClientError::assertionFailure("m")),
              std::hash<RedisClientError>{}(RedisClientError::assertionFailure("m")));

    // Shared values are made once, also when threads race for them.
    std::vector<const RedisClientError*> seen(4);
    std::vector<std::thread> threads;
    // Each thread writes to its own slot of a vector sized beforehand, so no lock is needed. The
    // index is captured by value because the loop variable goes on changing.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &RedisClientError::pubsubNotAllowed(); });
    // Joining comes before the comparison, so that the slots are completely written when they are
    // read.
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(RedisChannelName, TextFormsOrderingAndBytes) {
    RedisChannelName sport("news.sport");
    EXPECT_EQ(sport.debugDescription(), "RedisChannelName: news.sport");
    // The names first differ at the letter after "news.", where s comes before w.
    EXPECT_LT(sport, RedisChannelName("news.weather"));
    EXPECT_EQ(std::hash<RedisChannelName>{}(sport), std::hash<RedisChannelName>{}(RedisChannelName("news.sport")));
    // Raw bytes go on the wire unchanged; text replaces what is not UTF-8.
    RedisChannelName binary(std::string("c\xFF", 2));
    EXPECT_EQ(toRESPValue(binary), bulk("c\xFF"));
    EXPECT_EQ(binary.text(), "c\xEF\xBF\xBD");
    // The way back also keeps the raw byte FF; going through the replaced text would give a
    // different name.
    EXPECT_EQ(fromRESPValue<RedisChannelName>(bulk("c\xFF")), binary);
}
