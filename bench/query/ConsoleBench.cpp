// Console latency on the main thread, in milliseconds (median and worst of
// the rounds); each should stay under one frame (16 ms).
//   console_bench [rounds] [typing]   ("typing": only the 100 KB line's figures)
#include "browser/TreeFolder.h"
#include "platform/SettingsStore.h"
#include "query/CompletionEngine.h"
#include "query/KeyNameIndex.h"
#include "query/QuerySyntax.h"
#include "query/QueryInputViewController.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace dravo;
using Clock = std::chrono::steady_clock;

namespace {

// Runs setUp before each round outside the clock, so only work is timed. State isn't reset between
// rounds unless setUp does it: a case that inserts text works on a slightly longer text every
// time. rounds must be at least 1, because the median and the worst are read from the vector
// without an empty check.
void report(const char* name, int rounds, const std::function<void()>& setUp, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        if (setUp)
            setUp();
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Sorting puts the worst time last and the median at half the size: with 50 rounds that is
    // index 25, the upper of the two middle times.
    std::sort(times.begin(), times.end());
    std::printf("%-58s median %8.3f ms   worst %8.3f ms\n", name, times[times.size() / 2], times.back());
}

// Goes from typed text to candidates as one timed unit: cut into characters, tokenize, select the
// commands at the end of the text, then ask for candidates for the last word. An empty searchKey
// is passed where key names play no part.
std::vector<Candidate> complete(const QString& typed, const SearchKey& searchKey)
{
    const QueryText text(typed);
    const TokenizeResult result = tokenizeQuery(text, true);
    const std::optional<std::vector<SelectedCommand>> selected = selectCommands(result.nodes, text.size(), 0);
    // The word starts after the last space: "get user:1" has it at 3, so the word is "user:1" from
    // 4. Without a space lastIndexOf gives -1 and the word starts at 0; "client " gives an empty
    // word.
    const qsizetype word = typed.lastIndexOf(QLatin1Char(' ')) + 1;
    return completionCandidates({&text, text.size(), 0, &selected, searchKey}, typed.mid(word));
}

} // namespace

// The cases depend on their order: the console pane keeps the text of the last paste, and the
// typing, keystroke and colouring cases after it work on that text.
int main(int argc, char** argv)
{
    // Must come before the QApplication, which chooses its platform plugin when constructed. A
    // platform the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that isn't a number, and max turns that into 1, the least that report
    // can handle.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    QTemporaryDir dir;
    // Installed before any widget is made, so the settings used come from a fresh file in the
    // temporary directory.
    SettingsStore::setStandard(std::make_shared<SettingsStore>(dir.filePath("settings.ini")));

    const bool typingOnly = argc > 2 && QByteArrayView(argv[2]) == "typing";
    if (!typingOnly) {
        report("complete a one-letter command prefix (\"g\")", rounds, {}, [] { complete("g", {}); });
        report("complete subcommands (\"client \")", rounds, {}, [] { complete("client ", {}); });

        // A million keys in folders of a thousand, as a key list holds them.
        auto tree = TreeFolder::makeRoot();
        const auto built = Clock::now();
        // Key 999999 becomes user:999:session:999999. Its path has three parts, not four, since
        // "session:999999" stays whole as the leaf's label.
        for (int i = 0; i < 1000000; ++i) {
            const QByteArray name = "user:" + QByteArray::number(i / 1000) + ":session:" + QByteArray::number(i);
            tree->insert({QStringLiteral("user"), QString::number(i / 1000), QStringLiteral("session:%1").arg(i)}, name,
                         std::nullopt);
        }
        std::printf("(tree of %lld keys built in %.0f ms)\n", static_cast<long long>(tree->leafCount()),
                    std::chrono::duration<double, std::milli>(Clock::now() - built).count());
        const SearchKey searchKey = [&](const QString& typed) { return keyNamesForCompletion(*tree, typed); };
        // Takes the search as a parameter so that the same typed texts are timed against both the
        // tree walk and the index.
        const auto keyCases = [&](const char* how, const SearchKey& search) {
            std::printf("key names %s:\n", how);
            report("  complete key names, empty word (\"get \")", rounds, {}, [&] { complete("get ", search); });
            report("  complete key names, early matches (\"get user:1\")", rounds, {},
                   [&] { complete("get user:1", search); });
            report("  complete key names, exact late key (\"get user:999:session:999999\")", rounds, {},
                   [&] { complete("get user:999:session:999999", search); });
            // This text occurs in just one name, user:999:session:999998, and not at its start.
            report("  complete key names, late matches (\"get session:999998\")", rounds, {},
                   [&] { complete("get session:999998", search); });
            report("  complete key names, no match: every name read (\"get nosuch\")", rounds, {},
                   [&] { complete("get nosuch", search); });
            report("  complete key names, no match, one byte (\"get x\")", rounds, {},
                   [&] { complete("get x", search); });
        };
        keyCases("walking the tree (before the console's index is made)", searchKey);
        {
            // The console's index of the names: made in slices of 8 ms.
            const auto start = Clock::now();
            KeyNameIndex::Builder builder(*tree);
            double longest = 0;
            int slices = 0;
            while (true) {
                const auto slice = Clock::now();
                // step gets a point in time to stop at, not a duration. The longest slice is
                // measured separately to show how far a step runs past its 8 ms.
                const bool done = builder.step(slice + std::chrono::milliseconds(8));
                longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - slice).count());
                ++slices;
                if (done)
                    break;
            }
            // Taken only once step has returned true; the total printed below includes this call.
            const KeyNameIndex index = builder.take();
            std::printf("(index of %zu names made in %.0f ms, %d slices, longest slice %.1f ms, %.1f MB)\n",
                        index.nameCount(), std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                        slices, longest, double(index.bytes()) / (1 << 20));
            const SearchKey indexed = [&](const QString& typed) {
                const QByteArray bytes = typed.toUtf8();
                QStringList names;
                for (const QByteArray& name : index.search(bytes, 7))
                    names << QString::fromUtf8(name);
                // A complete key name is offered even when the search didn't return it.
                // "user:999:session:999999" is a key and gets added if absent; "user:1" is only
                // the start of keys and does not.
                if (!names.contains(typed) && tree->keyLeafMap().contains(bytes))
                    names << typed;
                return names;
            };
            keyCases("from the console's index", indexed);
        }

        {
            // How long one walk over every key name takes, with no matching at all.
            std::function<std::size_t(const TreeFolder&)> walk = [&](const TreeFolder& folder) {
                // Folders add the sums of their subfolders and leaves the length of their name, so
                // each leaf is visited once.
                std::size_t bytes = 0;
                for (qsizetype row = 0; row < folder.childCount(); ++row) {
                    const auto child = folder.child(row);
                    if (const auto* sub = std::get_if<TreeFolder*>(&child))
                        bytes += walk(**sub);
                    else
                        bytes += std::size_t(std::get<TreeLeaf*>(child)->key.name.size());
                }
                return bytes;
            };
            report("  for comparison: read the length of every key name", std::min(rounds, 10), {},
                   [&] { walk(*tree); });
        }
    }

    // A pasted command line of 100 KB with quotes and escapes.
    QString line = QStringLiteral("hset big");
    // Ends as the number of fields written; the middle of the line is found from it later.
    int fields = 0;
    for (; line.size() < 100 * 1024; ++fields)
        line += QStringLiteral(" field:%1 \"value \\\"%1\\\" \\x41\\n\" 'x'").arg(fields);
    line += QStringLiteral(" "); // typing at the end then grows an argument
    std::printf("(pasted line of %lld characters)\n", static_cast<long long>(line.size()));
    report("  cut the 100 KB line into characters", rounds, {}, [&] { QueryText text(line); });
    // Cut once outside the clock, so the next case times the tokenizer alone.
    const QueryText cut(line);
    report("  tokenize the 100 KB line", rounds, {}, [&] { tokenizeQuery(cut, true); });
    const TokenizeResult tokens = tokenizeQuery(cut, true);
    std::printf("(%zu nodes)\n", tokens.nodes.size());
    report("  colour runs of its nodes", rounds, {}, [&] { colorRuns(tokens.nodes); });
    report("tokenize and colour runs of the 100 KB line", rounds, {}, [&] {
        const QueryText text(line);
        const TokenizeResult result = tokenizeQuery(text, true);
        colorRuns(result.nodes);
    });
    QPlainTextEdit plain;
    plain.setWordWrapMode(QTextOption::WrapAnywhere);
    plain.resize(600, 400);
    plain.show();
    report("for comparison: paste it into a plain QPlainTextEdit", std::min(rounds, 20), [&] { plain.clear(); },
           [&] { plain.insertPlainText(line); });
    // The last paste is still in the widget, as clearing happens only before a paste.
    report("for comparison: type one character there", std::min(rounds, 20), {},
           [&] { plain.insertPlainText(QStringLiteral("x")); });
    QueryInputViewController pane;
    pane.resize(600, 400);
    pane.show();
    // Pasted as the user pastes: through the clipboard.
    QGuiApplication::clipboard()->setText(line);
    report("paste the 100 KB line into the console (tokenize, colour, mark)", std::min(rounds, 20),
           [&] { pane.textView()->clear(); }, [&] { pane.textView()->paste(); });
    // Shows whether the view gives back exactly the pasted line.
    std::printf("(the view holds it as %d blocks; read back %s)\n", pane.textView()->document()->blockCount(),
                pane.textView()->text() == line ? "unchanged" : "CHANGED");
    report("type one character at the end of the 100 KB line", std::min(rounds, 20), {},
           [&] { pane.textView()->insertPlainText(QStringLiteral("x")); });
    // A key as the window gets it (completion included), then the repaint it
    // asks for, done at once.
    const auto keystroke = [&](Qt::Key key, const QString& text) {
        // sendEvent delivers at once and doesn't take ownership, so the events can live on the
        // stack.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(pane.textView(), &press);
        QApplication::sendEvent(pane.textView(), &release);
        // repaint paints immediately, where update would only schedule it; processEvents then
        // brings work queued by the key into the measured time.
        pane.textView()->viewport()->repaint();
        QCoreApplication::processEvents();
    };
    pane.textView()->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    report("keystroke at the end of the 100 KB line: key to repaint", std::min(rounds, 20), {},
           [&] { keystroke(Qt::Key_Z, QStringLiteral("z")); });
    // Runs as many rounds as the case before, so there are typed characters to delete.
    report("Backspace at the end of the 100 KB line: key to repaint", std::min(rounds, 20), {},
           [&] { keystroke(Qt::Key_Backspace, {}); });
    {
        // Inside a quoted value in the middle: the colours after it all move.
        // Just after the escaped quote of the middle field's value.
        QTextCursor middle =
            pane.textView()->document()->find(QStringLiteral("\\\"%1\\\"").arg(fields / 2));
        // The match starts at the backslash, so 2 steps over it and the quote, leaving the caret
        // before the number. setPosition also drops the selection, which typing would otherwise
        // replace.
        middle.setPosition(middle.selectionStart() + 2);
        pane.textView()->setTextCursor(middle);
        QCoreApplication::processEvents();
        report("type one character in the middle of the 100 KB line", std::min(rounds, 20), {},
               [&] { pane.textView()->insertPlainText(QStringLiteral("y")); });
        report("keystroke in the middle of the 100 KB line: key to repaint", std::min(rounds, 20), {},
               [&] { keystroke(Qt::Key_Y, QStringLiteral("y")); });
        // Back to the end, with pending events handled, so the two partial figures below are taken
        // there.
        pane.textView()->moveCursor(QTextCursor::End);
        QCoreApplication::processEvents();
    }
    report("  of which: colours applied to the text view", std::min(rounds, 20), {}, [&] { pane.highlightSyntax(); });
    report("  of which: selected commands, label and mark", std::min(rounds, 20), {},
           [&] { pane.updateSelectionInfo(); });
    // Releases the store while the application and the temporary directory still exist; both go
    // when main returns.
    SettingsStore::setStandard(nullptr);
    return 0;
}
