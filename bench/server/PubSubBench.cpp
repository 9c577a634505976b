// A pub/sub window subscribed to "*" while a second connection publishes
// messages as fast as it can (pipelined, from a thread of its own). Prints
// how long until every message is listed, whether they are listed in the
// order they were published, the longest stall of the main thread (the gap
// between two ticks of a 1 ms timer) and the peak resident memory. Run on
// demand (offscreen unless a display is set):
//   pubsub_bench [messages=100000] [payload bytes=64]

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

#include "model/Alert.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "runtime/EventLoopGroup.h"
#include "server/PubSubViewController.h"
#include "server/PubSubWindowController.h"
#include "support/RedisServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace dravo;

namespace {

struct PrintedAlerts : AlertPresenter {
    void present(const Alert& alert, QObject*) override
    {
        std::printf("alert: %s %s\n", qPrintable(alert.messageText), qPrintable(alert.informativeText));
    }
};

// CPU time of the calling thread: what the main thread itself spent, apart
// from waiting for a processor on a loaded machine.
qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string payloadOf(int index, int size)
{
    std::string text = "message-" + std::to_string(index) + "-";
    text.resize(std::max<std::size_t>(text.size(), std::size_t(size)), 'x');
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int payloadSize = argc > 2 ? std::atoi(argv[2]) : 64;

    vantor::test::RedisServer server;
    QTemporaryDir dir;
    auto settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(settings);
    PrintedAlerts alerts;
    InMemoryKeychain keychain;
    auto config = std::make_shared<Config>(Config::makeId(), QStringLiteral("bench"),
                                           QString::fromStdString(server.host()), server.port(), QString(), true,
                                           QString(), SSLMode::disabled);

    PubSubWindowController* window = PubSubWindowController::open(config, alerts, keychain);
    PubSubViewController* view = window->viewController();
    view->requestSubscribe();
    QElapsedTimer wait;
    wait.start();
    while (!view->allowUnsubscribe() && wait.elapsed() < 20000)
        app.processEvents(QEventLoop::AllEvents, 50);
    if (!view->allowUnsubscribe()) {
        std::printf("the window did not subscribe\n");
        return 1;
    }
    const long rssBefore = peakRssKb();

    // The publisher: a plain connection of its own, fed from another thread.
    vantor::EventLoop& loop = vantor::EventLoopGroup::shared().next();
    auto address = vantor::SocketAddress::ipAddress(server.host(), server.port()).value();
    auto publisher = vantor::RedisConnection::make(vantor::RedisConnectionConfiguration(address), loop).wait().value();

    // The longest gap between two ticks of a 1 ms timer on the main thread.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.elapsed();
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    ticker.start();

    // What the window itself spends on one batch: from the model's
    // announcement of new rows to the end of the insertion.
    QElapsedTimer batchClock;
    qint64 longestBatchNs = 0;
    qint64 batchCpuStart = 0;
    qint64 longestBatchCpuNs = 0;
    int largestBatch = 0;
    int batches = 0;
    QObject::connect(view->messages(), &QAbstractItemModel::rowsAboutToBeInserted,
                     [&](const QModelIndex&, int first, int last) {
                         batchClock.start();
                         batchCpuStart = threadCpuNs();
                         largestBatch = std::max(largestBatch, last - first + 1);
                         ++batches;
                     });
    QObject::connect(view->messages(), &QAbstractItemModel::rowsInserted,
                     [&] {
                         longestBatchNs = std::max(longestBatchNs, batchClock.nsecsElapsed());
                         longestBatchCpuNs = std::max(longestBatchCpuNs, threadCpuNs() - batchCpuStart);
                     });

    QElapsedTimer elapsed;
    elapsed.start();
    qint64 publishedMs = -1;
    std::thread publishing([&] {
        vantor::Future<vantor::RESPValue> last = publisher->send(
            vantor::RedisCommand<vantor::RESPValue>{"PING", {}});
        for (int i = 0; i < total; ++i) {
            std::vector<vantor::RESPValue> arguments{vantor::RESPValue::bulkText("bench." + std::to_string(i % 16)),
                                                     vantor::RESPValue::bulkText(payloadOf(i, payloadSize))};
            last = publisher->send(vantor::RedisCommand<vantor::RESPValue>{"PUBLISH", std::move(arguments)});
        }
        (void)last.wait();
        publishedMs = elapsed.elapsed();
    });

    while (view->messages()->count() < total && elapsed.elapsed() < 300000)
        app.processEvents(QEventLoop::AllEvents, 5);
    const qint64 listedMs = elapsed.elapsed();
    ticker.stop();
    publishing.join();

    const qsizetype listed = view->messages()->count();
    bool inOrder = listed == total;
    for (qsizetype i = 0; inOrder && i < listed; ++i) {
        // Row 0 is the newest: the last row is the first message published.
        const QByteArray& payload = view->messages()->messageAt(int(listed - 1 - i)).message;
        inOrder = payload.toStdString() == payloadOf(int(i), payloadSize);
    }

    std::printf("messages published         %d (%d-byte payloads) in %lld ms\n", total, payloadSize,
                static_cast<long long>(publishedMs));
    std::printf("messages listed            %lld in %lld ms (%.0f messages/s)\n", static_cast<long long>(listed),
                static_cast<long long>(listedMs), listedMs > 0 ? listed * 1000.0 / listedMs : 0.0);
    std::printf("listed in publish order    %s\n", inOrder ? "yes" : "NO");
    std::printf("longest main-thread stall  %lld ms (target < 50 ms)\n", static_cast<long long>(longestGap));
    std::printf("batches                    %d, largest %d messages, longest insertion %.2f ms (%.2f ms of CPU)\n",
                batches, largestBatch, longestBatchNs / 1e6, longestBatchCpuNs / 1e6);
    std::printf("peak RSS                   %ld MiB (%ld MiB when subscribed)\n", peakRssKb() / 1024,
                rssBefore / 1024);

    (void)publisher->close().wait();
    delete window;
    SettingsStore::setStandard(nullptr);
    return inOrder && longestGap < 50 ? 0 : 2;
}
