// Not a check: renders the console pane with output (a big reply too), and the command history,
// when DRAVO_SCREENSHOT_DIR names a folder (run under Xvfb for real fonts).

#include "QueryRunSupport.h"
#include "ShownText.h"

#include "query/CommandHistoryViewController.h"
#include "query/QueryInputViewController.h"
#include "query/QueryOutputViewController.h"
#include "query/QueryViewController.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QDir>
#include <QPushButton>
#include <QTabBar>

#include "support/DarkPalette.h"
#include "support/Patience.h"

using namespace dravo;

namespace {

// Writes pictures of the console and the history window to a folder named by an environment
// variable, and skips every test when it is not set. Each test fills a real server with data, runs
// commands through the console's input, waits for the output to change and then grabs the window.
// The checks only make sure that the steps went through and the files were written; how the
// pictures look is left to a person.
class ConsoleOutputScreenshots : public test::QueryServerTest {
protected:
    void SetUp() override
    {
        folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        // The skip leaves this function before the base class is set up, so no server is needed
        // for an ordinary run. GoogleTest still calls TearDown after a skip, so the base class's
        // version has to cope with a set-up that never ran.
        if (folder.isEmpty())
            GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
        QueryServerTest::SetUp();
    }
    // Puts a marker into the output first and waits until it is gone, so text left by an earlier
    // run cannot pass for the new reply. Selecting everything makes all the lines run, not just
    // one command. The wait ends at the first change, and a failed assertion here leaves only this
    // helper, not the calling test.
    void run(QueryViewController& console, const QString& text)
    {
        LazyLineView* output = console.output()->textView();
        test::showMarker(*output, QStringLiteral("<before>"));
        console.input()->textView()->setPlainText(text);
        console.input()->textView()->selectAll();
        console.input()->executeSelectedCommands();
        ASSERT_TRUE(QTest::qWaitFor([&] { return test::shownText(*output) != QStringLiteral("<before>"); }, vantor::test::patienceMs));
    }
    void save(QWidget& window, const char* name)
    {
        // Gives layout and painting time to settle before the grab. Saving does not create the
        // folder, so a missing one fails the check.
        QTest::qWait(300);
        EXPECT_TRUE(window.grab().save(QDir(folder).filePath(QString::fromLatin1(name))));
    }
    QString folder;
};

TEST_F(ConsoleOutputScreenshots, ConsoleWithOutputAndHistory)
{
    cli({"HSET", "user:1", "name", "Ada", "city", "London", "born", "1815"});
    cli({"RPUSH", "queue", "first", "second line\nof text", "3"});
    QueryViewController console;
    console.setRedis(redis, QStringLiteral("config-1"));
    console.resize(1100, 620);
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    // The keys are chosen for variety: a hash, a list with a line break in an element, the nested
    // reply of scan, an error because incr meets a hash, and nil for the missing key.
    run(console, QStringLiteral("hgetall user:1\nlrange queue 0 -1\nscan 0 count 10\nincr user:1\nget missing"));
    // Drops the selection left by the run, which would otherwise cover the input's colours in the
    // picture.
    console.input()->textView()->moveCursor(QTextCursor::Start);
    save(console, "console-output-text.png");

    run(console, QStringLiteral("hgetall user:1"));
    console.output()->dataTypeSegmentedControl()->setCurrentIndex(1);
    save(console, "console-output-table.png");

    CommandHistoryViewController history;
    history.setAudit(audit);
    history.setWindowTitle(QStringLiteral("Command History"));
    history.resize(720, 420);
    // The login is expected to fail; it is sent for its history row, where both arguments appear
    // masked.
    ASSERT_TRUE(redis->send(QStringLiteral("AUTH"), {QStringLiteral("nobody"), QStringLiteral("secret")}).wait().error().message().size() > 0);
    // The key's last two bytes are not UTF-8 and show as quoted hex, and the value of 70
    // characters runs past the cell's limit of 50, so the row also shows the cut.
    ASSERT_TRUE(redis->send(QStringLiteral("SET"), {QByteArray("bin:\xff\xfe", 6), QString(70, QLatin1Char('v'))}).wait().ok());
    QTest::qWait(100);
    history.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&history));
    save(history, "command-history-window.png");
}

TEST_F(ConsoleOutputScreenshots, BigReplyShowsItsFirstLinesAtOnce)
{
    // The loop runs inside the server, so 200000 elements take a single request.
    cli({"EVAL", "for i = 1, 200000 do redis.call('RPUSH', KEYS[1], 'element ' .. i) end", "1", "big"});
    QueryViewController console;
    console.setRedis(redis, QStringLiteral("config-1"));
    console.resize(1100, 620);
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    LazyLineView* output = console.output()->textView();
    console.input()->textView()->setPlainText(QStringLiteral("lrange big 0 -1"));
    console.input()->executeSelectedCommands();
    // Waits for the line count and not just for the first change, as the caret is later put on the
    // last line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return output->lineCount() > 200000; }, vantor::test::patienceMs));
    EXPECT_TRUE(console.output()->exportButton()->isEnabled());
    save(console, "console-output-big-reply.png");
    // Lines count from 0, so the last one is the count minus one.
    output->setCaret({output->lineCount() - 1, 0});
    output->ensureCaretVisible();
    save(console, "console-output-big-reply-end.png");
}

// The colours of the input and of a small nested reply on a light palette
// and on the program's dark one (set while the console is open).
TEST_F(ConsoleOutputScreenshots, ColoursOnLightAndDarkPalettes)
{
    const QPalette dark = test::darkPalette();
    QueryViewController console;
    console.setRedis(redis, QStringLiteral("config-1"));
    console.resize(900, 480);
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    // The console receives a backslash and a t, not a tab, so the input shows an escape inside a
    // quoted string. The script's reply holds a number, an inner list and nil, which is what Redis
    // makes of Lua's false.
    run(console, QStringLiteral("set greeting \"hello\\tworld\"\nget missing\n"
                                "eval \"return {1, {'two', 3}, false}\" 0"));
    console.input()->textView()->moveCursor(QTextCursor::Start);
    save(console, "console-colours-light.png");
    // Nothing is run again: input and output already on screen have to take on the dark colours by
    // themselves.
    console.setPalette(dark);
    save(console, "console-colours-dark.png");
}

} // namespace
