#include "BrowserTestSupport.h"

#include "browser/KeyDeletion.h"
#include "connect/RedisCluster.h"
#include "support/RedisCluster.h"

#include <gtest/gtest.h>

#include <set>

namespace dravo {
namespace {

using vantor::test::RedisClusterServers;

class ClusterStatus : public RedisClusterDelegate {
public:
    void clusterStatusChanged(const ConnectionStatus& status) override { last = status.kind(); }
    std::optional<ConnectionStatus::Kind> last;
};

// A folder whose keys live on every master goes in one DEL per hash slot,
// each reaching the master that owns the slot.
TEST(KeyActionsCluster, DeletionReachesEveryMaster)
{
    if (!vantor::test::redisClusterAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    auto& cluster = RedisClusterServers::plain();
    ClusterConfig config;
    config.host = QString::fromStdString(cluster.host());
    config.port = cluster.port(0);
    auto client = RedisCluster::make(config);
    auto status = std::make_shared<ClusterStatus>();
    client->setDelegate(status);
    client->connect();
    ASSERT_TRUE(test::waitUntil([&] { return status->last.has_value(); }, 20000));
    ASSERT_EQ(*status->last, ConnectionStatus::Kind::connected);

    QList<QByteArray> names;
    std::set<int> owners;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "del:" + std::to_string(i);
        names << QByteArray::fromStdString(name);
        owners.insert(cluster.ownerOfKey(name));
    }
    names << "{tag}a" << "{tag}b";
    for (const QByteArray& name : names)
        ASSERT_TRUE(client->send(QStringLiteral("SET"), {RedisArg::data(name), QStringLiteral("v")}).wait().ok());
    ASSERT_EQ(owners.size(), std::size_t(cluster.size()));

    ASSERT_TRUE(deleteKeysOnServer(client, names).wait().ok());
    for (const QByteArray& name : names)
        EXPECT_EQ(client->send(QStringLiteral("EXISTS"), {RedisArg::data(name)}).wait().value().intValue(), 0)
            << name.toStdString();
}

} // namespace
} // namespace dravo
