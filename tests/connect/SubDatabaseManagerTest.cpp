// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include <gtest/gtest.h>

#include "ConnectTestSupport.h"
#include "connect/RedisConnectionAuditable.h"
#include "connect/SubDatabaseManager.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

namespace dravo {
namespace {

using vantor::RESPValue;
using Counts = std::map<qint64, qint64>;

// Wraps a string as a successful bulk reply, so the table below can hold good and failed replies
// in the same field.
vantor::Result<RESPValue> text(const std::string& body) { return RESPValue::bulkText(body); }

TEST(SubDatabaseManagerReplies, DatabaseCount) {
    // Builds the name and value array with which Redis answers CONFIG GET for one setting; the
    // cases differ only in the value.
    const auto pair = [](RESPValue second) {
        return vantor::Result<RESPValue>(RESPValue::array({RESPValue::bulkText("databases"), second}));
    };
    EXPECT_EQ(SubDatabaseManager::databasesFromReply(pair(RESPValue::bulkText("48"))), 48);
    // Text that is no number, an array without a value and an error all give an empty optional, so
    // the caller can tell "not known" from a real count.
    EXPECT_EQ(SubDatabaseManager::databasesFromReply(pair(RESPValue::bulkText("many"))), std::nullopt);
    EXPECT_EQ(SubDatabaseManager::databasesFromReply(RESPValue::array({RESPValue::bulkText("databases")})),
              std::nullopt);
    EXPECT_EQ(SubDatabaseManager::databasesFromReply(vantor::Error(vantor::RedisError("NOPERM"))),
              std::nullopt);
}

TEST(SubDatabaseManagerReplies, KeyspaceLines) {
    // Redis lists only databases that hold keys, which is why db1 is absent between db0 and db2.
    const std::string keyspace =
        "# Keyspace\r\ndb0:keys=3,expires=0,avg_ttl=0\r\ndb2:keys=7,expires=1,avg_ttl=5\r\n";
    const struct {
        const char* name;
        qint64 count;
        // Says whether the count came from the server. If so, each index below it gets an entry,
        // with 0 for unlisted databases: a count of 4 with db0 and db2 listed gives entries 0 to
        // 3. If not, the count is a guess and only listed databases appear.
        bool known;
        vantor::Result<RESPValue> reply;
        // An index at or above the count raises it to index + 1, so db40 turns 16 into 41. An
        // index such as 999999999 is dropped instead, and a count of 2^40 is cut to
        // maxDatabaseCount.
        qint64 expectedCount;
        Counts expected;
    } cases[] = {
        {"known databases get zeros", 4, true, text(keyspace), 4, {{0, 3}, {1, 0}, {2, 7}, {3, 0}}},
        {"unknown databases only listed ones", 16, false, text(keyspace), 16, {{0, 3}, {2, 7}}},
        {"a high index raises the count", 16, false, text("db40:keys=1,expires=0"), 41, {{40, 1}}},
        {"a later line wins", 16, false, text("db1:keys=1\ndb1:keys=9"), 16, {{1, 9}}},
        {"failed reply keeps the zeros",
         2,
         true,
         vantor::Error(vantor::RedisError("ERR")),
         2,
         {{0, 0}, {1, 0}}},
        {"no text", 16, false, RESPValue::array({}), 16, {}},
        {"numbers that do not fit are skipped",
         16,
         false,
         text("db99999999999999999999:keys=1\ndb3:keys=99999999999999999999"),
         16,
         {}},
        {"a hostile index is not offered", 16, false, text("db999999999:keys=1"), 16, {}},
        {"a hostile count is clamped",
         qint64(1) << 40,
         false,
         text(""),
         SubDatabaseManager::maxDatabaseCount,
         {}},
    };
    for (const auto& c : cases) {
        const auto counts = SubDatabaseManager::keyCountsFromReply(c.count, c.known, c.reply);
        EXPECT_EQ(counts.count, c.expectedCount) << c.name;
        EXPECT_EQ(counts.keyCounts, c.expected) << c.name;
    }
}

class RecordingDatabases : public SubDatabaseManagerDelegate {
  public:
    void didUpdateDatabases(qint64 count, const Counts& keyCounts) override {
        // Appends instead of overwriting, because load recognises a new answer by the growing
        // number of updates.
        updates.push_back({count, keyCounts});
    }
    std::vector<std::pair<qint64, Counts>> updates;
};

class SubDatabaseManagerServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!vantor::test::redisServerAvailable()) GTEST_SKIP() << "redis-server is not installed";
    }

    // Opens a connection without a connector and blocks until it is ready; its work runs on a loop
    // of the shared group, not on the test's own event loop.
    std::shared_ptr<AuditableRedis> open(const vantor::test::RedisServer& server) {
        auto address = vantor::SocketAddress::resolving(server.host(), server.port());
        auto opened = vantor::RedisConnection::make(vantor::RedisConnection::Configuration(address.value()),
                                                    vantor::EventLoopGroup::shared().next())
                          .wait();
        EXPECT_TRUE(opened.ok());
        // The raw connection is kept besides the wrapper that is returned, so that TearDown can
        // close it.
        connections.push_back(opened.value());
        return std::make_shared<RedisConnectionAuditable>(opened.value());
    }

    std::pair<qint64, Counts> load(const std::shared_ptr<AuditableRedis>& redis,
                                   std::optional<qint64> currentDB) {
        auto manager = SubDatabaseManager::make(redis);
        manager->setDelegate(delegate);
        // Compares sizes rather than checking for an empty list, since tests call load more than
        // once with the same delegate and older updates remain.
        const std::size_t before = delegate->updates.size();
        manager->loadDatabases(currentDB);
        EXPECT_TRUE(test::waitUntil([&] { return delegate->updates.size() > before; }));
        // The manager's own count has to agree with the one it just reported.
        EXPECT_EQ(manager->count(), delegate->updates.back().first);
        return delegate->updates.back();
    }

    void TearDown() override {
        // The test's server is a local of the test body and already gone here, so the result of
        // closing does not matter; the wait makes sure that closing has finished.
        for (auto& connection : connections) (void)connection->close().wait();
    }

    std::shared_ptr<RecordingDatabases> delegate = std::make_shared<RecordingDatabases>();
    std::vector<std::shared_ptr<vantor::RedisConnection>> connections;
};

TEST_F(SubDatabaseManagerServer, ConfiguredDatabases) {
    vantor::test::RedisServerOptions options;
    // 48 differs from the fallback of 16, so a matching count proves that the server's setting was
    // read.
    options.extraArgs = {"--databases", "48"};
    vantor::test::RedisServer server(options);
    server.cli({"-n", "5", "SET", "a", "1"});
    // Database 2 lies within the 48 and changes nothing, whereas 60 further down needs a count of
    // 60 + 1 = 61.
    const auto [count, keyCounts] = load(open(server), 2);
    EXPECT_EQ(count, 48);
    EXPECT_EQ(keyCounts.size(), 48u);
    EXPECT_EQ(keyCounts.at(5), 1);
    // The last index is present although it holds no keys, because the count is known.
    EXPECT_EQ(keyCounts.at(47), 0);

    // The database on screen raises the count.
    EXPECT_EQ(load(open(server), 60).first, 61);
}

TEST_F(SubDatabaseManagerServer, ConfigDeniedForAnAclUser) {
    vantor::test::RedisServerOptions options;
    options.extraArgs = {"--databases", "64"};
    // The user may run every command except CONFIG, so the manager cannot learn the 64 set above.
    options.aclUsers = {{"viewer", "pw", "~* &* +@all -config"}};
    vantor::test::RedisServer server(options);
    server.cli({"-n", "40", "SET", "a", "1"});
    server.cli({"-n", "3", "SET", "b", "1"});
    auto redis = open(server);
    // The login has to happen on the same connection that load uses afterwards, since Redis ties
    // the user to the connection.
    ASSERT_TRUE(test::awaitResult(
                    redis->send(QStringLiteral("AUTH"), {QStringLiteral("viewer"), QStringLiteral("pw")}))
                    .ok());

    const auto [count, keyCounts] = load(redis, std::nullopt);
    // No CONFIG: 16 at first, raised by the keyspace line of database 40.
    EXPECT_EQ(count, 41);
    // The count is only inferred here, so the empty databases in between get no zero entries.
    EXPECT_EQ(keyCounts, (Counts{{3, 1}, {40, 1}}));
    // Database 50 outranks the 41 that the keyspace gives, hence 50 + 1.
    EXPECT_EQ(load(redis, 50).first, 51);
}

}  // namespace
}  // namespace dravo
