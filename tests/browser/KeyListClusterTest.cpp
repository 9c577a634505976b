/*
 * Runs the key list against a real Redis cluster and checks both the replies the masters send and
 * the tree, labels and tooltips built from them. Each test connects a client, waits until its
 * writes have succeeded, then builds a window and gives the client to the key list, which starts
 * the scan. The test then asks for more pages until the walk ends. The first test works on a
 * shared cluster and puts a counting wrapper between key list and client; the second starts its
 * own cluster and stops a master partway. Both are skipped when no redis-server is available.
 */
#include "BrowserTestSupport.h"

#include "browser/KeyContentContainer.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "connect/RedisCluster.h"
#include "support/RedisCluster.h"

#include <QLabel>
#include <QSplitter>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include "support/Patience.h"

namespace dravo {
namespace {

using vantor::RESPValue;
using vantor::test::RedisClusterServers;

// Keeps the latest connection status kind. It stays empty until the first report, which lets a
// test tell "nothing heard yet" from any real status.
class WaitingDelegate : public RedisClusterDelegate {
public:
    void clusterStatusChanged(const ConnectionStatus& status) override { last = status.kind(); }
    std::optional<ConnectionStatus::Kind> last;
};

// The cluster client behind the key list, counting every key that SCAN
// replies deliver (a key delivered twice would be filed once by the tree).
class CountingCluster : public AuditableRedis {
public:
    explicit CountingCluster(std::shared_ptr<RedisCluster> inner) : inner_(std::move(inner)) {}

    bool isConnected() const override { return inner_->isConnected(); }
    bool isCluster() const override { return true; }
    vantor::EventLoop& eventLoop() const override { return inner_->eventLoop(); }

    // Returns a copy made under the lock, so a test can walk the counts even while further replies
    // are being added.
    std::map<std::string, int> delivered() const
    {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

protected:
    // Forwards the command unchanged and hands back the same reply value. Only SCAN, in whatever
    // letter case, gets the extra counting step.
    vantor::Future<RESPValue> sendCommand(const QString& command, RedisArgs args,
                                          std::optional<std::vector<PendingCommand>> pending,
                                          bool skipConfirmation) override
    {
        auto reply = inner_->send(command, std::move(args), std::move(pending), skipConfirmation);
        if (command.compare(QStringLiteral("scan"), Qt::CaseInsensitive) != 0)
            return reply;
        // The callback holds a plain pointer to this object, so the wrapper has to outlive every
        // SCAN reply still on its way.
        return reply.map([this](const RESPValue& value) {
            // A SCAN reply is a pair of the next cursor and an array of keys. A reply of another
            // shape, such as an error, counts nothing but is still passed on.
            if (const auto* parts = value.array(); parts && parts->size() == 2 && (*parts)[1].array()) {
                std::lock_guard lock(mutex_);
                // A name seen for the first time starts at 0 and becomes 1; the same name in a
                // later page makes it 2.
                for (const auto& key : *(*parts)[1].array())
                    ++delivered_[key.data().value_or("")];
            }
            return value;
        });
    }

private:
    std::shared_ptr<RedisCluster> inner_;
    mutable std::mutex mutex_;
    std::map<std::string, int> delivered_;
};

TEST(KeyListCluster, ListsEveryKeyOfEveryMasterOnce)
{
    if (!vantor::test::redisClusterAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    settings.store().setValue(SettingsKeys::defaultScanCount, 1000);
    auto& cluster = RedisClusterServers::plain();

    ClusterConfig config;
    config.host = QString::fromStdString(cluster.host());
    config.port = cluster.port(0);
    auto client = RedisCluster::make(config);
    auto delegate = std::make_shared<WaitingDelegate>();
    // Set before connect() so that the first status report cannot be missed.
    client->setDelegate(delegate);
    client->connect();
    // Any report ends this wait, so a status other than connected fails at the next check instead
    // of using up the whole patience.
    ASSERT_TRUE(test::waitUntil([&] { return delegate->last.has_value(); }, vantor::test::patienceMs));
    ASSERT_EQ(*delegate->last, ConnectionStatus::Kind::connected);

    // Keys in folders on every master, a few of other types.
    std::vector<vantor::Future<RESPValue>> writes;
    std::set<std::string> expected;
    // Collects the nodes that own at least one "user:" key. Its size is compared with the
    // cluster's below, because a master without keys would leave "every master" untested.
    std::set<int> owners;
    for (int i = 0; i < 2000; ++i) {
        const std::string name = "user:" + std::to_string(i) + ":name";
        expected.insert(name);
        owners.insert(cluster.ownerOfKey(name));
        writes.push_back(client->send(QStringLiteral("SET"), {QString::fromStdString(name), QStringLiteral("n")}));
    }
    for (int i = 0; i < 12; ++i) {
        const std::string name = "session:" + std::to_string(i);
        expected.insert(name);
        writes.push_back(client->send(QStringLiteral("HSET"), {QString::fromStdString(name), "user", i}));
    }
    for (const char* name : {"queue:jobs", "config:feature:dark-mode", "leaderboard"})
        expected.insert(name);
    writes.push_back(client->send(QStringLiteral("RPUSH"), {"queue:jobs", "job"}));
    writes.push_back(client->send(QStringLiteral("SET"), {"config:feature:dark-mode", "on"}));
    writes.push_back(client->send(QStringLiteral("ZADD"), {"leaderboard", 1, "a"}));
    // The writes were sent without waiting for one another; this single wait fails if any of them
    // failed, so the scan starts with all 2015 keys in place (2000 + 12 + 3).
    ASSERT_TRUE(vantor::andAllSucceed(std::move(writes), client->eventLoop()).wait().ok());
    ASSERT_EQ(owners.size(), std::size_t(cluster.size()));

    auto counting = std::make_shared<CountingCluster>(client);
    // Declared before the window and therefore destroyed after it, since the widgets inside the
    // window are given this object.
    test::RecordingAlerts alerts;
    QSplitter window;
    window.setWindowTitle(QStringLiteral("Dravo — cluster"));
    auto* keyList = new KeyListViewController(alerts, &window);
    auto* content = new KeyContentContainer(&window);
    keyList->setContentHost(content);
    window.addWidget(keyList);
    window.addWidget(content);
    window.setSizes({340, 560});
    window.resize(900, 620);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    keyList->setRedis(counting, QStringLiteral("none"));
    KeyListController& controller = keyList->controller();
    int rounds = 0;
    // Each round waits for the running page to end before calling scanMoreOrStop, so the call
    // always meets an idle scanner. The limit turns a walk that never completes into a failure at
    // round 1000.
    while (!controller.scanManager()->complete()) {
        ASSERT_TRUE(test::waitUntil([&] { return !controller.scanManager()->scanning(); }, vantor::test::patienceMs));
        controller.scanMoreOrStop();
        ASSERT_LT(++rounds, 1000);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !controller.scanManager()->scanning(); }, vantor::test::patienceMs));

    // Other tests of this binary may have left keys of their own: only ours count.
    KeyListModel& model = controller.model();
    const auto delivered = counting->delivered();
    for (const auto& name : expected) {
        auto found = delivered.find(name);
        ASSERT_NE(found, delivered.end()) << name;
        EXPECT_EQ(found->second, 1) << name;
        // Being in the tree is checked apart from the count: "user:7:name" delivered twice would
        // still be one leaf here, and only the count of 2 would show it.
        EXPECT_NE(model.root().keyLeafMap().find(QByteArray::fromStdString(name)), nullptr) << name;
    }

    // A key opens, and its type comes from the master that owns it.
    KeyListOutlineView* outline = keyList->outlineView();
    // Closed, this folder hides the entries of its 2000 keys and leaves room for the folders
    // opened next.
    outline->collapse(model.indexOf(model.root().childFolder("user")));
    for (const char* folder : {"queue", "config", "config/feature", "session"}) {
        TreeFolder* f = &model.root();
        // Goes down from the root one piece at a time: "config/feature" finds "config" first and
        // then "feature" inside it. The list names "config" earlier, so the parent is already open
        // when its child is expanded.
        for (const QString& part : QString(folder).split('/'))
            f = f->childFolder(part);
        ASSERT_TRUE(f) << folder;
        outline->expand(model.indexOf(f));
    }
    const QModelIndex jobs = model.indexOf(model.root().keyLeafMap().find("queue:jobs"));
    outline->selectRows({jobs});
    outline->scrollToTop();
    auto* label = content->findChild<QLabel*>(QStringLiteral("contentLabel"));
    // Read without a wait, so the label has to be set by the selection itself.
    EXPECT_TRUE(label->text().startsWith("queue:jobs"));
    // Types arrive after the names. Waiting for a list and a hash means that one type given to
    // every key could not pass.
    ASSERT_TRUE(test::waitUntil([&] {
        return model.root().keyLeafMap().find("queue:jobs")->key.type == RedisKeyType::list &&
               model.root().keyLeafMap().find("session:3")->key.type == RedisKeyType::hash;
    }));
    auto value = client->send(QStringLiteral("LRANGE"), {"queue:jobs", 0, -1}).wait();
    ASSERT_TRUE(value.ok());
    // Asks the owning node directly, past the client under test. The answer is text with its
    // newline, and a length of 1 requires that "queue:jobs" did not exist before the single RPUSH
    // above.
    EXPECT_EQ(cluster.cli(cluster.ownerOfKey("queue:jobs"), {"LLEN", "queue:jobs"}), "1\n");

    const QByteArray dir = qgetenv("DRAVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QTest::qWait(300);
        const QString path = QString::fromLocal8Bit(dir) + QStringLiteral("/keylist-cluster.png");
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }
}

// A master lost in the middle of a combined scan: the key list says which
// node the scan could not finish and never counts the partial list as exact.
TEST(KeyListCluster, MasterLostMidScanShowsTheErrorAndNoExactCount)
{
    if (!vantor::test::redisClusterAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    test::ScopedBrowserSettings settings;
    // Small against the 3000 keys written below, so that the walk is still unfinished after the
    // first batch.
    settings.store().setValue(SettingsKeys::defaultScanCount, 100);
    // A cluster of its own: this test kills one of its masters.
    RedisClusterServers cluster;

    ClusterConfig config;
    config.host = QString::fromStdString(cluster.host());
    config.port = cluster.port(0);
    auto client = RedisCluster::make(config);
    auto delegate = std::make_shared<WaitingDelegate>();
    client->setDelegate(delegate);
    client->connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->last.has_value(); }, vantor::test::patienceMs));
    ASSERT_EQ(*delegate->last, ConnectionStatus::Kind::connected);
    std::vector<vantor::Future<RESPValue>> writes;
    for (int i = 0; i < 3000; ++i)
        writes.push_back(client->send(QStringLiteral("SET"), {QStringLiteral("orders:%1").arg(i), QStringLiteral("o")}));
    ASSERT_TRUE(vantor::andAllSucceed(std::move(writes), client->eventLoop()).wait().ok());

    test::RecordingAlerts alerts;
    QSplitter window;
    window.setWindowTitle(QStringLiteral("Dravo — cluster"));
    auto* keyList = new KeyListViewController(alerts, &window);
    auto* content = new KeyContentContainer(&window);
    keyList->setContentHost(content);
    window.addWidget(keyList);
    window.addWidget(content);
    window.setSizes({420, 480});
    window.resize(900, 620);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    keyList->setRedis(client, QStringLiteral("none"));
    KeyListController& controller = keyList->controller();
    KeyListModel& model = controller.model();
    // Being idle is not enough, as that could also hold before any key was shown; the folder
    // proves that the first batch arrived.
    ASSERT_TRUE(test::waitUntil([&] { return model.root().childFolder("orders") && !controller.scanManager()->scanning(); }, vantor::test::patienceMs));
    // If the scan were already complete, losing a master would no longer affect it and the rest
    // would prove nothing.
    ASSERT_FALSE(controller.scanManager()->complete());

    // The master the walk reaches next goes away.
    auto masters = client->masterNodes().wait();
    ASSERT_TRUE(masters.ok());
    // Index 1 relies on the walk taking the masters in this order and still being in the first
    // one.
    const ClusterNodeConfig lost = masters.value().at(1);
    // The client's list need not follow the numbering of the test servers, so the process to kill
    // is found by its port; -1 means that no server matched.
    int lostNode = -1;
    for (int i = 0; i < cluster.size(); ++i)
        if (cluster.port(i) == lost.port)
            lostNode = i;
    ASSERT_GE(lostNode, 0);
    cluster.kill(lostNode);

    // Built as host, colon and port, the form in which the tooltip is expected to name the node.
    const QString address = lost.host + u':' + QString::number(lost.port);
    // Scan More until the walk completes or stops going on.
    for (int rounds = 0;; ++rounds) {
        ASSERT_TRUE(test::waitUntil([&] { return !controller.scanManager()->scanning(); }, vantor::test::patienceMs));
        if (controller.scanManager()->complete())
            break;
        controller.scanMoreOrStop();
        // A scan that goes on must report scanning as soon as it is asked for more. If it does
        // not, the walk has stopped for good and the loop ends with complete() still false.
        if (!controller.scanManager()->scanning())
            break;
        ASSERT_LT(rounds, 1000);
    }
    ASSERT_FALSE(controller.scanManager()->complete()) << "the scan ended as if complete";

    // The count is a lower bound, and the keys' header tells why.
    TreeFolder* orders = model.root().childFolder("orders");
    ASSERT_TRUE(orders);
    // The prefix marks a lower bound: a partial list reads like ">= 1 key", a finished one like "1
    // key".
    EXPECT_TRUE(model.data(model.indexOf(orders), KeyListModel::FolderMetadataRole).toString().startsWith(">= "))
        << model.data(model.indexOf(orders), KeyListModel::FolderMetadataRole).toString().toStdString();
    const QModelIndex header = model.indexOf(KeyListMarker::keys);
    ASSERT_TRUE(header.isValid());
    EXPECT_TRUE(model.data(header, Qt::ToolTipRole).toString().contains(address))
        << "no word of the stopped scan: " << model.data(header, Qt::ToolTipRole).toString().toStdString();

    const QByteArray dir = qgetenv("DRAVO_SCREENSHOT_DIR");
    // The picture is taken only when the variable names a directory; an unset variable reads as
    // empty. The checks above do not depend on it.
    if (!dir.isEmpty()) {
        // The folder's count and the row that says why the scan stopped.
        keyList->outlineView()->collapse(model.indexOf(orders));
        keyList->outlineView()->scrollToTop();
        QTest::qWait(300);
        const QString path = QString::fromLocal8Bit(dir) + QStringLiteral("/keylist-cluster-master-lost.png");
        EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    }
}

} // namespace
} // namespace dravo
