// Opens values of 1, 10 and 50 MB in the editors (multi-line and one-line
// minified JSON in the JSON text editor, a one-line text in the plain code
// editor, bytes in the hex editor) and types into a 10 MB JSON document with
// colouring and the gutter on, and at 10,000 selections. Prints figures; run on demand under a display
// or with QT_QPA_PLATFORM=offscreen:
//   editor_bench [sizes in MB=1,10,50] [hex MB=100] [keystrokes=60]

#include "editor/BinaryEditorViewController.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/DocumentFinder.h"
#include "editor/FindBar.h"
#include "editor/HexView.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LineNumberView.h"
#include "editor/SoftBreaks.h"
#include "platform/SettingsStore.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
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

// Reads a steady clock, which clock changes on the machine cannot move, and keeps fractions of a
// millisecond.
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Bytes that malloc has handed out and not got back, from glibc. Blocks that glibc maps separately
// are counted in another field (hblkhd) and are not in this figure.
double heapMB()
{
    return double(mallinfo2().uordblks) / (1 << 20);
}

// The process's high-water mark, which does not fall when memory is freed: a case's figure
// includes the peaks of the cases run before it. Linux gives ru_maxrss in kilobytes, hence the
// single division by 1024.
double peakRssMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

// The longest gap between two ticks of a 10 ms timer on the main thread.
class Heartbeat {
public:
    // A tick can only be delivered when the event loop runs, so work that blocks the main thread
    // shows up as a longer gap. The gap includes the timer's own interval: an idle loop reads
    // about 10 ms, not 0.
    Heartbeat()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            // EDITOR_BENCH_STALLS=N prints every gap over N ms (150 when not a number).
            static const double threshold = [] {
                // Runs once, at the first tick of the first Heartbeat; the later ones share the
                // value.
                bool ok = false;
                const double ms = qEnvironmentVariable("EDITOR_BENCH_STALLS").toDouble(&ok);
                return ok ? ms : 150.0;
            }();
            // The threshold falls back to 150 when the variable is unset, so it takes the second
            // test to keep a normal run quiet. The time printed is the start of the gap on the
            // steady clock.
            if (gap > threshold && qEnvironmentVariableIsSet("EDITOR_BENCH_STALLS"))
                std::printf("  stall %.1f ms from %.6f s\n", gap,
                            std::chrono::duration<double>(last_.time_since_epoch()).count());
            longest_ = std::max(longest_, gap);
            last_ = now;
        });
    }
    // Starts afresh, so one Heartbeat can serve several measurements in turn. Setting last_ here
    // makes the wait for the first tick count too.
    void start()
    {
        longest_ = 0;
        last_ = Clock::now();
        timer_.start();
    }
    double stop()
    {
        // The gap still open at this point counts as well. Without it, work that ran up to stop()
        // without returning to the event loop would be missed.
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
    // The loop ends with the first record that reaches the size, so the text runs over by up to
    // one record and the closing bracket; the extra 256 spare a reallocation at the end.
    out.reserve(bytes + 256);
    out += minified ? QStringLiteral("[") : QStringLiteral("[\n");
    for (int i = 0; out.size() < bytes; ++i) {
        if (i > 0) out += minified ? QStringLiteral(",") : QStringLiteral(",\n");
        const QString record =
            minified ? QStringLiteral(R"({"id":%1,"name":"user %1","active":%2,"score":%3,"tags":["a","b"],"note":null})")
                     : QStringLiteral("  {\n    \"id\": %1,\n    \"name\": \"user %1\",\n    \"active\": %2,\n"
                                      "    \"score\": %3,\n    \"tags\": [\"a\", \"b\"],\n    \"note\": null\n  }");
        // arg() fills each marker of the lowest number left, so the first call sets both %1.
        // Record 3 gets id 3, "user 3", true and score 0.75.
        out += record.arg(i).arg(i % 2 ? QStringLiteral("true") : QStringLiteral("false")).arg(i * 0.25);
    }
    out += minified ? QStringLiteral("]") : QStringLiteral("\n]");
    return out;
}

// Handling an event can post further ones, such as layout and paint requests, hence several
// passes. It does not wait: with nothing pending it returns at once.
void settle()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Both times count from the same start, so loadedMs includes firstPaintMs. The heap is read while
// the editor is still open and holding its text.
struct Opened {
    double firstPaintMs;
    double loadedMs;
    double stallMs;
    double heapMB;
};

// From setContent to the first painted screen of text and gutter.
Opened openJSON(JSONEditorViewController& editor, const QString& text, Heartbeat& heartbeat)
{
    // Started before setContent, so that the work done inside that call counts towards the longest
    // stall.
    heartbeat.start();
    const auto start = Clock::now();
    editor.setContent(text, true, true);
    editor.show();
    while (editor.isFormatting()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    CotTextView* view = editor.controller()->textView();
    // repaint() paints before it returns, where update() would only queue the painting; the time
    // read below therefore includes it.
    view->viewport()->repaint();
    if (auto* gutter = editor.controller()->lineNumberView()) gutter->repaint();
    const double firstPaint = millisecondsSince(start);
    while (view->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double loaded = millisecondsSince(start);
    settle();
    // A braced list is evaluated from left to right: the heartbeat stops before the heap is read,
    // so that reading is not part of the stall.
    return {firstPaint, loaded, heartbeat.stop(), heapMB()};
}

// EDITOR_BENCH_ONLY=text runs only the cases whose name holds the text.
bool wanted(const char* what)
{
    // The match is case-sensitive and looks anywhere in the name: "one-line" runs both one-line
    // editor cases and the one-line find. With the variable unset, every case runs.
    const QString only = qEnvironmentVariable("EDITOR_BENCH_ONLY");
    return only.isEmpty() || QString::fromLatin1(what).contains(only);
}

void printOpened(const char* what, double mb, const Opened& o)
{
    std::printf("%-36s %3.0f MB  first paint %7.1f ms  all in %7.1f ms  longest stall %7.1f ms  heap %6.1f MB"
                "  peak RSS %6.1f MB\n",
                what, mb, o.firstPaintMs, o.loadedMs, o.stallMs, o.heapMB, peakRssMB());
}

// Each sample runs from sending the key to the end of the painting of text and gutter. The event
// loop does not run between keys, so work that the editor posts for later is not in the figures.
void keystrokes(int count)
{
    // 10 MB of multi-line JSON, coloured and numbered; keys typed mid-document.
    JSONEditorViewController editor;
    editor.resize(900, 700);
    Heartbeat heartbeat;
    // Returns only when the text is fully loaded, so no key competes with loading. The opening
    // figures are dropped here.
    openJSON(editor, jsonOfSize(10 << 20, false), heartbeat);
    CotTextView* view = editor.controller()->textView();
    LineNumberView* gutter = editor.controller()->lineNumberView();
    QTextCursor cursor(view->document()->findBlockByNumber(view->document()->blockCount() / 2));
    cursor.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(cursor);
    // Brings the edited line into view; off screen, its change would not be part of the repaint
    // that is timed.
    view->centerCursor();
    settle();

    std::vector<double> latencies;
    const QString keys = QStringLiteral("1\"x");
    for (int i = 0; i < count; ++i) {
        // Every fourth key is a Backspace and the others cycle through the three characters: 1,
        // quote, x, Backspace, quote, x, 1, Backspace. Each group of four leaves the text two
        // characters longer.
        const QString key = i % 4 == 3 ? QString() : QString(keys[i % 3]);
        const auto start = Clock::now();
        // The character comes from the event's text, not from its key code, so Key_A can stand for
        // every typed character. sendEvent() returns once the key has been handled.
        QKeyEvent press(QEvent::KeyPress, key.isEmpty() ? Qt::Key_Backspace : Qt::Key_A, Qt::NoModifier, key);
        QCoreApplication::sendEvent(view, &press);
        view->viewport()->repaint();
        gutter->repaint();
        latencies.push_back(millisecondsSince(start));
    }
    std::sort(latencies.begin(), latencies.end());
    // Percentiles are picked by index from the sorted list: with 60 keys the median is entry 30
    // and the p95 entry 57.
    std::printf("keystroke to repaint, 10 MB JSON with colouring and gutter: median %.2f ms  p95 %.2f ms  max %.2f ms"
                "  (%d keys)\n",
                latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100], latencies.back(), count);

}

// 10,000 selections (the find panel's limit: the keys "id" and "name" of
// 5,000 records, 45,000 lines, below the size that the JSON editor shows
// lazily) in the code editor with colouring and the gutter: placing them,
// then keys typed at all of them, Backspace, Undo and Redo.
void carets(int count)
{
    CotViewController editor;
    editor.jsonMode = true;
    editor.resize(900, 700);
    QString text = QStringLiteral("[\n");
    for (int i = 0; i < 5'000; ++i)
        text += QStringLiteral("  {\n    \"id\": %1,\n    \"name\": \"user %1\",\n    \"active\": true,\n"
                               "    \"score\": 1.5,\n    \"tags\": [\"a\", \"b\"],\n    \"note\": null\n  },\n")
                    .arg(i);
    // Every record ends in a comma, so an empty object is needed to close the array as valid JSON.
    text += QStringLiteral("{}\n]");
    editor.setString(text);
    editor.show();
    CotTextView* view = editor.textView();
    while (view->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    settle();
    // The ranges leave out the quotes: "id" found at 10 gives 11 to 13. All the ids are listed
    // before the first name, so the list is not in document order.
    SelectionList list;
    for (const QString& key : {QStringLiteral("\"id\""), QStringLiteral("\"name\"")})
        for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1))
            list.ranges.push_back({int(at + 1), int(at + key.size() - 1)});
    // Runs one step and paints text and gutter at once, so placing, typing, Backspace, Undo and
    // Redo are measured alike.
    auto timed = [&](auto&& step) {
        const auto start = Clock::now();
        step();
        view->viewport()->repaint();
        editor.lineNumberView()->repaint();
        return millisecondsSince(start);
    };
    const double place = timed([&] { view->setSelections(list); });
    std::vector<double> typing;
    for (int i = 0; i < count; ++i)
        typing.push_back(timed([&] {
            // The letters run from a to z and start over, so key 26 is an a again.
            const QString key = QString(QChar(u'a' + i % 26));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, key);
            QCoreApplication::sendEvent(view, &press);
        }));
    std::sort(typing.begin(), typing.end());
    const double backspace = timed([&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &press);
    });
    // The order matters: Undo needs the Backspace before it as something to take back, and Redo
    // needs the Undo.
    const double undo = timed([&] { view->undoWithSelection(); });
    const double redo = timed([&] { view->redoWithSelection(); });
    // The count at the end shows whether the edits kept the selections or merged some.
    std::printf("%zu selections: placed %.1f ms  key median %.1f ms  max %.1f ms  backspace %.1f ms  undo %.1f ms"
                "  redo %.1f ms  (%d keys; %zu selections after)\n",
                list.size(), place, typing[typing.size() / 2], typing.back(), backspace, undo, redo, count,
                view->selections().size());
}

// Keys at the end of the widest line of a 10 MB text of short lines that
// ends in a line break, given while the editor is hidden: the case in which
// Qt's own plain-text layout measures every block when its widest block is
// laid out narrower.
void widestLine()
{
    QStringList lines;
    // A line with a five-digit number takes 13 characters and its break, hence the step of 14;
    // that makes 748,983 lines. The remainder keeps numbers to five digits, so no line outgrows
    // the one replaced below.
    for (qsizetype size = 0; size < (10 << 20); size += 14) lines << QStringLiteral("  \"k\": %1,").arg(lines.size() % 100'000);
    const int widest = 5;
    lines[widest] = QStringLiteral("  \"widest\": \"a line longer than the others\",");
    CotViewController editor;
    editor.loadView();
    editor.resize(900, 700);
    editor.setString(lines.join(u'\n') + u'\n');
    editor.show();
    CotTextView* view = editor.textView();
    while (view->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    settle();
    QTextCursor cursor(view->document()->findBlockByNumber(widest));
    cursor.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(cursor);
    settle();
    view->viewport()->repaint();
    QAbstractTextDocumentLayout* layout = view->document()->documentLayout();
    // Printed beside the width after the keys, to show whether editing the widest line changed the
    // document's width.
    const double widthBefore = layout->documentSize().width();
    std::vector<double> keys;
    for (int i = 0; i < 6; ++i) {
        const auto start = Clock::now();
        // Backspace comes first and "a" second, so the widest line shrinks by one character and
        // grows back, three times over. It ends as long as it began.
        QKeyEvent press(QEvent::KeyPress, i % 2 ? Qt::Key_A : Qt::Key_Backspace, Qt::NoModifier,
                        i % 2 ? QStringLiteral("a") : QString());
        QCoreApplication::sendEvent(view, &press);
        view->viewport()->repaint();
        editor.lineNumberView()->repaint();
        keys.push_back(millisecondsSince(start));
    }
    std::sort(keys.begin(), keys.end());
    std::printf("Backspace and a key on the widest line, 10 MB of %lld lines: median %.2f ms  max %.2f ms"
                "  (document width %.0f then %.0f, view %d)\n",
                static_cast<long long>(lines.size()), keys[keys.size() / 2], keys.back(), widthBefore,
                layout->documentSize().width(), view->viewport()->width());
}

// The gutter gains a digit: while a text of a million lines loads (none of
// its slices changes the width), and by a key at the 999,999th line (the
// text's width changes and Qt lays every block out again).
void gutterDigit()
{
    CotViewController editor;
    editor.resize(900, 700);
    editor.show();
    // The last line has no break after it, which makes exactly 999,999 lines: the highest count
    // with six digits. One Return then brings the seventh.
    const QString text = QStringLiteral("  \"k\": 1,\n").repeated(999'998) + QStringLiteral("  \"k\": 1,");
    Heartbeat heartbeat;
    heartbeat.start();
    editor.setString(text);
    CotTextView* view = editor.textView();
    LineNumberView* gutter = editor.lineNumberView();
    // Read before the event loop runs again, while only what setString() itself put in is there;
    // compared below with the width after loading.
    const int atFirstSlice = gutter->thickness();
    // Starts after setString() has returned, so the loading time covers the remaining slices only,
    // whereas the heartbeat above also covers the call itself.
    const auto start = Clock::now();
    while (view->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double loaded = millisecondsSince(start);
    settle();
    // Stopped before the caret moves to the end, so the stall belongs to loading alone.
    const double stall = heartbeat.stop();
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    view->setTextCursor(cursor);
    settle();
    std::vector<double> keys;
    // Holds the width before the keys, then one more per key: entry 1 follows Return and entry 2
    // follows Backspace, while keys has entries 0 and 1 for the same two.
    std::vector<int> widths{gutter->thickness()};
    for (const auto key : {Qt::Key_Return, Qt::Key_Backspace}) {
        const auto t = Clock::now();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &press);
        QCoreApplication::processEvents();  // the gutter's new width reaches the layout
        view->viewport()->repaint();
        gutter->repaint();
        keys.push_back(millisecondsSince(t));
        widths.push_back(gutter->thickness());
    }
    std::printf("gutter, 1,000,000 lines loading: gutter %d px at the first slice, %d px at the end, all in %.1f ms,"
                " longest stall %.1f ms\n", atFirstSlice, widths.front(), loaded, stall);
    std::printf("  a key that adds the 1,000,000th line: %.1f ms (gutter %d to %d px); Backspace: %.1f ms (to %d px)\n",
                keys[0], widths[0], widths[1], keys[1], widths[2]);
}

void openHex(int mb)
{
    Heartbeat heartbeat;
    // The size is widened before the shift, since an int would overflow from 2048 MB on.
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
    // The heartbeat is still running, so work queued by the first paint counts towards the stall
    // though not towards the paint time.
    settle();
    // The rows painted against the rows in total show whether painting stays limited to what is
    // visible.
    std::printf("%-36s %3d MB  first paint %7.1f ms  longest stall %7.1f ms  rows painted %lld of %lld\n",
                "hex editor, bytes", mb, firstPaint, heartbeat.stop(),
                static_cast<long long>(editor.hexView()->lastPaintedRows()),
                static_cast<long long>(editor.hexView()->rowCount()));
}

// A host that follows the changed state, as the formatter selector does.
struct ChangeFollower : EditorDelegate {
    void onContentChange(bool changed) override { this->changed = changed; }
    bool changed = false;
};

// A one-line text shown as it is (plain viewer): open, scroll, type, select
// and read back.
void longLine(int mb)
{
    // Declared before the editor, which is given its address: locals are destroyed in reverse
    // order, so the follower outlives the editor.
    ChangeFollower follower;
    JSONEditorViewController editor;
    editor.setDelegate(&follower);
    editor.resize(900, 700);
    const QString text = jsonOfSize(qsizetype(mb) << 20, true);
    Heartbeat heartbeat;
    heartbeat.start();
    const auto start = Clock::now();
    // The second argument is false here, where openJSON passes true: the text is shown as it is,
    // without being formatted.
    editor.setContent(text, false, true);
    editor.show();
    CotTextView* view = editor.controller()->textView();
    LineNumberView* gutter = editor.controller()->lineNumberView();
    view->viewport()->repaint();
    gutter->repaint();
    const double firstPaint = millisecondsSince(start);
    while (view->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double loaded = millisecondsSince(start);
    settle();
    printOpened("plain editor, one-line text", mb, {firstPaint, loaded, heartbeat.stop(), heapMB()});

    auto repaint = [&] {
        view->viewport()->repaint();
        gutter->repaint();
    };
    // Scrolling: jumps through the text, then a page down at the middle.
    QScrollBar* bar = view->verticalScrollBar();
    // The targets alternate between distant parts of the text, so each jump lands on lines that
    // the previous one did not show.
    std::vector<double> jumps;
    for (const double at : {0.5, 1.0, 0.25, 0.75, 0.0}) {
        const auto t = Clock::now();
        bar->setValue(int(bar->maximum() * at));
        repaint();
        jumps.push_back(millisecondsSince(t));
    }
    // Not timed: it only sets the place from which the page steps begin.
    bar->setValue(bar->maximum() / 2);
    repaint();
    std::vector<double> pages;
    for (int i = 0; i < 20; ++i) {
        const auto t = Clock::now();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        repaint();
        pages.push_back(millisecondsSince(t));
    }
    std::sort(jumps.begin(), jumps.end());
    std::sort(pages.begin(), pages.end());

    // Typing in the middle of the line.
    QTextCursor cursor(view->document()->findBlockByNumber(view->document()->blockCount() / 2));
    // The single line is spread over many blocks in the document, so the middle block lies in the
    // middle of the line. The caret then moves 100 characters on from that block's start.
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 100);
    view->setTextCursor(cursor);
    view->centerCursor();
    settle();
    // A key typed and taken back: the value equals the one loaded again.
    std::vector<double> takeBacks;
    for (int i = 0; i < 5; ++i) {
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
        QCoreApplication::sendEvent(view, &typed);
        repaint();
        // Only the Backspace is timed; the key before it merely makes a change to take back.
        const auto t = Clock::now();
        QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &back);
        repaint();
        takeBacks.push_back(millisecondsSince(t));
        if (follower.changed) std::printf("  a key taken back still counts as a change\n");
    }
    std::sort(takeBacks.begin(), takeBacks.end());
    std::vector<double> keys;
    for (int i = 0; i < 40; ++i) {
        // Of the 40 keys, 30 type an a and every fourth is a Backspace, 10 in all. The text ends
        // 20 characters longer, which the check at the end relies on.
        const QString key = i % 4 == 3 ? QString() : QStringLiteral("a");
        const auto t = Clock::now();
        QKeyEvent press(QEvent::KeyPress, key.isEmpty() ? Qt::Key_Backspace : Qt::Key_A, Qt::NoModifier, key);
        QCoreApplication::sendEvent(view, &press);
        repaint();
        keys.push_back(millisecondsSince(t));
    }
    std::sort(keys.begin(), keys.end());

    // Selecting 1 MB with Shift and an arrow key at its end, then all.
    auto t = Clock::now();
    cursor = view->textCursor();
    // The end is held to the last valid position: in a 1 MB text, the middle plus 1 MB would lie
    // past it. KeepAnchor leaves the start of the selection at the caret.
    cursor.setPosition(
        int(std::min<qsizetype>(cursor.position() + (1 << 20), view->layoutManager()->textLength() - 1)),
        QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    // Goes through the editor's own key handling with the large selection in place, which setting
    // the cursor alone would not do.
    QKeyEvent shiftRight(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
    QCoreApplication::sendEvent(view, &shiftRight);
    repaint();
    const double select = millisecondsSince(t);
    t = Clock::now();
    view->selectAll();
    repaint();
    const double selectAll = millisecondsSince(t);

    // Reading back: 20 keys typed and 10 taken back leave 10 'a's more.
    t = Clock::now();
    QString back = view->text();
    const double read = millisecondsSince(t);
    // Splits the reading back into separately timed steps: the document's raw text, the removal of
    // the soft breaks, and the return to the form that was loaded.
    if (qEnvironmentVariableIsSet("EDITOR_BENCH_PARTS")) {
        t = Clock::now();
        const QString raw = view->document()->toRawText();
        std::printf("  toRawText %.1f ms\n", millisecondsSince(t));
        t = Clock::now();
        const QString without = SoftBreaks::rawTextWithout(*view->document(), 0, raw.size());
        std::printf("  rawTextWithout %.1f ms\n", millisecondsSince(t));
        t = Clock::now();
        const QString restored = LosslessText::restore(without, view->loadedForm());
        std::printf("  restore %.1f ms\n", millisecondsSince(t));
    }
    // The text has letters a of its own, so they are removed from both sides. What remains must
    // match exactly, wherever the typed ones went.
    back.remove(QLatin1Char('a'));
    QString expected = text;
    expected.remove(QLatin1Char('a'));
    std::printf("  scroll jump median %.1f ms max %.1f ms; page down median %.1f ms max %.1f ms\n",
                jumps[jumps.size() / 2], jumps.back(), pages[pages.size() / 2], pages.back());
    std::printf("  keystroke to repaint median %.2f ms  p95 %.2f ms  max %.2f ms  (%zu keys); a key taken back"
                " median %.1f ms max %.1f ms\n",
                keys[keys.size() / 2], keys[keys.size() * 95 / 100], keys.back(), keys.size(),
                takeBacks[takeBacks.size() / 2], takeBacks.back());
    // Removing the letters hides how many were added, so the length is checked too: exactly 20
    // more than the original. The text is read a second time for this, as the first copy has been
    // stripped.
    std::printf("  select 1 MB %.1f ms, select all %.1f ms, read back %.1f ms (%s), peak RSS %.1f MB\n", select,
                selectAll, read, back == expected && view->text().size() == text.size() + 20 ? "exact" : "DIFFERS",
                peakRssMB());
}
// Find over a large value: the longest main-thread stall and the time to the
// match, for the first search (the document's characters are copied) and a
// second one (they are at hand).
void findIn(int mb, bool minified)
{
    CotViewController editor;
    editor.resize(900, 700);
    editor.loadView();
    QString text = jsonOfSize(qsizetype(mb) << 20, minified);
    // The records never contain this word, so its only match is at the very end and a search from
    // the start has to cross the whole text.
    text += QStringLiteral(" needle");
    editor.setString(text);
    editor.show();
    while (editor.textView()->isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    settle();
    editor.showFind();
    // In capitals, while the text has the word in lower case, so finding it depends on a search
    // that ignores case.
    editor.findBar()->findField()->setText(QStringLiteral("NEEDLE"));
    for (const char* pass : {"first", "again"}) {
        QTextCursor cursor = editor.textView()->textCursor();
        // Each pass starts from the top; otherwise the second would begin where the first one left
        // the caret, at the match.
        cursor.setPosition(0);
        editor.textView()->setTextCursor(cursor);
        Heartbeat heartbeat;
        bool done = false;
        // Connected before the search begins, so that its end cannot be missed. The search reports
        // through this signal while the loop below keeps events running.
        auto connection = QObject::connect(editor.findBar()->finder(), &DocumentFinder::finished, [&] { done = true; });
        heartbeat.start();
        const auto start = Clock::now();
        editor.findBar()->findNext();
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double found = millisecondsSince(start);
        // The handler refers to this pass's done flag, so it must be gone before the flag is, or
        // the next pass would call it too.
        QObject::disconnect(connection);
        std::printf("find, %-28s %3d MB  %s: found in %7.1f ms  longest stall %7.1f ms\n",
                    minified ? "one-line minified JSON" : "multi-line JSON", mb, pass, found, heartbeat.stop());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Must come before the first editor is made: settings are then kept in a temporary folder, so
    // the user's own neither affect the figures nor get changed.
    SettingsStore::setStandard(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini"))));

    std::vector<int> sizes{1, 10, 50};
    if (argc > 1) {
        sizes.clear();
        // A part that is not a number becomes 0, for which the JSON generator returns an empty
        // array.
        for (const auto& part : QString::fromLocal8Bit(argv[1]).split(u',')) sizes.push_back(part.toInt());
    }
    const int hexMB = argc > 2 ? std::atoi(argv[2]) : 100;
    const int keys = argc > 3 ? std::atoi(argv[3]) : 60;

    for (int mb : sizes) {
        // Shared by the two JSON cases below, as openJSON starts it anew each time. The other
        // cases make their own.
        Heartbeat heartbeat;
        if (wanted("JSON editor, multi-line JSON")) {
            JSONEditorViewController editor;
            editor.resize(900, 700);
            printOpened("JSON editor, multi-line JSON", mb, openJSON(editor, jsonOfSize(qsizetype(mb) << 20, false), heartbeat));
        }
        // The editor has been destroyed with its block, and this gives the freed memory back to
        // the system before the next case. It does not lower the peak RSS already reached.
        malloc_trim(0);
        if (wanted("JSON editor, one-line minified JSON")) {
            JSONEditorViewController editor;
            editor.resize(900, 700);
            printOpened("JSON editor, one-line minified JSON", mb, openJSON(editor, jsonOfSize(qsizetype(mb) << 20, true), heartbeat));
        }
        malloc_trim(0);
        if (wanted("plain editor, one-line text")) longLine(mb);
        malloc_trim(0);
        if (wanted("find, multi-line JSON")) findIn(mb, false);
        malloc_trim(0);
        if (wanted("find, one-line minified JSON")) findIn(mb, true);
        malloc_trim(0);
    }
    // From here on the cases have sizes of their own, so they run once and not per size in the
    // list.
    if (wanted("hex editor")) openHex(hexMB);
    if (wanted("keystroke")) keystrokes(keys);
    if (wanted("gutter")) gutterDigit();
    if (wanted("widest")) widestLine();
    // Each of these keys edits 10,000 places, so a third of the count is used: 20 for the default
    // 60. At least one is kept, as the median and maximum need a sample.
    if (wanted("carets")) carets(std::max(keys / 3, 1));
    return 0;
}
