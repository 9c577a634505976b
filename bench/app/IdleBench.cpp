// An idle connected window: opens a saved connection in a manager window on
// loopback, waits for its first keys, lets it settle, and then leaves it
// alone (only the keep-alive runs) while measuring the processor time the
// whole process spends, its wake-ups, and the server's processor time over
// the same stretch. Prints figures; run on demand (offscreen unless a
// display is set):
//   idle_bench [seconds=300] [keys=1000]
// A shorter time is for a quick run; the keep-alive PING goes every 30 s.

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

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
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace dravo;

namespace {

struct NoAlerts : AlertPresenter {
    void present(const Alert&, QObject*) override {}
};

struct NoSheets : ConnectionSheets {
    void newServer(QWidget*) override {}
    void editConnection(const ConfigPtr&, QWidget*, std::function<void()>) override {}
    void exportConnection(const ConfigPtr&, QWidget*) override {}
};

std::size_t listedKeys(ManagerWindow* page)
{
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = main ? dynamic_cast<BrowserKeyListPane*>(main->keyListViewController()) : nullptr;
    return pane ? pane->view()->controller().model().root().keyLeafMap().size() : 0;
}

// Processor time (user and system) of this process, all threads, in seconds.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times a thread was put on a processor, summed over the threads of a process
// (each is one wake-up of a sleeping thread or one return after preemption).
double runSlices(const std::string& process)
{
    double slices = 0;
    const QDir tasks(QString::fromStdString("/proc/" + process + "/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream stat(tasks.filePath(task + QStringLiteral("/schedstat")).toStdString());
        double running = 0, waiting = 0, count = 0;
        if (stat >> running >> waiting >> count)
            slices += count;
    }
    return slices;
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

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;

    vantor::test::RedisServerOptions options;
    options.enableDebugCommand = true;
    vantor::test::RedisServer server(options);
    server.cli({"DEBUG", "POPULATE", std::to_string(keys), "key"});

    QTemporaryDir dir;
    auto settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(settings);
    InMemoryKeychain keychain;
    ConfigManager configs(*settings, keychain);
    NoAlerts alerts;
    NoSheets sheets;
    ManagerWindowOpener opener(ManagerServices{configs, *settings, alerts, keychain, sheets, {}, {}, {}, {}}, {},
                               [] {});
    auto config = std::make_shared<Config>(Config::makeId(), QStringLiteral("bench"), QStringLiteral("127.0.0.1"),
                                           server.port(), QString(), true, QString(), SSLMode::disabled);
    configs.update(config);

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
    runFor(3000);
    if (!window) {
        std::fprintf(stderr, "the window closed\n");
        return 1;
    }
    const std::size_t listed = listedKeys(page);

    const std::string self = std::to_string(::getpid());
    const long pingsBefore = pingCalls(server);
    const double cpuBefore = processCpuSeconds();
    const double slicesBefore = runSlices(self);
    const double serverBefore = serverCpuSeconds(server.pid());
    QElapsedTimer idle;
    idle.start();
    runFor(seconds * 1000);
    const double elapsed = double(idle.nsecsElapsed()) / 1e9;
    const double cpu = processCpuSeconds() - cpuBefore;
    const double slices = runSlices(self) - slicesBefore;
    const double serverCpu = serverCpuSeconds(server.pid()) - serverBefore;
    const long pings = pingCalls(server) - pingsBefore;

    std::printf("An idle connected window (keep-alive only), %.0f s, %zu keys listed%s\n", elapsed, listed,
                window ? "" : " (the window closed meanwhile)");
    std::printf("process CPU  %10.3f ms   (%.4f ms per minute, %.5f%% of one processor)\n", cpu * 1e3,
                cpu * 1e3 * 60 / elapsed, cpu * 100 / elapsed);
    std::printf("wake-ups     %10.0f      (%.2f per second, all threads)\n", slices, slices / elapsed);
    std::printf("keep-alive   %10ld PINGs answered by the server\n", pings);
    std::printf("server CPU   %10.3f ms\n", serverCpu * 1e3);
    if (window)
        delete window->tabHost();
    QCoreApplication::processEvents();
    SettingsStore::setStandard(nullptr);
    return 0;
}
