// Opens large values against a redis-server of its own and prints figures;
// run on demand (offscreen unless a display is set):
//   values_bench [string MB=50] [collection elements=1000000]
// - a string of one-line JSON, multi-line JSON and binary bytes in the key
//   content view: time to the first shown editor, the longest main-thread
//   stall, peak RSS;
// - a list and a stream: the first page, the last page, and a walk through
//   every page as the collection view pages (100 rows a page);
// - a hash and a sorted set through the paged collection model: the first
//   page, the hash sorted by name (load time, memory per field), a content
//   search, and a first page of 100,000 rows.

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
#include "../Heartbeat.h"

#include "connect/RedisConnectionAuditable.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"
#include "values/FormatterSelector.h"
#include "values/HashKeyRequests.h"
#include "values/KeyContentView.h"
#include "values/ListKeyRequests.h"
#include "values/PagedCollectionModel.h"
#include "values/StreamKeyRequests.h"
#include "values/StringKeyView.h"
#include "values/ZSetKeyRequests.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>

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

void openString(const std::shared_ptr<AuditableRedis>& redis, const char* label, const QByteArray& value)
{
    redis->send(QStringLiteral("SET"), {QByteArray("big"), value}).wait();
    ValuePrompts prompts;
    Heartbeat heartbeat(5);
    heartbeat.start();
    const auto start = Clock::now();
    KeyContentView view(KeyContentContext{redis, "big", RedisKeyType::string, QStringLiteral("bench"), 0}, prompts);
    view.resize(900, 600);
    view.show();
    auto* string = qobject_cast<StringKeyView*>(view.valueView());
    spin([&] {
        return string->selector()->editorWidget() && string->selector()->editorWidget()->isVisible() &&
               !string->selector()->isDecoding();
    });
    const double shown = msSince(start);
    QTest::qWait(500); // the editor's first paints and layout after showing
    const double stall = heartbeat.stop();
    std::printf("string %-16s %5lld MB  first editor %8.0f ms  longest stall %6.0f ms  peak RSS %6.0f MB\n", label,
                qint64(value.size()) >> 20, shown, stall, peakRssMB());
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

void hashAndSortedSet(const std::shared_ptr<AuditableRedis>& redis, qint64 elements)
{
    for (qint64 done = 0; done < elements; done += 100000) {
        const qint64 n = std::min<qint64>(100000, elements - done);
        redis->send(QStringLiteral("EVAL"),
                    {QStringLiteral("for i = ARGV[2] + 1, ARGV[2] + ARGV[1] do "
                                    "redis.call('HSET', KEYS[1], 'field:' .. i, 'value ' .. i) "
                                    "redis.call('ZADD', KEYS[2], i, 'member:' .. i) end"),
                     2, QByteArray("hash"), QByteArray("zset"), n, done})
            .wait();
    }
    {
        HashKeyRequests requests(KeyContentContext{redis, "hash", RedisKeyType::hash, QStringLiteral("bench"), 0},
                                 100);
        PagedCollectionModel model(&requests, 100);
        model.startUnsorted();
        print("hash first page (HSCAN)", shown(model, [&] { model.start(); }));
        const double before = currentRssMB();
        const Timed sorted = shown(model, [&] { model.setAscendingSort(true); });
        const double after = currentRssMB();
        char memory[160];
        std::snprintf(memory, sizeof memory, "  RSS +%.0f MB = %.0f B/field (peak RSS %.0f MB)", after - before,
                      (after - before) * 1024 * 1024 / double(elements), peakRssMB());
        print("hash sorted by name (HGETALL)", sorted, memory);
        print("hash next sorted page", shown(model, [&] { model.nextPage(); }));
        print("hash sorted, content search", shown(model, [&] {
                  model.setSearchCriteria(SearchCriteria{SearchCriteria::Target::content,
                                                         SearchCriteria::Strategy::contains, QStringLiteral("99999")});
              }));
    }
    {
        HashKeyRequests requests(KeyContentContext{redis, "hash", RedisKeyType::hash, QStringLiteral("bench"), 0},
                                 100);
        PagedCollectionModel model(&requests, 100);
        model.startUnsorted();
        model.setSearchCriteria(SearchCriteria{SearchCriteria::Target::content, SearchCriteria::Strategy::contains,
                                               QStringLiteral("value 4242")});
        print("hash HSCAN, content search", shown(model, [&] { model.start(); }));
    }
    {
        HashKeyRequests requests(KeyContentContext{redis, "hash", RedisKeyType::hash, QStringLiteral("bench"), 0},
                                 100000);
        PagedCollectionModel model(&requests, 100000);
        model.startUnsorted();
        print("hash page size 100,000 (HSCAN)", shown(model, [&] { model.start(); }));
    }
    {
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
    {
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
    const qint64 elements = argc > 2 ? std::max(1LL, std::atoll(argv[2])) : 1000000;

    QTemporaryDir dir;
    auto store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(store);
    InMemoryKeychain keychain;
    ConfigManager::resetShared(std::make_unique<ConfigManager>(*store, keychain));

    vantor::test::RedisServerOptions options;
    options.extraArgs = {"--proto-max-bulk-len", "1gb"};
    vantor::test::RedisServer server(options);
    auto address = vantor::SocketAddress::resolving(server.host(), server.port());
    auto connection = vantor::RedisConnection::make(vantor::RedisConnection::Configuration(address.value()),
                                                    vantor::EventLoopGroup::shared().next())
                          .wait();
    if (!connection.ok()) {
        std::fprintf(stderr, "cannot connect: %s\n", connection.error().message().c_str());
        return 1;
    }
    std::shared_ptr<AuditableRedis> redis = std::make_shared<RedisConnectionAuditable>(connection.value());

    const qsizetype size = qsizetype(stringMB) << 20;
    QByteArray oneLine = "[";
    while (oneLine.size() < size)
        oneLine += R"({"id":12345,"name":"a name","tags":["x","y"]},)";
    oneLine.back() = ']';
    openString(redis, "one-line JSON", oneLine);
    oneLine = {};
    QByteArray lines = "[\n";
    while (lines.size() < size)
        lines += "  {\"id\": 12345, \"name\": \"a name\"},\n";
    lines += "  {}\n]";
    openString(redis, "multi-line JSON", lines);
    lines = {};
    QByteArray binary(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        binary[i] = char((quint32(i) * 2654435761u) >> 24);
    openString(redis, "binary", binary);
    binary = {};

    // Filled on the server in batches of 100,000.
    for (qint64 done = 0; done < elements; done += 100000) {
        const qint64 n = std::min<qint64>(100000, elements - done);
        redis->send(QStringLiteral("EVAL"),
                    {QStringLiteral("for i = 1, ARGV[1] do redis.call('RPUSH', KEYS[1], 'element ' .. i) "
                                    "redis.call('XADD', KEYS[2], '*', 'field', 'value ' .. i) end"),
                     2, QByteArray("list"), QByteArray("stream"), n})
            .wait();
    }
    const QString lastList = QString::number(std::max<qint64>(0, elements - 100));
    ListKeyRequests list(KeyContentContext{redis, "list", RedisKeyType::list, QStringLiteral("bench"), 0});
    pages("list ascending", list, QStringLiteral("0"), QStringLiteral("0"), lastList);
    list.ascending = false;
    pages("list descending", list, QStringLiteral("0"), QStringLiteral("0"), lastList);

    StreamKeyRequests stream(KeyContentContext{redis, "stream", RedisKeyType::stream, QStringLiteral("bench"), 0});
    // The last page: the entry 101 from the end as an exclusive cursor.
    auto tail = redis->send(QStringLiteral("XREVRANGE"), {QByteArray("stream"), QStringLiteral("+"),
                                                          QStringLiteral("-"), QStringLiteral("COUNT"), 101})
                    .wait();
    QString lastStream = QStringLiteral("-");
    if (tail.ok() && tail.value().array() && !tail.value().array()->empty())
        lastStream = QString::fromUtf8(StreamKeyRequests::parseEntry(tail.value().array()->back()).id);
    pages("stream ascending", stream, QStringLiteral("-"), QStringLiteral("-"), lastStream);

    hashAndSortedSet(redis, elements);
    return 0;
}
