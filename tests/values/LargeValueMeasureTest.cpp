/*
 * Measures how long a 50 MB string takes to appear and how long the main thread is blocked
 * meanwhile. The test builds three values, and one fixture method stores, opens and times each.
 * Only storing the value and getting an editor are asserted; the timings are just printed.
 */
#include "ValuesTestSupport.h"

#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/StringKeyView.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// Reads the high-water mark of resident memory from Linux's /proc, or gives -1 if it cannot. The
// mark covers the whole process so far, so a later measurement never prints less than an earlier
// one.
qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Not a check: opens a 50 MB string (one-line JSON, multi-line JSON, binary)
// and prints the time to the first shown editor, the longest main-thread
// stall and the peak RSS, when DRAVO_MEASURE_LARGE_VALUES is set.
class LargeValues : public test::SharedServerTest {
protected:
    // Skipping returns from here, so the base set-up does not run for a test that will measure
    // nothing.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DRAVO_MEASURE_LARGE_VALUES"))
            GTEST_SKIP() << "set DRAVO_MEASURE_LARGE_VALUES to measure";
        test::SharedServerTest::SetUp();
    }
    void measure(const char* label, const QByteArray& value)
    {
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("big"), value}).ok());
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        // Ticks are delivered only while the event loop runs, so the gap between two of them is
        // the time it was blocked: ticks at 10 and 260 ms give a stall of 250.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        ticker.start();
        KeyContentView view(context("big", RedisKeyType::string), prompts.prompts());
        view.resize(800, 500);
        view.show();
        auto* string = qobject_cast<StringKeyView*>(view.valueView());
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return string->selector()->editorWidget() && string->selector()->editorWidget()->isVisible() &&
                       !string->selector()->isDecoding();
            },
            120000));
        const qint64 shown = clock.elapsed();
        // Lets a late stall end and be recorded by a tick; the time to the editor is already
        // taken.
        QTest::qWait(500);
        printf("%-18s first editor %6lld ms, longest main-thread stall %6lld ms, peak RSS %lld MB (value %lld MB)\n",
               label, shown, longest, peakRssKb() / 1024, qint64(value.size()) >> 20);
    }
    test::RecordingPrompts prompts;
};

TEST_F(LargeValues, FiftyMegabyteStrings)
{
    const int size = 50 << 20;
    QByteArray oneLine = "[";
    while (oneLine.size() < size)
        oneLine += R"({"id":12345,"name":"a name","tags":["x","y"]},)";
    // Turns the last comma into the closing bracket, which keeps the JSON valid.
    oneLine.back() = ']';
    measure("one-line JSON", oneLine);
    QByteArray lines = "[\n";
    while (lines.size() < size)
        lines += "  {\"id\": 12345, \"name\": \"a name\"},\n";
    // The empty object follows the last comma, which JSON does not allow before a bracket.
    lines += "  {}\n]";
    measure("multi-line JSON", lines);
    QByteArray binary(size, '\0');
    // Unsigned multiplication wraps at 32 bits and the shift keeps the top byte, so the bytes vary
    // but repeat from run to run: i = 1 gives 158, i = 2 gives 60.
    for (int i = 0; i < size; ++i)
        binary[i] = char((i * 2654435761u) >> 24);
    measure("binary", binary);
}

} // namespace
} // namespace dravo
