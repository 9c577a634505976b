#include "SheetTestSupport.h"

#include "browser/KeyActionNotifications.h"
#include "connect/RedisCluster.h"
#include "dialogs/KeySheetSupport.h"
#include "dialogs/RenameKeyViewController.h"
#include "support/RedisCluster.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QPointer>
#include <QPushButton>
#include "support/Patience.h"

namespace dravo {
namespace {

using vantor::test::RedisClusterServers;

// Keeps the kind of the newest status report. It is empty until the first report, so a test can
// wait for has_value() and then look at what was reported.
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
    // Answers 0, the agreeing button, from inside the call, so no window has to be clicked. The
    // count shows at the end that the sheet asked exactly once.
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
    // Set before connect(), so that the first status report cannot be missed.
    client->setDelegate(status);
    client->connect();
    // Any first report ends the wait, so a failed connection shows up as a wrong kind on the next
    // line and not as a timeout.
    ASSERT_TRUE(test::waitUntil([&] { return status->last.has_value(); }, vantor::test::patienceMs));
    ASSERT_EQ(*status->last, ConnectionStatus::Kind::connected);

    // Two names on different masters; the new one is taken.
    std::string from = "rename:from", to;
    // Counts up until a name falls to another master than the source's. This relies on a cluster
    // with at least two masters.
    for (int i = 0; to.empty(); ++i)
        if (cluster.ownerOfKey("rename:to" + std::to_string(i)) != cluster.ownerOfKey(from))
            to = "rename:to" + std::to_string(i);
    // 500000 ms against the 400000 checked at the end leaves 100 seconds for the test to run. A
    // copy that lost its expiry would give -1 there.
    ASSERT_TRUE(client->send("SET", {QString::fromStdString(from), "v", "PX", 500000}).wait().ok());
    ASSERT_TRUE(client->send("SET", {QString::fromStdString(to), "old"}).wait().ok());

    class Host : public QObject, public KeyUIActionDelegate {
    public:
        QWidget* getWindow() const override { return nullptr; }
        std::optional<QString> getConfigId() const override { return QStringLiteral("C"); }
        std::optional<qint64> getWindowId() const override { return std::nullopt; }
        std::optional<RedisKey> getCurrentKey() const override { return std::nullopt; }
        QList<QByteArray> getSelectedKeyNames() const override { return {}; }
        // Null on purpose for this test: the rename has to go through the client in the sheet's
        // context.
        std::shared_ptr<AuditableRedis> getRedis() const override { return nullptr; }
        std::optional<qint64> getDB() const override { return 0; }
    } host;
    // The pointer turns null when the sheet is deleted, which the wait below takes as the end of
    // the rename.
    QPointer<RenameKeyViewController> sheet = new RenameKeyViewController(
        {client, QByteArray::fromStdString(from), RedisKeyType::string, "C", 0}, {&host, &host});
    sheet->show();
    sheet->textField()->setText(QString::fromStdString(to));
    // click() does nothing on a disabled button. Enabling it here keeps the test independent of
    // how the sheet reacts to setText, which unlike typing emits no textEdited.
    sheet->saveButton()->setEnabled(true);
    sheet->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !sheet; }, vantor::test::patienceMs));
    EXPECT_EQ(asked, 1) << "the taken name is asked about";
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(client->send("GET", {QString::fromStdString(to)}).wait().value().string(), std::optional<std::string>("v"));
    EXPECT_GT(*client->send("PTTL", {QString::fromStdString(to)}).wait().value().intValue(), 400000);
    // Polled, so the test does not assume that the old key is already gone when the sheet closes.
    EXPECT_TRUE(test::waitUntil([&] {
        return client->send("EXISTS", {QString::fromStdString(from)}).wait().value().intValue() == 0;
    }));
    setSheetQuestioner(nullptr);
}

// A user who may RESTORE but not DEL renames a key across masters: the copy
// is made, the old key stays. The sheet says both keys exist now and why the
// old one stayed; the new key is announced as made (the key list lists it),
// and no rename is announced.
TEST(KeySheetsCluster, ARenameWhoseOldKeyStaysSaysBothKeysExist)
{
    if (!vantor::test::redisClusterAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    test::RecordedSheetAlerts alerts;
    auto& cluster = RedisClusterServers::plain();
    // A cluster does not spread ACL users, so each master gets its own. The rules apply from left
    // to right: reset clears a leftover user, +@all grants everything, -del then takes DEL back.
    for (int m = 0; m < cluster.masterCount(); ++m)
        ASSERT_EQ(cluster.cli(m, {"ACL", "SETUSER", "nodel", "reset", "on", ">pw", "~*", "&*", "+@all", "-del"}),
                  "OK\n");
    // Runs on an early return from a failed ASSERT as well, so the user does not outlive the test.
    const auto removeUser = qScopeGuard([&] {
        for (int m = 0; m < cluster.masterCount(); ++m)
            cluster.cli(m, {"ACL", "DELUSER", "nodel"});
    });
    ClusterConfig config;
    config.host = QString::fromStdString(cluster.host());
    config.port = cluster.port(0);
    config.username = QStringLiteral("nodel");
    config.password = QStringLiteral("pw");
    auto client = RedisCluster::make(config);
    auto status = std::make_shared<ClusterStatus>();
    client->setDelegate(status);
    client->connect();
    ASSERT_TRUE(test::waitUntil([&] { return status->last.has_value(); }, vantor::test::patienceMs));
    ASSERT_EQ(*status->last, ConnectionStatus::Kind::connected);

    std::string from = "stays:from", to;
    for (int i = 0; to.empty(); ++i)
        if (cluster.ownerOfKey("stays:to" + std::to_string(i)) != cluster.ownerOfKey(from))
            to = "stays:to" + std::to_string(i);
    // Deletes through redis-cli at each key's owner, because the client's user may not run DEL.
    const auto removeKeys = qScopeGuard([&] {
        cluster.cli(cluster.ownerOfKey(from), {"DEL", from});
        cluster.cli(cluster.ownerOfKey(to), {"DEL", to});
    });
    ASSERT_TRUE(client->send("SET", {QString::fromStdString(from), "v"}).wait().ok());

    std::vector<Notification> posted;
    // Collects notifications under whatever name, to be counted by name below. posted is declared
    // first and so outlives the observer, whose callback writes to it.
    ObserverHandle observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                {}, [&](const Notification& n) { posted.push_back(n); }));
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
    // The expected outcome leaves the sheet open, so the test deletes it. If it has closed by
    // itself, data() is null and the delete does nothing.
    const auto closeSheet = qScopeGuard([&] { delete sheet.data(); });
    sheet->show();
    // Typed, not set: the selection makes the first character replace the old name, and the sheet
    // has to enable Save by itself.
    sheet->textField()->selectAll();
    QTest::keyClicks(sheet->textField(), QString::fromStdString(to));
    sheet->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !alerts.shown.empty(); }, vantor::test::patienceMs));

    const Alert& told = alerts.shown.front();
    EXPECT_EQ(told.messageText, QStringLiteral("The key was copied, but not renamed"));
    const QString body = told.informativeText;
    EXPECT_TRUE(body.startsWith(QStringLiteral("The key was copied to \u201C%1\u201D, but \u201C%2\u201D could not be "
                                               "deleted: ")
                                    .arg(QString::fromStdString(to), QString::fromStdString(from))))
        << body.toStdString();
    // The middle of the text carries the server's reason, which names the refused command in
    // quotes.
    EXPECT_TRUE(body.contains(QStringLiteral("'del'"))) << body.toStdString();
    EXPECT_TRUE(body.endsWith(QStringLiteral("Both keys exist now."))) << body.toStdString();
    EXPECT_EQ(alerts.onSheet, std::vector<bool>{true});
    EXPECT_TRUE(sheet && sheet->isVisible()) << "the sheet stays, its key not renamed";

    // Read at each owner through redis-cli, independently of the client under test.
    EXPECT_EQ(cluster.cli(cluster.ownerOfKey(from), {"GET", from}), "v\n");
    EXPECT_EQ(cluster.cli(cluster.ownerOfKey(to), {"GET", to}), "v\n");
    const auto announced = [&](const QString& name) {
        return std::count_if(posted.begin(), posted.end(), [&](const Notification& n) { return n.name == name; });
    };
    EXPECT_EQ(announced(KeyActionNotifications::keyRenamed), 0);
    ASSERT_EQ(announced(KeyActionNotifications::keyCreated), 1);
    const auto made = std::find_if(posted.begin(), posted.end(), [](const Notification& n) {
        return n.name == KeyActionNotifications::keyCreated;
    });
    const auto key = made->userInfo.get<RedisKey>(QStringLiteral("key"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->name, QByteArray::fromStdString(to));
}

} // namespace
} // namespace dravo
