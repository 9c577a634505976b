/*
 * Deletes keys on a real Redis Cluster and checks the result on the masters. Each test opens a
 * client through one node, writes keys spread over all the masters, hands the names to
 * deleteKeysOnServer and then looks up each key again. The first test checks plain deletion, the
 * second that alert mode asks one question for the whole action. Both skip when no redis-server is
 * installed.
 */
#include "BrowserTestSupport.h"

#include "browser/KeyDeletion.h"
#include "connect/AuditRedis.h"
#include "connect/ProtectionConfirmer.h"
#include "connect/RedisCluster.h"
#include "support/RedisCluster.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>
#include "support/Patience.h"

namespace dravo {
namespace {

using vantor::test::RedisClusterServers;

// Keeps only the latest kind reported; `last` stays empty until the first report, which is what
// openCluster waits for.
class ClusterStatus : public RedisClusterDelegate {
public:
    void clusterStatusChanged(const ConnectionStatus& status) override { last = status.kind(); }
    std::optional<ConnectionStatus::Kind> last;
};

// A cluster client opened through the node at `port`, with the delegate
// that saw it connect.
struct OpenCluster {
    std::shared_ptr<RedisCluster> client;
    std::shared_ptr<ClusterStatus> status;
};

OpenCluster openCluster(const RedisClusterServers& cluster, int port)
{
    ClusterConfig config;
    config.host = QString::fromStdString(cluster.host());
    config.port = port;
    OpenCluster open{RedisCluster::make(config), std::make_shared<ClusterStatus>()};
    // The delegate is set before connect() so that the first status cannot be missed.
    open.client->setDelegate(open.status);
    open.client->connect();
    // Ends on whatever status comes first, a failure included, or on the timeout. Callers
    // therefore have to check that `last` is connected before they use the client.
    test::waitUntil([&] { return open.status->last.has_value(); }, vantor::test::patienceMs);
    return open;
}

// Lets the commands go ahead and notes how many each question listed, so `asked.size()` is the
// number of questions.
class CountingConfirmer : public ProtectionConfirmer {
public:
    int confirm(const std::vector<ProtectedCommand>& commands) override
    {
        asked.push_back(commands.size());
        return 1;
    }
    std::vector<std::size_t> asked;
};

// A folder whose keys live on every master goes in one DEL per hash slot,
// each reaching the master that owns the slot.
TEST(KeyActionsCluster, DeletionReachesEveryMaster)
{
    if (!vantor::test::redisClusterAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    auto& cluster = RedisClusterServers::plain();
    const OpenCluster open = openCluster(cluster, cluster.port(0));
    ASSERT_EQ(open.status->last, ConnectionStatus::Kind::connected);
    const auto& client = open.client;

    QList<QByteArray> names;
    std::set<int> owners;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "del:" + std::to_string(i);
        names << QByteArray::fromStdString(name);
        // These names have no braces, so the whole name is hashed and they scatter over the slots.
        owners.insert(cluster.ownerOfKey(name));
    }
    // Redis Cluster hashes only the text between the braces, so these two share a slot and can go
    // in one DEL.
    names << "{tag}a" << "{tag}b";
    for (const QByteArray& name : names)
        ASSERT_TRUE(client->send(QStringLiteral("SET"), {RedisArg::data(name), QStringLiteral("v")}).wait().ok());
    // Without a key on each master the test would pass without showing what its name says.
    ASSERT_EQ(owners.size(), std::size_t(cluster.size()));

    ASSERT_TRUE(deleteKeysOnServer(client, names).wait().ok());
    for (const QByteArray& name : names)
        EXPECT_EQ(client->send(QStringLiteral("EXISTS"), {RedisArg::data(name)}).wait().value().intValue(), 0)
            << name.toStdString();
}

// Deleting keys of several slots on a cluster in alert mode: one question for
// the whole action, one DEL per slot, each on the master that owns the slot.
TEST(KeyActionsCluster, DeletesKeysOfSeveralSlotsAfterOneQuestion)
{
    if (!vantor::test::redisClusterAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    auto& cluster = RedisClusterServers::plain();
    const OpenCluster open = openCluster(cluster, cluster.port(1));
    ASSERT_EQ(open.status->last, ConnectionStatus::Kind::connected);
    const auto& client = open.client;
    auto audit = AuditRedis::make(QStringLiteral("cluster-config"), client, true);
    auto confirmer = std::make_shared<CountingConfirmer>();
    setProtectionConfirmer(confirmer);

    QList<QByteArray> names;
    std::set<int> owners;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "delete:" + std::to_string(i);
        names.append(QByteArray::fromStdString(name));
        owners.insert(cluster.ownerOfKey(name));
        // Written straight to the owning node; a node that does not own the slot would answer with
        // a redirection instead of OK.
        ASSERT_EQ(cluster.cli(cluster.ownerOfKey(name), {"SET", name, "v"}), "OK\n");
    }
    names.append("{delete}:a");
    names.append("{delete}:b");
    ASSERT_EQ(owners.size(), std::size_t(cluster.size()));

    // The question comes on the main thread: wait with its event loop running.
    std::optional<vantor::Result<void>> deleted;
    // Guards `deleted`, since the completion may run on a thread other than the one polling it.
    std::mutex mutex;
    deleteKeysOnServer(client, names).whenComplete([&](const vantor::Result<void>& r) {
        std::lock_guard lock(mutex);
        deleted = r;
    });
    const bool answered = test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return deleted.has_value();
    }, vantor::test::patienceMs);
    // The confirmer is global. It is taken out before the assertions, because a failing ASSERT
    // returns at once and would leave it set for later tests.
    setProtectionConfirmer(nullptr);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(deleted->ok()) << deleted->error().message();
    ASSERT_EQ(confirmer->asked.size(), 1u);
    // The one question lists one command per slot group, not one per key: the two tagged names
    // count once.
    EXPECT_EQ(confirmer->asked[0], deleteCommandGroups(names, true).size());
    for (const QByteArray& name : names)
        EXPECT_EQ(cluster.cli(cluster.ownerOfKey(name.toStdString()), {"EXISTS", name.toStdString()}), "0\n")
            << name.toStdString();
}

} // namespace
} // namespace dravo
