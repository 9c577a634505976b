// Deletes a folder of keys the way the key list does: the DEL commands of
// deleteKeysOnServer (one per server), then the "keyDeleted" notification
// that removes the leaves from a tree shown in an outline. Prints the time of
// each phase and the longest main-thread stall. Run on demand:
//   key_delete_bench [tree=1000000] [deleted=100000] [spread=0]
// spread=1: the deleted keys are spread evenly through one folder of the
// whole tree ("k:N"), which keeps the rest (the server is not filled: a DEL
// of absent keys succeeds all the same).

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
#include "../Heartbeat.h"

#include "browser/KeyActionNotifications.h"
#include "browser/KeyDeletion.h"
#include "browser/KeyListActions.h"
#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "browser/ScanManager.h"
#include "connect/RedisConnectionAuditable.h"
#include "model/Alert.h"
#include "platform/MainThreadExecutor.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace dravo;

namespace {

struct NoAlerts : AlertPresenter {
    void present(const Alert&, QObject*) override {}
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int treeSize = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int deleted = argc > 2 ? std::atoi(argv[2]) : 100000;
    const bool spread = argc > 3 && std::atoi(argv[3]) != 0;

    vantor::test::RedisServer server;
    for (int start = 0; !spread && start < deleted; start += 1000) {
        std::vector<std::string> args{"MSET"};
        for (int i = start; i < std::min(deleted, start + 1000); ++i) {
            args.push_back("gone:" + std::to_string(i));
            args.push_back("v");
        }
        server.cli(args);
    }
    auto address = vantor::SocketAddress::resolving(server.host(), server.port());
    auto connection = vantor::RedisConnection::make(vantor::RedisConnection::Configuration(address.value()),
                                                    vantor::EventLoopGroup::shared().next())
                          .wait();
    auto redis = std::make_shared<RedisConnectionAuditable>(connection.value());

    NoAlerts alerts;
    KeyListController controller(alerts);
    controller.setSeparator(":");
    controller.setFoldLevel(5);
    KeyListOutlineView view;
    view.resize(400, 800);
    view.setModel(&controller.model());
    view.show();
    controller.setOutline(&view);
    KeyListActions actions(controller, &view, &view);
    controller.setRedis(redis, QStringLiteral("bench"));
    // The list's own first scan finds the server's keys; it settles before
    // the tree is built, so no late page brings deleted keys back.
    while (!controller.alreadyFetched() || controller.scanManager()->scanning())
        app.processEvents(QEventLoop::AllEvents, 10);
    controller.flushPendingKeys();

    // The tree: the deleted folder among the other keys, all unfolded.
    QList<RedisKey> keys;
    QList<QByteArray> names;
    for (int i = 0; i < treeSize; ++i) {
        const bool gone = spread ? (qint64(i) * deleted) % treeSize < deleted : i < deleted;
        const QByteArray name = spread ? "k:" + QByteArray::number(i)
                                       : gone ? "gone:" + QByteArray::number(i) : "kept:" + QByteArray::number(i);
        keys.append(RedisKey{name, std::nullopt});
        if (gone)
            names << name;
    }
    controller.model().insertKeys(keys, ":", 5);
    view.expandAll();
    app.processEvents();

    QElapsedTimer total;
    total.start();
    auto sent = deleteKeysOnServer(redis, names).wait();
    const qint64 delMs = total.elapsed();
    // The DEL was waited for above; the stalls that count are the removal's
    // (DRAVO_STALLS=MS prints each one longer than MS with its end on
    // CLOCK_MONOTONIC, for `perf record -k CLOCK_MONOTONIC`).
    Heartbeat beat;
    beat.logAbove(qEnvironmentVariableIntValue("DRAVO_STALLS"));
    beat.start();
    QElapsedTimer removal;
    removal.start();
    KeyActionNotifications::postKeyDeleted(names, QStringLiteral("bench"), 0, std::nullopt);
    // The removal goes on in slices between other events.
    while (controller.model().root().leafCount() > treeSize - deleted)
        app.processEvents();
    const qint64 removalMs = removal.elapsed();
    const double longest = beat.stop();
    std::printf("DEL of %d keys: %s, %lld ms\n", deleted, sent.ok() ? "ok" : "failed", (long long)delMs);
    std::printf("removal from a tree of %d keys%s: %lld ms (%.2f us/key); longest main-thread stall %.1f ms; %lld keys left\n",
                treeSize, spread ? " (spread through its one folder)" : "", (long long)removalMs,
                deleted > 0 ? double(removalMs) * 1000 / deleted : 0.0, longest,
                (long long)controller.model().root().leafCount());
    return 0;
}
