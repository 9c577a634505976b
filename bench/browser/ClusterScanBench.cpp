// Walks a three-master cluster of a million keys with the key list's
// scanner, tree and outline through the cluster client (one combined SCAN
// across the masters), beside bare SCAN loops over each master in the same
// run. Prints figures; run on demand:
//   cluster_scan_bench [keys=1000000] [rounds=3]

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
#include "../Heartbeat.h"
#include "ScanMoreDriver.h"

#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "connect/RedisCluster.h"
#include "connect/RedisConnectionAuditable.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisCluster.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace dravo;
using dravo::bench::ScanMoreDriver;
using Clock = std::chrono::steady_clock;

namespace {

// Drops the alerts that the controller raises during a walk, so they show up neither on screen nor
// in the output.
struct NoAlerts : AlertPresenter {
    void present(const Alert&, QObject*) override {}
};

// Clock is steady_clock, so a change of the system time during a long run can't distort the
// result.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// SCAN on one server until the cursor comes back "0"; the number of keys.
std::size_t bareScanLoop(AuditableRedis& redis, qint64 count)
{
    // Lives on the stack of bareScanLoop while the reply callbacks hold its this pointer. That
    // holds because the function blocks in wait() until done is completed. One command is under
    // way at a time, so keys needs no lock.
    struct State {
        AuditableRedis* redis;
        qint64 count;
        std::size_t keys = 0;
        vantor::Promise<std::size_t>* done;
        // Sends one SCAN and returns at once. The callback of its reply calls next again with the
        // new cursor, so the loop runs from reply to reply.
        void next(const std::string& cursor)
        {
            redis->send(QStringLiteral("SCAN"), {QString::fromStdString(cursor), QStringLiteral("MATCH"),
                                                 QStringLiteral("*"), QStringLiteral("COUNT"), count})
                .whenComplete([this](const vantor::Result<vantor::RESPValue>& r) {
                    // An error or a reply with fewer than two parts ends the loop with the keys
                    // counted so far, so the caller sees a low count and no error.
                    const auto* parts = r.ok() ? r.value().array() : nullptr;
                    if (!parts || parts->size() < 2)
                        return done->succeed(keys);
                    // Adds up batch sizes. SCAN may return a key more than once, so the sum can
                    // exceed the number of distinct keys.
                    keys += (*parts)[1].array() ? (*parts)[1].array()->size() : 0;
                    // The cursor stays an opaque string, which lets the same loop take the
                    // combined cursors of the cluster client. A reply without a cursor string
                    // counts as "0" and ends the loop. An empty batch with another cursor does
                    // not.
                    const std::string c = (*parts)[0].string().value_or("0");
                    if (c == "0")
                        done->succeed(keys);
                    else
                        next(c);
                });
        }
    };
    vantor::Promise<std::size_t> promise(redis.eventLoop());
    // Aggregate initialization goes by position: the 0 is for keys, so that the pointer lands in
    // done.
    State state{&redis, count, 0, &promise};
    state.next("0");
    auto result = promise.futureResult().wait();
    return result.ok() ? result.value() : 0;
}

// In main's best, keys and seconds come from the fastest round, but longestStallMs is the worst of
// all rounds.
struct Walk {
    std::size_t keys = 0;
    double seconds = 0;
    double longestStallMs = 0;
};

// Builds a new controller and outline for each walk, so no tree is carried over between rounds.
// keyCount has to be the number of keys on the servers: unless the driver fails, the second wait
// ends only when the tree has that many leaves.
Walk clusterWalk(std::shared_ptr<AuditableRedis> redis, qint64 count, qsizetype keyCount)
{
    // The COUNT gets to the key list through the settings, so it is stored before the controller
    // is made.
    SettingsStore::standard().setValue(SettingsKeys::defaultScanCount, count);
    NoAlerts alerts;
    auto controller = std::make_unique<KeyListController>(alerts);
    controller->setSeparator(QStringLiteral(":"));
    controller->setFoldLevel(5);
    KeyListOutlineView view;
    view.resize(320, 700);
    view.setModel(&controller->model());
    view.show();
    controller->setOutline(&view);

    Heartbeat heartbeat;
    heartbeat.start();
    // Taken after the outline is shown, so building the widgets is not part of the time.
    const auto start = Clock::now();
    controller->setRedis(redis, QStringLiteral("bench"));
    ScanMoreDriver driver(*controller, *controller->scanManager());
    controller->scanManager()->setDelegate(&driver);
    // Both checks are needed: the walk is over only when the manager is complete and no scan is
    // still running.
    while (!driver.failed && (!controller->scanManager()->complete() || controller->scanManager()->scanning()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A backlog of keys may still be filed in slices after the last round.
    while (!driver.failed && controller->model().root().leafCount() < keyCount)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // One more pass, so that events queued by the last filing still count in the time and in the
    // stall.
    QCoreApplication::processEvents();
    Walk walk;
    walk.seconds = secondsSince(start);
    walk.longestStallMs = heartbeat.stop();
    // The size of the leaf map, not a sum of batches as in bareScanLoop.
    walk.keys = controller->model().root().keyLeafMap().size();
    controller->scanManager()->setDelegate(controller.get());
    // The outline outlives the controller in this function, so its links to controller and model
    // are cut before the controller is destroyed.
    controller->setOutline(nullptr);
    view.setModel(nullptr);
    controller.reset();
    // Work left in the thread pool ends here and can't take CPU time from the next measurement.
    QThreadPool::globalInstance()->waitForDone();
    return walk;
}

// last stays empty until the first report, which is how main tells "no answer yet" from a status.
class StatusWaiter : public RedisClusterDelegate {
public:
    void clusterStatusChanged(const ConnectionStatus& status) override { last = status.kind(); }
    std::optional<ConnectionStatus::Kind> last;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    // The settings live in a temporary folder, so the user's own are left alone.
    QTemporaryDir dir;
    auto store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(store);
    InMemoryKeychain keychain;
    ConfigManager::resetShared(std::make_unique<ConfigManager>(*store, keychain));

    vantor::test::RedisClusterServers cluster;
    ClusterConfig config;
    config.host = QString::fromStdString(cluster.host());
    config.port = cluster.port(0);
    auto client = RedisCluster::make(config);
    auto waiter = std::make_shared<StatusWaiter>();
    // Set before connect(), so that the first status report is not missed.
    client->setDelegate(waiter);
    client->connect();
    while (!waiter->last)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (*waiter->last != ConnectionStatus::Kind::connected) {
        std::fprintf(stderr, "the cluster client did not connect\n");
        return 1;
    }

    // Keys in a thousand folders, written through the client (routed by slot).
    const auto fillStart = Clock::now();
    // Batches limit the writes under way: with 50000 keys they start at 0, 20000 and 40000, and
    // std::min ends the last at 50000.
    for (int start = 0; start < count; start += 20000) {
        std::vector<vantor::Future<vantor::RESPValue>> writes;
        // Key 12345 becomes "user:345:12345", so a million keys give 1000 folders of 1000 keys.
        for (int i = start; i < std::min(count, start + 20000); ++i)
            writes.push_back(client->send(QStringLiteral("SET"),
                                          {QStringLiteral("user:%1:%2").arg(i % 1000).arg(i), QStringLiteral("v")}));
        const auto seeded = vantor::andAllSucceed(std::move(writes), client->eventLoop()).wait();
        if (!seeded.ok()) {
            std::fprintf(stderr, "seeding failed after %d keys: %s\n", start, seeded.error().message().c_str());
            return 1;
        }
    }
    std::printf("seeded %d keys over %d masters in %.1f s\n", count, cluster.size(), secondsSince(fillStart));

    // One direct connection per master, past the cluster client, for the baseline.
    std::vector<std::shared_ptr<RedisConnectionAuditable>> nodes;
    for (int i = 0; i < cluster.size(); ++i) {
        auto address = vantor::SocketAddress::resolving(cluster.host(), cluster.port(i));
        auto connection = vantor::RedisConnection::make(vantor::RedisConnection::Configuration(address.value()),
                                                        vantor::EventLoopGroup::shared().next())
                              .wait();
        if (!connection.ok())
            return 1;
        nodes.push_back(std::make_shared<RedisConnectionAuditable>(connection.value()));
    }

    std::printf("best of %d alternating rounds; stall: worst round\n", rounds);
    for (qint64 scanCount : {qint64(1000), qint64(10000)}) {
        double bare = 0;
        std::size_t bareKeys = 0;
        double combined = 0;
        std::size_t combinedKeys = 0;
        Walk best;
        // The three ways run in turn within a round, so a slow spell of the machine is less likely
        // to hit just one of them.
        for (int round = 0; round < rounds; ++round) {
            const auto start = Clock::now();
            std::size_t keys = 0;
            // Each call blocks, so the masters are scanned one after another and the baseline is
            // the sum of their times.
            for (auto& node : nodes)
                keys += bareScanLoop(*node, scanCount);
            const double seconds = secondsSince(start);
            // Round 0 is always taken, since no time could beat the initial 0.
            if (round == 0 || seconds < bare) {
                bare = seconds;
                bareKeys = keys;
            }
            const auto combinedStart = Clock::now();
            const std::size_t keysThroughClient = bareScanLoop(*client, scanCount);
            const double combinedSeconds = secondsSince(combinedStart);
            if (round == 0 || combinedSeconds < combined) {
                combined = combinedSeconds;
                combinedKeys = keysThroughClient;
            }
            const Walk walk = clusterWalk(client, scanCount, qsizetype(count));
            // Worked out before best may be overwritten: if the stalls are 12 ms and then 8 ms in
            // a faster round, best takes the faster walk but keeps 12.
            const double stall = std::max(best.longestStallMs, walk.longestStallMs);
            if (round == 0 || walk.seconds < best.seconds)
                best = walk;
            best.longestStallMs = stall;
        }
        std::printf("COUNT %-6lld bare SCAN loops over %zu masters: %zu keys in %.2f s\n", (long long)scanCount,
                    nodes.size(), bareKeys, bare);
        std::printf("COUNT %-6lld SCAN loop through the cluster client (combined cursors): %zu keys in %.2f s "
                    "(%.2fx the bare loops)\n",
                    (long long)scanCount, combinedKeys, combined, combined / bare);
        // The targets are only printed: a ratio of 2.8 s to 2.0 s shows as 1.40x, and the exit
        // code is 0 whether or not they are met.
        std::printf("COUNT %-6lld key list on the cluster client: %zu keys in %.2f s (%.2fx the bare loops; target "
                    "1.5x), longest main-thread stall %.1f ms (target 50)\n",
                    (long long)scanCount, best.keys, best.seconds, best.seconds / bare, best.longestStallMs);
    }
    return 0;
}
