// An idle, focused text editor holding a large value: the processor time the
// process spends over a few seconds while nothing happens but the caret's
// blinking, the longest main-thread stall meanwhile, and what the blinks
// repaint (paints of the text's viewport, the largest area painted, in
// rows of text). Big texts are shown by the lazy view, smaller ones by the
// code view. Run on demand under a display or with QT_QPA_PLATFORM=offscreen:
//   editor_idle_bench [MB=50] [seconds=3]

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LazyLineView.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace dravo;
using Clock = std::chrono::steady_clock;

namespace {

double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Paints of one widget: how many, and the tallest area asked for.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
    ~PaintCounter() override
    {
        if (widget_) widget_->removeEventFilter(this);
    }
    int paints = 0;
    int tallest = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            tallest = std::max(tallest, static_cast<QPaintEvent*>(event)->region().boundingRect().height());
        }
        return false;
    }

private:
    QPointer<QWidget> widget_;
};

// One line of `bytes` bytes, or lines of about 100 bytes; `wide`: every
// tenth character takes two, three or four bytes.
QByteArray textOfSize(qsizetype bytes, bool oneLine, bool wide)
{
    QByteArray text;
    text.reserve(bytes + 8);
    static const char* const wideCharacters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    for (qsizetype i = 0; text.size() < bytes; ++i) {
        if (!oneLine && i % 100 == 99)
            text += '\n';
        else if (wide && i % 10 == 9)
            text += wideCharacters[i % 3];
        else
            text += char('a' + i % 26);
    }
    return text;
}

void settle(int ms)
{
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(ms);
}

// Shows `bytes` as the plain viewer does, focuses the text, puts the caret
// where `place` says (0 start, 1 middle, 2 end of the middle line) and
// measures `seconds` of idling.
void idle(const char* label, const QByteArray& bytes, int place, int seconds)
{
    JSONEditorViewController editor;
    editor.resize(900, 600);
    editor.setTextBytes(bytes, nullptr, false);
    editor.show();
    editor.activateWindow();
    if (!QTest::qWaitForWindowActive(&editor)) std::printf("  (the window did not become active)\n");
    QElapsedTimer waited;
    waited.start();
    while (editor.isFormatting() || (!editor.lazyView() && editor.controller()->textView()->isLoading())) {
        if (waited.elapsed() > 120000) break;
        QTest::qWait(20);
    }
    QWidget* text = nullptr;
    const char* viewName = "code view";
    if (LazyLineView* lazy = editor.lazyView()) {
        const qsizetype line = lazy->lineCount() / 2;
        const qsizetype length = lazy->lines()->lineLength(line);
        lazy->setFocus();
        lazy->setCaret({line, place == 0 ? 0 : place == 1 ? length / 2 : length});
        lazy->ensureCaretVisible(true);
        text = lazy->viewport();
        viewName = "lazy view";
    } else {
        CotTextView* view = editor.controller()->textView();
        view->setFocus();
        QTextCursor cursor(view->document());
        cursor.setPosition(place == 0 ? 0 : place == 1 ? view->document()->characterCount() / 2
                                                       : view->document()->characterCount() - 1);
        view->setTextCursor(cursor);
        view->centerCursor();
        text = view->viewport();
    }
    settle(500);
    PaintCounter counter(text);
    const double processBefore = cpuMs(RUSAGE_SELF);
    const double mainBefore = cpuMs(RUSAGE_THREAD);
    // The longest gap between two ticks of a 5 ms timer.
    double longest = 0;
    auto last = Clock::now();
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    ticker.start();
    QTest::qWait(seconds * 1000);
    ticker.stop();
    const double process = cpuMs(RUSAGE_SELF) - processBefore;
    const double main = cpuMs(RUSAGE_THREAD) - mainBefore;
    static const char* const places[] = {"start", "middle", "end"};
    const qreal lineHeight = editor.lazyView() ? editor.lazyView()->lineHeight() : text->fontMetrics().height();
    const qint64 size = bytes.size();
    const QByteArray sizeText = size >= (1 << 20) ? QByteArray::number(size >> 20) + " MB" : QByteArray::number(size) + " B";
    std::printf("%-28s %6s  %-9s caret at the %-6s  focused: %s  CPU over %d s: process %6.1f ms, main "
                "thread %6.1f ms  longest stall %5.1f ms  %2d paints, tallest %4d px (%.1f rows of %d in sight)\n",
                label, sizeText.constData(), viewName, places[place], text->parentWidget()->hasFocus() ? "yes" : "NO",
                seconds, process, main, longest, counter.paints, counter.tallest, counter.tallest / lineHeight,
                int(text->height() / lineHeight));
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore::setStandard(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini"))));
    const qsizetype mb = argc > 1 ? std::atoi(argv[1]) : 50;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("cursor flash time %d ms\n", QApplication::cursorFlashTime());

    struct Case {
        const char* label;
        qsizetype bytes;
        bool oneLine;
        bool wide;
    };
    const Case cases[] = {
        // What the blinking and the bench's own timer cost at any size.
        {"a short line (code view)", 64, true, false},
        {"one-line text", mb << 20, true, false},
        {"one-line text, wide chars", mb << 20, true, true},
        {"text of 100-byte lines", mb << 20, false, true},
        {"one-line text (code view)", 1 << 20, true, true},
        {"100-byte lines (code view)", 1 << 20, false, false},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = textOfSize(c.bytes, c.oneLine, c.wide);
        for (int place = 0; place < 3; ++place) idle(c.label, bytes, place, seconds);
    }
    SettingsStore::setStandard(nullptr);
    return 0;
}
