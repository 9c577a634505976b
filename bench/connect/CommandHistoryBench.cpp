// A deletion of many names on the audited command path, the way the key menu
// sends it (deleteKeysOnServer: one DEL, made on a pool thread), and what the
// main thread pays for it later: the history entry it leaves, the command
// history window showing it (its row and its tooltip), the history dropping
// it after "historyLimit" more commands, and in alert mode the confirmation
// that lists it (the program's own alert, answered Send at once) and its
// entry dropped again. Prints, per phase, the wall time, the main thread's
// CPU time, the longest main-thread stall, the load and the process's
// resident memory.
// Run on demand:
//   command_history_bench [names=1000000] [show=1]
// show=0 leaves out the window and its tooltip (which took minutes for
// millions of names when they were formatted whole).
// DRAVO_STALLS=MS prints each stall longer than MS (see Heartbeat.h).

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
#include "../Heartbeat.h"
#include "../ServerConnection.h"

#include "browser/KeyDeletion.h"
#include "connect/AuditRedis.h"
#include "connect/ProtectionConfirmer.h"
#include "connect/RedisConnectionAuditable.h"
#include "connect/widgets/ProtectionAlert.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"
#include "query/CommandHistoryViewController.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QToolTip>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace dravo;

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string load()
{
    std::ifstream loadavg("/proc/loadavg");
    std::string one;
    loadavg >> one;
    return one;
}

// One phase: wall time, main-thread CPU time and the longest stall.
class Phase {
public:
    explicit Phase(const char* name) : name_(name)
    {
        beat_.logAbove(qEnvironmentVariableIntValue("DRAVO_STALLS"));
        beat_.start();
        cpu_ = threadCpuSeconds();
        wall_.start();
    }
    void end()
    {
        const double cpu = threadCpuSeconds() - cpu_;
        const qint64 wall = wall_.elapsed();
        const double stall = beat_.stop();
        std::printf("%-22s %7lld ms, main thread %8.1f ms, longest stall %7.1f ms  (load %s, RSS %.0f MiB)\n", name_,
                    (long long)wall, cpu * 1000, stall, load().c_str(), residentMiB());
        std::fflush(stdout);
    }

private:
    const char* name_;
    Heartbeat beat_;
    QElapsedTimer wall_;
    double cpu_ = 0;
};

// Runs the event loop until `done` holds (the heartbeat's ticks wake it).
template <class F>
void spinUntil(QApplication& app, F done)
{
    while (!done())
        app.processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 count = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const bool show = argc <= 2 || std::atoi(argv[2]) != 0;

    QTemporaryDir dir;
    auto store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(store);
    const qint64 limit = SettingsStore::standard().integer(SettingsKeys::historyLimit);

    vantor::test::RedisServer server;
    const auto connection = connectToServer(server);
    if (!connection)
        return 1;
    auto redis = std::make_shared<RedisConnectionAuditable>(connection);
    std::printf("DEL of %lld names, history limit %lld\n", (long long)count, (long long)limit);

    // Sends a deletion of `count` names as the key menu does and waits for
    // its reply and its history entry.
    auto deleteNames = [&](AuditRedis& audit, const char* phaseName) {
        QList<QByteArray> names;
        names.reserve(count);
        for (qint64 i = 0; i < count; ++i)
            names << "gone:" + QByteArray::number(i);
        Phase phase(phaseName);
        bool answered = false;
        const std::size_t before = audit.history().size();
        hopToMainThread(deleteKeysOnServer(redis, names)).whenComplete([&](const vantor::Result<void>& r) {
            if (!r.ok())
                std::fprintf(stderr, "DEL failed: %s\n", r.error().message().c_str());
            answered = true;
        });
        names = {}; // the sending side holds them
        spinUntil(app, [&] { return answered && audit.history().size() > before; });
        phase.end();
    };
    // Sends limit + 1 PINGs: the history drops its oldest entry (the DEL).
    auto dropOldest = [&](AuditRedis& audit, const char* phaseName) {
        Phase phase(phaseName);
        int answers = 0;
        for (qint64 i = 0; i <= limit; ++i)
            hopToMainThread(redis->send(QStringLiteral("PING"))).whenComplete([&](const auto&) { ++answers; });
        spinUntil(app, [&] {
            return answers > limit && audit.history().size() == std::size_t(limit) + 1 &&
                   audit.history().front().command == QLatin1String("PING");
        });
        phase.end();
    };

    // Shows the history window (its rows painted) and the tooltip of its
    // newest row's arguments.
    auto showHistory = [&](const std::shared_ptr<AuditRedis>& audit, const char* windowPhase, const char* tipPhase) {
        Phase phase(windowPhase);
        CommandHistoryViewController window;
        window.setAudit(audit);
        window.resize(720, 440);
        window.show();
        (void)window.grab(); // paints the rows
        app.processEvents();
        phase.end();
        Phase tip(tipPhase);
        QTableView* table = window.tableView();
        const QModelIndex cell = table->model()->index(0, CommandHistoryModel::argument);
        const QString text = cell.data(Qt::ToolTipRole).toString();
        QToolTip::showText(table->viewport()->mapToGlobal(table->visualRect(cell).center()), text, table);
        app.processEvents();
        QToolTip::hideText();
        app.processEvents();
        tip.end();
        std::printf("  newest row: \"%s\", tooltip of %lld characters\n",
                    cell.data().toString().toUtf8().constData(), (long long)text.size());
    };

    auto audit = AuditRedis::make(QStringLiteral("bench"), connection, false);
    // The same with a short command first: what any window and tooltip cost.
    (void)redis->send(QStringLiteral("SET"), {QStringLiteral("k"), QStringLiteral("v")}).wait();
    spinUntil(app, [&] { return !audit->history().empty(); });
    if (show)
        showHistory(audit, "window, short SET", "tooltip, short SET");
    deleteNames(*audit, "DEL recorded");
    if (show)
        showHistory(audit, "window, DEL", "tooltip, DEL");
    dropOldest(*audit, "DEL dropped");
    dropOldest(*audit, "PINGs alone (control)");

    // Alert mode: the program's alert, Send pressed as soon as it shows.
    audit = AuditRedis::make(QStringLiteral("bench"), connection, true);
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* alert = qobject_cast<ProtectionAlert*>(QApplication::activeModalWidget()))
            alert->send();
    });
    answer.start();
    {
        // What any confirmation costs: the alert of a short command.
        Phase phase("SET confirmed (control)");
        const std::size_t before = audit->history().size();
        bool answered = false;
        hopToMainThread(redis->send(QStringLiteral("SET"), {QStringLiteral("k"), QStringLiteral("v")}))
            .whenComplete([&](const auto&) { answered = true; });
        spinUntil(app, [&] { return answered && audit->history().size() > before; });
        phase.end();
    }
    deleteNames(*audit, "DEL confirmed+recorded");
    answer.stop();
    dropOldest(*audit, "DEL dropped (alert)");

    audit.reset();
    QThreadPool::globalInstance()->waitForDone();
    (void)connection->close().wait();
    return 0;
}
