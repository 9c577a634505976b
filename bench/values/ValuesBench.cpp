// Opens large values against a redis-server of its own and prints figures;
// run on demand (offscreen unless a display is set):
//   values_bench [string MB=50] [collection elements=1000000, 0: none]
//                [what: one-line,multi-line,text,binary,key-line,key-log,key-json,key-leave,lists,hash,zset;
//                 all]
//                [whole] [JSON MB to type into=10]
// - a string of one-line JSON, multi-line JSON, lines of plain text and
//   binary bytes in the key
//   content view: time from selecting the key to the editor's first paint
//   with the value (a long value's first part, when one comes first), when
//   the first part and the whole reply came, how long after the reply the
//   whole was decoded and shown, the longest main-thread stall until the
//   first paint and the peak RSS above the
//   idle process (the kernel's high-water mark, reset for each string); the
//   same again until the text is wholly in the editor with "whole" (a big
//   text shown lazily is: its view can show its last line at once); with
//   VALUES_BENCH_STAGES set, also the RSS when the reply reached the view,
//   when the value was decoded and at the first paint, and what a trim of
//   the heap gives back after leaving;
// - one key typed into the read-only view of a large value (a line of words
//   and lines of plain text of the string size, one-line JSON of 10 MB or
//   the size given): beside opening it read-only, the longest main-thread
//   stall until the key is in the editor at the caret and Save is possible,
//   the time that took, and the peak and held RSS above the idle process
//   (with VALUES_BENCH_STALLS set, each stall over 40 ms meanwhile, and with
//   VALUES_BENCH_MARKS the window of the key for `perf report --time`);
// - the same key typed into lines of plain text of the string size, and
//   the key left while its editor is prepared (at once, and once the
//   editor's text view holds part of the text): the RSS above the idle
//   process then, a second later and once the thread pool is idle;
// - a list and a stream: the first page, the last page, and a walk through
//   every page as the collection view pages (100 rows a page);
// - a hash and a sorted set through the paged collection model: the first
//   page, the hash sorted by name (load time beside `redis-cli HGETALL` of
//   the same hash into a file, memory per field beyond the field and value
//   bytes), a content search, the stall of leaving the sorted hash, and a
//   first page of 100,000 rows.

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
#include "../Heartbeat.h"
#include "../ServerConnection.h"

#include "connect/RedisConnectionAuditable.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"
#include "editor/BinaryEditorViewController.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/HexView.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LazyLineView.h"
#include "values/FormatterSelector.h"
#include "values/HashKeyRequests.h"
#include "values/KeyContentView.h"
#include "values/ListKeyRequests.h"
#include "values/PagedCollectionModel.h"
#include "values/StreamKeyRequests.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"
#include "values/ZSetKeyRequests.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <fstream>
#include <optional>
#include <string>

using namespace dravo;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double currentRssMB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs the main loop until `done` holds, looking every millisecond (a
// QTest wait looks only every 10 ms, which would hide fast replies).
bool spin(const std::function<bool()>& done, int timeoutMs = 600000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Waits for a future with the main loop running, as the views do.
template <class T>
vantor::Result<T> await(const vantor::Future<T>& future)
{
    auto result = std::make_shared<std::optional<vantor::Result<T>>>();
    hopToMainThread(future).whenComplete([result](const vantor::Result<T>& r) { result->emplace(r); });
    spin([&] { return result->has_value(); });
    return **result;
}

// A steady-clock time as seconds of CLOCK_MONOTONIC (what the steady
// clock reads on Linux).
double monotonicSeconds(Clock::time_point at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// The peak resident size since the last resetPeakRss(), from the kernel's
// high-water mark (VmHWM), in MB.
double peakRssMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// Starts a new high-water mark at the present resident size, so each case
// shows its own peak rather than the run's.
void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Lets what earlier cases left go (jobs on the thread pool that outlive
// their view, posted results and deletions), trims the heap, starts a new
// high-water mark and gives the resident size then: the idle figure the
// next case is measured above.
double settledIdleRss()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    const double idle = currentRssMB();
    resetPeakRss();
    return idle;
}

// The painting widget of the shown editor once it holds the value's text or
// bytes: the text view's viewport (after formatting), or the hex view's.
QWidget* paintedEditor(FormatterSelector* selector)
{
    if (selector->isDecoding() || !selector->editorWidget())
        return nullptr;
    if (auto* text = qobject_cast<JSONEditorViewController*>(selector->editorWidget())) {
        // A big text is drawn by a lazy view.
        if (LazyLineView* lazy = text->lazyView(); lazy && !text->isFormatting())
            return lazy->viewport();
        CotTextView* view = text->controller() ? text->controller()->textView() : nullptr;
        if (text->isFormatting() || !view || view->document()->characterCount() <= 1)
            return nullptr;
        return view->viewport();
    }
    if (auto* binary = qobject_cast<BinaryEditorViewController*>(selector->editorWidget()))
        return binary->hexView()->viewport();
    return nullptr;
}

// Notes the first paint of the editor once it holds the value.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(FormatterSelector* selector) : selector_(selector) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    std::optional<Clock::time_point> at;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!at && event->type() == QEvent::Paint && watched == paintedEditor(selector_))
            at = Clock::now();
        return false;
    }

private:
    FormatterSelector* selector_;
};

bool textLoading(FormatterSelector* selector)
{
    auto* text = qobject_cast<JSONEditorViewController*>(selector->editorWidget());
    if (!text)
        return false;
    // A lazy view can show any line of its text at once.
    if (text->lazyView() && !text->isFormatting())
        return text->showsLazyPart();
    CotTextView* view = text->controller() ? text->controller()->textView() : nullptr;
    return text->isFormatting() || !view || view->isLoading();
}

// The longest main-thread stall while `leave` runs on the next turn of the
// main loop and the loop goes on for a while after it (deferred work).
template <class Leave>
double leaveStall(Leave leave)
{
    Heartbeat heartbeat(5);
    heartbeat.start();
    QTimer::singleShot(20, leave);
    QTest::qWait(1000);
    return heartbeat.stop();
}

// Selects a string key of `value` in a key content view: the time to the
// editor's first paint with the value in it, the longest main-thread stall
// and the peak RSS above the idle process until then; then the same until
// the text is wholly in the editor (text views load long texts in slices)
// when `wholeLoad`.
void openString(const std::shared_ptr<AuditableRedis>& redis, const char* label, QByteArray value, bool wholeLoad)
{
    const qint64 mb = qint64(value.size()) >> 20;
    if (const auto stored = redis->send(QStringLiteral("SET"), {QByteArray("big"), value}).wait(); !stored.ok()) {
        std::printf("%s (%lld MB): storing the value failed: %s\n", label, mb, stored.error().message().c_str());
        return;
    }
    value = {}; // the bench's own copy is no part of the figure
    // What the previous string left goes first.
    const double idle = settledIdleRss();
    ValuePrompts prompts;
    Heartbeat heartbeat(5);
    heartbeat.start();
    const auto start = Clock::now();
    double shown = 0, firstStall = 0, firstPeak = 0;
    auto view = std::make_unique<KeyContentView>(
        KeyContentContext{redis, "big", RedisKeyType::string, QStringLiteral("bench"), 0}, prompts);
    // Leaving the view: the longest stall meanwhile, and the RSS above the
    // idle process once what it held is freed (no trim by the bench).
    const auto leave = [&] {
        const double stall = leaveStall([&] { view.reset(); });
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        char text[120];
        std::snprintf(text, sizeof text, "  | left: longest stall %4.0f ms, RSS +%4.0f MB after", stall,
                      currentRssMB() - idle);
        if (qEnvironmentVariableIsSet("VALUES_BENCH_STAGES")) {
            malloc_trim(0);
            std::printf("  left, then the heap trimmed: RSS +%.0f MB\n", currentRssMB() - idle);
        }
        return std::string(text);
    };
    {
        auto* string = qobject_cast<StringKeyView*>(view->valueView());
        FirstPaint paint(string->selector());
        // When the reply reached the view: what follows is the program's
        // own work on the value.
        std::optional<Clock::time_point> arrived;
        QObject::connect(string->controller(), &StringValueController::valueLoaded, view.get(), [&] {
            if (!arrived)
                arrived = Clock::now();
            if (qEnvironmentVariableIsSet("VALUES_BENCH_STAGES"))
                std::printf("  reply in: RSS +%.0f MB, peak +%.0f MB\n", currentRssMB() - idle, peakRssMB() - idle);
        });
        // When a long value's first part reached the view (painted before
        // the whole came), and when the whole was decoded and in its viewer.
        std::optional<Clock::time_point> partIn, decoded;
        QObject::connect(string->controller(), &StringValueController::partLoaded, view.get(), [&] {
            if (!partIn)
                partIn = Clock::now();
        });
        QObject::connect(string->selector(), &FormatterSelector::contentShown, view.get(), [&] {
            if (!decoded)
                decoded = Clock::now();
            if (qEnvironmentVariableIsSet("VALUES_BENCH_STAGES"))
                std::printf("  decoded: RSS +%.0f MB, peak +%.0f MB\n", currentRssMB() - idle, peakRssMB() - idle);
        });
        view->resize(900, 600);
        view->show();
        spin([&] { return paint.at.has_value(); });
        shown = std::chrono::duration<double, std::milli>(*paint.at - start).count();
        firstStall = heartbeat.stop();
        spin([&] { return decoded.has_value(); });
        const auto since = [&](const std::optional<Clock::time_point>& at) {
            return at ? std::chrono::duration<double, std::milli>(*at - start).count() : 0.0;
        };
        const double valueIn = since(arrived);
        char part[40] = "";
        if (partIn)
            std::snprintf(part, sizeof part, "part in %4.0f ms, ", since(partIn));
        firstPeak = peakRssMB();
        if (qEnvironmentVariableIsSet("VALUES_BENCH_STAGES"))
            std::printf("  first paint: RSS +%.0f MB, peak +%.0f MB\n", currentRssMB() - idle, firstPeak - idle);
        static const char* const viewers[] = {"Plain", "JSON", "Hex"};
        const char* viewer = viewers[std::clamp(string->selector()->viewerIndex(), 0, 2)];
        // For `perf record -k CLOCK_MONOTONIC` and `perf report --time`: the
        // window of this string until its first paint, and from the whole
        // reply until it was decoded and shown.
        if (qEnvironmentVariableIsSet("VALUES_BENCH_MARKS")) {
            std::printf("marks: %.6f,%.6f\n", monotonicSeconds(start), monotonicSeconds(*paint.at));
            if (arrived)
                std::printf("marks after the reply: %.6f,%.6f\n", monotonicSeconds(*arrived), monotonicSeconds(*decoded));
        }
        if (!wholeLoad) {
            const double held = currentRssMB() - idle;
            const std::string left = leave();
            std::printf("string %-16s %3lld MB  %-5s first paint %6.0f ms (%sreply in %6.0f ms, decoded %5.0f ms "
                        "later)  longest stall %4.0f ms  peak RSS +%4.0f MB (idle %3.0f MB), shown +%4.0f MB%s\n",
                        label, mb, viewer, shown, part, valueIn, since(decoded) - valueIn, firstStall,
                        firstPeak - idle, idle, held, left.c_str());
            return;
        }
        heartbeat.start();
        spin([&] { return !textLoading(string->selector()); });
        const double loaded = msSince(start);
        QTest::qWait(300); // the paints and layout after the last slice
        const double allStall = heartbeat.stop();
        const double allPeak = peakRssMB() - idle;
        const double held = currentRssMB() - idle;
        const std::string left = leave();
        std::printf("string %-16s %3lld MB  %-5s first paint %6.0f ms (%sreply in %6.0f ms, decoded %5.0f ms later)  "
                    "longest stall %4.0f ms  peak RSS +%4.0f MB  | all in %7.0f ms  longest stall %4.0f ms  peak RSS "
                    "+%4.0f MB (idle %3.0f MB), shown +%4.0f MB%s\n",
                    label, mb, viewer, shown, part, valueIn, since(decoded) - valueIn, firstStall, firstPeak - idle,
                    loaded, allStall, allPeak, idle, held, left.c_str());
    }
}

// The text editor of a string view, once it shows the value.
JSONEditorViewController* textEditorOf(StringKeyView* string)
{
    return string->selector()->isDecoding() ? nullptr
                                            : qobject_cast<JSONEditorViewController*>(string->selector()->editorWidget());
}

// Opens a string key of `value` read-only in a key content view (the time
// to its first paint, the longest stall and the RSS above the idle process
// until then, and what it holds shown), then types one key into the large
// view at a caret in the middle of the value: the longest main-thread stall
// until the key is in the editor's text and Save is possible, how long that
// took, and the peak and held RSS above the idle process. A key that never
// gets in is reported as lost once the editor settled without it.
void typeIntoLargeView(const std::shared_ptr<AuditableRedis>& redis, const char* label, QByteArray value)
{
    const qint64 mb = qint64(value.size()) >> 20;
    const qsizetype bytes = value.size();
    if (const auto stored = redis->send(QStringLiteral("SET"), {QByteArray("big"), value}).wait(); !stored.ok()) {
        std::printf("%s (%lld MB): storing the value failed: %s\n", label, mb, stored.error().message().c_str());
        return;
    }
    value = {};
    const double idle = settledIdleRss();
    ValuePrompts prompts;
    Heartbeat heartbeat(5);
    heartbeat.start();
    const auto start = Clock::now();
    auto view = std::make_unique<KeyContentView>(
        KeyContentContext{redis, "big", RedisKeyType::string, QStringLiteral("bench"), 0}, prompts);
    auto* string = qobject_cast<StringKeyView*>(view->valueView());
    const char* viewer = "?";
    {
        FirstPaint paint(string->selector());
        view->resize(900, 600);
        view->show();
        spin([&] { return paint.at.has_value(); });
        // The whole read-only: a lazy view of the whole value.
        spin([&] {
            JSONEditorViewController* editor = textEditorOf(string);
            return editor && editor->lazyView() && !editor->isFormatting() && !editor->showsLazyPart();
        });
        static const char* const viewers[] = {"Plain", "JSON", "Hex"};
        viewer = viewers[std::clamp(string->selector()->viewerIndex(), 0, 2)];
    }
    const double openMs = msSince(start);
    const double openStall = heartbeat.stop();
    QTest::qWait(300);
    const double openPeak = peakRssMB() - idle;
    const double openHeld = currentRssMB() - idle;
    JSONEditorViewController* editor = textEditorOf(string);
    LazyLineView* lazy = editor ? editor->lazyView() : nullptr;
    if (!lazy) {
        std::printf("type one key  %-14s %3lld MB  %-5s not shown lazily: nothing to measure\n", label, mb, viewer);
        return;
    }
    // A caret in the middle of the middle line, as a click would put it.
    const qsizetype line = lazy->lineCount() / 2;
    const LinePosition caret{line, lazy->lines()->lineLength(line) / 2};
    lazy->setCaret(caret);
    lazy->ensureCaretVisible(true);
    lazy->setFocus();
    QTest::qWait(100);
    resetPeakRss();
    // With VALUES_BENCH_STALLS set, every stall over 40 ms is printed (to
    // stderr, with its end on CLOCK_MONOTONIC for `perf report --time`).
    if (qEnvironmentVariableIsSet("VALUES_BENCH_STALLS"))
        heartbeat.logAbove(40);
    heartbeat.start();
    const auto typed = Clock::now();
    QTest::keyClick(lazy, Qt::Key_Q);
    const auto keyIn = [&] { return string->hasUnsavedChanges(); };
    // Settled without the key: the code editor took over and holds the
    // whole text, and nothing changed for a while after.
    std::optional<Clock::time_point> settled;
    spin([&] {
        if (keyIn()) return true;
        JSONEditorViewController* e = textEditorOf(string);
        CotTextView* text = e && e->controller() ? e->controller()->textView() : nullptr;
        const bool done = e && !e->lazyView() && !e->isFormatting() && text && !text->isLoading();
        if (!done) {
            settled.reset();
            return false;
        }
        if (!settled) settled = Clock::now();
        return msSince(*settled) > 2000;
    }, 300000);
    const bool in = keyIn();
    const double inMs = in ? msSince(typed) : 0;
    // For `perf record -k CLOCK_MONOTONIC` and `perf report --time`: from
    // the key until it was in (or the editor settled without it).
    if (qEnvironmentVariableIsSet("VALUES_BENCH_MARKS"))
        std::printf("marks of the key: %.6f,%.6f\n", monotonicSeconds(typed), monotonicSeconds(Clock::now()));
    QTest::qWait(300);
    const double stall = heartbeat.stop();
    const double peak = peakRssMB() - idle;
    const double held = currentRssMB() - idle;
    // The key stands at the caret: the text read back holds it there.
    const char* where = "";
    if (in) {
        std::optional<QByteArray> content;
        textEditorOf(string)->getContent([&](std::optional<QByteArray> b) { content = std::move(b); });
        spin([&] { return content.has_value(); });
        where = content && content->size() == bytes + 1 && content->count('q') >= 1 ? "" : " (read back wrong)";
    }
    const double leave = leaveStall([&] { view.reset(); });
    char result[64];
    if (in)
        std::snprintf(result, sizeof result, "key in after %6.0f ms%s", inMs, where);
    else
        std::snprintf(result, sizeof result, "key LOST (settled after %.0f ms)", msSince(typed) - 2000);
    std::printf("type one key  %-14s %3lld MB  %-5s | read-only: shown %6.0f ms, longest stall %4.0f ms, peak RSS +%4.0f "
                "MB, held +%4.0f MB | one key: %s, longest stall %5.0f ms, peak RSS +%4.0f MB, held +%4.0f MB "
                "(%.1fx the value) | leaving: stall %4.0f ms\n",
                label, mb, viewer, openMs, openStall, openPeak, openHeld, result, stall, peak, held,
                held * 1024 * 1024 / double(bytes), leave);
}

// Opens a string key of `value` read-only, types one key into its large
// view, and leaves the key while the editor is prepared: at once (while the
// text is made ready off the main thread), or once the editor's hidden text
// view holds part of the text. The RSS above the idle process before the
// key and when left; then a second later and once the thread pool is idle
// (what a preparation still under way holds), with how long that took.
void leaveWhilePrepared(const std::shared_ptr<AuditableRedis>& redis, const char* label, QByteArray value)
{
    const qint64 mb = qint64(value.size()) >> 20;
    if (const auto stored = redis->send(QStringLiteral("SET"), {QByteArray("big"), value}).wait(); !stored.ok()) {
        std::printf("%s (%lld MB): storing the value failed: %s\n", label, mb, stored.error().message().c_str());
        return;
    }
    value = {};
    for (const bool inTheView : {false, true}) {
        const double idle = settledIdleRss();
        ValuePrompts prompts;
        auto view = std::make_unique<KeyContentView>(
            KeyContentContext{redis, "big", RedisKeyType::string, QStringLiteral("bench"), 0}, prompts);
        auto* string = qobject_cast<StringKeyView*>(view->valueView());
        view->resize(900, 600);
        view->show();
        spin([&] {
            JSONEditorViewController* editor = textEditorOf(string);
            return editor && editor->lazyView() && !editor->isFormatting() && !editor->showsLazyPart();
        });
        QTest::qWait(300);
        const double shown = currentRssMB() - idle;
        JSONEditorViewController* editor = textEditorOf(string);
        LazyLineView* lazy = editor->lazyView();
        lazy->setCaret({lazy->lineCount() / 2, 0});
        lazy->setFocus();
        const auto typed = Clock::now();
        QTest::keyClick(lazy, Qt::Key_Q);
        CotTextView* text = editor->controller() ? editor->controller()->textView() : nullptr;
        if (inTheView)
            spin([&] { return !editor->isPreparingEditor() || (text && text->document()->blockCount() > 1000); });
        if (!editor->isPreparingEditor()) {
            std::printf("leave while prepared %-14s %3lld MB: the editor was ready before it could be left\n", label,
                        mb);
            continue;
        }
        const double preparedMs = msSince(typed);
        const int blocks = text ? text->document()->blockCount() : 0;
        const double before = currentRssMB() - idle;
        const double stall = leaveStall([&] { view.reset(); });
        const double second = currentRssMB() - idle;
        const auto left = Clock::now();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double poolMs = msSince(left);
        std::printf("leave while prepared %-14s %3lld MB  %-21s | shown +%4.0f MB, left after %5.0f ms (%7d "
                    "lines in the editor) at +%4.0f MB, stall %4.0f ms | a second later +%4.0f MB, thread pool "
                    "idle %5.0f ms later at +%4.0f MB\n",
                    label, mb, inTheView ? "text view filling" : "text made ready", shown, preparedMs, blocks,
                    before, stall, second, poolMs, currentRssMB() - idle);
    }
}

template <class Requests>
void pages(const char* label, Requests& requests, const QString& first, const QString& end, const QString& lastCursor)
{
    Heartbeat heartbeat(5);
    heartbeat.start();
    auto start = Clock::now();
    auto page = await(requests.fetchPage(first, 100));
    const double firstMs = msSince(start);
    if (!page.ok()) {
        std::printf("%s: %s\n", label, page.error().message().c_str());
        return;
    }
    start = Clock::now();
    auto last = await(requests.fetchPage(lastCursor, 100));
    const double lastMs = msSince(start);
    // Every page in turn, as the view's next-page button walks them.
    start = Clock::now();
    QString cursor = first;
    std::size_t rows = 0, count = 0;
    double worst = 0;
    do {
        const auto one = Clock::now();
        auto p = await(requests.fetchPage(cursor, 100));
        worst = std::max(worst, msSince(one));
        if (!p.ok())
            break;
        rows += p.value().rows.size();
        ++count;
        cursor = p.value().nextCursor;
    } while (cursor != end);
    const double walkMs = msSince(start);
    std::printf("%-22s first page %6.2f ms  last page %6.2f ms (%zu rows)  walk %zu pages / %zu rows in %7.0f ms "
                "(slowest page %5.2f ms)  longest stall %5.1f ms\n",
                label, firstMs, lastMs, last.ok() ? last.value().rows.size() : 0, count, rows, walkMs, worst,
                heartbeat.stop());
}

// Runs `change` on the model and waits until its page is shown; the time
// it took and the longest main-thread stall meanwhile.
struct Timed {
    double ms = 0, stall = 0;
    std::size_t rows = 0;
};

template <class Change>
Timed shown(PagedCollectionModel& model, Change change)
{
    Heartbeat heartbeat(5);
    heartbeat.start();
    const auto start = Clock::now();
    change();
    spin([&] { return !model.busy() && model.currentPage() >= 1 && model.cachedPageCount() >= 1; });
    Timed timed{msSince(start), 0, model.rows().size()};
    timed.stall = heartbeat.stop();
    return timed;
}

void print(const char* label, const Timed& t, const char* extra = "")
{
    std::printf("%-34s %9.1f ms  %7zu rows  longest stall %6.1f ms%s\n", label, t.ms, t.rows, t.stall, extra);
}

// The wall time of `redis-cli HGETALL key` into a file, in ms (the best
// of three), or a negative number when redis-cli cannot be run.
double redisCliHGetAll(const vantor::test::RedisServer& server, const char* key)
{
    QTemporaryDir dir;
    const std::string command = "redis-cli -h " + server.host() + " -p " + std::to_string(server.port()) +
                                " HGETALL " + key + " > " + dir.filePath(QStringLiteral("out")).toStdString();
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return -1;
        const double ms = msSince(start);
        best = best < 0 ? ms : std::min(best, ms);
    }
    return best;
}

void hashAndSortedSet(const std::shared_ptr<AuditableRedis>& redis, const vantor::test::RedisServer& server,
                      qint64 elements, const std::function<bool(const char*)>& wanted)
{
    for (qint64 done = 0; done < elements; done += 100000) {
        const qint64 n = std::min<qint64>(100000, elements - done);
        const auto filled =
            redis->send(QStringLiteral("EVAL"),
                        {QStringLiteral("for i = ARGV[2] + 1, ARGV[2] + ARGV[1] do "
                                        "redis.call('HSET', KEYS[1], 'field:' .. i, 'value ' .. i) "
                                        "redis.call('ZADD', KEYS[2], i, 'member:' .. i) end"),
                         2, QByteArray("hash"), QByteArray("zset"), n, done})
                .wait();
        if (!filled.ok()) {
            std::printf("filling the hash and sorted set failed: %s\n", filled.error().message().c_str());
            return;
        }
    }
    if (wanted("hash")) {
        // The bytes of the names and values themselves, beside which the
        // memory per field is given.
        const double dataBytes = [&] {
            double bytes = 0;
            for (qint64 i = 1; i <= elements; ++i)
                bytes += double(std::strlen("field:") + std::strlen("value ") + 2 * std::to_string(i).size());
            return bytes;
        }();
        const double cli = redisCliHGetAll(server, "hash");
        auto requests = std::make_unique<HashKeyRequests>(
            KeyContentContext{redis, "hash", RedisKeyType::hash, QStringLiteral("bench"), 0}, 100);
        auto model = std::make_unique<PagedCollectionModel>(requests.get(), 100);
        model->startUnsorted();
        print("hash first page (HSCAN)", shown(*model, [&] { model->start(); }));
        malloc_trim(0);
        const double before = currentRssMB();
        resetPeakRss();
        const Timed sorted = shown(*model, [&] { model->setAscendingSort(true); });
        const double peak = peakRssMB();
        const double after = currentRssMB();
        char memory[240];
        std::snprintf(memory, sizeof memory,
                      "  (redis-cli HGETALL to a file %.0f ms: %.2fx)  RSS +%.0f MB = %.0f B/field beyond the "
                      "%.0f B of name and value (peak +%.0f MB)",
                      cli, cli > 0 ? sorted.ms / cli : 0.0, after - before,
                      ((after - before) * 1024 * 1024 - dataBytes) / double(elements), dataBytes / double(elements),
                      peak - before);
        print("hash sorted by name (HGETALL)", sorted, memory);
        print("hash next sorted page", shown(*model, [&] { model->nextPage(); }));
        std::snprintf(memory, sizeof memory, "  (redis-cli HGETALL to a file %.0f ms)", cli);
        print("hash sorted, content search", shown(*model, [&] {
                  model->setSearchCriteria(SearchCriteria{SearchCriteria::Target::content,
                                                          SearchCriteria::Strategy::contains, QStringLiteral("99999")});
              }), memory);
        // The whole hash sorted again, then left: the model and its
        // requests go, with the sorted copy.
        print("hash sorted, search ended", shown(*model, [&] { model->setSearchCriteria(std::nullopt); }));
        const double leave = leaveStall([&] {
            model.reset();
            requests.reset();
        });
        std::printf("%-34s longest stall %6.1f ms\n", "hash sorted, leaving it", leave);
    }
    if (wanted("hash")) {
        HashKeyRequests requests(KeyContentContext{redis, "hash", RedisKeyType::hash, QStringLiteral("bench"), 0},
                                 100);
        PagedCollectionModel model(&requests, 100);
        model.startUnsorted();
        model.setSearchCriteria(SearchCriteria{SearchCriteria::Target::content, SearchCriteria::Strategy::contains,
                                               QStringLiteral("value 4242")});
        print("hash HSCAN, content search", shown(model, [&] { model.start(); }));
    }
    if (wanted("hash")) {
        HashKeyRequests requests(KeyContentContext{redis, "hash", RedisKeyType::hash, QStringLiteral("bench"), 0},
                                 100000);
        PagedCollectionModel model(&requests, 100000);
        model.startUnsorted();
        print("hash page size 100,000 (HSCAN)", shown(model, [&] { model.start(); }));
    }
    if (wanted("zset")) {
        ZSetKeyRequests requests(KeyContentContext{redis, "zset", RedisKeyType::zset, QStringLiteral("bench"), 0});
        PagedCollectionModel model(&requests, 100);
        print("zset first page", shown(model, [&] { model.start(); }));
        print("zset next page", shown(model, [&] { model.nextPage(); }));
        print("zset descending first page", shown(model, [&] { model.setAscendingSort(false); }));
        print("zset member search", shown(model, [&] {
                  model.setSearchCriteria(SearchCriteria{SearchCriteria::Target::content,
                                                         SearchCriteria::Strategy::contains, QStringLiteral("member:1")});
              }));
    }
    if (wanted("zset")) {
        ZSetKeyRequests requests(KeyContentContext{redis, "zset", RedisKeyType::zset, QStringLiteral("bench"), 0});
        PagedCollectionModel model(&requests, 100000);
        print("zset page size 100,000", shown(model, [&] { model.start(); }));
    }
    std::printf("peak RSS %.0f MB\n", peakRssMB());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int stringMB = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const qint64 elements = argc > 2 ? std::max(0LL, std::atoll(argv[2])) : 1000000;
    // What to run (any of one-line, multi-line, text, binary, lists, hash, zset); all by default.
    const QString only = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    // "whole": also wait until the text is wholly in the editor.
    const bool wholeLoad = argc > 4 && std::string_view(argv[4]) == "whole";

    QTemporaryDir dir;
    auto store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(store);
    InMemoryKeychain keychain;
    ConfigManager::resetShared(std::make_unique<ConfigManager>(*store, keychain));

    vantor::test::RedisServerOptions options;
    options.extraArgs = {"--proto-max-bulk-len", "1gb"};
    vantor::test::RedisServer server(options);
    const auto connection = connectToServer(server);
    if (!connection)
        return 1;
    std::shared_ptr<AuditableRedis> redis = std::make_shared<RedisConnectionAuditable>(connection);

    const qsizetype size = qsizetype(stringMB) << 20;
    const auto wanted = [&](const char* name) { return only.isEmpty() || only.contains(QLatin1String(name)); };
    if (wanted("one-line")) {
        QByteArray oneLine = "[";
        while (oneLine.size() < size)
            oneLine += R"({"id":12345,"name":"a name","tags":["x","y"]},)";
        oneLine.back() = ']';
        openString(redis, "one-line JSON", std::move(oneLine), wholeLoad);
    }
    if (wanted("multi-line")) {
        QByteArray lines = "[\n";
        while (lines.size() < size)
            lines += "  {\"id\": 12345, \"name\": \"a name\"},\n";
        lines += "  {}\n]";
        openString(redis, "multi-line JSON", std::move(lines), wholeLoad);
    }
    if (wanted("text")) {
        QByteArray text;
        text.reserve(size + 64);
        for (int i = 0; text.size() < size; ++i)
            text += "2026-12-15 12:00:00 worker-" + QByteArray::number(i % 7) + " job " + QByteArray::number(i) +
                    " done\n";
        openString(redis, "text", std::move(text), wholeLoad);
    }
    if (wanted("binary")) {
        QByteArray binary(size, '\0');
        for (qsizetype i = 0; i < size; ++i)
            binary[i] = char((quint32(i) * 2654435761u) >> 24);
        openString(redis, "binary", std::move(binary), wholeLoad);
    }
    // Typing one key into the read-only view of a large value: a line of
    // words, lines of plain text, and JSON on one line (formatted).
    if (wanted("key-line")) {
        QByteArray line;
        line.reserve(size + 64);
        for (int i = 0; line.size() < size; ++i)
            line += "word" + QByteArray::number(i % 1000) + ' ';
        typeIntoLargeView(redis, "one-line text", std::move(line));
    }
    if (wanted("key-log")) {
        QByteArray text;
        text.reserve(size + 64);
        for (int i = 0; text.size() < size; ++i)
            text += "2026-12-15 12:00:00 worker-" + QByteArray::number(i % 7) + " job " + QByteArray::number(i) +
                    " done\n";
        typeIntoLargeView(redis, "many lines", std::move(text));
    }
    if (wanted("key-json")) {
        const qsizetype jsonSize = qsizetype(argc > 5 ? std::max(1, std::atoi(argv[5])) : 10) << 20;
        QByteArray json = "[";
        while (json.size() < jsonSize)
            json += R"({"id":12345,"name":"a name","tags":["x","y"]},)";
        json.back() = ']';
        typeIntoLargeView(redis, "one-line JSON", std::move(json));
    }
    // Leaving a large value while the editor a key asked for is prepared.
    if (wanted("key-leave")) {
        QByteArray text;
        text.reserve(size + 64);
        for (int i = 0; text.size() < size; ++i)
            text += "2026-12-15 12:00:00 worker-" + QByteArray::number(i % 7) + " job " + QByteArray::number(i) +
                    " done\n";
        leaveWhilePrepared(redis, "many lines", std::move(text));
    }
    if (elements == 0)
        return 0;
    resetPeakRss();
    if (wanted("lists")) {
        // Filled on the server in batches of 100,000.
        for (qint64 done = 0; done < elements; done += 100000) {
            const qint64 n = std::min<qint64>(100000, elements - done);
            const auto filled =
                redis
                    ->send(
                        QStringLiteral("EVAL"),
                        {QStringLiteral("for i = 1, ARGV[1] do redis.call('RPUSH', KEYS[1], 'element ' .. i) "
                                        "redis.call('XADD', KEYS[2], '*', 'field', 'value ' .. i) end"),
                         2, QByteArray("list"), QByteArray("stream"), n})
                    .wait();
            if (!filled.ok()) {
                std::printf("filling the list and stream failed: %s\n", filled.error().message().c_str());
                return 1;
            }
        }
        const QString lastList = QString::number(std::max<qint64>(0, elements - 100));
        ListKeyRequests list(
            KeyContentContext{redis, "list", RedisKeyType::list, QStringLiteral("bench"), 0});
        pages("list ascending", list, QStringLiteral("0"), QStringLiteral("0"), lastList);
        list.ascending = false;
        pages("list descending", list, QStringLiteral("0"), QStringLiteral("0"), lastList);

        StreamKeyRequests stream(
            KeyContentContext{redis, "stream", RedisKeyType::stream, QStringLiteral("bench"), 0});
        // The last page: the entry 101 from the end as an exclusive cursor.
        auto tail =
            redis
                ->send(QStringLiteral("XREVRANGE"), {QByteArray("stream"), QStringLiteral("+"),
                                                     QStringLiteral("-"), QStringLiteral("COUNT"), 101})
                .wait();
        QString lastStream = QStringLiteral("-");
        if (tail.ok() && tail.value().array() && !tail.value().array()->empty())
            lastStream = QString::fromUtf8(StreamKeyRequests::parseEntry(tail.value().array()->back()).id);
        pages("stream ascending", stream, QStringLiteral("-"), QStringLiteral("-"), lastStream);
    }

    if (wanted("hash") || wanted("zset"))
        hashAndSortedSet(redis, server, elements, wanted);
    return 0;
}
