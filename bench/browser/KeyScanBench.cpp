// Walks a database of a million keys (DEBUG POPULATE) with the key list's
// scanner, tree and outline, beside a bare SCAN loop over the same server,
// and times the key tree on its own. Prints figures; run on demand:
//   key_scan_bench [keys=1000000] [rounds=5] [folders=1] [count=1000,10000]
//                  [tree=1] [view=1] [stalls=0] [turns=0] [heap=0] [wire=0]
// Each round runs the bare loop and then each walk, so on a machine whose
// load comes and goes the walks of a round see about the load of its bare
// loop; every figure is printed as the median of the rounds with the lowest
// and highest in brackets, the walk's time also against the bare loop of its
// own round, with the load average before and after. Per walk: the main
// thread's CPU time per key (it varies less than the wall time on a busy
// machine), the longest main-thread stall and, for the round with the
// longest, what ran in it (the main thread's CPU time, page faults and
// preemptions in the gap, and the event loop's work items of a millisecond
// or more, named as below).
// folders: the keys are spread over this many folders ("fN:i"; one folder:
// DEBUG POPULATE's own "key:i"); count: the SCAN COUNTs walked; tree=0 skips
// the tree-only figures, view=0 the walks with an outline (such a walk
// starts once the outline's window is on screen and painted); stalls=MS prints
// every main-thread stall of a walk longer than MS with its end on
// CLOCK_MONOTONIC (to cut a `perf record -k CLOCK_MONOTONIC` profile to the
// stalls) and the event loop's work items of a millisecond or more in it,
// each named by kind (planning, show, pause filing, SCAN reply, outline
// paint...) with its work (keys planned and shown, rows told to the views,
// tree memory mapped; heap=1 the heap's growth too, read by mallinfo2 around
// every item, which walks the heap's free lists: it costs the main thread up
// to milliseconds between items, so stalls are then longer than the walk's
// own); turns=1 prints per walk a summary per kind (items, CPU time per unit
// of work, the longest item and the dearest per unit); wire=1 times every
// SCAN on the wire, for the bare loop and each walk: the server's time per
// round (request sent to reply read), the gap between a reply's arrival and
// the next round's sending (the time the server waits for the client), and
// how many rounds left from the main thread rather than the connection's loop,
// and when the walk ran on CLOCK_MONOTONIC.

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
#include "../Heartbeat.h"
#include "../ServerConnection.h"
#include "ScanMoreDriver.h"

#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "browser/TreeMemory.h"
#include "connect/RedisConnectionAuditable.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <malloc.h>
#include <mutex>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace dravo;
using dravo::bench::ScanMoreDriver;
using Clock = std::chrono::steady_clock;

namespace {

double logStallsAboveMs = 0;
bool printTurns = false; // turns=1: a summary of the walk's work items per kind
bool probeHeap = false;  // heap=1: the heap's growth per item too (mallinfo2 around each item; stalls grow)
bool timeWire = false;   // wire=1: every SCAN's sending and reply timed

// The turn log's counters in a walk.
enum Counter {
    scanReplies,
    pauses,
    keysDelivered,
    keysPlanned,
    keysShown,
    mapEntries,
    rowsInserted,
    rowInsertions,
    dataChanges,
    treeKiBMapped,
    heapKiB,
    pageFaults,
    preemptions,
    counters
};
static_assert(counters <= turnlog::maxCounters);

std::size_t heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// wire=1: when the main thread took each page of a walk.
std::vector<double> pagesTakenUs;

double monotonicUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Passes every command on and notes, per SCAN, when it was sent, whether
// from the connection's loop, and when its reply was read (its first
// callback: before the caller's own).
class WireTimedRedis : public AuditableRedis {
public:
    explicit WireTimedRedis(std::shared_ptr<AuditableRedis> inner) : inner_(std::move(inner)) {}
    bool isConnected() const override { return inner_->isConnected(); }
    bool isCluster() const override { return inner_->isCluster(); }
    vantor::EventLoop& eventLoop() const override { return inner_->eventLoop(); }

    struct Trip {
        double sentUs = 0;
        double repliedUs = 0;
        bool fromLoop = false;
    };
    std::vector<Trip> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(trips_, {});
    }

protected:
    vantor::Future<vantor::RESPValue> sendCommand(const QString& command, RedisArgs args,
                                                  std::optional<std::vector<PendingCommand>> pending,
                                                  bool skipConfirmation) override
    {
        const bool scan = command == QStringLiteral("SCAN");
        std::size_t index = 0;
        if (scan) {
            std::lock_guard lock(mutex_);
            index = trips_.size();
            trips_.push_back({monotonicUs(), 0, inner_->eventLoop().inEventLoop()});
        }
        auto reply = inner_->send(command, std::move(args), std::move(pending), skipConfirmation);
        if (scan)
            reply.whenComplete([this, index](const vantor::Result<vantor::RESPValue>&) {
                const double now = monotonicUs();
                std::lock_guard lock(mutex_);
                if (index < trips_.size())
                    trips_[index].repliedUs = now;
            });
        return reply;
    }

private:
    std::shared_ptr<AuditableRedis> inner_;
    std::mutex mutex_;
    std::vector<Trip> trips_;
};

// The server's time per round, the gaps between a reply and the next
// round, the rounds sent from the main thread, and the time before the first
// round and after the last reply (filing what was left) of a walk that ran
// from startUs to endUs.
std::string wireText(std::vector<WireTimedRedis::Trip> trips, double startUs, double endUs)
{
    const std::vector<double> taken = std::exchange(pagesTakenUs, {});
    if (trips.size() < 2)
        return "-";
    std::sort(trips.begin(), trips.end(), [](const auto& a, const auto& b) { return a.sentUs < b.sentUs; });
    std::vector<double> server, gaps;
    std::size_t fromMain = 0;
    for (std::size_t i = 0; i < trips.size(); ++i) {
        if (trips[i].repliedUs > 0)
            server.push_back(trips[i].repliedUs - trips[i].sentUs);
        if (i + 1 < trips.size() && trips[i].repliedUs > 0)
            gaps.push_back(std::max(0.0, trips[i + 1].sentUs - trips[i].repliedUs));
        fromMain += trips[i].fromLoop ? 0 : 1;
    }
    auto at = [](std::vector<double>& v, double q) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
    };
    // A page's way to the main thread: from its reply's arrival to the main
    // thread taking it (every round hands over a page in this walk).
    std::vector<double> toMain;
    for (std::size_t i = 0; i < taken.size() && i < trips.size(); ++i)
        if (trips[i].repliedUs > 0)
            toMain.push_back(taken[i] - trips[i].repliedUs);
    std::string pages;
    if (!toMain.empty()) {
        char line[160];
        std::snprintf(line, sizeof line, "; pages reach the main thread in %.0f [p90 %.0f, p99 %.0f, max %.0f] us",
                      at(toMain, 0.5), at(toMain, 0.9), at(toMain, 0.99), at(toMain, 1.0));
        pages = line;
    }
    const double serverAll = std::accumulate(server.begin(), server.end(), 0.0);
    const double gapAll = std::accumulate(gaps.begin(), gaps.end(), 0.0);
    char text[320];
    std::snprintf(text, sizeof text,
                  "%zu SCANs: server %.0f [p90 %.0f] us/round (%.0f ms in all), gap to the next %.0f [p90 %.0f, "
                  "p99 %.0f, max %.0f] us (%.0f ms in all), %zu sent from the main thread; %.1f ms before the "
                  "first, %.1f ms after the last",
                  trips.size(), at(server, 0.5), at(server, 0.9), serverAll / 1000, at(gaps, 0.5), at(gaps, 0.9),
                  at(gaps, 0.99), at(gaps, 1.0), gapAll / 1000, fromMain, (trips.front().sentUs - startUs) / 1000,
                  (endUs - trips.back().repliedUs) / 1000);
    // Where the walk lies on CLOCK_MONOTONIC, to cut a scheduler trace taken
    // with `perf record -k CLOCK_MONOTONIC` to it.
    char span[96];
    std::snprintf(span, sizeof span, "; from %.6f to %.6f s on CLOCK_MONOTONIC", startUs / 1e6, endUs / 1e6);
    return text + pages + span;
}

// Tells the turn log about each page the scanner hands over.
class NotingDriver : public ScanManagerDelegate {
public:
    NotingDriver(ScanManagerDelegate& to, const ScanManager& scanner) : to_(to), scanner_(scanner) {}
    void didScanKeys(bool scanContinues, const QList<RedisKey>& keys) override
    {
        turnlog::note(scanReplies);
        // What the key list takes for a pause (the driver scans on otherwise).
        if (!scanContinues && scanner_.complete())
            turnlog::note(pauses);
        turnlog::note(keysDelivered, double(keys.size()));
        if (timeWire)
            pagesTakenUs.push_back(monotonicUs());
        to_.didScanKeys(scanContinues, keys);
    }
    void didFailScan(const vantor::Error& error) override { to_.didFailScan(error); }

private:
    ScanManagerDelegate& to_;
    const ScanManager& scanner_;
};

// Names each work item of a walk: which turn of the key list it was and what
// it did (keys planned or shown, rows told to the views, tree memory mapped).
void installTurnProbe(KeyListController& controller, const KeyListOutlineView& view)
{
    turnlog::Probe probe;
    probe.names[scanReplies] = "SCAN replies";
    probe.names[pauses] = "pauses";
    probe.names[keysDelivered] = "keys delivered";
    probe.names[keysPlanned] = "keys planned";
    probe.names[keysShown] = "keys shown";
    probe.names[mapEntries] = "map entries";
    probe.names[rowsInserted] = "rows inserted";
    probe.names[rowInsertions] = "row insertions";
    probe.names[dataChanges] = "rows changed";
    probe.names[treeKiBMapped] = "tree KiB mapped";
    probe.names[heapKiB] = "heap KiB";
    probe.names[pageFaults] = "page faults";
    probe.names[preemptions] = "preemptions";
    KeyListModel* model = &controller.model();
    probe.sample = [model](turnlog::Work& w) {
        // Keys planned: those the plan holds plus those shown (a show empties the plan).
        w.counters[keysPlanned] = double(model->plannedKeyCount()) + double(model->root().leafCount());
        w.counters[keysShown] = double(model->root().leafCount());
        w.counters[mapEntries] = double(model->root().keyLeafMap().size());
        w.counters[treeKiBMapped] = double(treememory::mappedBytesInUse()) / 1024;
        if (probeHeap)
            w.counters[heapKiB] = double(heapBytes()) / 1024;
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        w.counters[pageFaults] = double(usage.ru_minflt + usage.ru_majflt);
        w.counters[preemptions] = double(usage.ru_nivcsw);
    };
    const QObject* viewObject = &view;
    const QObject* viewport = view.viewport();
    const QObject* controllerObject = &controller;
    probe.classify = [=](const QObject* receiver, const char* receiverClass, int type, const turnlog::Work& w) {
        const double* c = w.counters;
        const bool filed = c[keysPlanned] > 0 || c[keysShown] > 0;
        if (c[scanReplies] > 0) {
            // The scanner stopped in this item: the page paused the scan.
            if (c[pauses] > 0)
                return turnlog::Kind{filed ? "pause filing" : "pause, filing later", keysPlanned};
            return turnlog::Kind{filed ? "first batch" : "SCAN reply", filed ? keysPlanned : keysDelivered};
        }
        if (receiver == controllerObject) {
            if (c[keysShown] > 0)
                return turnlog::Kind{"show", keysShown};
            if (c[keysPlanned] > 0)
                return turnlog::Kind{"planning", keysPlanned};
            return turnlog::Kind{"controller, other", -1};
        }
        if (receiver == viewObject || receiver == viewport) {
            const char* what = type == QEvent::Paint           ? "outline paint"
                               : type == QEvent::UpdateRequest ? "outline update request"
                               : type == QEvent::LayoutRequest ? "outline layout request"
                               : type == QEvent::Timer         ? "outline timer"
                                                               : nullptr;
            if (what)
                return turnlog::Kind{what, -1};
            return turnlog::Kind{"outline event " + std::to_string(type), -1};
        }
        if (filed)
            return turnlog::Kind{std::string(receiverClass) + " event " + std::to_string(type) + ", filing",
                                 keysPlanned};
        return turnlog::Kind{std::string(receiverClass) + " event " + std::to_string(type), -1};
    };
    turnlog::setProbe(std::move(probe));
    QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                     [](const QModelIndex&, int first, int last) {
                         turnlog::note(rowsInserted, last - first + 1);
                         turnlog::note(rowInsertions);
                     });
    QObject::connect(model, &QAbstractItemModel::dataChanged, model, [] { turnlog::note(dataChanges); });
}

// Times the event loop's work items for the stall log.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        return turnlog::timed(receiver, event, [&] { return QApplication::notify(receiver, event); });
    }
};

struct NoAlerts : AlertPresenter {
    void present(const Alert&, QObject*) override {}
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// "median [min-max]" of the figures of the rounds.
std::string spread(std::vector<double> values, const char* format)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    char text[96];
    std::string f = std::string(format) + " [" + format + "-" + format + "]";
    std::snprintf(text, sizeof text, f.c_str(), median, values.front(), values.back());
    return text;
}

std::string loadText()
{
    double load[3] = {};
    getloadavg(load, 3);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// CPU time of the calling thread (the main thread: filing, showing, layout).
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::size_t heapInUse()
{
    malloc_trim(0);
    // Chunks in the arenas, blocks mapped on their own and the key tree's
    // arrays on pages of their own.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd + treememory::mappedBytesInUse();
}

// SCAN until the cursor comes back "0", chained on the connection's loop.
struct BareScan {
    std::size_t keys = 0;
    double seconds = 0;
    double startUs = 0, endUs = 0; // CLOCK_MONOTONIC
    std::string wire; // wire=1
};

BareScan bareScanLoop(AuditableRedis& redis, qint64 count)
{
    struct State {
        AuditableRedis* redis;
        qint64 count;
        std::size_t keys = 0;
        vantor::Promise<std::size_t>* done;
        void next(const std::string& cursor)
        {
            redis->send(QStringLiteral("SCAN"), {QString::fromStdString(cursor), QStringLiteral("MATCH"),
                                                 QStringLiteral("*"), QStringLiteral("COUNT"), count})
                .whenComplete([this](const vantor::Result<vantor::RESPValue>& r) {
                    const auto* parts = r.ok() ? r.value().array() : nullptr;
                    if (!parts || parts->size() < 2) {
                        done->succeed(keys);
                        return;
                    }
                    keys += (*parts)[1].array() ? (*parts)[1].array()->size() : 0;
                    const std::string c = (*parts)[0].string().value_or("0");
                    if (c == "0")
                        done->succeed(keys);
                    else
                        next(c);
                });
        }
    };
    vantor::Promise<std::size_t> promise(redis.eventLoop());
    State state{&redis, count, 0, &promise};
    const auto start = Clock::now();
    const double startUs = monotonicUs();
    state.next("0");
    auto result = promise.futureResult().wait();
    return {result.ok() ? result.value() : 0, secondsSince(start), startUs, monotonicUs(), {}};
}

struct Walk {
    std::size_t keys = 0;
    double seconds = 0;
    double longestStallMs = 0;
    double bytesPerKey = 0;
    std::size_t rounds = 0;
    double layoutMs = 0; // one full layout of the outline at the end
    double selectAllMs = 0; // select-all of every shown row and counting it, as opening does
    qint64 shownRows = 0; // rows the outline shows at the end (keys are 24 px high)
    double teardownMs = 0; // main-thread time to drop the key list and its tree
    double faultsPerKey = 0; // page faults of the process during the walk, per key
    double mainCpuUsPerKey = 0; // main-thread CPU time of the walk, per key
    std::string longestStallWork; // what the main thread did in the longest stall
    double startUs = 0, endUs = 0; // CLOCK_MONOTONIC
    std::string wire; // wire=1
};

Walk scannerWalk(std::shared_ptr<AuditableRedis> redis, qint64 count, std::size_t keyCount, std::size_t nameBytes,
                 bool withView)
{
    SettingsStore::standard().setValue(SettingsKeys::defaultScanCount, count);
    NoAlerts alerts;
    const std::size_t heapBefore = heapInUse();
    auto controller = std::make_unique<KeyListController>(alerts);
    controller->setSeparator(QStringLiteral(":"));
    controller->setFoldLevel(5);
    auto outline = std::make_unique<KeyListOutlineView>();
    KeyListOutlineView& view = *outline;
    if (withView) {
        view.resize(320, 700);
        view.setModel(&controller->model());
        view.show();
        controller->setOutline(&view);
        // The list is on screen before a scan streams into it: the window's
        // first paint (fonts, style, backing store: 10 to 50 ms) is not the walk's.
        QElapsedTimer exposing;
        exposing.start();
        while (!(view.windowHandle() && view.windowHandle()->isExposed()) && exposing.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::processEvents();
    }
    if (logStallsAboveMs > 0)
        std::fprintf(stderr, "walk, COUNT %lld, %s:\n", (long long)count, withView ? "with the outline" : "no outline");

    Heartbeat heartbeat;
    heartbeat.logAbove(logStallsAboveMs);
    heartbeat.start();
    const long faultsBefore = minorFaults();
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    const double startUs = monotonicUs();
    controller->setRedis(redis, QStringLiteral("bench"));
    ScanMoreDriver driver(*controller, *controller->scanManager());
    NotingDriver noting(driver, *controller->scanManager());
    if (turnlog::state().on) {
        installTurnProbe(*controller, view);
        turnlog::resetSummary();
        controller->scanManager()->setDelegate(&noting);
    } else {
        controller->scanManager()->setDelegate(&driver);
    }
    while (!controller->scanManager()->complete() || controller->scanManager()->scanning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A backlog of keys may still be filed in slices after the last round.
    while (controller->model().root().leafCount() < qsizetype(keyCount))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    const std::size_t rounds = driver.rounds;
    Walk walk;
    walk.seconds = secondsSince(start);
    walk.startUs = startUs;
    walk.endUs = monotonicUs();
    walk.longestStallMs = heartbeat.stop();
    walk.longestStallWork = heartbeat.longestWork();
    if (printTurns) {
        double load[3] = {};
        getloadavg(load, 3);
        std::printf("work items of the walk, COUNT %lld, %s, %.2f s, load %.2f %.2f %.2f:\n", (long long)count,
                    withView ? "with the outline" : "no outline", walk.seconds, load[0], load[1], load[2]);
        turnlog::printSummary(stdout);
        std::fflush(stdout);
    }
    turnlog::setProbe({});
    walk.keys = controller->model().root().keyLeafMap().size();
    walk.rounds = rounds;
    walk.faultsPerKey = walk.keys ? double(minorFaults() - faultsBefore) / double(walk.keys) : 0;
    walk.mainCpuUsPerKey = walk.keys ? (threadCpuSeconds() - cpuBefore) * 1e6 / double(walk.keys) : 0;
    if (withView) {
        const auto layoutStart = Clock::now();
        view.doItemsLayout();
        walk.layoutMs = secondsSince(layoutStart) * 1000;
        const auto selectStart = Clock::now();
        view.selectAll();
        const qsizetype selected = view.selectedRowCount();
        walk.selectAllMs = secondsSince(selectStart) * 1000;
        if (selected < qsizetype(walk.keys))
            std::fprintf(stderr, "select-all took %lld rows of %zu keys\n", (long long)selected, walk.keys);
        walk.shownRows = view.contentHeight() / 24;
    }
    controller->scanManager()->setDelegate(controller.get());
    controller->setOutline(nullptr);
    view.setModel(nullptr);
    outline.reset(); // with its window's pixels: what stays is the tree's
    const std::size_t heapAfter = heapInUse();
    walk.bytesPerKey = walk.keys ? (double(heapAfter) - double(heapBefore) - double(nameBytes)) / double(walk.keys) : 0;
    const auto teardownStart = Clock::now();
    controller.reset();
    walk.teardownMs = secondsSince(teardownStart) * 1000;
    QThreadPool::globalInstance()->waitForDone(); // a tree torn down elsewhere is gone before the next walk
    return walk;
}

void treeFigures(std::size_t count)
{
    QList<RedisKey> keys;
    keys.reserve(qsizetype(count));
    for (std::size_t i = 0; i < count; ++i)
        keys.append(RedisKey{"user:" + QByteArray::number(qulonglong(i % 1000)) + ":" + QByteArray::number(qulonglong(i)),
                             std::nullopt});
    KeyListModel model;
    auto start = Clock::now();
    for (qsizetype i = 0; i < keys.size(); i += 1000)
        model.insertKeys(keys.mid(i, 1000), QStringLiteral(":"), 5);
    const double insert = secondsSince(start);

    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(1));
    start = Clock::now();
    for (std::size_t i : order)
        model.removeKey(keys[qsizetype(i)].name);
    const double remove = secondsSince(start);
    std::printf("tree, %zu keys in 1000 folders: insert %.2f s (%.0f keys/s), remove in random order %.2f s (%.0f keys/s), left %zu\n",
                count, insert, double(count) / insert, remove, double(count) / remove, model.root().keyLeafMap().size());

    // One flat folder of a million keys: removal must not walk the siblings.
    auto root = TreeFolder::makeRoot();
    start = Clock::now();
    for (std::size_t i = 0; i < count; ++i)
        root->insert({QStringLiteral("k"), QString::number(i)}, "k:" + QByteArray::number(qulonglong(i)), std::nullopt);
    const double flatInsert = secondsSince(start);
    start = Clock::now();
    for (std::size_t i : order)
        root->keyLeafMap().find("k:" + QByteArray::number(qulonglong(i)))->removeFromParent();
    const double flatRemove = secondsSince(start);
    std::printf("tree, %zu keys in one folder: insert %.2f s, remove in random order %.2f s\n", count, flatInsert,
                flatRemove);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    // Always on, so the longest stall of a walk tells what ran in it (two
    // clock reads and the probe's counters per event of the event loop).
    turnlog::state().on = true;
    std::size_t count = 1000000;
    int rounds = 5;
    std::size_t folders = 1;
    std::vector<qint64> scanCounts{1000, 10000};
    bool withTree = true;
    std::vector<bool> views{false, true};
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        const std::string name = eq == std::string::npos ? std::string() : arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? arg : arg.substr(eq + 1);
        if (name.empty() ? positional == 0 : name == "keys") {
            count = std::size_t(std::stoull(value));
        } else if (name.empty() ? positional == 1 : name == "rounds") {
            rounds = std::max(1, std::atoi(value.c_str()));
        } else if (name == "folders") {
            folders = std::max<std::size_t>(1, std::size_t(std::stoull(value)));
        } else if (name == "count") {
            scanCounts.clear();
            for (std::size_t at = 0; at < value.size();) {
                const auto comma = std::min(value.find(',', at), value.size());
                scanCounts.push_back(std::stoll(value.substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (name == "tree") {
            withTree = value != "0";
        } else if (name == "stalls") {
            logStallsAboveMs = std::stod(value);
        } else if (name == "turns") {
            printTurns = value != "0";
        } else if (name == "wire") {
            timeWire = value != "0";
        } else if (name == "heap") {
            probeHeap = value != "0";
        } else if (name == "view") {
            views = value == "0" ? std::vector<bool>{false} : std::vector<bool>{false, true};
        } else {
            std::fprintf(stderr, "usage: key_scan_bench [keys] [rounds] [folders=N] [count=N,...] [tree=0|1] [view=0|1] [stalls=MS] [turns=0|1] [heap=0|1] [wire=0|1]\n");
            return 2;
        }
        if (name.empty())
            ++positional;
    }

    QTemporaryDir dir;
    auto store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(store);
    InMemoryKeychain keychain;
    ConfigManager::resetShared(std::make_unique<ConfigManager>(*store, keychain));

    if (withTree)
        treeFigures(count);

    vantor::test::RedisServerOptions options;
    options.enableDebugCommand = true;
    vantor::test::RedisServer server(options);
    // DEBUG POPULATE names keys "PREFIX:N".
    std::size_t nameBytes = 0;
    if (folders == 1) {
        server.cli({"DEBUG", "POPULATE", std::to_string(count)});
        for (std::size_t i = 0; i < count; ++i)
            nameBytes += 4 + std::to_string(i).size();
    } else {
        for (std::size_t f = 0; f < folders; ++f) {
            const std::size_t n = count / folders + (f < count % folders ? 1 : 0);
            const std::string prefix = std::string(1, 'f').append(std::to_string(f));
            server.cli({"DEBUG", "POPULATE", std::to_string(n), prefix});
            for (std::size_t i = 0; i < n; ++i)
                nameBytes += prefix.size() + 1 + std::to_string(i).size();
        }
    }

    const auto connection = connectToServer(server);
    if (!connection)
        return 1;
    std::shared_ptr<AuditableRedis> redis = std::make_shared<RedisConnectionAuditable>(connection);
    std::shared_ptr<WireTimedRedis> timed;
    if (timeWire)
        redis = timed = std::make_shared<WireTimedRedis>(redis);

    // The machine's speed drifts between seconds and other work comes and
    // goes: each round runs the bare loop and then each walk, so a round's
    // walks see about the load its bare loop saw. Printed per figure: the
    // median of the rounds with the lowest and highest in brackets; the
    // walk's time is also taken against the bare loop of its own round.
    std::printf("%zu keys in %zu folder(s); %d alternating rounds (bare loop, then each walk); median [min-max]\n",
                count, folders, rounds);
    for (qint64 scanCount : scanCounts) {
        std::printf("COUNT %lld, load %s\n", (long long)scanCount, loadText().c_str());
        std::vector<BareScan> bares;
        std::vector<Walk> walks[2];
        for (int round = 0; round < rounds; ++round) {
            if (timed)
                timed->take();
            bares.push_back(bareScanLoop(*redis, scanCount));
            if (timed)
                bares.back().wire = wireText(timed->take(), bares.back().startUs, bares.back().endUs);
            for (bool withView : views) {
                walks[withView].push_back(scannerWalk(redis, scanCount, count, nameBytes, withView));
                if (timed)
                    walks[withView].back().wire =
                        wireText(timed->take(), walks[withView].back().startUs, walks[withView].back().endUs);
            }
        }
        std::vector<double> bareSeconds;
        for (const BareScan& b : bares)
            bareSeconds.push_back(b.seconds);
        std::printf("  %-22s %zu keys, %s s\n", "bare SCAN loop", bares.front().keys,
                    spread(bareSeconds, "%.2f").c_str());
        for (bool withView : views) {
            const std::vector<Walk>& ws = walks[withView];
            std::vector<double> seconds, ratios, cpu, stalls, bytes, faults;
            std::size_t worst = 0;
            for (std::size_t r = 0; r < ws.size(); ++r) {
                seconds.push_back(ws[r].seconds);
                ratios.push_back(ws[r].seconds / bares[r].seconds);
                cpu.push_back(ws[r].mainCpuUsPerKey);
                stalls.push_back(ws[r].longestStallMs);
                bytes.push_back(ws[r].bytesPerKey);
                faults.push_back(ws[r].faultsPerKey);
                if (ws[r].longestStallMs > ws[worst].longestStallMs)
                    worst = r;
            }
            std::printf("  %-22s %zu keys, %s s, %s x the bare loop of its round, main thread %s us/key,\n"
                        "  %-22s longest stall %s ms, %s B/key, %s page faults/key, %zu rounds of SCAN",
                        withView ? "scanner + tree + view" : "scanner + tree", ws.front().keys,
                        spread(seconds, "%.2f").c_str(), spread(ratios, "%.2f").c_str(), spread(cpu, "%.3f").c_str(),
                        "", spread(stalls, "%.1f").c_str(), spread(bytes, "%.1f").c_str(),
                        spread(faults, "%.3f").c_str(), ws.front().rounds);
            if (withView)
                std::printf(", one outline layout %.1f ms, ~%lld rows shown, select-all %.1f ms",
                            ws.front().layoutMs, (long long)ws.front().shownRows, ws.front().selectAllMs);
            std::printf("\n  %-22s the longest stall (round %zu): %s", "", worst + 1,
                        ws[worst].longestStallWork.empty() ? "\n" : ws[worst].longestStallWork.c_str());
        }
        if (timed) {
            for (int round = 0; round < rounds; ++round) {
                std::printf("  wire, round %d, bare loop: %s\n", round + 1, bares[std::size_t(round)].wire.c_str());
                for (bool withView : views)
                    std::printf("  wire, round %d, %s: %s\n", round + 1, withView ? "with the outline" : "no outline",
                                walks[withView][std::size_t(round)].wire.c_str());
            }
        }
        std::printf("  load after: %s\n", loadText().c_str());
        std::fflush(stdout);
    }
    (void)connection->close().wait();
    return 0;
}
