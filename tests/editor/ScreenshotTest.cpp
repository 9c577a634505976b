/*
 * Puts the editors into chosen states and writes pictures of them into a folder. A test fills an
 * editor, shows it, waits for the window and for work that ends later, such as formatting, loading
 * or a search, then sets selection and focus and calls save(). Those waits come before the
 * selection because line numbers and positions refer to the finished text. SetUp installs a
 * temporary settings store as the standard one and TearDown removes it again. The checks mainly
 * confirm that the wanted state was reached and the picture written.
 */
#include "editor/BinaryEditorViewController.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/DocumentFinder.h"
#include "editor/EditorFont.h"
#include "editor/FindBar.h"
#include "editor/HexEditModel.h"
#include "editor/HexView.h"
#include "editor/JSONEditorViewController.h"
#include "editor/JSONLines.h"
#include "editor/LazyLineView.h"
#include "editor/LineNumberView.h"
#include "platform/SettingsStore.h"
#include "LazyLinesSupport.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTest>

#include <gtest/gtest.h>

#include "support/DarkPalette.h"
#include "support/Patience.h"

namespace dravo {
namespace {

// Not a check: renders each editor for the documentation when
// DRAVO_SCREENSHOT_DIR names a folder (run under Xvfb for real fonts).
class EditorScreenshots : public ::testing::Test {
protected:
    // A skip here leaves SetUp and the test body is not run, but TearDown still is; it then clears
    // a standard store that this test never set.
    void SetUp() override
    {
        folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
        // A file in a folder made for this test, so settings kept by an earlier run do not change
        // the pictures.
        store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
        SettingsStore::setStandard(store);
    }
    // Drops the shared store before the fixture, and with it the temporary folder, is destroyed.
    void TearDown() override { SettingsStore::setStandard(nullptr); }
    void save(QWidget& widget, const char* name)
    {
        // Runs the event loop for 200 ms so that pending layout and painting can finish before
        // grab() renders the widget. QPixmap::save does not create folders, so a folder that does
        // not exist fails the check.
        QTest::qWait(200);
        EXPECT_TRUE(widget.grab().save(QDir(folder).filePath(QString::fromLatin1(name))));
    }

    QString folder;
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> store;
};

// One line once the raw pieces are joined, so the line breaks in the pictures come from the
// editor's formatting.
const char* sampleJSON =
    R"({"id":1042,"name":"Ada Lovelace","active":true,"manager":null,"score":-12.5e-1,)"
    R"("tags":["admin","ops"],"address":{"city":"London","zip":"NW1 6XE"},)"
    R"("note":"a long note that runs past the edge of the editor so the gutter marks its continuation lines with a dash"})";

TEST_F(EditorScreenshots, JSONTextEditor)
{
    JSONEditorViewController editor;
    editor.setContent(QString::fromUtf8(sampleJSON), true, true);
    editor.resize(560, 420);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(editor.isFormatted(), vantor::test::patienceMs);
    auto* view = editor.controller()->textView();
    view->setFocus();
    // Blocks count from 0, so this starts at the fourth line; two NextBlock steps extend the
    // selection to the start of the sixth, which takes in two whole lines.
    QTextCursor cursor(view->document()->findBlockByNumber(3));
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 2);
    view->setTextCursor(cursor);
    save(editor, "json-text-editor.png");
}

// A minified value of megabytes, shown lazily; asked to edit it, the code
// editor is prepared and takes its place; the gutter has room for the whole
// text's numbers and one digit more.
TEST_F(EditorScreenshots, LargeJSONValueWhileItLoads)
{
    QString text = QStringLiteral("[");
    // A comma goes before every object but the first, so the array stays valid wherever the size
    // limit stops the loop. A single arg(i) fills both places of %1.
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
        if (i > 0) text += u',';
        text += QStringLiteral(R"({"id":%1,"name":"user %1","active":%2,"tags":["a","b"],"note":null})")
                    .arg(i)
                    .arg(i % 2 ? QStringLiteral("true") : QStringLiteral("false"));
    }
    text += u']';
    JSONEditorViewController editor;
    editor.setContent(text, true, true);
    editor.resize(560, 420);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // Big: shown lazily, coloured, with the gutter, far down.
    QTRY_VERIFY_WITH_TIMEOUT(editor.lazyView() && !editor.isFormatting(), vantor::test::patienceMs);
    LazyLineView* lazy = editor.lazyView();
    // Lines count from 0, so this runs from the fortieth line from the end to the thirty-eighth.
    lazy->setSelection({lazy->lineCount() - 40, 4}, {lazy->lineCount() - 38, 10});
    lazy->ensureCaretVisible(true);
    lazy->setFocus();
    save(editor, "json-text-editor-lazy.png");
    // Asked to edit, it says that the code editor is being prepared, which
    // then takes its place.
    editor.startEditing(lazy->lineCount() - 38, 10);
    EXPECT_TRUE(editor.isPreparingEditor());
    // At once: the editor may be ready within the wait of save().
    EXPECT_TRUE(editor.grab().save(QDir(folder).filePath(QStringLiteral("json-text-editor-preparing.png"))));
    auto* view = editor.controller()->textView();
    // Both conditions matter: lazyView() turns null when the code editor takes over, and the text
    // view must have finished loading as well.
    QTRY_VERIFY_WITH_TIMEOUT(!editor.lazyView() && !view->isLoading(), vantor::test::patienceMs);
    save(editor, "json-text-editor-prepared.png");
}

TEST_F(EditorScreenshots, LargePlainValueShownLazily)
{
    QString text;
    // Example for i = 3725: minute 62 % 60 = 2 and second 5 give 12:02:05, the worker is 3725 % 7
    // = 1, and 3725 * 37 % 1000 gives 825 ms.
    for (int i = 0; i < 120'000; ++i)
        text += QStringLiteral("2026-12-15 12:%1:%2 worker-%3 job %4 done in %5 ms\r\n")
                    .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 7)
                    .arg(i)
                    .arg(i * 37 % 1000);
    JSONEditorViewController editor;
    editor.setContent(text, false, true);
    editor.resize(560, 420);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(editor.lazyView() && !editor.isFormatting(), vantor::test::patienceMs);
    LazyLineView* lazy = editor.lazyView();
    // Column 20 is where "worker-" begins, after date and time; column 36 falls after the third
    // digit of job number 99992.
    lazy->setSelection({99'990, 20}, {99'992, 36});
    lazy->ensureCaretVisible(true);
    lazy->setFocus();
    save(editor, "plain-text-editor-lazy.png");
}

TEST_F(EditorScreenshots, ReadOnlyNoticeForMixedLineEndings)
{
    CotViewController editor;
    editor.resize(560, 200);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    // LF, CR LF and CR in one value make it unfaithful, which turns the editor read-only and shows
    // the notice.
    editor.setString(QStringLiteral("first line ends in LF\nsecond in CR LF\r\nthird in CR\rlast"));
    save(editor, "code-editor-read-only-notice.png");
}

TEST_F(EditorScreenshots, FindPanelOverAJSONValue)
{
    JSONEditorViewController editor;
    editor.setContent(QString::fromUtf8(sampleJSON), true, true);
    editor.resize(700, 420);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(editor.isFormatted(), vantor::test::patienceMs);
    editor.controller()->showFind();
    FindBar* bar = editor.controller()->findBar();
    bar->findField()->setText(QStringLiteral("london"));
    bar->replaceField()->setText(QStringLiteral("Paris"));
    // Connected before findNext, so the signal is counted even when the search ends at once.
    QSignalSpy found(bar->finder(), &DocumentFinder::finished);
    bar->findNext();
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, vantor::test::patienceMs);
    save(editor, "code-editor-find-panel.png");
}

// Pretty JSON-like lines coloured as the code editor colours them.
std::shared_ptr<test::CountingLines> colouredJSONLines()
{
    QStringList lines{QStringLiteral("[")};
    for (int i = 0; i < 400; ++i) {
        lines << QStringLiteral("  {") << QStringLiteral("    \"id\": %1,").arg(1000 + i)
              << QStringLiteral("    \"name\": \"user %1\",").arg(i)
              << QStringLiteral("    \"active\": %1,").arg(i % 2 ? QStringLiteral("true") : QStringLiteral("false"))
              << QStringLiteral("    \"manager\": null,")
              << QStringLiteral("    \"note\": \"a note long enough to run past the right edge of the view, which "
                                "scrolls sideways instead of wrapping\"")
              << QStringLiteral("  },");
    }
    lines << QStringLiteral("]");
    auto source = std::make_shared<test::CountingLines>(lines);
    // Ranges count from the start of shown, the string passed in; the first two arguments are not
    // needed for that.
    source->colours_ = [](qsizetype, qsizetype, const QString& shown) {
        QList<QTextLayout::FormatRange> ranges;
        auto add = [&](qsizetype start, qsizetype length, QColor colour) {
            QTextCharFormat format;
            format.setForeground(colour);
            ranges.append({int(start), int(length), format});
        };
        // Each pass takes one token and i jumps to its end. As end starts at i + 1, the loop
        // always advances. With "id": 1000 indented by four spaces, the string is found at 4 with
        // length 4, then the number at 10 with length 4.
        for (qsizetype i = 0; i < shown.size();) {
            const QChar c = shown[i];
            qsizetype end = i + 1;
            if (c == u'"') {
                while (end < shown.size() && shown[end] != u'"') ++end;
                // end is at the closing quote, so + 1 takes it in; min() holds the range inside
                // shown when the string has no closing quote there.
                add(i, std::min(end + 1, shown.size()) - i, QColor(0xC4, 0x1A, 0x16));
                // Steps over the closing quote, which the next pass would otherwise take for the
                // start of a new string.
                ++end;
            } else if (c.isDigit() || c == u'-') {
                while (end < shown.size() && (shown[end].isDigit() || shown[end] == u'.')) ++end;
                add(i, end - i, QColor(0x1C, 0x00, 0xCF));
            } else if (c.isLetter()) {
                while (end < shown.size() && shown[end].isLetter()) ++end;
                add(i, end - i, QColor(0xAA, 0x0D, 0x91));
            }
            i = end;
        }
        return ranges;
    };
    return source;
}

TEST_F(EditorScreenshots, LazyLineViewWithASelection)
{
    LazyLineView view;
    view.setTextFont(editorQFont(false));
    view.setLines(colouredJSONLines());
    view.resize(560, 360);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    view.setFocus();
    view.setSelection({2, 4}, {4, 13});
    save(view, "lazy-line-view.png");
}

TEST_F(EditorScreenshots, LazyLineViewFindPanel)
{
    LazyLineView view;
    view.setTextFont(editorQFont(false));
    view.setLines(colouredJSONLines());
    view.resize(700, 360);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.showFind();
    FindBar* bar = view.findBar();
    bar->findField()->setText(QStringLiteral("user 12"));
    QSignalSpy found(bar->finder(), &TextFinder::finished);
    bar->findNext();
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, vantor::test::patienceMs);
    save(view, "lazy-line-view-find-panel.png");
}

TEST_F(EditorScreenshots, HexEditor)
{
    BinaryEditorViewController editor;
    QByteArray bytes;
    // i * 37 alone would repeat every 256 bytes; adding i / 7 shifts the pattern. For i = 10, 370
    // + 1 = 371, and the low byte is 115.
    for (int i = 0; i < 700; ++i) bytes.append(char((i * 37 + i / 7) & 0xFF));
    // The text is 26 characters long, as many as it replaces, so the size stays 700 and the
    // readable part covers offsets 16 to 41.
    bytes.replace(16, 26, "binary values of a Redis k");
    editor.initialData = bytes;
    editor.setData(bytes);
    editor.resize(900, 360);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.hexView()->setFocus();
    editor.model()->moveCursor(18);
    editor.model()->moveCursor(30, true);
    save(editor, "hex-editor.png");
}

TEST_F(EditorScreenshots, OneLineValueOfManyMegabytesShownAsText)
{
    // Minified JSON of about 2 MB on one line, shown as text: the gutter
    // numbers the line once and marks its continuation rows.
    QString text = QStringLiteral("[");
    // The shift binds tighter than the comparison, so the limit is 2097152 characters. Here every
    // object ends with a comma, and the last comma is turned into the closing bracket below.
    for (int i = 0; text.size() < 2 << 20; ++i)
        text += QStringLiteral(R"({"id":%1,"name":"user %1","active":%2,"tags":["a","b"],"note":null},)")
                    .arg(i)
                    .arg(i % 2 ? QStringLiteral("true") : QStringLiteral("false"));
    text.back() = u']';
    JSONEditorViewController editor;
    // With false the value is not formatted, so it stays one line and the view has to hold it in
    // pieces.
    editor.setContent(text, false, true);
    editor.resize(640, 360);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto* view = editor.controller()->textView();
    QTRY_VERIFY_WITH_TIMEOUT(!view->isLoading(), vantor::test::patienceMs);
    // Somewhere in the middle, across the joint of two pieces.
    QTextCursor cursor(view->document()->findBlockByNumber(view->document()->blockCount() / 2));
    // From the start of a piece, 40 steps back cross the break and 39 characters; 80 steps forward
    // cross them again and then 40 characters of the next piece.
    cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor, 40);
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 80);
    view->setTextCursor(cursor);
    view->centerCursor();
    view->setFocus();
    save(editor, "code-editor-one-line-value.png");
}

TEST_F(EditorScreenshots, ZoomedEditorWithLinesPickedInTheGutter)
{
    JSONEditorViewController editor;
    editor.setContent(QString::fromUtf8(sampleJSON), true, true);
    editor.resize(560, 420);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(editor.isFormatted(), vantor::test::patienceMs);
    auto* view = editor.controller()->textView();
    LineNumberView* gutter = editor.controller()->lineNumberView();
    editor.activateWindow();
    view->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(gutter->shouldDrawSelectedState(), vantor::test::patienceMs);
    view->setScale(1.5);
    // The new scale moves the lines; the click positions below are measured from the layout as it
    // is after these events.
    QCoreApplication::processEvents();
    // Lines 3 to 6 picked in the gutter, then line 5 taken out with Control:
    // lines 3 and 4 stay selected.
    auto lineCentre = [&](int line) {
        // line counts from 1 and blocks from 0. The height comes from the text viewport and goes
        // through global coordinates, since the gutter is another widget; across, the middle of
        // the gutter is used.
        const QRect r = view->cursorRect(QTextCursor(view->document()->findBlockByNumber(line - 1)));
        return QPoint(gutter->width() / 2, gutter->mapFromGlobal(view->viewport()->mapToGlobal(r.center())).y());
    };
    QTest::mousePress(gutter, Qt::LeftButton, {}, lineCentre(3));
    QTest::mouseMove(gutter, lineCentre(6));
    // A drag needs a move whose buttons() holds the left button, so one is sent directly.
    QMouseEvent drag(QEvent::MouseMove, lineCentre(6), gutter->mapToGlobal(lineCentre(6)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(gutter, &drag);
    QTest::mouseRelease(gutter, Qt::LeftButton, {}, lineCentre(6));
    QTest::mouseClick(gutter, Qt::LeftButton, Qt::ControlModifier, lineCentre(5));
    // Each selected line brings its own break, and selectedText() gives breaks as U+2029: two of
    // them mean that two lines are selected whole.
    EXPECT_EQ(view->textCursor().selectedText().count(QChar(QChar::ParagraphSeparator)), 2);
    save(editor, "code-editor-zoomed.png");
}

// Both gutters, with the caret's lines picked out, and the JSON colours, on a
// light palette and on the program's dark one.
TEST_F(EditorScreenshots, GuttersOnLightAndDarkPalettes)
{
    const std::pair<const char*, QPalette> palettes[] = {{"light", QPalette()}, {"dark", test::darkPalette()}};
    for (const auto& [name, palette] : palettes) {
        JSONEditorViewController editor;
        editor.setPalette(palette);
        editor.setContent(QString::fromUtf8(sampleJSON), true, true);
        editor.resize(560, 300);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        QTRY_VERIFY_WITH_TIMEOUT(editor.isFormatted(), vantor::test::patienceMs);
        auto* view = editor.controller()->textView();
        editor.activateWindow();
        view->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(editor.controller()->lineNumberView()->shouldDrawSelectedState(), vantor::test::patienceMs);
        QTextCursor cursor(view->document()->findBlockByNumber(3));
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 2);
        view->setTextCursor(cursor);
        // toLatin1() makes a temporary that lives until the whole call ends, so the pointer stays
        // valid inside save().
        save(editor, QStringLiteral("code-editor-gutter-%1.png").arg(QLatin1String(name)).toLatin1().constData());

        LazyLineView lazy;
        lazy.setPalette(palette);
        lazy.setTextFont(editorQFont(false));
        // The JSON lines as the editor shows a big value: their colours
        // are the palette's.
        lazy.setLines(JSONLines::make(QByteArray(sampleJSON), nullptr, false));
        lazy.resize(560, 300);
        lazy.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&lazy));
        lazy.activateWindow();
        lazy.setFocus();
        lazy.setSelection({2, 4}, {4, 13});
        save(lazy, QStringLiteral("lazy-line-view-gutter-%1.png").arg(QLatin1String(name)).toLatin1().constData());
    }
}

// Three carets in the JSON editor, one of them with a selection, on a light
// and on the dark palette; the carets are drawn lit (no blinking).
TEST_F(EditorScreenshots, ThreeCaretsInTheJSONEditor)
{
    const int flashTime = QApplication::cursorFlashTime();
    // This holds for the whole application, so the earlier time is kept and put back at the end.
    QApplication::setCursorFlashTime(0);
    const std::pair<const char*, QPalette> palettes[] = {{"light", QPalette()}, {"dark", test::darkPalette()}};
    for (const auto& [name, palette] : palettes) {
        JSONEditorViewController editor;
        editor.setPalette(palette);
        editor.setContent(QString::fromUtf8(sampleJSON), true, true);
        editor.resize(560, 300);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        QTRY_VERIFY_WITH_TIMEOUT(editor.isFormatted(), vantor::test::patienceMs);
        auto* view = editor.controller()->textView();
        editor.activateWindow();
        view->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), vantor::test::patienceMs);
        // After the keys "name", "active" and the selected "London".
        const QString text = view->document()->toRawText();
        // Moves from the opening quote past the closing one: "name" with its quotes has 6
        // characters, "active" has 8. Indexes into the raw text serve as document positions, since
        // a block break counts as one character in both.
        const int key = int(text.indexOf(QStringLiteral("\"name\""))) + 6;
        const int active = int(text.indexOf(QStringLiteral("\"active\""))) + 8;
        const int london = int(text.indexOf(QStringLiteral("London")));
        // The main selection is index 2, the one over "London".
        view->setSelections({{{key, key}, {active, active}, {london, london + 6}}, 2});
        save(editor, QStringLiteral("json-editor-three-carets-%1.png").arg(QLatin1String(name)).toLatin1().constData());
    }
    QApplication::setCursorFlashTime(flashTime);
}

}  // namespace
}  // namespace dravo
