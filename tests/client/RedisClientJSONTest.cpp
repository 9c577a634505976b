#include "ConnectionTestSupport.h"

#include "protocol/RedisError.h"

#include <nlohmann/json.hpp>

namespace vantor::test {
namespace {

struct Item {
    std::string name;
    int count = 0;
    friend bool operator==(const Item&, const Item&) = default;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Item, name, count)

// A value the encoder refuses: text that is not UTF-8.
struct Unencodable {
    std::string text;
};
void to_json(nlohmann::json& json, const Unencodable& value) { json = nlohmann::json{{"text", value.text}}; }

std::string reply(const RedisServer& server, const std::vector<std::string>& args)
{
    std::string out = server.cli(args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The JSON forms of get and set store plain JSON text with GET and SET, so
// they run against a plain server.
TEST(RedisClientJSON, SetAndGetRoundTripThroughTheServer)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);

    const Item item{"caf\xc3\xa9 \"quoted\"", 7};
    await(connection->setJSON(RedisKey("item"), item));
    // Stored as JSON text another client can read.
    EXPECT_EQ(nlohmann::json::parse(reply(server, {"GET", "item"})), nlohmann::json(item));
    EXPECT_EQ(await(connection->getJSON<Item>(RedisKey("item"))), item);
    // A missing key is none, with nothing decoded.
    EXPECT_EQ(await(connection->getJSON<Item>(RedisKey("missing"))), std::nullopt);
    // Written by another client, read back as the type.
    server.cli({"SET", "other", R"({"count": 3, "name": "x", "extra": [1]})"});
    EXPECT_EQ(await(connection->getJSON<Item>(RedisKey("other"))), (Item{"x", 3}));
    await(connection->close());
}

TEST(RedisClientJSON, ValuesThatAreNotTheTypeFailWithTheDecodersError)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    server.cli({"SET", "text", "not json"});
    server.cli({"SET", "empty", ""});
    server.cli({"SET", "wrongShape", R"({"name": 1, "count": 2})"});
    server.cli({"SET", "truncated", R"({"name": "a", "cou)"});
    for (const char* key : {"text", "empty", "wrongShape", "truncated"}) {
        const Error error = awaitFailure(connection->getJSON<Item>(RedisKey(key)));
        EXPECT_TRUE(error.is<JSONCodingError>()) << key << ": " << error.message();
    }
    // A key of another type fails with the server's own error, not a decoding one.
    server.cli({"RPUSH", "list", "a"});
    const Error wrongType = awaitFailure(connection->getJSON<Item>(RedisKey("list")));
    ASSERT_TRUE(wrongType.is<RedisError>()) << wrongType.message();
    EXPECT_EQ(wrongType.as<RedisError>()->message().rfind("(Redis) WRONGTYPE", 0), 0u) << wrongType.message();
    // The connection goes on.
    EXPECT_EQ(await(connection->ping()), "PONG");
    await(connection->close());
}

TEST(RedisClientJSON, SetWithOptionsKeepsConditionAndExpiry)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    const RedisKey key("opt");
    const Item first{"first", 1};
    const Item second{"second", 2};

    EXPECT_EQ(await(connection->setJSON(key, first, RedisSetCommandCondition::keyExists(), std::nullopt)),
              RedisSetCommandResult::conditionNotMet);
    EXPECT_EQ(reply(server, {"EXISTS", "opt"}), "0");
    EXPECT_EQ(await(connection->setJSON(key, first, RedisSetCommandCondition::keyDoesNotExist(),
                                        RedisSetCommandExpiration::seconds(100))),
              RedisSetCommandResult::ok);
    EXPECT_EQ(await(connection->setJSON(key, second, RedisSetCommandCondition::keyDoesNotExist(), std::nullopt)),
              RedisSetCommandResult::conditionNotMet);
    EXPECT_EQ(await(connection->getJSON<Item>(key)), first);

    // KEEPTTL keeps the expiry set above; a plain JSON set drops it.
    EXPECT_EQ(await(connection->setJSON(key, second, RedisSetCommandCondition::keyExists(),
                                        RedisSetCommandExpiration::keepExisting())),
              RedisSetCommandResult::ok);
    EXPECT_EQ(await(connection->getJSON<Item>(key)), second);
    const long ttl = std::stol(reply(server, {"TTL", "opt"}));
    EXPECT_GT(ttl, 0);
    EXPECT_LE(ttl, 100);
    await(connection->setJSON(key, first));
    EXPECT_EQ(reply(server, {"TTL", "opt"}), "-1");
    await(connection->close());
}

// A value the encoder refuses fails on the client's own loop, whatever loop
// the caller names, and nothing reaches the server.
TEST(RedisClientJSON, AnEncodingFailureSendsNothing)
{
    RedisServer server;
    TestLog log;
    auto connection = connect(server, log);
    EventLoop& other = EventLoopGroup::shared().next();
    ASSERT_NE(&other, &connection->eventLoop()) << "the group needs two loops";
    server.cli({"SET", "kept", "before"});
    const Unencodable bad{std::string("\xff\xfe", 2)};

    const auto sent = log.count("sending command");
    auto plain = connection->setJSON(RedisKey("kept"), bad, &other);
    EXPECT_EQ(&plain.executor(), static_cast<Executor*>(&connection->eventLoop()));
    const Error plainError = awaitFailure(plain);
    EXPECT_TRUE(plainError.is<JSONCodingError>()) << plainError.message();

    auto withOptions = connection->setJSON(RedisKey("kept"), bad, RedisSetCommandCondition::none(),
                                           RedisSetCommandExpiration::milliseconds(500), &other);
    EXPECT_EQ(&withOptions.executor(), static_cast<Executor*>(&connection->eventLoop()));
    const Error optionsError = awaitFailure(withOptions);
    EXPECT_TRUE(optionsError.is<JSONCodingError>()) << optionsError.message();

    EXPECT_EQ(log.count("sending command"), sent);
    EXPECT_EQ(reply(server, {"GET", "kept"}), "before");
    EXPECT_EQ(reply(server, {"TTL", "kept"}), "-1");
    await(connection->close());
}

} // namespace
} // namespace vantor::test
