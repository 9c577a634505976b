// An idle connected window: opens a saved connection in a manager window on
// loopback, waits for its first keys, lets it settle, and then leaves it
// alone (only the keep-alive runs) while measuring the processor time the
// whole process spends, its wake-ups, and the server's processor time over
// the same stretch. Prints figures; run on demand (offscreen unless a
// display is set):
//   idle_bench [seconds=300] [keys=1000] [settle=32]
// A shorter time is for a quick run; the keep-alive PING goes every 30 s.
// The measurement starts once the window has shown its keys and `settle`
// seconds more have passed: by then the pool threads that the opening used
// have retired (Qt retires an idle pool thread after 30 s), which is a cost
// of the opening, not of the idle window.

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

#include "ManagerBenchSupport.h"
#include "app/BrowserKeyListPane.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "app/ManagerWindowOpener.h"
#include "browser/TreeFolder.h"
#include "connections/WindowOpener.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "support/RedisServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QPointer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace dravo;
using dravo::bench::listedKeys;

namespace {

// Processor time (user and system) of this process, all threads, in seconds.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Per thread of a process: processor time (ns) and the times it was put on
// a processor (each a wake-up of a sleeping thread, or a return after
// preemption), by thread id, with the thread's name.
struct ThreadRun {
    QString name;
    double nanoseconds = 0;
    double slices = 0;
};

QMap<QString, ThreadRun> threadRuns(const std::string& process)
{
    QMap<QString, ThreadRun> runs;
    const QDir tasks(QString::fromStdString("/proc/" + process + "/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream stat(tasks.filePath(task + QStringLiteral("/schedstat")).toStdString());
        std::ifstream comm(tasks.filePath(task + QStringLiteral("/comm")).toStdString());
        ThreadRun run;
        double waiting = 0;
        std::string name;
        std::getline(comm, name);
        run.name = QString::fromStdString(name);
        if (stat >> run.nanoseconds >> waiting >> run.slices)
            runs.insert(task, run);
    }
    return runs;
}

// The server's processor time in seconds (its main thread does all the work).
double serverCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0;
    stat >> nanoseconds;
    return nanoseconds / 1e9;
}

// How many PINGs the server has answered.
long pingCalls(vantor::test::RedisServer& server)
{
    const std::string stats = server.cli({"INFO", "commandstats"});
    const auto at = stats.find("cmdstat_ping:calls=");
    return at == std::string::npos ? 0 : std::strtol(stats.c_str() + at + 19, nullptr, 10);
}

// Counts the timer events the main thread delivers, by what receives them
// (a QTimer by its parent's class), to tell what wakes an idle window.
class TimerCounter : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) {
            const QObject* owner = receiver;
            if (qobject_cast<QTimer*>(receiver) && receiver->parent())
                owner = receiver->parent();
            ++counts[QByteArray(owner->metaObject()->className()) + (owner == receiver ? "" : " (QTimer)")];
        }
        return false;
    }
    QMap<QByteArray, int> counts;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const int settle = argc > 3 ? std::max(0, std::atoi(argv[3])) : QThreadPool::globalInstance()->expiryTimeout() / 1000 + 2;

    dravo::bench::SavedConnection saved(keys);
    auto& server = saved.server;
    auto& opener = saved.opener;
    const ConfigPtr config = saved.config;

    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    if (!page)
        return 1;
    QElapsedTimer opening;
    opening.start();
    while (listedKeys(page) == 0 && opening.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (listedKeys(page) == 0) {
        std::fprintf(stderr, "the window showed no keys within 30 s\n");
        return 1;
    }
    // Whatever the opening started (key types, the rest of the scan) ends
    // first. The event loop runs as a nested loop, so that leaving it does
    // not end the application (which closes its windows).
    QPointer<ManagerWindow> window(page);
    auto runFor = [](int milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(settle * 1000);
    if (!window) {
        std::fprintf(stderr, "the window closed\n");
        return 1;
    }
    const std::size_t listed = listedKeys(page);

    const std::string self = std::to_string(::getpid());
    const long pingsBefore = pingCalls(server);
    // redis-cli ran in a forked child: the page faults that copy-on-write
    // leaves this process are over before the measurement starts.
    runFor(1000);
    // The readings of /proc stay outside the process's figure.
    const QMap<QString, ThreadRun> threadsBefore = threadRuns(self);
    const double cpuBefore = processCpuSeconds();
    const double serverBefore = serverCpuSeconds(server.pid());
    QElapsedTimer idle;
    idle.start();
    TimerCounter timers;
    app.installEventFilter(&timers);
    runFor(seconds * 1000);
    app.removeEventFilter(&timers);
    const double elapsed = double(idle.nsecsElapsed()) / 1e9;
    const double cpu = processCpuSeconds() - cpuBefore;
    const QMap<QString, ThreadRun> threadsAfter = threadRuns(self);
    // Threads that ended meanwhile count with what they had run before.
    QMap<QString, ThreadRun> spent;
    for (auto it = threadsAfter.cbegin(); it != threadsAfter.cend(); ++it) {
        ThreadRun run = it.value();
        if (const auto before = threadsBefore.constFind(it.key()); before != threadsBefore.cend()) {
            run.nanoseconds -= before->nanoseconds;
            run.slices -= before->slices;
        }
        if (run.slices > 0)
            spent.insert(it.key(), run);
    }
    int ended = 0;
    for (auto it = threadsBefore.cbegin(); it != threadsBefore.cend(); ++it)
        ended += threadsAfter.contains(it.key()) ? 0 : 1;
    double slices = 0;
    for (const ThreadRun& run : spent)
        slices += run.slices;
    const double serverCpu = serverCpuSeconds(server.pid()) - serverBefore;
    const long pings = pingCalls(server) - pingsBefore;

    std::printf("An idle connected window (keep-alive only), %.0f s, %zu keys listed%s\n", elapsed, listed,
                window ? "" : " (the window closed meanwhile)");
    std::printf("process CPU  %10.3f ms   (%.4f ms per minute, %.5f%% of one processor)\n", cpu * 1e3,
                cpu * 1e3 * 60 / elapsed, cpu * 100 / elapsed);
    std::printf("wake-ups     %10.0f      (%.2f per second, all threads still running)\n", slices, slices / elapsed);
    for (auto it = spent.cbegin(); it != spent.cend(); ++it)
        std::printf("  thread %-8s %-16s %8.3f ms, %4.0f wake-ups\n", qPrintable(it.key()), qPrintable(it->name),
                    it->nanoseconds / 1e6, it->slices);
    if (ended > 0)
        std::printf("  %d threads ended meanwhile (their last turns are in the process's figure)\n", ended);
    std::printf("keep-alive   %10ld PINGs answered by the server\n", pings);
    std::printf("server CPU   %10.3f ms\n", serverCpu * 1e3);
    std::printf("timer events on the main thread:%s\n", timers.counts.isEmpty() ? " none" : "");
    for (auto it = timers.counts.cbegin(); it != timers.counts.cend(); ++it)
        std::printf("  %6d  %s\n", it.value(), it.key().constData());
    if (window)
        delete window->tabHost();
    QCoreApplication::processEvents();
    SettingsStore::setStandard(nullptr);
    return 0;
}
