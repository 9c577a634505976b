// Deletes keys the way the key list does, from a tree that the key list's own
// walk filed: the DEL commands of deleteKeysOnServer (one per server), then
// the "keyDeleted" notification that removes the leaves from a tree shown in
// an outline, then the teardown of what is left. Prints the time of each
// phase, the main thread's CPU time per key of the walk's filing beside the
// removal's (like for like), and the longest main-thread stall of each phase.
// Run on demand:
//   key_delete_bench [tree=1000000] [deleted=100000] [spread=0] [folders=1] [count=10000]
// folders=1, spread=0: the deleted keys are a folder of their own ("gone:N")
// beside the kept ones ("kept:N"); spread=1: they are spread evenly through
// one folder of the whole tree ("key:N"). folders=F > 1: the tree is F
// folders ("fF:N"); spread=0 deletes the first folders whole (and part of the
// next), spread=1 deletes evenly through every folder. count: SCAN COUNT of
// the walk. DRAVO_STALLS=MS prints each stall longer than MS with its end on
// CLOCK_MONOTONIC, for `perf record -k CLOCK_MONOTONIC`.

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
#include "../Heartbeat.h"
#include "../ServerConnection.h"
#include "ScanMoreDriver.h"

#include "browser/KeyActionNotifications.h"
#include "browser/KeyDeletion.h"
#include "browser/KeyListActions.h"
#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "browser/ScanManager.h"
#include "connect/AuditRedis.h"
#include "connect/RedisConnectionAuditable.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace dravo;
using dravo::bench::ScanMoreDriver;

namespace {

struct NoAlerts : AlertPresenter {
    void present(const Alert&, QObject*) override {}
};

// CPU time of the calling thread (the main thread).
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Marks a phase's start on stderr on CLOCK_MONOTONIC, to cut a profile.
void markPhase(const char* name)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::fprintf(stderr, "%s from %lld.%06ld\n", name, (long long)t.tv_sec, t.tv_nsec / 1000);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 treeSize = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const qint64 asked = std::min(treeSize, argc > 2 ? std::atoll(argv[2]) : 100000);
    const bool spread = argc > 3 && std::atoi(argv[3]) != 0;
    const qint64 folders = std::max<qint64>(1, argc > 4 ? std::atoll(argv[4]) : 1);
    const qint64 scanCount = std::max<qint64>(1, argc > 5 ? std::atoll(argv[5]) : 10000);
    const double logStallsAboveMs = qEnvironmentVariableIntValue("DRAVO_STALLS");

    QTemporaryDir dir;
    auto store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(store);
    InMemoryKeychain keychain;
    ConfigManager::resetShared(std::make_unique<ConfigManager>(*store, keychain));
    SettingsStore::standard().setValue(SettingsKeys::defaultScanCount, scanCount);

    // The server's keys (DEBUG POPULATE names them "PREFIX:N") and the names
    // to delete.
    vantor::test::RedisServerOptions options;
    options.enableDebugCommand = true;
    vantor::test::RedisServer server(options);
    QList<QByteArray> names;
    names.reserve(asked);
    if (folders == 1 && !spread) {
        server.cli({"DEBUG", "POPULATE", std::to_string(asked), "gone"});
        server.cli({"DEBUG", "POPULATE", std::to_string(treeSize - asked), "kept"});
        for (qint64 i = 0; i < asked; ++i)
            names << "gone:" + QByteArray::number(i);
    } else {
        qint64 before = 0; // keys of the folders before this one
        for (qint64 f = 0; f < folders; ++f) {
            const qint64 n = treeSize / folders + (f < treeSize % folders ? 1 : 0);
            const QByteArray prefix = folders == 1 ? QByteArray("key") : "f" + QByteArray::number(f);
            server.cli({"DEBUG", "POPULATE", std::to_string(n), prefix.toStdString()});
            for (qint64 i = 0; i < n; ++i) {
                // Spread: every (tree / deleted)th key, evenly (Bresenham).
                const bool gone = spread ? ((i + 1) * asked) / treeSize != (i * asked) / treeSize : before + i < asked;
                if (gone)
                    names << prefix + ':' + QByteArray::number(i);
            }
            before += n;
        }
    }
    const qint64 deleted = names.size();

    const auto connection = connectToServer(server);
    if (!connection)
        return 1;
    auto redis = std::make_shared<RedisConnectionAuditable>(connection);
    // Commands go into the connection's history as in the program.
    AuditRedis::make(QStringLiteral("bench"), connection, false);

    NoAlerts alerts;
    auto controller = std::make_unique<KeyListController>(alerts);
    controller->setSeparator(":");
    controller->setFoldLevel(5);
    auto view = std::make_unique<KeyListOutlineView>();
    view->resize(400, 800);
    view->setModel(&controller->model());
    view->show();
    controller->setOutline(view.get());
    auto actions = std::make_unique<KeyListActions>(*controller, view.get(), view.get());

    // The walk: the key list's own scan, "Scan More" pressed at each pause.
    Heartbeat walkBeat;
    walkBeat.logAbove(logStallsAboveMs);
    walkBeat.start();
    markPhase("walk");
    QElapsedTimer walk;
    walk.start();
    double cpu = threadCpuSeconds();
    controller->setRedis(redis, QStringLiteral("bench"));
    ScanMoreDriver driver(*controller, *controller->scanManager());
    controller->scanManager()->setDelegate(&driver);
    while (!controller->scanManager()->complete() || controller->scanManager()->scanning())
        app.processEvents(QEventLoop::WaitForMoreEvents);
    while (controller->model().root().leafCount() < treeSize)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    app.processEvents();
    const double walkCpu = threadCpuSeconds() - cpu;
    const qint64 walkMs = walk.elapsed();
    const double walkStall = walkBeat.stop();
    controller->scanManager()->setDelegate(controller.get());
    view->expandAll();
    app.processEvents();

    // The DEL as the key menu sends it; "keyDeleted" once it succeeded.
    Heartbeat beat;
    beat.logAbove(logStallsAboveMs);
    beat.start();
    markPhase("DEL");
    QElapsedTimer phase;
    phase.start();
    cpu = threadCpuSeconds();
    bool answered = false;
    bool sent = false;
    qint64 delMs = 0;
    double delCpu = 0;
    double removalStart = 0;
    hopToMainThread(deleteKeysOnServer(redis, names)).whenComplete([&, names](const vantor::Result<void>& r) {
        answered = true;
        sent = r.ok();
        delMs = phase.elapsed();
        markPhase("removal");
        removalStart = threadCpuSeconds();
        delCpu = removalStart - cpu;
        if (sent)
            KeyActionNotifications::postKeyDeleted(names, QStringLiteral("bench"), 0, std::nullopt);
    });
    names = {}; // the completion holds them, as the key menu's does
    while (!answered)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    const double delStall = beat.stop();
    beat.start();
    phase.restart();
    // The removal goes on in slices between other events.
    while (sent && controller->model().root().leafCount() > treeSize - deleted)
        app.processEvents();
    app.processEvents();
    const double removalCpu = threadCpuSeconds() - removalStart;
    const qint64 removalMs = phase.elapsed();
    const double removalStall = beat.stop();
    const qint64 left = controller->model().root().leafCount();

    // The teardown of the list and what is left of its tree.
    markPhase("teardown");
    phase.restart();
    cpu = threadCpuSeconds();
    actions.reset();
    controller->setOutline(nullptr);
    view->setModel(nullptr);
    view.reset();
    controller.reset();
    const qint64 teardownMs = phase.elapsed();
    const double teardownCpu = threadCpuSeconds() - cpu;
    QThreadPool::globalInstance()->waitForDone();
    markPhase("end");

    std::printf("tree of %lld keys in %lld folder(s), %lld deleted%s, SCAN COUNT %lld\n", (long long)treeSize,
                (long long)folders, (long long)deleted, spread ? " (spread through the folders)" : "",
                (long long)scanCount);
    std::printf("walk:     %lld ms, main thread %.2f us/key (filing), longest stall %.1f ms\n", (long long)walkMs,
                treeSize ? walkCpu * 1e6 / double(treeSize) : 0.0, walkStall);
    std::printf("DEL:      %s, %lld ms, main thread %.2f us/key, longest stall %.1f ms\n", sent ? "ok" : "failed",
                (long long)delMs, deleted ? delCpu * 1e6 / double(deleted) : 0.0, delStall);
    std::printf("removal:  %lld ms (%.2f us/key wall), main thread %.2f us/key (filing %.2f), longest stall %.1f ms; "
                "%lld keys left\n",
                (long long)removalMs, deleted ? double(removalMs) * 1000 / double(deleted) : 0.0,
                deleted ? removalCpu * 1e6 / double(deleted) : 0.0, treeSize ? walkCpu * 1e6 / double(treeSize) : 0.0,
                removalStall, (long long)left);
    std::printf("teardown: %lld ms (main thread %.1f ms)\n", (long long)teardownMs, teardownCpu * 1000);
    (void)connection->close().wait();
    return 0;
}
