// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>

#include "ConnectTestSupport.h"
#include "connect/AuditRedis.h"
#include "connect/ClusterRedisConnector.h"
#include "connect/ConnectionStatusDisplay.h"
#include "connect/ConnectionStatusText.h"
#include "connect/RedisCluster.h"
#include "connect/RedisConnector.h"
#include "connect/SubDatabaseManager.h"
#include "model/DravoError.h"
#include "model/SessionSecrets.h"
#include "platform/SettingsStore.h"
#include "protocol/RedisError.h"
#include "support/RedisCluster.h"
#include "support/Patience.h"
#include "support/UnreachableKeyring.h"

namespace dravo {
namespace {

using vantor::RESPValue;
using vantor::test::RedisClusterServers;

class RecordingClusterDelegate : public RedisClusterDelegate {
  public:
    void clusterStatusChanged(const ConnectionStatus& status) override { statuses.push_back(status); }
    std::vector<ConnectionStatus> statuses;
};

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string textOf(const vantor::Result<RESPValue>& reply) {
    if (!reply.ok()) return "error: " + reply.error().message();
    return reply.value().string().value_or("<no text>");
}

class ClusterClient : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!vantor::test::redisClusterAvailable()) GTEST_SKIP() << "redis-server is not installed";
    }

    static ClusterConfig configFor(RedisClusterServers& cluster, int seed = 0) {
        ClusterConfig config;
        config.host = qs(cluster.host());
        config.port = cluster.port(seed);
        return config;
    }

    // Makes a client, runs discovery and waits for its first status.
    std::shared_ptr<RedisCluster> connect(ClusterConfig config) {
        auto client = RedisCluster::make(std::move(config));
        client->setDelegate(delegate);
        client->connect();
        test::waitUntil([&] { return !delegate->statuses.empty(); }, vantor::test::patienceMs);
        return client;
    }

    std::shared_ptr<RedisCluster> connectPlain(int seed = 0) {
        auto client = connect(configFor(RedisClusterServers::plain(), seed));
        EXPECT_EQ(client->status().kind(), ConnectionStatus::Kind::connected);
        return client;
    }

    vantor::Result<RESPValue> send(AuditableRedis& client, const QString& command, RedisArgs args = {}) {
        return test::awaitResult(client.send(command, std::move(args)), vantor::test::patienceMs);
    }

    test::ScopedSettings settings;
    test::ScopedConfirmer scripted;
    std::shared_ptr<RecordingClusterDelegate> delegate = std::make_shared<RecordingClusterDelegate>();
};

TEST_F(ClusterClient, DiscoversFromAnySeedAndOpensMastersOnDemand) {
    auto& cluster = RedisClusterServers::plain();
    for (int seed = 0; seed < cluster.size(); ++seed) {
        SCOPED_TRACE(seed);
        delegate = std::make_shared<RecordingClusterDelegate>();
        auto client = connectPlain(seed);
        EXPECT_TRUE(client->isConnected());
        EXPECT_TRUE(client->isCluster());
        auto masters = test::awaitResult(client->masterNodes());
        ASSERT_TRUE(masters.ok());
        ASSERT_EQ(masters.value().size(), std::size_t(cluster.size()));
        // The seed connection is closed once the topology is known.
        EXPECT_TRUE(test::waitUntil([&] { return client->openConnectionCount() == 0; }));
    }
}

TEST_F(ClusterClient, RoutesKeysToTheirMasters) {
    auto& cluster = RedisClusterServers::plain();
    auto client = connectPlain();
    // Keys of every node, checked on the node itself (redis-cli without -c
    // answers MOVED for a key the node does not serve).
    std::vector<std::string> keys = {"foo", "bar", "route:1", "route:2", "route:3", "route:4", "route:5"};
    std::set<int> owners;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        ASSERT_EQ(textOf(send(*client, "SET", {qs(key), qs("value of " + key)})), "OK");
        const int owner = cluster.ownerOfKey(key);
        owners.insert(owner);
        EXPECT_EQ(cluster.cli(owner, {"GET", key}), "value of " + key + "\n");
        EXPECT_EQ(textOf(send(*client, "get", {qs(key)})), "value of " + key);
    }
    EXPECT_EQ(owners.size(), std::size_t(cluster.size()));

    // Hash tags: both names live on the master of "user1000" (slot 3443).
    auto tagged = test::awaitResult(client->nodeForKey("{user1000}.following"));
    auto plain = test::awaitResult(client->nodeForKey("user1000"));
    ASSERT_TRUE(tagged.ok() && plain.ok());
    EXPECT_EQ(tagged.value(), plain.value());
    EXPECT_EQ(tagged.value()->port, cluster.port(cluster.ownerOfSlot(3443)));
    EXPECT_EQ(textOf(send(*client, "MSET", {"{user1000}.following", "1", "{user1000}.followers", "2"})), "OK");
    EXPECT_EQ(cluster.cli(cluster.ownerOfSlot(3443), {"GET", "{user1000}.followers"}), "2\n");

    // A multi-key command across slots: the server's answer is the result.
    auto crossSlot = send(*client, "MGET", {"foo", "bar"});
    ASSERT_FALSE(crossSlot.ok());
    EXPECT_NE(crossSlot.error().message().find("CROSSSLOT"), std::string::npos) << crossSlot.error().message();

    // Routed by the key after the subcommand; key-less commands go to a master.
    EXPECT_EQ(textOf(send(*client, "OBJECT", {"ENCODING", "foo"})), "embstr");
    EXPECT_EQ(textOf(send(*client, "MEMORY", {"USAGE", "foo"})).empty(), false);
    EXPECT_EQ(textOf(send(*client, "PING")), "PONG");
    auto dbsize = send(*client, "DBSIZE");
    ASSERT_TRUE(dbsize.ok());
    EXPECT_TRUE(dbsize.value().intValue().has_value());

    // Every master connection names itself.
    for (int i = 0; i < cluster.size(); ++i)
        EXPECT_NE(cluster.cli(i, {"CLIENT", "LIST"}).find("name=Dravo"), std::string::npos) << i;
}

TEST_F(ClusterClient, CombinedScanReturnsEveryKeyOnce) {
    auto client = connectPlain();
    // About 2,000 keys a master, read 200 at a time: each master takes
    // several rounds before the walk moves on to the next.
    constexpr int keyCount = 6000;
    std::vector<vantor::Future<RESPValue>> writes;
    writes.reserve(keyCount);
    for (int i = 0; i < keyCount; ++i)
        writes.push_back(client->send("SET", {QStringLiteral("scan6k:%1").arg(i), "v"}));
    auto all = test::awaitResult(vantor::andAllSucceed(std::move(writes), client->eventLoop()), 120000);
    ASSERT_TRUE(all.ok()) << all.error().message();

    std::multiset<std::string> seen;
    std::set<int> nodesSeen;
    QString cursor = "0";
    int rounds = 0;
    do {
        auto reply = send(*client, "SCAN", {cursor, "MATCH", "scan6k:*", "COUNT", 200});
        ASSERT_TRUE(reply.ok()) << reply.error().message();
        const auto* elements = reply.value().array();
        ASSERT_TRUE(elements && elements->size() == 2);
        cursor = qs(*(*elements)[0].string());
        if (cursor != "0") nodesSeen.insert(int(cursor.toLongLong() % 1000));
        for (const auto& key : *(*elements)[1].array()) seen.insert(*key.string());
        ASSERT_LT(++rounds, 10000);
    } while (cursor != "0");

    EXPECT_EQ(seen.size(), std::size_t(keyCount));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), std::size_t(keyCount)) << "a key came twice";
    EXPECT_EQ(nodesSeen.size(), std::size_t(RedisClusterServers::plain().size()));
}

TEST_F(ClusterClient, FollowsMovedOnceAfterASlotMoved) {
    auto& cluster = RedisClusterServers::plain();
    auto client = connectPlain();
    const std::string key = "moving:key";
    ASSERT_EQ(textOf(send(*client, "SET", {qs(key), "before"})), "OK");
    const int slot = int(std::stoi(cluster.cli(0, {"CLUSTER", "KEYSLOT", key})));
    const int from = cluster.ownerOfSlot(slot);
    const int to = (from + 1) % cluster.size();

    // The client still believes the old master; the move is followed.
    cluster.migrateSlot(slot, to);
    EXPECT_EQ(cluster.cli(to, {"GET", key}), "before\n");
    EXPECT_EQ(textOf(send(*client, "GET", {qs(key)})), "before");
    EXPECT_EQ(textOf(send(*client, "SET", {qs(key), "after"})), "OK");
    EXPECT_EQ(cluster.cli(to, {"GET", key}), "after\n");

    // Back again, so the rest of the tests see the fixture's layout.
    cluster.migrateSlot(slot, from);
    EXPECT_EQ(textOf(send(*client, "GET", {qs(key)})), "after");
}

TEST_F(ClusterClient, StandaloneServerIsNoCluster) {
    vantor::test::RedisServer server;
    ClusterConfig config;
    config.host = qs(server.host());
    config.port = server.port();
    auto client = connect(config);
    ASSERT_EQ(client->status().kind(), ConnectionStatus::Kind::error);
    EXPECT_NE(client->status().failure()->message().find("cluster support disabled"), std::string::npos)
        << client->status().failure()->message();
    EXPECT_FALSE(client->isConnected());

    auto reply = send(*client, "GET", {"k"});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), DravoError::generalError("No nodes available").message());
}

TEST_F(ClusterClient, MasterLostThenBackIsUsedAgain) {
    auto& cluster = RedisClusterServers::plain();
    auto client = connectPlain();
    const int victim = 1;
    const std::string key = [&] {
        for (int i = 0;; ++i) {
            std::string name = "victim:" + std::to_string(i);
            if (cluster.ownerOfKey(name) == victim) return name;
        }
    }();
    ASSERT_EQ(textOf(send(*client, "SET", {qs(key), "1"})), "OK");

    cluster.node(victim).stop();
    // The other masters still answer: the client names the lost one.
    ASSERT_TRUE(test::waitUntil([&] {
        return delegate->statuses.back().kind() == ConnectionStatus::Kind::clusterNodeUnreachable;
    }, vantor::test::patienceMs));
    EXPECT_EQ(delegate->statuses.back().unreachableNode(),
              qs(cluster.host() + ":" + std::to_string(cluster.port(victim))));
    EXPECT_FALSE(client->isConnected());
    // While it is down, commands for it fail (and are not stuck on a dead connection).
    EXPECT_FALSE(send(*client, "GET", {qs(key)}).ok());

    cluster.node(victim).restart();
    cluster.waitUntilHealthy();
    // The next command connects again; nodes.conf kept the slots, not the data.
    EXPECT_TRUE(send(*client, "GET", {qs(key)}).ok());
    EXPECT_EQ(textOf(send(*client, "SET", {qs(key), "2"})), "OK");
    EXPECT_EQ(cluster.cli(victim, {"GET", key}), "2\n");
    EXPECT_TRUE(test::waitUntil([&] { return client->isConnected(); }));
    EXPECT_EQ(delegate->statuses.back().kind(), ConnectionStatus::Kind::connected);
}

// A key that node `index` of the fixture serves.
std::string keyOn(RedisClusterServers& cluster, int index, const std::string& prefix) {
    for (int i = 0;; ++i) {
        std::string name = prefix + std::to_string(i);
        if (cluster.ownerOfKey(name) == index) return name;
    }
}

// An ACL user on every node with every right but the given ones.
void addUser(vantor::test::RedisServer& server, const std::string& name, const std::vector<std::string>& denied) {
    std::vector<std::string> args = {"ACL", "SETUSER", name, "reset", "on", ">" + name + "-secret", "~*", "&*", "+@all"};
    args.insert(args.end(), denied.begin(), denied.end());
    EXPECT_EQ(server.cli(args), "OK\n") << name;
}

ClusterConfig withUser(ClusterConfig config, const std::string& name) {
    config.username = qs(name);
    config.password = qs(name + "-secret");
    return config;
}

// The connections a node has accepted so far (the query's own included).
long long connectionsReceived(RedisClusterServers& cluster, int index) {
    std::istringstream lines(cluster.cli(index, {"INFO", "STATS"}));
    const std::string field = "total_connections_received:";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
    return -1;
}

// A user who may not ask a node for its ID (CLUSTER MYID) still reaches every
// master on one connection each: the node is told by the line its node table
// flags "myself", else by the ID its slot map gives at its own address. Nodes
// where the user may ask none of these are refused, and the error says what
// they refused.
TEST_F(ClusterClient, UserWhoMayNotAskForTheNodeIdReachesEveryMaster) {
    auto& cluster = RedisClusterServers::plain();
    const std::vector<std::string> noId = {"-cluster|myid"};
    const std::vector<std::string> slotsOnly = {"-cluster|myid", "-cluster|nodes"};
    const std::vector<std::string> nothing = {"-cluster|myid", "-cluster|nodes", "-cluster|slots"};
    const struct {
        const char* user;
        // Node 0 is the seed, which must give the map.
        std::vector<std::string> seedDenied;
        std::vector<std::string> othersDenied;
    } cases[] = {
        {"acl-no-myid", noId, noId},
        {"acl-slots-only", slotsOnly, slotsOnly},
        {"acl-no-identity", slotsOnly, nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        for (int i = 0; i < cluster.size(); ++i) addUser(cluster.node(i), c.user, i == 0 ? c.seedDenied : c.othersDenied);
        delegate = std::make_shared<RecordingClusterDelegate>();
        auto client = connect(withUser(configFor(cluster), c.user));
        ASSERT_EQ(client->status().kind(), ConnectionStatus::Kind::connected);
        const bool othersIdentified = c.othersDenied != nothing;

        std::vector<std::string> keys;
        for (int i = 0; i < cluster.size(); ++i) {
            SCOPED_TRACE(i);
            keys.push_back(keyOn(cluster, i, std::string(c.user) + ":"));
            auto written = send(*client, "SET", {qs(keys.back()), qs(c.user)});
            if (i != 0 && !othersIdentified) {
                ASSERT_FALSE(written.ok());
                const std::string address = cluster.host() + ":" + std::to_string(cluster.port(i));
                EXPECT_NE(written.error().message().find("The server at " + address +
                                                         " could not be identified as a node of this cluster: "
                                                         "it refused CLUSTER MYID, CLUSTER NODES and CLUSTER SLOTS"),
                          std::string::npos)
                    << written.error().message();
                EXPECT_NE(written.error().message().find("NOPERM"), std::string::npos) << written.error().message();
                EXPECT_EQ(cluster.cli(i, {"EXISTS", keys.back()}), "0\n");
                continue;
            }
            EXPECT_EQ(textOf(written), "OK");
            EXPECT_EQ(textOf(send(*client, "GET", {qs(keys.back())})), c.user);
            EXPECT_EQ(cluster.cli(i, {"GET", keys.back()}), std::string(c.user) + "\n");
        }
        if (!othersIdentified) continue;

        // Every master is open: later commands open no connection anywhere.
        EXPECT_EQ(client->openConnectionCount(), std::size_t(cluster.size()));
        std::vector<long long> before;
        for (int i = 0; i < cluster.size(); ++i) before.push_back(connectionsReceived(cluster, i));
        for (int round = 0; round < 5; ++round) {
            for (const auto& key : keys) {
                EXPECT_EQ(textOf(send(*client, "SET", {qs(key), QString::number(round)})), "OK");
                EXPECT_EQ(textOf(send(*client, "GET", {qs(key)})), std::to_string(round));
            }
        }
        for (int i = 0; i < cluster.size(); ++i)
            EXPECT_EQ(connectionsReceived(cluster, i), before[std::size_t(i)] + 1) << "node " << i;
        EXPECT_EQ(client->status().kind(), ConnectionStatus::Kind::connected);
    }
}

// A slot moved to an address where another node now stands than the one the
// client's map names there (a node replaced in place): the MOVED reply finds
// a stranger by the old map, so the command waits for the map to be read
// again and goes out once more, to the node the new map names. The read is
// held back (the node it comes from is stopped) until the client has found
// the stranger, so the old map is the one it checks against.
TEST_F(ClusterClient, MovedToAReplacedNodeReadsTheMapAgain) {
    vantor::test::RedisClusterOptions options;
    options.server.host = vantor::test::privateLoopbackAddress();
    RedisClusterServers cluster(options);
    const std::string user = "moved-user";
    for (int i = 0; i < cluster.size(); ++i) addUser(cluster.node(i), user, {});
    auto client = connect(withUser(configFor(cluster), user));
    ASSERT_EQ(client->status().kind(), ConnectionStatus::Kind::connected);
    const std::string key = keyOn(cluster, 0, "replaced:");
    ASSERT_EQ(textOf(send(*client, "SET", {qs(key), "before"})), "OK");
    const int reader = 2;
    ASSERT_EQ(textOf(send(*client, "SET", {qs(keyOn(cluster, reader, "replaced:")), "v"})), "OK");
    const int slot = std::stoi(cluster.cli(0, {"CLUSTER", "KEYSLOT", key}));

    const std::string oldId = cluster.nodeId(1);
    cluster.renewNode(1);
    ASSERT_NE(cluster.nodeId(1), oldId);
    cluster.migrateSlot(slot, 1);
    // Node 0 sends the client to node 1's address, where its map names the old ID.
    ASSERT_NE(cluster.cli(0, {"GET", key}).find("MOVED"), std::string::npos);
    // The map can be read again only from the stopped node.
    ASSERT_EQ(cluster.cli(0, {"ACL", "SETUSER", user, "-cluster|slots"}), "OK\n");
    ASSERT_EQ(::kill(cluster.node(reader).pid(), SIGSTOP), 0);

    auto pending = client->send("GET", {qs(key)});
    auto done = std::make_shared<std::atomic<bool>>(false);
    pending.whenComplete([done](const vantor::Result<RESPValue>&) { done->store(true); });
    const QString replaced = qs(cluster.host() + ":" + std::to_string(cluster.port(1)));
    const bool found = test::waitUntil([&] {
        return done->load() || (client->status().kind() == ConnectionStatus::Kind::clusterNodeUnreachable &&
                                client->status().unreachableNode() == replaced);
    }, vantor::test::patienceMs);
    ASSERT_EQ(::kill(cluster.node(reader).pid(), SIGCONT), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(textOf(test::awaitResult(pending, vantor::test::patienceMs)), "before");

    EXPECT_EQ(textOf(send(*client, "SET", {qs(key), "after"})), "OK");
    EXPECT_EQ(cluster.cli(1, {"GET", key}), "after\n");
    EXPECT_TRUE(test::waitUntil([&] { return client->status().kind() == ConnectionStatus::Kind::connected; }));
}

// A master killed outright while its replica takes over: the client finds
// the promoted replica by itself (no reconnect), for keys of the lost master
// and for the others, which the cluster refuses while it is down.
// The cluster listens on a loopback address of its own, so no other test's
// server can take the lost master's port there.
TEST_F(ClusterClient, FailoverReachesThePromotedReplica) {
    vantor::test::RedisClusterOptions options;
    options.replicasPerMaster = 1;
    options.nodeTimeoutMilliseconds = 3000;
    options.server.host = vantor::test::privateLoopbackAddress();
    RedisClusterServers cluster(options);
    auto client = connect(configFor(cluster));
    ASSERT_EQ(client->status().kind(), ConnectionStatus::Kind::connected);

    const int victim = 1;
    const int replica = cluster.replicaOf(victim);
    const std::string lost = keyOn(cluster, victim, "failover:");
    const std::string kept = keyOn(cluster, 0, "failover:");
    ASSERT_EQ(textOf(send(*client, "SET", {qs(lost), "before"})), "OK");
    ASSERT_EQ(textOf(send(*client, "SET", {qs(kept), "kept"})), "OK");
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(textOf(send(*client, "SET", {qs(keyOn(cluster, victim, "filler:" + std::to_string(i) + ":")), "f"})),
                  "OK");
    // The write has reached the replica before its master goes.
    ASSERT_EQ(cluster.cli(victim, {"WAIT", "1", "10000"}), "1\n");

    // A scan stopped in the middle of the master that goes.
    auto masters = test::awaitResult(client->masterNodes());
    ASSERT_TRUE(masters.ok());
    int victimIndex = -1;
    for (std::size_t i = 0; i < masters.value().size(); ++i)
        if (masters.value()[i].port == cluster.port(victim)) victimIndex = int(i);
    ASSERT_GE(victimIndex, 0);
    QString midVictim;
    QString cursor = "0";
    do {
        auto reply = send(*client, "SCAN", {cursor, "COUNT", 2});
        ASSERT_TRUE(reply.ok()) << reply.error().message();
        cursor = qs(*(*reply.value().array())[0].string());
        if (cursor.toLongLong() % 1000 == victimIndex && cursor.toLongLong() >= 1000) midVictim = cursor;
    } while (midVictim.isEmpty() && cursor != "0");
    ASSERT_FALSE(midVictim.isEmpty());

    cluster.kill(victim);
    ASSERT_TRUE(test::waitUntil([&] {
        return cluster.cli(replica, {"INFO", "REPLICATION"}).find("role:master") != std::string::npos;
    }, 120000)) << cluster.node(replica).log();

    // Commands fail while the cluster decides; then they reach the new master.
    ASSERT_TRUE(test::waitUntil([&] { return textOf(send(*client, "GET", {qs(lost)})) == "before"; }, vantor::test::patienceMs))
        << textOf(send(*client, "GET", {qs(lost)}));
    EXPECT_EQ(textOf(send(*client, "SET", {qs(lost), "after"})), "OK");
    EXPECT_EQ(cluster.cli(replica, {"GET", lost}), "after\n");
    EXPECT_TRUE(test::waitUntil([&] { return textOf(send(*client, "GET", {qs(kept)})) == "kept"; }, vantor::test::patienceMs));

    // The key-less commands and the combined scan use the new map too.
    masters = test::awaitResult(client->masterNodes());
    ASSERT_TRUE(masters.ok());
    std::set<qint64> ports;
    for (const auto& master : masters.value()) ports.insert(master.port);
    EXPECT_EQ(ports.count(cluster.port(victim)), 0u);
    EXPECT_EQ(ports.count(cluster.port(replica)), 1u);
    // The scan that was in the lost master cannot go on elsewhere: its cursor
    // means nothing on the replica, so it fails naming the lost node.
    auto carried = send(*client, "SCAN", {midVictim, "COUNT", 2});
    ASSERT_FALSE(carried.ok());
    EXPECT_NE(carried.error().message().find(cluster.host() + ":" + std::to_string(cluster.port(victim))),
              std::string::npos)
        << carried.error().message();
    std::set<std::string> seen;
    cursor = "0";
    do {
        auto reply = send(*client, "SCAN", {cursor, "MATCH", "failover:*"});
        ASSERT_TRUE(reply.ok()) << reply.error().message();
        const auto* elements = reply.value().array();
        cursor = qs(*(*elements)[0].string());
        for (const auto& key : *(*elements)[1].array()) seen.insert(*key.string());
    } while (cursor != "0");
    EXPECT_EQ(seen, (std::set<std::string>{lost, kept}));
    EXPECT_TRUE(test::waitUntil([&] { return client->isConnected(); }));
}

// Another server that took a lost master's address after a failover is not
// that master, whatever it answers: the client reads the map again and
// reaches the promoted replica. The stranger is a plain redis-server (which
// would answer nil for every key and take every write), or the node of a
// cluster of its own serving every slot (which would also hand out its own
// map). Each client learnt the map before the failover and has not used it.
TEST_F(ClusterClient, StrangerAtALostMastersAddressIsNotTheMaster) {
    vantor::test::RedisClusterOptions options;
    options.replicasPerMaster = 1;
    options.nodeTimeoutMilliseconds = 3000;
    options.server.host = vantor::test::privateLoopbackAddress();
    RedisClusterServers cluster(options);

    // Users who may not ask a node for its ID are told nodes apart by the
    // node table or the slot map; the stranger knows them too.
    const std::vector<std::string> noId = {"-cluster|myid"};
    const std::vector<std::string> slotsOnly = {"-cluster|myid", "-cluster|nodes"};
    struct Case {
        const char* name;
        bool clusterNode;
        // None: the default user.
        const char* user;
        std::vector<std::string> denied;
        const char* written;
        std::shared_ptr<RedisCluster> client;
    } cases[] = {
        {"a plain server", false, nullptr, {}, "past a plain server", nullptr},
        {"a node of another cluster", true, nullptr, {}, "past another cluster", nullptr},
        {"a plain server, user without CLUSTER MYID", false, "no-myid", noId, "past a plain server as no-myid",
         nullptr},
        {"a node of another cluster, user without CLUSTER MYID", true, "no-myid", noId,
         "past another cluster as no-myid", nullptr},
        {"a plain server, user with only CLUSTER SLOTS", false, "slots-only", slotsOnly,
         "past a plain server as slots-only", nullptr},
        {"a node of another cluster, user with only CLUSTER SLOTS", true, "slots-only", slotsOnly,
         "past another cluster as slots-only", nullptr},
    };
    for (auto& c : cases) {
        delegate = std::make_shared<RecordingClusterDelegate>();
        ClusterConfig config = configFor(cluster, 1);
        if (c.user) {
            for (int i = 0; i < cluster.size(); ++i) addUser(cluster.node(i), c.user, c.denied);
            config = withUser(config, c.user);
        }
        c.client = connect(config);
        ASSERT_EQ(c.client->status().kind(), ConnectionStatus::Kind::connected) << c.name;
    }

    // The master the map lists first, so that the stranger is the first
    // node the client asks for the map again.
    auto masters = test::awaitResult(cases[0].client->masterNodes());
    ASSERT_TRUE(masters.ok());
    int victim = -1;
    for (int i = 0; i < cluster.masterCount(); ++i)
        if (cluster.port(i) == masters.value().front().port) victim = i;
    ASSERT_GE(victim, 0);
    const int replica = cluster.replicaOf(victim);
    const std::string lost = keyOn(cluster, victim, "stranger:");
    ASSERT_EQ(cluster.cli(victim, {"SET", lost, "before"}), "OK\n");
    ASSERT_EQ(cluster.cli(victim, {"WAIT", "1", "10000"}), "1\n");

    cluster.kill(victim);
    ASSERT_TRUE(test::waitUntil([&] {
        return cluster.cli(replica, {"INFO", "REPLICATION"}).find("role:master") != std::string::npos;
    }, 120000)) << cluster.node(replica).log();
    // Every node left names the replica now, whichever the client asks.
    const std::string victimPort = std::to_string(cluster.port(victim));
    auto namesVictim = [&](int index) {
        std::istringstream lines(cluster.cli(index, {"CLUSTER", "SLOTS"}));
        for (std::string line; std::getline(lines, line);)
            if (line == victimPort) return true;
        return false;
    };
    for (int i = 0; i < cluster.size(); ++i) {
        if (i == victim) continue;
        ASSERT_TRUE(test::waitUntil([&] { return !namesVictim(i); }, 120000)) << i;
    }

    std::string value = "before";
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantor::test::RedisServerOptions strangerOptions;
        strangerOptions.host = cluster.host();
        strangerOptions.port = cluster.port(victim);
        if (c.clusterNode)
            strangerOptions.extraArgs = {"--cluster-enabled", "yes", "--cluster-announce-ip", cluster.host()};
        vantor::test::RedisServer stranger(strangerOptions);
        if (c.clusterNode) {
            ASSERT_EQ(stranger.cli({"CLUSTER", "ADDSLOTSRANGE", "0", "16383"}), "OK\n");
            ASSERT_TRUE(test::waitUntil([&] {
                return stranger.cli({"CLUSTER", "INFO"}).find("cluster_state:ok") != std::string::npos;
            }, vantor::test::patienceMs));
        }
        if (c.user) addUser(stranger, c.user, c.denied);
        // What the client got from the stranger before.
        ASSERT_EQ(stranger.cli({"GET", lost}), "\n");

        EXPECT_EQ(textOf(send(*c.client, "GET", {qs(lost)})), value);
        EXPECT_EQ(textOf(send(*c.client, "SET", {qs(lost), c.written})), "OK");
        EXPECT_EQ(cluster.cli(replica, {"GET", lost}), std::string(c.written) + "\n");
        EXPECT_EQ(stranger.cli({"DBSIZE"}), "0\n");
        value = c.written;
    }
}

// A slot in the middle of a move (as resharding does it): a key already moved
// is answered with ASK by its old master; the client asks the new one, and
// the slot map stays as it was.
TEST_F(ClusterClient, RequestTimeoutSettingBoundsAStalledNode) {
    settings.store().setValue(SettingsKeys::requestTimeout, 1);
    auto& cluster = RedisClusterServers::plain();
    auto client = connectPlain();
    ASSERT_EQ(textOf(send(*client, "SET", {"stalled", "1"})), "OK");
    ASSERT_EQ(cluster.cli(cluster.ownerOfKey("stalled"), {"CLIENT", "PAUSE", "6000"}), "OK\n");
    auto stalled = send(*client, "GET", {"stalled"});
    ASSERT_FALSE(stalled.ok());
    EXPECT_NE(stalled.error().message().find("did not answer within 1 s"), std::string::npos)
        << stalled.error().message();
}

TEST_F(ClusterClient, AskDuringASlotMigrationIsFollowed) {
    auto& cluster = RedisClusterServers::plain();
    auto client = connectPlain();
    const std::string key = "migrating:{ask}";
    const std::string stays = "staying:{ask}";
    ASSERT_EQ(textOf(send(*client, "SET", {qs(key), "moved"})), "OK");
    ASSERT_EQ(textOf(send(*client, "SET", {qs(stays), "here"})), "OK");
    const int slot = int(std::stoi(cluster.cli(0, {"CLUSTER", "KEYSLOT", key})));
    const int from = cluster.ownerOfSlot(slot);
    const int to = (from + 1) % cluster.size();
    auto ownerBefore = test::awaitResult(client->nodeForKey(QByteArray::fromStdString(key)));
    ASSERT_TRUE(ownerBefore.ok());

    cluster.beginSlotMigration(slot, to);
    cluster.migrateKey(slot, to, key);
    ASSERT_NE(cluster.cli(from, {"GET", key}).find("ASK"), std::string::npos);

    EXPECT_EQ(textOf(send(*client, "GET", {qs(key)})), "moved");
    EXPECT_EQ(textOf(send(*client, "TYPE", {qs(key)})), "string");
    EXPECT_EQ(textOf(send(*client, "SET", {qs(key), "changed"})), "OK");
    // A key the old master still holds is answered there.
    EXPECT_EQ(textOf(send(*client, "GET", {qs(stays)})), "here");
    auto ownerDuring = test::awaitResult(client->nodeForKey(QByteArray::fromStdString(key)));
    ASSERT_TRUE(ownerDuring.ok());
    EXPECT_EQ(ownerDuring.value(), ownerBefore.value());

    // The move completes; then back, so the other tests see the fixture's layout.
    cluster.migrateSlot(slot, to);
    EXPECT_EQ(cluster.cli(to, {"GET", key}), "changed\n");
    cluster.migrateSlot(slot, from);
    EXPECT_EQ(textOf(send(*client, "GET", {qs(key)})), "changed");
}

// A combined scan whose next master is gone ends with an error that names
// that master; it never ends as if every key had been seen.
TEST_F(ClusterClient, ScanThatLosesAMasterFailsNamingIt) {
    vantor::test::RedisClusterOptions options;
    RedisClusterServers cluster(options);
    auto client = connect(configFor(cluster));
    ASSERT_EQ(client->status().kind(), ConnectionStatus::Kind::connected);
    std::vector<vantor::Future<RESPValue>> writes;
    for (int i = 0; i < 600; ++i) writes.push_back(client->send("SET", {QStringLiteral("lose:%1").arg(i), "v"}));
    ASSERT_TRUE(test::awaitResult(vantor::andAllSucceed(std::move(writes), client->eventLoop()), vantor::test::patienceMs).ok());

    auto first = send(*client, "SCAN", {"0", "COUNT", 10});
    ASSERT_TRUE(first.ok()) << first.error().message();
    QString cursor = qs(*(*first.value().array())[0].string());
    ASSERT_NE(cursor, "0");

    const int lostIndex = 1;
    auto masters = test::awaitResult(client->masterNodes());
    ASSERT_TRUE(masters.ok());
    const ClusterNodeConfig lost = masters.value().at(lostIndex);
    const int lostNode = [&] {
        for (int i = 0; i < cluster.size(); ++i)
            if (cluster.port(i) == lost.port) return i;
        return -1;
    }();
    ASSERT_GE(lostNode, 0);
    cluster.kill(lostNode);

    std::optional<vantor::Error> failure;
    for (int rounds = 0; rounds < 1000 && cursor != "0"; ++rounds) {
        auto reply = send(*client, "SCAN", {cursor, "COUNT", 100});
        if (!reply.ok()) {
            failure = reply.error();
            break;
        }
        cursor = qs(*(*reply.value().array())[0].string());
    }
    ASSERT_TRUE(failure.has_value()) << "the scan ended as if complete";
    const std::string address = lost.host.toStdString() + ":" + std::to_string(lost.port);
    EXPECT_NE(failure->message().find(address), std::string::npos) << failure->message();
}

// A reconnect ends the old client's master connections, though a view still
// holds that client; the old client opens none again.
TEST_F(ClusterClient, CloseEndsTheConnectionsOfAClientStillHeld) {
    auto& cluster = RedisClusterServers::plain();
    auto client = connectPlain();
    for (int i = 0; i < cluster.size(); ++i)
        ASSERT_EQ(textOf(send(*client, "SET", {qs(keyOn(cluster, i, "held:")), "v"})), "OK");
    ASSERT_EQ(client->openConnectionCount(), std::size_t(cluster.size()));
    auto master = test::awaitResult(client->anyMaster());
    ASSERT_TRUE(master.ok());

    client->close();
    EXPECT_TRUE(test::waitUntil([&] { return !master.value()->isConnected(); }));
    EXPECT_TRUE(test::waitUntil([&] { return client->openConnectionCount() == 0; }));
    auto after = send(*client, "GET", {qs(keyOn(cluster, 0, "held:"))});
    EXPECT_FALSE(after.ok());
    EXPECT_EQ(client->openConnectionCount(), 0u);
}

TEST_F(ClusterClient, PasswordAndTlsOnEveryNode) {
    auto& cluster = RedisClusterServers::secure();
    const auto& material = vantor::test::testTlsMaterial();
    const struct {
        const char* name;
        SSLMode mode;
        std::optional<QString> password;
        const char* trustedCa;
        bool connects;
    } cases[] = {
        {"insecure with the password", SSLMode::insecure, "cluster-secret", nullptr, true},
        {"enabled, trusted CA", SSLMode::enabled, "cluster-secret", material.caCertPath.c_str(), true},
        {"enabled, unknown CA", SSLMode::enabled, "cluster-secret", material.otherCaCertPath.c_str(), false},
        {"wrong password", SSLMode::insecure, "wrong", nullptr, false},
        {"no password", SSLMode::insecure, std::nullopt, nullptr, false},
        {"plain TCP to TLS nodes", SSLMode::disabled, "cluster-secret", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate = std::make_shared<RecordingClusterDelegate>();
        if (c.trustedCa) ::setenv("SSL_CERT_FILE", c.trustedCa, 1);
        auto config = configFor(cluster);
        config.sslMode = c.mode;
        config.password = c.password;
        auto client = connect(config);
        if (!c.connects) {
            EXPECT_NE(client->status().kind(), ConnectionStatus::Kind::connected);
            ::unsetenv("SSL_CERT_FILE");
            continue;
        }
        ASSERT_EQ(client->status().kind(), ConnectionStatus::Kind::connected);
        // Every master, each over TLS with AUTH.
        for (int i = 0; i < cluster.size(); ++i) {
            const std::string key = [&] {
                for (int n = 0;; ++n) {
                    std::string name = "secure:" + std::to_string(n);
                    if (cluster.ownerOfKey(name) == i) return name;
                }
            }();
            EXPECT_EQ(textOf(send(*client, "SET", {qs(key), c.name})), "OK");
            EXPECT_EQ(cluster.cli(i, {"GET", key}), std::string(c.name) + "\n");
        }
        ::unsetenv("SSL_CERT_FILE");
    }
}

class RecordingDatabases : public SubDatabaseManagerDelegate {
  public:
    void didUpdateDatabases(qint64 count, const std::map<qint64, qint64>& keyCounts) override {
        this->count = count;
        this->keyCounts = keyCounts;
    }
    std::optional<qint64> count;
    std::map<qint64, qint64> keyCounts;
};

TEST_F(ClusterClient, DatabaseCountIsOneWithTheKeysOfEveryMaster) {
    auto& cluster = RedisClusterServers::plain();
    auto client = connectPlain();
    ASSERT_EQ(textOf(send(*client, "SET", {"counted:a", "1"})), "OK");
    qint64 total = 0;
    for (int i = 0; i < cluster.size(); ++i) total += std::stoll(cluster.cli(i, {"DBSIZE"}));

    auto databases = SubDatabaseManager::make(client);
    auto recorded = std::make_shared<RecordingDatabases>();
    databases->setDelegate(recorded);
    databases->loadDatabases(0);
    ASSERT_TRUE(test::waitUntil([&] { return recorded->count.has_value(); }));
    EXPECT_EQ(*recorded->count, 1);
    EXPECT_EQ(recorded->keyCounts, (std::map<qint64, qint64>{{0, total}}));
}

// ---- the connector ----

class ClusterConnector : public ClusterClient {
  protected:
    ConfigPtr configFor(RedisClusterServers& cluster) {
        auto config = test::makeConfig(cluster.host(), cluster.port(0));
        config->clusterMode = true;
        return config;
    }

    std::unique_ptr<RedisConnector> start(const ConfigPtr& config) {
        auto connector = std::make_unique<RedisConnector>(config, alerts, keychain);
        connector->setDelegate(owner);
        connector->connect();
        test::waitUntil([&] { return owner->hasFinalStatus(); }, vantor::test::patienceMs);
        return connector;
    }

    InMemoryKeychain keychain;
    test::RecordingAlerts alerts;
    std::shared_ptr<test::RecordingDelegate> owner = std::make_shared<test::RecordingDelegate>();
};

TEST_F(ClusterConnector, ConnectsAndHandsOverTheClusterClient) {
    auto config = configFor(RedisClusterServers::plain());
    auto connector = start(config);
    EXPECT_EQ(owner->caseNames(), (std::vector<std::string>{"resolving", "connected"}));
    ASSERT_EQ(owner->connectedCalls, 1);
    EXPECT_EQ(owner->connectedConfig, config);
    ASSERT_NE(owner->client, nullptr);
    EXPECT_TRUE(owner->client->isCluster());
    EXPECT_EQ(connector->redis(), owner->client);
    EXPECT_EQ(connector->connection(), nullptr);

    std::shared_ptr<vantor::RedisConnection> master;
    bool answered = false;
    connector->requestConnection([&](std::shared_ptr<vantor::RedisConnection> connection) {
        master = std::move(connection);
        answered = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    ASSERT_NE(master, nullptr);
    EXPECT_TRUE(master->isConnected());

    // A reconnect makes a new client; the old one goes, and its connections close.
    std::weak_ptr<AuditableRedis> first = owner->client;
    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return owner->connectedCalls == 2; }, vantor::test::patienceMs));
    EXPECT_TRUE(test::waitUntil([&] { return first.expired(); }));
    EXPECT_TRUE(test::waitUntil([&] { return !master->isConnected(); }));
}

// What the window shows while a master is out of reach: the node, and that
// the map is read again, while the rest of the cluster serves (no Reconnect);
// "Disconnected." with Reconnect only once no node answers; connected again
// once every master answers.
TEST_F(ClusterConnector, StatusNamesTheUnreachableNodeWhileTheRestAnswers) {
    vantor::test::RedisClusterOptions options;
    options.server.host = vantor::test::privateLoopbackAddress();
    RedisClusterServers cluster(options);
    auto config = configFor(cluster);
    auto connector = start(config);
    ASSERT_NE(owner->client, nullptr);
    ConnectionStatusDisplay display;
    display.setConfig(config);
    auto shown = [&] {
        display.updateStatus(owner->statuses.back());
        return display.labelText().toStdString();
    };
    auto lastKind = [&] { return owner->statuses.back().kind(); };
    std::vector<std::string> keys;
    for (int i = 0; i < cluster.size(); ++i) {
        keys.push_back(keyOn(cluster, i, "shown:"));
        ASSERT_EQ(textOf(send(*owner->client, "SET", {qs(keys.back()), "v"})), "OK");
    }

    const int lost = 1;
    cluster.node(lost).stop();
    ASSERT_TRUE(test::waitUntil([&] { return lastKind() == ConnectionStatus::Kind::clusterNodeUnreachable; },
                                vantor::test::patienceMs))
        << owner->statuses.back().caseName();
    const std::string address = cluster.host() + ":" + std::to_string(cluster.port(lost));
    EXPECT_EQ(shown(), "Cluster node " + address + " cannot be reached; reading the slot map again.");
    EXPECT_EQ(display.infoTitle(), QStringLiteral("Redis"));
    EXPECT_TRUE(display.infoEnabled());
    EXPECT_EQ(textOf(send(*owner->client, "GET", {qs(keys[0])})), "v");
    EXPECT_FALSE(send(*owner->client, "GET", {qs(keys[lost])}).ok());
    EXPECT_EQ(lastKind(), ConnectionStatus::Kind::clusterNodeUnreachable);

    cluster.node(0).stop();
    cluster.node(2).stop();
    ASSERT_TRUE(test::waitUntil([&] { return lastKind() == ConnectionStatus::Kind::disconnected; },
                                vantor::test::patienceMs))
        << owner->statuses.back().caseName();
    EXPECT_EQ(shown(), "Disconnected.");
    EXPECT_EQ(display.infoTitle(), QStringLiteral("Reconnect"));
    EXPECT_FALSE(owner->client->isConnected());

    for (int i = 0; i < cluster.size(); ++i) cluster.node(i).restart();
    cluster.waitUntilHealthy();
    for (const auto& key : keys) EXPECT_TRUE(send(*owner->client, "GET", {qs(key)}).ok()) << key;
    EXPECT_TRUE(test::waitUntil([&] { return lastKind() == ConnectionStatus::Kind::connected; }))
        << owner->statuses.back().caseName();
    EXPECT_EQ(shown(), "Connected to");
    EXPECT_EQ(owner->connectedCalls, 1);
}

TEST_F(ClusterConnector, ReconnectClosesTheOldClientAViewStillHolds) {
    auto& cluster = RedisClusterServers::plain();
    auto connector = start(configFor(cluster));
    ASSERT_NE(owner->client, nullptr);
    // The view's hold on the first client.
    std::shared_ptr<AuditableRedis> held = owner->client;
    auto first = std::dynamic_pointer_cast<RedisCluster>(held);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < cluster.size(); ++i)
        ASSERT_EQ(textOf(send(*held, "SET", {qs(keyOn(cluster, i, "reconnect:")), "v"})), "OK");
    ASSERT_EQ(first->openConnectionCount(), std::size_t(cluster.size()));

    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return owner->connectedCalls == 2; }, vantor::test::patienceMs));
    EXPECT_TRUE(test::waitUntil([&] { return first->openConnectionCount() == 0; }));
    EXPECT_FALSE(send(*held, "GET", {qs(keyOn(cluster, 0, "reconnect:"))}).ok());
    EXPECT_EQ(first->openConnectionCount(), 0u);
    EXPECT_EQ(textOf(send(*owner->client, "GET", {qs(keyOn(cluster, 0, "reconnect:"))})), "v");
}

TEST_F(ClusterConnector, AlertModeAsksBeforeWritesAndKeepsTheHistory) {
    auto& cluster = RedisClusterServers::plain();
    auto config = configFor(cluster);
    config->protectionLevel = ProtectionLevel::alert;
    std::vector<bool> announced;
    ObserverHandle observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                QStringLiteral("protectionLevelChanged"), [&](const Notification& notification) {
                                    announced.push_back(*notification.userInfo.boolean(QStringLiteral("alertMode")));
                                }));
    auto connector = start(config);
    ASSERT_NE(owner->client, nullptr);
    EXPECT_EQ(announced, std::vector<bool>{true});

    scripted.confirmer->answer = 0;
    auto refused = send(*owner->client, "SET", {"alert:key", "x"});
    ASSERT_FALSE(refused.ok());
    ASSERT_NE(refused.error().as<DravoError>(), nullptr);
    EXPECT_TRUE(refused.error().as<DravoError>()->isUserCanceled());
    EXPECT_EQ(cluster.cli(cluster.ownerOfKey("alert:key"), {"EXISTS", "alert:key"}), "0\n");
    ASSERT_EQ(scripted.confirmer->asked.size(), 1u);
    EXPECT_EQ(scripted.confirmer->asked[0][0].name, QStringLiteral("SET"));

    // Reads go out unasked; an agreed write goes out.
    EXPECT_TRUE(send(*owner->client, "GET", {"alert:key"}).ok());
    scripted.confirmer->answer = 1;
    EXPECT_EQ(textOf(send(*owner->client, "SET", {"alert:key", "y"})), "OK");
    EXPECT_EQ(scripted.confirmer->asked.size(), 2u);

    auto audit = AuditRedis::lookup(*owner->client);
    ASSERT_NE(audit, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return audit->history().size() == 2; }));
    EXPECT_EQ(audit->history()[0].command, QStringLiteral("GET"));
    EXPECT_EQ(audit->history()[1].command, QStringLiteral("SET"));
}

TEST_F(ClusterConnector, PasswordPromptAndMissingSSHHost) {
    // A cancelled prompt connects without AUTH (the plain cluster needs none).
    auto config = configFor(RedisClusterServers::plain());
    config->storePassword = false;
    owner->answerPrompt = [](PasswordPrompt& prompt) { prompt.answer(std::nullopt); };
    auto connector = start(config);
    EXPECT_EQ(owner->prompts.size(), 1u);
    EXPECT_EQ(owner->caseNames(), (std::vector<std::string>{"resolving", "connected"}));

    // A stored password reaches every node.
    owner = std::make_shared<test::RecordingDelegate>();
    auto& secure = RedisClusterServers::secure();
    auto secured = configFor(secure);
    secured->sslMode = SSLMode::insecure;
    secured->storePassword = true;
    secured->passwordKeychainId = Config::passwordItemKey(secured->id);
    keychain.set(secured->passwordKeychainId, QStringLiteral("cluster-secret"));
    connector = start(secured);
    EXPECT_EQ(owner->caseNames().back(), "connected");
    ASSERT_NE(owner->client, nullptr);
    EXPECT_EQ(textOf(send(*owner->client, "PING")), "PONG");

    owner = std::make_shared<test::RecordingDelegate>();
    auto ssh = configFor(RedisClusterServers::plain());
    ssh->overSSH = true;
    connector = start(ssh);
    EXPECT_EQ(owner->caseNames(), (std::vector<std::string>{"resolving", "sshMissingHost"}));
    EXPECT_EQ(owner->client, nullptr);
}

// A stored password the keyring cannot give is asked for with the keyring's
// reason; the typed one reaches every node and serves Reconnect and another
// window of the connection without a second question for the program's
// run; Cancel leaves no client and says why. So it goes with no
// keyring at all, and with one that answers "no such item" for the item the
// settings name (removed, or a locked keyring whose unlock was dismissed).
TEST_F(ClusterConnector, UnreadableKeyringAsksForThePassword) {
    test::UnreachableKeyring unreachable;
    ASSERT_FALSE(unreachable.readFailure().isEmpty()) << "a keyring answered on a bus that does not exist";
    InMemoryKeychain withoutTheItem;
    const struct {
        Keychain& keyring;
        QString reason;
    } keyrings[] = {
        {unreachable, unreachable.readFailure()},
        {withoutTheItem, QStringLiteral("The keyring did not give the saved item")},
    };
    auto secured = configFor(RedisClusterServers::secure());
    secured->sslMode = SSLMode::insecure;
    secured->storePassword = true;
    secured->passwordKeychainId = Config::passwordItemKey(secured->id);
    for (const auto& [keyring, reason] : keyrings) {
        SCOPED_TRACE(reason.toStdString());
        const auto open = [&](std::function<void(PasswordPrompt&)> answer) {
            owner = std::make_shared<test::RecordingDelegate>();
            owner->answerPrompt = std::move(answer);
            auto connector = std::make_unique<RedisConnector>(secured, alerts, keyring);
            connector->setDelegate(owner);
            connector->connect();
            test::waitUntil([&] { return owner->hasFinalStatus(); }, vantor::test::patienceMs);
            return connector;
        };

        // Each keyring in a run of its own.
        SessionSecrets::shared().clear();
        auto connector = open([](PasswordPrompt& prompt) { prompt.answer(QStringLiteral("cluster-secret")); });
        ASSERT_EQ(owner->prompts.size(), 1u);
        EXPECT_TRUE(owner->prompts[0]->message().contains("could not be read from the keyring: " + reason))
            << owner->prompts[0]->message().toStdString();
        EXPECT_EQ(owner->caseNames().back(), "connected");
        ASSERT_NE(owner->client, nullptr);
        EXPECT_EQ(textOf(send(*owner->client, "PING")), "PONG");
        connector->connect();
        ASSERT_TRUE(test::waitUntil([&] { return owner->connectedCalls == 2; }, vantor::test::patienceMs));
        EXPECT_EQ(owner->prompts.size(), 1u) << "Reconnect asked again";
        auto otherWindow = open([](PasswordPrompt& prompt) { prompt.answer(std::nullopt); });
        EXPECT_TRUE(owner->prompts.empty()) << "another window of the connection asked again";
        EXPECT_EQ(owner->caseNames().back(), "connected");
        otherWindow.reset();

        // In a new run it is asked for again.
        SessionSecrets::shared().clear();
        connector = open([](PasswordPrompt& prompt) { prompt.answer(std::nullopt); });
        ASSERT_EQ(owner->prompts.size(), 1u);
        ASSERT_EQ(owner->caseNames().back(), "error");
        EXPECT_EQ(owner->client, nullptr);
        const QString shown = connectionStatusText(secured.get(), owner->statuses.back());
        EXPECT_TRUE(shown.contains("could not be read from the keyring: " + reason)) << shown.toStdString();
    }
    EXPECT_EQ(unreachable.writes, 0);
    EXPECT_EQ(withoutTheItem.size(), 0);
}

}  // namespace
}  // namespace dravo
