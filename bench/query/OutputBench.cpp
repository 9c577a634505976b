// Large replies in the console against a redis-server of its own; run on
// demand (offscreen unless a display is set):
//   console_output_bench [list elements=1000000] [hash fields=100000] [text MB=50]
// For LRANGE over the whole list, HGETALL over the whole hash and GET of a
// string of one long line (JSON-like, a few non-ASCII characters), typed and
// run in the console pane: when the reply reached the pane, when the output
// first painted text (from Run and from the reply's arrival: the part the
// output itself costs), when the whole text was in, the longest main-thread
// stall from Run until then with the main thread's CPU time in it (a long gap
// with little CPU time is the machine's load), the most CPU time between two
// ticks, peak RSS and the RSS once the text is in, beside the reply's size
// on the wire; at the end the RSS with the last reply shown and after the
// output was cleared. Targets: first paint under 0.5 s, no stall over 50 ms,
// at most three times the reply's wire bytes above the RSS before the runs
// while it is shown, and that memory back after clearing.

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
#include "../Heartbeat.h"
#include "../ServerConnection.h"

#include "connect/RedisConnectionAuditable.h"
#include "platform/SettingsStore.h"
#include "query/QueryInputViewController.h"
#include "query/QueryOutputViewController.h"
#include "query/QueryViewController.h"
#include "query/ReplyLines.h"
#include "editor/LazyLineView.h"
#include "query/RedisAutoCompleteTextView.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

using namespace dravo;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double peakRssMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

// The resident set now, from /proc/self/statm.
double rssMB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// The resident set once what was let go has had time to be freed (in the
// background) and given back.
double settledRssMB()
{
    QTest::qWait(1500);
    return rssMB();
}

// Notes the first paint of the output text of the run's reply (the marker
// put in before the run shows until then).
class PaintWatch : public QObject {
public:
    explicit PaintWatch(LazyLineView* view) : view_(view), before_(view->lines())
    {
        view->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted && view_->lines() != before_ && view_->lineCount() > 1)
            painted = Clock::now();
        return false;
    }
    std::optional<Clock::time_point> painted;

private:
    LazyLineView* view_;
    std::shared_ptr<const LazyLines> before_;
};

// The bytes of a reply on the wire (RESP2).
double wireMB(const vantor::RESPValue& value)
{
    const auto header = [](std::size_t n) { return double(std::to_string(n).size() + 3); };
    double bytes = 0;
    if (const auto* elements = value.array()) {
        bytes += header(elements->size());
        for (const vantor::RESPValue& element : *elements)
            bytes += wireMB(element) * 1024 * 1024;
    } else if (value.isNull()) {
        bytes += 5;
    } else if (value.kind() == vantor::RESPValue::Kind::integer) {
        bytes += double(value.string().value_or(std::string()).size() + 3);
    } else {
        const std::size_t size = value.bytesView().size();
        bytes += header(size) + double(size) + 2;
    }
    return bytes / (1024 * 1024);
}

// Notes when the run button is enabled again: the reply has reached the pane
// (the output gets it in the same turn of the main loop).
class ReplyWatch : public QObject {
public:
    explicit ReplyWatch(QPushButton* button) : button_(button) { button->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && button_->isEnabled() && !replied)
            replied = Clock::now();
        return false;
    }
    std::optional<Clock::time_point> replied;

private:
    QPushButton* button_;
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// The main thread's gaps between two ticks of a 2 ms timer, with the time the
// thread was on a CPU during each: on a loaded machine a long gap with little
// CPU time is the scheduler's, not the window's work. With
// CONSOLE_OUTPUT_BENCH_STALLS=ms set, each gap longer than that is printed:
// when it began after Run and how many lines the text had by its end.
class StallLog {
public:
    StallLog(LazyLineView* view, Clock::time_point start) : view_(view), start_(start)
    {
        threshold_ = qEnvironmentVariableIntValue("CONSOLE_OUTPUT_BENCH_STALLS");
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double cpu = threadCpuMs();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            const double busy = cpu - lastCpu_;
            if (gap > longest_) {
                longest_ = gap;
                longestBusy_ = busy;
            }
            mostBusy_ = std::max(mostBusy_, busy);
            if (threshold_ > 0 && gap > threshold_)
                std::printf("  stall %6.1f ms (on CPU %5.1f ms) from %7.0f ms (%d lines by its end; monotonic clock "
                            "%.3f s)\n",
                            gap, busy, std::chrono::duration<double, std::milli>(last_ - start_).count(),
                            int(view_->lineCount()),
                            std::chrono::duration<double>(last_.time_since_epoch()).count());
            last_ = now;
            lastCpu_ = cpu;
        });
        last_ = Clock::now();
        lastCpu_ = threadCpuMs();
        timer_.start();
    }
    // The longest gap, the main thread's CPU time in it, and the most CPU
    // time in any one gap.
    double longest() const { return longest_; }
    double longestBusy() const { return longestBusy_; }
    double mostBusy() const { return mostBusy_; }

private:
    LazyLineView* view_;
    Clock::time_point start_;
    Clock::time_point last_;
    double lastCpu_ = 0;
    double longest_ = 0;
    double longestBusy_ = 0;
    double mostBusy_ = 0;
    QTimer timer_;
    int threshold_ = 0;
};

void run(QueryViewController& pane, const char* label, const QString& command, qint64 expectedLines)
{
    pane.input()->textView()->setPlainText(command);
    pane.input()->textView()->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    LazyLineView* text = pane.output()->textView();
    // A marker, so the first paint of the reply is told from the last one's.
    text->setLines(ReplyLines::make(std::make_shared<const QueryResponse>(QueryResponse::simpleError(QString()))));
    QCoreApplication::processEvents();
    PaintWatch watch(text);
    ReplyWatch replyWatch(pane.input()->runCommandButton());
    Heartbeat heartbeat(5);
    heartbeat.start();
    const auto start = Clock::now();
    StallLog stalls(text, start);
    pane.input()->executeSelectedCommands();
    const bool shown = QTest::qWaitFor(
        [&] {
            return replyWatch.replied && text->lineCount() >= expectedLines && !pane.output()->isRendering();
        },
        600000);
    if (!shown) {
        heartbeat.stop();
        std::printf("%-34s not shown in full within 10 minutes\n", label);
        std::fflush(stdout);
        return;
    }
    const double whole = msSince(start);
    QTest::qWait(300); // the last paints
    const double stall = heartbeat.stop();
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("%-34s reply in pane %7.0f ms  first paint %7.0f ms (%5.0f ms after the reply)  whole text %7.0f ms "
                "(%d lines)  longest stall %5.0f ms (main thread on CPU %3.0f ms of it; at most %3.0f ms on CPU "
                "between two ticks)  peak RSS %6.0f MB  RSS shown %6.0f MB  reply on the wire %5.1f MB\n",
                label, ms(*replyWatch.replied - start), watch.painted ? ms(*watch.painted - start) : -1.0,
                watch.painted ? ms(*watch.painted - *replyWatch.replied) : -1.0, whole,
                int(text->lineCount()), stall, stalls.longestBusy(), stalls.mostBusy(), peakRssMB(), rssMB(),
                pane.output()->response() ? wireMB(*pane.output()->response()) : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 elements = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 1000000;
    const qint64 fields = argc > 2 ? std::max(1LL, std::atoll(argv[2])) : 100000;
    const qint64 textMB = argc > 3 ? std::max(1LL, std::atoll(argv[3])) : 50;

    QTemporaryDir dir;
    auto store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(store);

    vantor::test::RedisServer server;
    const auto connection = connectToServer(server);
    if (!connection)
        return 1;
    std::shared_ptr<AuditableRedis> redis = std::make_shared<RedisConnectionAuditable>(connection);
    // The list and the hash, filled by scripts a hundred thousand at a time.
    auto fill = [&](const QString& script, const QByteArray& key, qint64 count, qint64 first) {
        const auto reply = redis->send(QStringLiteral("EVAL"), {script, 1, key, count, first}).wait();
        if (!reply.ok())
            std::fprintf(stderr, "filling %s failed: %s\n", key.constData(), reply.error().message().c_str());
        return reply.ok();
    };
    for (qint64 done = 0; done < elements; done += 100000)
        if (!fill(QStringLiteral("for i = 1, ARGV[1] do redis.call('RPUSH', KEYS[1], 'element ' .. i) end"),
                  QByteArray("list"), std::min<qint64>(100000, elements - done), done + 1))
            return 1;
    for (qint64 done = 0; done < fields; done += 100000)
        if (!fill(QStringLiteral("for i = ARGV[2], ARGV[2] + ARGV[1] - 1 do "
                                 "redis.call('HSET', KEYS[1], 'field ' .. i, 'value ' .. i) end"),
                  QByteArray("hash"), std::min<qint64>(100000, fields - done), done + 1))
            return 1;

    {
        QByteArray chunk;
        while (chunk.size() < 1024 * 1024)
            chunk += "{\"name\":\"Zo\xc3\xab\",\"tags\":[\"a\",\"b\"],\"n\":" + QByteArray::number(chunk.size()) + "},";
        chunk.truncate(1024 * 1024);
        for (qint64 i = 0; i < textMB; ++i)
            if (!redis->send(QStringLiteral("APPEND"), {QByteArray("text"), chunk}).wait().ok())
                return 1;
    }
    {
        // For comparison: the reply through the client alone (server, wire,
        // parsing), with nothing shown.
        const auto start = Clock::now();
        const auto reply = redis->send(QStringLiteral("LRANGE"), {QByteArray("list"), 0, -1}).wait();
        std::printf("(for comparison: LRANGE list 0 -1 through the client alone %.0f ms, %zu elements)\n",
                    msSince(start), reply.ok() && reply.value().array() ? reply.value().array()->size() : 0);
    }
    QueryViewController pane;
    pane.resize(1000, 700);
    pane.show();
    pane.setRedis(redis, QStringLiteral("bench"));
    if (!QTest::qWaitForWindowExposed(&pane)) {
        std::fprintf(stderr, "the console pane was never shown\n");
        return 1;
    }
    std::printf("(peak RSS before the runs %.0f MB, RSS %.0f MB)\n", peakRssMB(), rssMB());
    run(pane, "LRANGE list 0 -1", QStringLiteral("lrange list 0 -1"), elements);
    run(pane, "HGETALL hash", QStringLiteral("hgetall hash"), fields * 2);
    run(pane, "GET text (one long line)", QStringLiteral("get text"), 2);
    run(pane, "GET missing (after the big replies)", QStringLiteral("get missing"), 1);
    run(pane, "LRANGE list 0 -1 again", QStringLiteral("lrange list 0 -1"), elements);
    std::printf("(RSS with the last reply shown, settled %.0f MB)\n", settledRssMB());
    Heartbeat clearing(5);
    clearing.start();
    pane.output()->clearOutput();
    const double cleared = settledRssMB();
    std::printf("(RSS after the output was cleared %.0f MB; longest stall while clearing %.0f ms)\n", cleared,
                clearing.stop());
    SettingsStore::setStandard(nullptr);
    return 0;
}
