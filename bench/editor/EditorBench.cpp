// Opens values of 1, 10 and 50 MB in the editors (multi-line and one-line
// minified JSON in the JSON text editor, a one-line text in the plain code
// editor, bytes in the hex editor) and types into a 10 MB JSON document with
// colouring and the gutter on. Prints figures; run on demand under a display
// or with QT_QPA_PLATFORM=offscreen:
//   editor_bench [sizes in MB=1,10,50] [hex MB=100] [keystrokes=60]

#include "editor/BinaryEditorViewController.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/HexView.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LineNumberView.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace dravo;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double heapMB()
{
    return double(mallinfo2().uordblks) / (1 << 20);
}

double peakRssMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

// The longest gap between two ticks of a 10 ms timer on the main thread.
class Heartbeat {
public:
    Heartbeat()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
        });
    }
    void start()
    {
        longest_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    double stop()
    {
        const auto now = Clock::now();
        longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double longest_ = 0;
};

// Records of about 120 bytes, as JSON on many lines or minified on one.
QString jsonOfSize(qsizetype bytes, bool minified)
{
    QString out;
    out.reserve(bytes + 256);
    out += minified ? QStringLiteral("[") : QStringLiteral("[\n");
    for (int i = 0; out.size() < bytes; ++i) {
        if (i > 0) out += minified ? QStringLiteral(",") : QStringLiteral(",\n");
        const QString record =
            minified ? QStringLiteral(R"({"id":%1,"name":"user %1","active":%2,"score":%3,"tags":["a","b"],"note":null})")
                     : QStringLiteral("  {\n    \"id\": %1,\n    \"name\": \"user %1\",\n    \"active\": %2,\n"
                                      "    \"score\": %3,\n    \"tags\": [\"a\", \"b\"],\n    \"note\": null\n  }");
        out += record.arg(i).arg(i % 2 ? QStringLiteral("true") : QStringLiteral("false")).arg(i * 0.25);
    }
    out += minified ? QStringLiteral("]") : QStringLiteral("\n]");
    return out;
}

void settle()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

struct Opened {
    double firstPaintMs;
    double loadedMs;
    double stallMs;
    double heapMB;
};

// From setContent to the first painted screen of text and gutter.
Opened openJSON(JSONEditorViewController& editor, const QString& text, Heartbeat& heartbeat)
{
    heartbeat.start();
    const auto start = Clock::now();
    editor.setContent(text, true, true);
    editor.show();
    while (editor.isFormatting()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    CotTextView* view = editor.controller()->textView();
    view->viewport()->repaint();
    if (auto* gutter = editor.controller()->lineNumberView()) gutter->repaint();
    const double firstPaint = millisecondsSince(start);
    while (view->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double loaded = millisecondsSince(start);
    settle();
    return {firstPaint, loaded, heartbeat.stop(), heapMB()};
}

// EDITOR_BENCH_ONLY=text runs only the cases whose name holds the text.
bool wanted(const char* what)
{
    const QString only = qEnvironmentVariable("EDITOR_BENCH_ONLY");
    return only.isEmpty() || QString::fromLatin1(what).contains(only);
}

void printOpened(const char* what, double mb, const Opened& o)
{
    std::printf("%-36s %3.0f MB  first paint %7.1f ms  all in %7.1f ms  longest stall %7.1f ms  heap %6.1f MB"
                "  peak RSS %6.1f MB\n",
                what, mb, o.firstPaintMs, o.loadedMs, o.stallMs, o.heapMB, peakRssMB());
}

void keystrokes(int count)
{
    // 10 MB of multi-line JSON, coloured and numbered; keys typed mid-document.
    JSONEditorViewController editor;
    editor.resize(900, 700);
    Heartbeat heartbeat;
    openJSON(editor, jsonOfSize(10 << 20, false), heartbeat);
    CotTextView* view = editor.controller()->textView();
    LineNumberView* gutter = editor.controller()->lineNumberView();
    QTextCursor cursor(view->document()->findBlockByNumber(view->document()->blockCount() / 2));
    cursor.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(cursor);
    view->centerCursor();
    settle();

    std::vector<double> latencies;
    const QString keys = QStringLiteral("1\"x");
    for (int i = 0; i < count; ++i) {
        const QString key = i % 4 == 3 ? QString() : QString(keys[i % 3]);
        const auto start = Clock::now();
        QKeyEvent press(QEvent::KeyPress, key.isEmpty() ? Qt::Key_Backspace : Qt::Key_A, Qt::NoModifier, key);
        QCoreApplication::sendEvent(view, &press);
        view->viewport()->repaint();
        gutter->repaint();
        latencies.push_back(millisecondsSince(start));
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("keystroke to repaint, 10 MB JSON with colouring and gutter: median %.2f ms  p95 %.2f ms  max %.2f ms"
                "  (%d keys)\n",
                latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100], latencies.back(), count);
}

void openHex(int mb)
{
    Heartbeat heartbeat;
    const QByteArray bytes(qsizetype(mb) << 20, '\x5A');
    BinaryEditorViewController editor;
    editor.resize(900, 700);
    heartbeat.start();
    const auto start = Clock::now();
    editor.initialData = bytes;
    editor.setData(bytes);
    editor.show();
    editor.hexView()->viewport()->repaint();
    const double firstPaint = millisecondsSince(start);
    settle();
    std::printf("%-36s %3d MB  first paint %7.1f ms  longest stall %7.1f ms  rows painted %lld of %lld\n",
                "hex editor, bytes", mb, firstPaint, heartbeat.stop(),
                static_cast<long long>(editor.hexView()->lastPaintedRows()),
                static_cast<long long>(editor.hexView()->rowCount()));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore::setStandard(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini"))));

    std::vector<int> sizes{1, 10, 50};
    if (argc > 1) {
        sizes.clear();
        for (const auto& part : QString::fromLocal8Bit(argv[1]).split(u',')) sizes.push_back(part.toInt());
    }
    const int hexMB = argc > 2 ? std::atoi(argv[2]) : 100;
    const int keys = argc > 3 ? std::atoi(argv[3]) : 60;

    for (int mb : sizes) {
        Heartbeat heartbeat;
        if (wanted("JSON editor, multi-line JSON")) {
            JSONEditorViewController editor;
            editor.resize(900, 700);
            printOpened("JSON editor, multi-line JSON", mb, openJSON(editor, jsonOfSize(qsizetype(mb) << 20, false), heartbeat));
        }
        malloc_trim(0);
        if (wanted("JSON editor, one-line minified JSON")) {
            JSONEditorViewController editor;
            editor.resize(900, 700);
            printOpened("JSON editor, one-line minified JSON", mb, openJSON(editor, jsonOfSize(qsizetype(mb) << 20, true), heartbeat));
        }
        malloc_trim(0);
        if (wanted("plain editor, one-line text")) {
            // Shown as it is: one line of many megabytes.
            JSONEditorViewController editor;
            editor.resize(900, 700);
            const QString text = jsonOfSize(qsizetype(mb) << 20, true);
            heartbeat.start();
            const auto start = Clock::now();
            editor.setContent(text, false, true);
            editor.show();
            CotTextView* view = editor.controller()->textView();
            view->viewport()->repaint();
            const double firstPaint = millisecondsSince(start);
            while (view->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            const double loaded = millisecondsSince(start);
            settle();
            printOpened("plain editor, one-line text", mb, {firstPaint, loaded, heartbeat.stop(), heapMB()});
        }
        malloc_trim(0);
    }
    if (wanted("hex editor")) openHex(hexMB);
    if (wanted("keystroke")) keystrokes(keys);
    return 0;
}
