#include "client/RedisConnectionConfiguration.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using ValidationError = RedisConnectionConfiguration::ValidationError;
using Kind = ValidationError::Kind;

TEST(RedisConnectionConfiguration, FromURL)
{
    struct Case {
        const char* url;
        std::optional<std::string> password;
        std::optional<std::int64_t> database;
        int port;
    } cases[] = {
        {"redis://localhost", std::nullopt, std::nullopt, 6379},
        {"redis://127.0.0.1:7000/2", std::nullopt, 2, 7000},
        {"redis://127.0.0.1/7/3", std::nullopt, 3, 6379},
        {"redis://127.0.0.1/letters", std::nullopt, std::nullopt, 6379},
        {"redis://127.0.0.1/+5", std::nullopt, 5, 6379},
        // A sign after the sign is no number: no database, not database -5.
        {"redis://127.0.0.1/+-5", std::nullopt, std::nullopt, 6379},
        {"redis://127.0.0.1/++5", std::nullopt, std::nullopt, 6379},
        {"redis://127.0.0.1/-", std::nullopt, std::nullopt, 6379},
        {"redis://127.0.0.1/99999999999999999999", std::nullopt, std::nullopt, 6379},
        {"redis://user:p%40ss@127.0.0.1:6380", std::string("p@ss"), std::nullopt, 6380},
        {"redis://:@127.0.0.1", std::string(""), std::nullopt, 6379},
        {"redis://[::1]:6390/1", std::nullopt, 1, 6390},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto configuration = RedisConnectionConfiguration::fromURL(c.url);
        EXPECT_EQ(configuration.password(), c.password);
        EXPECT_EQ(configuration.initialDatabase(), c.database);
        EXPECT_EQ(configuration.port(), c.port);
        EXPECT_EQ(configuration.tlsMode(), RedisTLSMode::disabled);
        EXPECT_FALSE(configuration.sslClientCertificate());
        EXPECT_FALSE(configuration.sslPrivateKey());
    }
}

TEST(RedisConnectionConfiguration, RefusedURLs)
{
    struct Case {
        const char* url;
        Kind kind;
    } cases[] = {
        {"redis://host name", Kind::invalidURLString},
        {"redis://127.0.0.1:port", Kind::invalidURLString},
        {"localhost", Kind::missingURLScheme},
        {"://localhost", Kind::missingURLScheme},
        {"rediss://localhost", Kind::invalidURLScheme},
        {"REDIS://localhost", Kind::invalidURLScheme},
        {"redis:///2", Kind::missingURLHost},
        {"redis://127.0.0.1/-4", Kind::outOfBoundsDatabaseID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            (void)RedisConnectionConfiguration::fromURL(c.url);
            ADD_FAILURE() << "accepted";
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.kind, c.kind);
        }
    }
    // The host is resolved before the database's sign is looked at.
    EXPECT_THROW((void)RedisConnectionConfiguration::fromURL("redis://no-such-host.invalid/-4"), Error);
}

TEST(RedisConnectionConfiguration, DatabaseBounds)
{
    auto address = SocketAddress::ipAddress("127.0.0.1", 6379).value();
    EXPECT_EQ(RedisConnectionConfiguration(address, std::nullopt, 0).initialDatabase(), 0);
    EXPECT_THROW(RedisConnectionConfiguration(address, std::nullopt, -1), ValidationError);
    RedisConnectionConfiguration named = RedisConnectionConfiguration::resolving("localhost", 6379);
    EXPECT_EQ(named.hostname(), "localhost");
}

}  // namespace
}  // namespace vantor
