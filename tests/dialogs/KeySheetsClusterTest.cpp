#include "SheetTestSupport.h"

#include "connect/RedisCluster.h"
#include "dialogs/KeySheetSupport.h"
#include "dialogs/RenameKeyViewController.h"
#include "support/RedisCluster.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include "support/Patience.h"

namespace dravo {
namespace {

using vantor::test::RedisClusterServers;

class ClusterStatus : public RedisClusterDelegate {
public:
    void clusterStatusChanged(const ConnectionStatus& status) override { last = status.kind(); }
    std::optional<ConnectionStatus::Kind> last;
};

// On a real cluster the rename copies the key to the new name's master with
// its time to live, asks before replacing a taken name, and removes the old.
TEST(KeySheetsCluster, RenameKeepsTheTimeToLiveAcrossMasters)
{
    if (!vantor::test::redisClusterAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    test::RecordedSheetAlerts alerts;
    int asked = 0;
    setSheetQuestioner([&](QWidget*, const SheetQuestion&, std::function<void(int)> answered) {
        ++asked;
        answered(0);
    });
    auto& cluster = RedisClusterServers::plain();
    ClusterConfig config;
    config.host = QString::fromStdString(cluster.host());
    config.port = cluster.port(0);
    auto client = RedisCluster::make(config);
    auto status = std::make_shared<ClusterStatus>();
    client->setDelegate(status);
    client->connect();
    ASSERT_TRUE(test::waitUntil([&] { return status->last.has_value(); }, vantor::test::patienceMs));
    ASSERT_EQ(*status->last, ConnectionStatus::Kind::connected);

    // Two names on different masters; the new one is taken.
    std::string from = "rename:from", to;
    for (int i = 0; to.empty(); ++i)
        if (cluster.ownerOfKey("rename:to" + std::to_string(i)) != cluster.ownerOfKey(from))
            to = "rename:to" + std::to_string(i);
    ASSERT_TRUE(client->send("SET", {QString::fromStdString(from), "v", "PX", 500000}).wait().ok());
    ASSERT_TRUE(client->send("SET", {QString::fromStdString(to), "old"}).wait().ok());

    class Host : public QObject, public KeyUIActionDelegate {
    public:
        QWidget* getWindow() const override { return nullptr; }
        std::optional<QString> getConfigId() const override { return QStringLiteral("C"); }
        std::optional<qint64> getWindowId() const override { return std::nullopt; }
        std::optional<RedisKey> getCurrentKey() const override { return std::nullopt; }
        QList<QByteArray> getSelectedKeyNames() const override { return {}; }
        std::shared_ptr<AuditableRedis> getRedis() const override { return nullptr; }
        std::optional<qint64> getDB() const override { return 0; }
    } host;
    QPointer<RenameKeyViewController> sheet = new RenameKeyViewController(
        {client, QByteArray::fromStdString(from), RedisKeyType::string, "C", 0}, {&host, &host});
    sheet->show();
    sheet->textField()->setText(QString::fromStdString(to));
    sheet->saveButton()->setEnabled(true);
    sheet->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !sheet; }, vantor::test::patienceMs));
    EXPECT_EQ(asked, 1) << "the taken name is asked about";
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(client->send("GET", {QString::fromStdString(to)}).wait().value().string(), std::optional<std::string>("v"));
    EXPECT_GT(*client->send("PTTL", {QString::fromStdString(to)}).wait().value().intValue(), 400000);
    EXPECT_TRUE(test::waitUntil([&] {
        return client->send("EXISTS", {QString::fromStdString(from)}).wait().value().intValue() == 0;
    }));
    setSheetQuestioner(nullptr);
}

} // namespace
} // namespace dravo
