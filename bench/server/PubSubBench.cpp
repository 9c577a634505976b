// A pub/sub window subscribed to "*" while a second connection publishes
// messages as fast as it can (pipelined, from a thread of its own). Prints
// how long until every message is listed, whether they are listed in the
// order they were published, the longest stall of the main thread (the gap
// between two ticks of a 1 ms timer) and the peak resident memory. Run on
// demand (offscreen unless a display is set):
//   pubsub_bench [messages=100000] [payload bytes=64]
// With "big": one big message at a time among small ones (one-line JSON,
// JSON on many lines, one line of text; each size in MiB): the longest
// stall while it arrives, when its row is selected (until the viewer shows
// it, and a while after), and when other rows are clicked while it is
// listed; the length of its cell text, when the viewer showed it, and
// whether the viewer reads it back exactly:
//   pubsub_bench big [sizes in MiB=1,16]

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
#include "editor/Editor.h"
#include "values/FormatterSelector.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// The longest gap between two ticks of a 1 ms timer on the main thread
// while `until` runs the loop.
class Stall {
public:
    Stall()
    {
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    // Runs the loop until `done` holds (or a minute passes), then `afterMs` more.
    template <class Done>
    qint64 measure(Done done, int afterMs = 300)
    {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        ticker_.start();
        while (!done() && clock_.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        doneMs = clock_.elapsed();
        QTest::qWait(afterMs);
        ticker_.stop();
        longest_ = std::max(longest_, clock_.elapsed() - last_);
        return longest_;
    }
    qint64 doneMs = 0;

private:
    QTimer ticker_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// Records of about 120 bytes as one line of JSON or on many lines, or a
// line of text.
std::string bigPayload(const std::string& kind, std::size_t bytes)
{
    std::string out;
    out.reserve(bytes + 256);
    if (kind == "text") {
        for (std::size_t i = 0; out.size() < bytes; ++i)
            out += "word" + std::to_string(i) + ' ';
        return out;
    }
    const bool oneLine = kind == "json";
    out += oneLine ? "[" : "[\n";
    for (int i = 0; out.size() < bytes; ++i) {
        if (i > 0)
            out += oneLine ? "," : ",\n";
        const std::string n = std::to_string(i);
        out += oneLine ? R"({"id":)" + n + R"(,"name":"user )" + n + R"(","tags":["a","b"],"note":null})"
                       : "  {\n    \"id\": " + n + ",\n    \"name\": \"user " + n +
                             "\",\n    \"tags\": [\"a\", \"b\"],\n    \"note\": null\n  }";
    }
    out += oneLine ? "]" : "\n]";
    return out;
}

// What the viewer reads back once it shows a payload; none while it decodes.
std::optional<QByteArray> shownPayload(FormatterSelector* selector)
{
    if (selector->isDecoding() || !selector->editor())
        return std::nullopt;
    std::optional<QByteArray> shown;
    bool done = false;
    selector->editor()->getContent([&](std::optional<QByteArray> content) {
        shown = std::move(content);
        done = true;
    });
    QElapsedTimer wait;
    wait.start();
    while (!done && wait.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return shown;
}

void clickRow(QTableView* table, int row)
{
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
}

int bigMessages(QApplication&, PubSubViewController* view, vantor::RedisConnection& publisher,
                const std::vector<int>& sizes)
{
    QTableView* table = view->tableView();
    FormatterSelector* selector = view->formatterSelector();
    Stall stall;
    int failures = 0;
    auto publish = [&](const std::string& channel, std::string payload) {
        std::vector<vantor::RESPValue> arguments{vantor::RESPValue::bulkText(channel),
                                                 vantor::RESPValue::bulkText(std::move(payload))};
        (void)publisher.send(vantor::RedisCommand<vantor::RESPValue>{"PUBLISH", std::move(arguments)}).wait();
    };
    for (int mib : sizes) {
        for (const std::string kind : {"json", "json-lines", "text"}) {
            // Some small messages around the big one.
            view->clearMessages();
            for (int i = 0; i < 20; ++i)
                publish("small", payloadOf(i, 64));
            stall.measure([&] { return view->messages()->count() == 20; }, 100);
            const std::string payload = bigPayload(kind, std::size_t(mib) << 20);
            // Published from another thread, so the main loop runs meanwhile.
            std::thread publishing([&] { publish("big", payload); });
            const qint64 arrival = stall.measure([&] { return view->messages()->count() == 21; }, 500);
            publishing.join();
            for (int i = 0; i < 5; ++i)
                publish("small", payloadOf(100 + i, 64));
            stall.measure([&] { return view->messages()->count() == 26; }, 100);
            const int bigRow = 5;
            const qsizetype cellLength =
                view->messages()->index(bigRow, PubSubMessageModel::messageColumn).data().toString().size();

            clickRow(table, bigRow);
            QElapsedTimer shownAfter;
            shownAfter.start();
            qint64 shownMs = -1;
            const qint64 selecting = stall.measure(
                [&] {
                    if (selector->isDecoding() || !selector->editorWidget())
                        return false;
                    shownMs = shownAfter.elapsed();
                    return true;
                },
                1000);
            const std::optional<QByteArray> back = shownPayload(selector);
            const bool exact = back && back->size() == qsizetype(payload.size()) &&
                               std::memcmp(back->constData(), payload.data(), payload.size()) == 0;
            qint64 others = 0;
            for (int row : {0, 10, 3, 20}) {
                clickRow(table, row);
                others = std::max(others, stall.measure([&] { return !selector->isDecoding(); }, 300));
            }
            std::printf("%-10s %3d MiB: arrival stall %4lld ms; cell text %lld chars; selected: stall %4lld ms, "
                        "shown after %5lld ms, read back %s; other rows' clicks: stall %4lld ms\n",
                        kind.c_str(), mib, static_cast<long long>(arrival), static_cast<long long>(cellLength),
                        static_cast<long long>(selecting), static_cast<long long>(shownMs),
                        exact ? "exact" : "DIFFERS", static_cast<long long>(others));
            if (!exact || std::max({arrival, selecting, others}) >= 50)
                ++failures;
        }
    }
    return failures == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool big = argc > 1 && std::strcmp(argv[1], "big") == 0;
    std::vector<int> sizes{1, 16};
    if (big && argc > 2) {
        sizes.clear();
        for (const QString& part : QString::fromLocal8Bit(argv[2]).split(u','))
            sizes.push_back(part.toInt());
    }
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
    if (big) {
        window->resize(1200, 800);
        window->show();
        const int result = bigMessages(app, view, *publisher, sizes);
        (void)publisher->close().wait();
        delete window;
        SettingsStore::setStandard(nullptr);
        return result;
    }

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
