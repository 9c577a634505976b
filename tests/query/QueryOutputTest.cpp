// The console's output: the text form of replies, tables, JSON and exports,
// copying rows, the tab choice, and line numbers.

#include "QueryRunSupport.h"

#include "QueryTestSupport.h"
#include "ShownText.h"
#include "model/Alert.h"
#include "query/QueryInputViewController.h"
#include "query/QueryOutput.h"
#include "query/QueryOutputViewController.h"
#include "query/ReplyLines.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTimer>
#include <QStackedWidget>
#include <QFontDatabase>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QThreadPool>
#include "support/Patience.h"

using namespace dravo;
using vantor::RESPValue;

namespace {

// Takes a C string, so the text ends at its first NUL. Cases with a NUL or with invalid UTF-8 use
// bulkBytes and an explicit length instead.
RESPValue bulk(const char* text) { return RESPValue::bulkText(text); }
RESPValue array(RESPValue::Array elements) { return RESPValue::array(std::move(elements)); }

// Drops the roles and joins the runs of a line with nothing between them, so labels and indents
// must already carry their own spaces. Lines are joined by a break with none after the last: two
// lines give "a\nb", not "a\nb\n".
QString plain(const std::vector<OutputLine>& lines)
{
    QStringList out;
    for (const OutputLine& line : lines) {
        QString text;
        for (const OutputRun& run : line)
            text += run.text;
        out << text;
    }
    return out.join(QLatin1Char('\n'));
}

TEST(QueryOutputText, RenderingTable)
{
    RESPValue::Array ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(RESPValue::integer(i));
    struct Case {
        const char* name;
        RESPValue value;
        QString text;
    };
    // A one-line string is quoted with quotes and backslashes escaped, unless it is a plain
    // decimal: 123 stands bare, 007 and +5 do not. A string with a break, U+2028 included, loses
    // its quotes and leaves inner quotes alone, yet still doubles backslashes. Bytes outside valid
    // UTF-8 become \x escapes one by one, so a cut-off e2 82 before z gives two of them. Nested
    // arrays indent under their label; later lines of a string do not. The byte order mark literal
    // is split because \xbf would otherwise take the a as a hex digit.
    const Case cases[] = {
        {"nil", RESPValue::null(), "(nil)"},
        {"empty array", array({}), "(empty array)"},
        {"empty string", bulk(""), "\"\""},
        {"quoted", bulk("ab"), "\"ab\""},
        {"quote inside", bulk("a\"b"), "\"a\\\"b\""},
        {"backslash", bulk("a\\x01"), "\"a\\\\x01\""},
        {"backslash and quote in lines of their own", bulk("a\\\n\"b"), "a\\\\\n\"b"},
        {"decimal string", bulk("123"), "123"},
        {"leading zeros stay a string", bulk("007"), "\"007\""},
        {"plus sign stays a string", bulk("+5"), "\"+5\""},
        {"multi-line unquoted", bulk("a\nb"), "a\nb"},
        {"line separator", bulk("a\u2028b"), "a\u2028b"},
        {"bytes that are not UTF-8", RESPValue::bulkBytes(std::string("a\xfe\xc3(\xe2\x82z", 7)),
         "\"a\\xfe\\xc3(\\xe2\\x82z\""},
        {"UTF-8 beside a stray byte", RESPValue::bulkBytes(std::string("\xc3\xa9\xff", 3)), "\"\u00e9\\xff\""},
        {"byte order marks stay", RESPValue::bulkBytes(std::string("\xef\xbb\xbf" "a\xff\xef\xbb\xbf", 8)),
         "\"\ufeffa\\xff\ufeff\""},
        {"integer", RESPValue::integer(-4), "-4"},
        {"error", RESPValue::error(vantor::RedisError("ERR x")), "(Redis) ERR x"},
        {"nested", array({bulk("a"), array({bulk("b"), RESPValue::null()}), bulk("x\ny")}),
         "1) \"a\"\n2) 1) \"b\"\n   2) (nil)\n3) x\ny"},
        {"ten pads the labels", RESPValue::array(ten), ""},
    };
    for (const Case& c : cases) {
        // An empty expected text marks the row that is checked run by run below. It can't hide a
        // real case, since even an empty string renders as two quotes.
        if (QString(c.text).isEmpty())
            continue;
        EXPECT_EQ(plain(renderValue(c.value)).toStdString(), c.text.toStdString()) << c.name;
    }
    // Labels are padded to the widest index: with ten elements " 1) " and "10) " both take four
    // characters. Run 0 of a line is the label and run 1 the value, which is how the roles are
    // read here.
    const auto lines = renderValue(RESPValue::array(ten));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0][0].text, QStringLiteral(" 1) "));
    EXPECT_EQ(lines[9][0].text, QStringLiteral("10) "));
    EXPECT_EQ(lines[0][0].role, OutputRole::label);
    EXPECT_EQ(lines[0][1].role, OutputRole::integer);
    EXPECT_EQ(renderValue(RESPValue::null())[0][0].role, OutputRole::nil);
}

TEST(QueryOutputText, SeveralCommandsShowTheirCommandLines)
{
    // One result is a reply and one an error, as each command of a run carries its own outcome.
    // The word with a space must come back quoted in the command line.
    QueryResponse response = QueryResponse::success(
        {{{"SET", "a b", "1"}, bulk("OK")}, {{"INCR", "a"}, DravoError::redisError(QStringLiteral("(Redis) ERR no"))}});
    const auto runs = renderResponse(response);
    ASSERT_TRUE(runs);
    QString text;
    for (const OutputRun& run : *runs)
        text += run.text;
    // A reply ends with its own break and an error text has none; two more breaks follow each
    // command. That is why "OK" is followed by three and the error by two.
    EXPECT_EQ(text, QStringLiteral("SET \"a b\" 1\n\"OK\"\n\n\nINCR a\n(Redis) ERR no\n\n"));
    EXPECT_EQ(runs->front().role, OutputRole::command);
    // A response without results renders to no value at all, which differs from an empty list of
    // runs.
    EXPECT_FALSE(renderResponse(QueryResponse::success({})));
}

TEST(QueryOutputText, EstimatedLinesReachIntoNestedArraysAndLongStrings)
{
    // What decides whether the lines are counted in the background: a long
    // list inside a pair (SCAN) or a text of many lines is as big as a long
    // list.
    RESPValue::Array keys;
    // The pair around these keys has only two elements, so an estimate that looked at the top
    // level alone would stay near 2 and miss the lower bound of 20000.
    for (int i = 0; i < 20000; ++i)
        keys.push_back(bulk("k"));
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "a line of text\n";
    struct Case {
        const char* name;
        RESPValue reply;
        qsizetype atLeast;
        qsizetype atMost;
    };
    // The lower bounds are what matter for the big replies; 1 << 30 is only a ceiling out of
    // reach. The estimate for text may be rough: 20000 real lines need to count as no more than
    // 5000. The small cases are held close, so that short replies are not taken for big ones.
    const Case cases[] = {
        {"a list in a pair", array({bulk("0"), RESPValue::array(keys)}), 20000, 1 << 30},
        {"a text of many lines", RESPValue::bulkText(text), 5000, 1 << 30},
        {"a small nested reply", array({bulk("0"), array({bulk("a"), bulk("b")})}), 1, 10},
        {"a string", bulk("x"), 1, 3},
    };
    for (const Case& c : cases) {
        const qsizetype lines = estimatedLines(QueryResponse::success({{{"X"}, c.reply}}));
        EXPECT_GE(lines, c.atLeast) << c.name;
        EXPECT_LE(lines, c.atMost) << c.name;
    }
    // A run of several commands shows their words: a long command line is
    // written out in the background too.
    const QByteArray value(1 << 20, 'v');
    // The replies are tiny in both checks, so only the 1 MiB argument can lift the estimate past
    // 5000. With the value "v" in its place the same two commands must stay at 10 or below. Two
    // commands are needed, because a single one is shown without its command line.
    EXPECT_GE(estimatedLines(QueryResponse::success({{{"SET", "k", value}, bulk("OK")}, {{"GET", "k"}, bulk("v")}})),
              5000);
    EXPECT_LE(estimatedLines(QueryResponse::success({{{"SET", "k", "v"}, bulk("OK")}, {{"GET", "k"}, bulk("v")}})), 10);
}

TEST(QueryOutputTable, RowsByCommand)
{
    const RESPValue pairs = array({bulk("f1"), bulk("v1"), bulk("f2"), RESPValue::integer(2)});
    struct Case {
        const char* name;
        QList<QByteArray> words;
        RESPValue value;
        // No value means that the reply has no table form, while an empty vector would mean a
        // table without rows.
        std::optional<std::vector<QStringList>> rows;
        QStringList headers;
    };
    // HGETALL keeps the order of the reply, so f1, v1 becomes the row f1 | v1. WITHSCORES replies
    // give the member first and the table shows the score first, so the same pair becomes v1 | f1.
    // Without that word the four elements are four rows of one column and no headers. With an odd
    // count the last element has no partner and fills both cells: a, b, c gives a | b and c | c.
    const Case cases[] = {
        {"hgetall", {"HGETALL", "h"}, pairs, std::vector<QStringList>{{"f1", "v1"}, {"f2", "2"}}, {"Field", "Content"}},
        {"zrange withscores any case", {"ZRANGE", "z", "0", "-1", "wItHsCoReS"}, pairs,
         std::vector<QStringList>{{"v1", "f1"}, {"2", "f2"}}, {"Score", "Content"}},
        {"zrevrangebyscore", {"ZREVRANGEBYSCORE", "z", "+inf", "-inf", "WITHSCORES"}, pairs,
         std::vector<QStringList>{{"v1", "f1"}, {"2", "f2"}}, {"Score", "Content"}},
        {"zrange without scores", {"ZRANGE", "z", "0", "-1"}, pairs,
         std::vector<QStringList>{{"f1"}, {"v1"}, {"f2"}, {"2"}}, {}},
        {"odd count fills both cells", {"HGETALL", "h"}, array({bulk("a"), bulk("b"), bulk("c")}),
         std::vector<QStringList>{{"a", "b"}, {"c", "c"}}, {"Field", "Content"}},
        {"null element is empty", {"MGET", "a", "b"}, array({bulk("x"), RESPValue::null()}),
         std::vector<QStringList>{{"x"}, {""}}, {}},
        {"nested array", {"SCAN", "0"}, array({bulk("0"), array({bulk("k")})}), std::nullopt, {}},
        {"not an array", {"GET", "a"}, bulk("x"), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const auto table = tableRows(c.words, c.value);
        // Must be a fatal check: once both sides agree, a table that exists also means that c.rows
        // can be dereferenced below.
        ASSERT_EQ(table.has_value(), c.rows.has_value()) << c.name;
        if (!table)
            continue;
        EXPECT_EQ(table->rows, *c.rows) << c.name;
        EXPECT_EQ(table->headers, c.headers) << c.name;
    }
    // An empty array is still a table, only one with no rows. The command has no arguments here,
    // so the lookup must also cope with a bare command word.
    EXPECT_TRUE(tableRows({"LRANGE"}, array({}))->rows.empty());
}

TEST(QueryOutputExport, FileContents)
{
    // A string is exported as its raw bytes, without the quotes and \x escapes of the shown text.
    // The length is given because the NUL in the middle would end a C string after one byte.
    EXPECT_EQ(exportData(RESPValue::bulkBytes(std::string_view("\xff\x00z", 3))), QByteArray("\xff\x00z", 3));
    EXPECT_EQ(exportData(bulk("")), QByteArray());
    EXPECT_EQ(exportData(RESPValue::integer(42)), QByteArray("42"));
    // Null has nothing to export and gives no value, whereas the empty string above gives a file
    // of zero bytes.
    EXPECT_FALSE(exportData(RESPValue::null()));
    const auto json = exportData(array({bulk("a/b"), RESPValue::integer(1), RESPValue::null(), array({bulk("c")})}));
    ASSERT_TRUE(json);
    // A break followed by four spaces shows that the JSON is indented. The next check parses it
    // and writes it compactly, so it compares the content without depending on the layout.
    EXPECT_TRUE(json->contains("\n    "));
    EXPECT_EQ(QJsonDocument::fromJson(*json).toJson(QJsonDocument::Compact), QByteArray(R"(["a/b","1",null,["c"]])"));
    // Looks at the raw text because parsing turns \/ back into a plain slash, so the comparison
    // above would pass either way.
    EXPECT_FALSE(json->contains("\\/"));
}

TEST(QueryOutputRows, CopyAndLineNumbers)
{
    const std::vector<QStringList> rows{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    // Rows come out in table order whatever the order of the indexes, and an index past the end is
    // skipped: {2, 0, 7} on three rows gives rows 0 and 2.
    EXPECT_EQ(copiedRowsText(rows, {2, 0, 7}), QStringLiteral("a,1\nc,3"));

    struct Case {
        QString text;
        qint64 index;
        qint64 line;
    };
    const Case cases[] = {
        {"", 0, 1},        {"ab\ncd", 0, 1},   {"ab\ncd", 1, 1},     {"ab\ncd", 2, 1}, {"ab\ncd", 3, 2},
        {"ab\ncd", 5, 2},  {"ab\n", 3, 2},     {"a\r\nb", 2, 2},     {"a\r\nb", 4, 2}, {"a\vb", 2, 2},
        {"a\nb\nc", 5, 3}, {"a\u2028b", 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineNumberAtIndex(c.index, c.text), c.line) << c.text.toStdString() << " @" << c.index;
}

// Keeps a copy of each alert in the order shown and opens no window, so a test can go on at once
// and read the alerts by index.
class RecordingAlerts : public AlertPresenter {
public:
    void present(const Alert& alert, QObject*) override { shown.push_back(alert); }
    std::vector<Alert> shown;
};

// The output pane fed by real runs.
class QueryOutputPane : public test::QueryServerTest {
protected:
    void SetUp() override
    {
        QueryServerTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before the panes are wired to the connection.
        if (IsSkipped())
            return;
        input.setRedis(redis);
        // The counter goes up after the output has taken the response, so whoever waits for the
        // counter finds showResponse already done. Work that the pane left to the background may
        // still be running then.
        input.setResponseCallback([this](const QueryResponse& r) {
            output.showResponse(r);
            ++responses;
        });
        output.setAlertPresenter(&alerts);
        // Reads exportPath at each export, so a test can point the next export elsewhere by
        // assigning the member.
        output.setExportFileChooser([this] { return exportPath; });
        input.show();
        output.resize(500, 400);
        output.show();
    }
    // Replaces the input text, selects all of it so that every command in it runs and not just the
    // one at the caret, then turns the event loop until a new response has arrived. It has to
    // return void for the fatal check inside.
    void run(const QString& text)
    {
        const int before = responses;
        input.textView()->setPlainText(text);
        input.textView()->selectAll();
        input.executeSelectedCommands();
        ASSERT_TRUE(QTest::qWaitFor([&] { return responses > before; }, vantor::test::patienceMs));
    }
    QByteArray exported()
    {
        QFile file(exportPath);
        // The marker keeps a file that can't be opened apart from an export that wrote zero bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QueryInputViewController input;
    QueryOutputViewController output;
    RecordingAlerts alerts;
    int responses = 0;
    // Needs dir from the base class, which is constructed before the members here are initialised.
    QString exportPath = dir.filePath(QStringLiteral("export.out"));
};

// Without a presenter of its own the pane shows a failed export in a
// window-modal box that leaves the event loop to the program: the export
// returns while the box is open, and the console goes on working.
TEST_F(QueryOutputPane, AFailedExportShowsItsAlertWithoutHoldingTheConsole)
{
    output.setAlertPresenter(nullptr);
    run(QStringLiteral("incr n"));
    // The reply is an integer and can be exported, so the failure comes from the missing folder
    // alone.
    exportPath = dir.filePath(QStringLiteral("no-such-folder/export.out"));
    bool returned = false;
    // Holds the value of returned at the first sight of the box. False would mean that the export
    // ran an event loop of its own and was still waiting inside it.
    std::optional<bool> seenAfterReturn;
    QString shownText;
    // Looks for the box on each turn of whatever loop runs, and closes it.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QMessageBox* box : output.window()->findChildren<QMessageBox*>()) {
            // Once the first box has been recorded, later ticks leave everything as it is, so a
            // second sighting can't overwrite the result.
            if (!box->isVisible() || seenAfterReturn)
                continue;
            seenAfterReturn = returned;
            shownText = box->text() + u'|' + box->informativeText();
            EXPECT_EQ(box->windowModality(), Qt::WindowModal);
            // Saves a picture of the box only when the variable names a folder; otherwise the test
            // writes no image.
            if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty()) {
                EXPECT_TRUE(box->grab().save(QDir(folder).filePath(QStringLiteral("console-export-failed.png"))));
            }
            box->close();
        }
    });
    // Must start before the export. If the export did hold the program in a loop of its own, the
    // timer would still fire there and close the box, and the test would fail instead of hanging.
    watch.start(5);
    output.exportResponse();
    returned = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seenAfterReturn.has_value(); }, vantor::test::patienceMs));
    EXPECT_TRUE(*seenAfterReturn);
    EXPECT_TRUE(shownText.contains(QStringLiteral("Failed to export"))) << shownText.toStdString();

    // The second increment gives 2, which shows that the console still runs commands and exports
    // after the failure.
    run(QStringLiteral("incr n"));
    EXPECT_EQ(test::shownText(*output.textView()), QStringLiteral("2\n"));
    exportPath = dir.filePath(QStringLiteral("export.out"));
    output.exportResponse();
    EXPECT_EQ(exported(), QByteArray("2"));
}

TEST_F(QueryOutputPane, TablesTabsAndExports)
{
    cli({"HSET", "h", "f1", "v1", "f2", "v2"});
    cli({"RPUSH", "l", "a", "b/c"});
    QTabBar* segments = output.dataTypeSegmentedControl();

    run(QStringLiteral("hgetall h"));
    // Tab 1 is the table and tab 0 the text. The table is on offer here, but the text stays in
    // front because the table has not been chosen yet.
    ASSERT_TRUE(segments->isTabEnabled(1));
    EXPECT_EQ(output.tableView()->model()->rowCount(), 2);
    EXPECT_EQ(output.tableView()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Field"));
    EXPECT_EQ(segments->currentIndex(), 0);

    // Choosing the table is remembered; a reply without a table shows the text
    // without changing the choice.
    segments->setCurrentIndex(1);
    EXPECT_TRUE(store->boolean(QStringLiteral("queryPreferTableView")));
    run(QStringLiteral("lrange l 0 -1"));
    EXPECT_EQ(segments->currentIndex(), 1);
    EXPECT_EQ(output.tabView()->currentIndex(), 1);
    output.tableView()->selectAll();
    output.copySelectedRows();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\nb/c"));
    output.exportResponse();
    EXPECT_EQ(QJsonDocument::fromJson(exported()).toJson(QJsonDocument::Compact), QByteArray(R"(["a","b/c"])"));

    run(QStringLiteral("get missing"));
    EXPECT_EQ(test::shownText(*output.textView()), QStringLiteral("(nil)\n"));
    // The pane itself goes back to the text here. That change must not be stored as a choice, or
    // the next reply with a table would open on the text.
    EXPECT_EQ(segments->currentIndex(), 0);
    EXPECT_FALSE(segments->isTabEnabled(1));
    EXPECT_TRUE(store->boolean(QStringLiteral("queryPreferTableView")));
    EXPECT_TRUE(output.exportButton()->isEnabled());
    // The button stays enabled for a nil reply, and it is the export that finds nothing to write
    // and raises the alert.
    output.exportResponse();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Failed to export"));
    EXPECT_EQ(alerts.shown[0].informativeText, QStringLiteral("The response format is not supported."));

    run(QStringLiteral("incr n"));
    output.exportResponse();
    EXPECT_EQ(exported(), QByteArray("1"));

    // A write that fails is reported, not ignored.
    exportPath = dir.filePath(QStringLiteral("no-such-folder/export.out"));
    output.exportResponse();
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].messageText, QStringLiteral("Failed to export"));

    // Two commands: command lines, no table, no export.
    run(QStringLiteral("get missing\nzrange z 0 -1 WITHSCORES"));
    EXPECT_EQ(test::shownText(*output.textView()),
              QStringLiteral("GET missing\n(nil)\n\n\nZRANGE z 0 -1 WITHSCORES\n(empty array)\n\n\n"));
    EXPECT_FALSE(output.exportButton()->isEnabled());
    EXPECT_FALSE(segments->isTabEnabled(1));

    // The text is selected and copied with the keys, the lines of a string
    // with their own breaks.
    cli({"RPUSH", "m", "one", "two\r\nlines"});
    run(QStringLiteral("lrange m 0 -1"));
    output.textView()->setFocus();
    QTest::keyClick(output.textView(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(output.textView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("1) \"one\"\n2) two\r\nlines\n"));

    // Errors in red, in place of the text.
    run(QStringLiteral("subscribe x"));
    EXPECT_EQ(test::shownText(*output.textView()), QStringLiteral("(Dravo) SUBSCRIBE is not allowed in this window."));
    const auto& lines = output.textView()->lines();
    const auto colours = lines->formats(0, 0, lines->text(0), output.textView()->palette());
    // A single range as long as the line means that the whole error text has one colour.
    ASSERT_EQ(colours.size(), 1);
    EXPECT_EQ(colours[0].length, lines->lineLength(0));
    const QColor red = colours[0].format.foreground().color();
    // Hue is a circle with red at 0, so both ends are accepted. Greys report a hue of -1, which
    // would pass this check, and the saturation check below is what rules them out.
    EXPECT_TRUE(red.hue() <= 10 || red.hue() >= 350) << red.name().toStdString();
    EXPECT_GT(red.saturation(), 200) << red.name().toStdString();
}

} // namespace

namespace {

QString joined(const std::optional<std::vector<OutputRun>>& runs)
{
    QString text;
    // No value reads as an empty text. value_or returns a copy, which the loop keeps alive until
    // it ends.
    for (const OutputRun& run : runs.value_or(std::vector<OutputRun>()))
        text += run.text;
    return text;
}

// Waits until the pane has put all of a big reply into its views and no
// rendering work is left anywhere.
bool settled(QueryOutputViewController& output)
{
    // The order matters: first the event loop runs until the pane reports that it is done, then
    // the pool is drained, then events that the last tasks may have posted are delivered, twice in
    // case handling one posts another. The state is read again at the end because those events
    // could have started new work.
    const bool done = QTest::qWaitFor([&] { return !output.isRendering(); }, vantor::test::patienceMs);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return done && !output.isRendering();
}

} // namespace

TEST_F(QueryOutputPane, BigRepliesShowWhole)
{
    constexpr int count = 20000; // past what the pane counts at once
    // One script fills the list on the server instead of 20000 separate commands. The "1" is the
    // number of keys, so "big" is KEYS[1] and the count is ARGV[1].
    cli({"EVAL", "for i = 1, ARGV[1] do redis.call('RPUSH', KEYS[1], 'element ' .. i) end", "1", "big",
         std::to_string(count)});
    cli({"SET", "a", "small"});
    store->setValue(QStringLiteral("queryPreferTableView"), true);

    run(QStringLiteral("lrange big 0 -1"));
    ASSERT_TRUE(settled(output));
    ASSERT_NE(output.response(), nullptr);
    // Renders the same reply in one go, as the reference for what the pane put together in the
    // background. With a single result the command words are not part of the text.
    const QString expected = joined(renderResponse(QueryResponse::success({{{"LRANGE"}, *output.response()}})));
    EXPECT_EQ(test::shownText(*output.textView()), expected);
    // The text ends with a break, which opens one more, empty line after the last element.
    EXPECT_EQ(output.textView()->lineCount(), count + 1);
    // The widest index, 20000, has five digits, so the label of element 1 gets four spaces in
    // front.
    EXPECT_TRUE(test::shownText(*output.textView()).startsWith(QStringLiteral("    1) \"element 1\"\n")));
    EXPECT_EQ(output.textView()->caret(), LinePosition{});
    EXPECT_EQ(output.textView()->firstVisibleLine(), 0);
    // The lines are made from the reply as they show: a list of one-line
    // elements needs no index.
    ASSERT_TRUE(output.shownLines());
    // 4096 bytes for 20000 lines is less than a byte for each, so an index with an entry per line
    // could not pass.
    EXPECT_LT(output.shownLines()->indexBytes(), 4096u);
    // The table came in the background, its rows over several turns, and the
    // preferred tab follows it.
    EXPECT_TRUE(output.dataTypeSegmentedControl()->isTabEnabled(1));
    EXPECT_EQ(output.tableView()->model()->rowCount(), count);
    EXPECT_EQ(output.tableView()->model()->index(count - 1, 0).data().toString(), QStringLiteral("element 20000"));
    EXPECT_EQ(output.tabView()->currentIndex(), 1);
    output.exportResponse();
    EXPECT_EQ(QJsonDocument::fromJson(exported()).array().size(), count);

    // A response that comes while a big one is still on its way replaces it
    // whole: nothing of the big one arrives later.
    run(QStringLiteral("lrange big 0 -1\nget a"));
    // run() returns as soon as the big response has been handed over, so this one can arrive while
    // its rendering is under way.
    output.showResponse(QueryResponse::success({{{"GET", "a"}, bulk("small")}}));
    ASSERT_TRUE(settled(output));
    EXPECT_EQ(test::shownText(*output.textView()), QStringLiteral("\"small\"\n"));
    // The long text was let go in the background; its successor reads as the
    // first did.
    EXPECT_EQ(output.textView()->textFont(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    EXPECT_FALSE(output.textView()->lineNumbersVisible());
    EXPECT_FALSE(output.dataTypeSegmentedControl()->isTabEnabled(1));
    EXPECT_EQ(output.tabView()->currentIndex(), 0);

    run(QStringLiteral("lrange big 0 -1"));
    // An error has no reply behind it, so besides the text the table rows, the table tab and the
    // stored response must all be cleared.
    output.showResponse(QueryResponse::simpleError(QStringLiteral("(Dravo) no")));
    ASSERT_TRUE(settled(output));
    EXPECT_EQ(test::shownText(*output.textView()), QStringLiteral("(Dravo) no"));
    EXPECT_FALSE(output.dataTypeSegmentedControl()->isTabEnabled(1));
    EXPECT_EQ(output.tableView()->model()->rowCount(), 0);
    EXPECT_EQ(output.response(), nullptr);
}

TEST_F(QueryOutputPane, ABigTableIsToldOfItsRowsWhenItShows)
{
    // The table's header keeps room for every row it is told of: while the
    // text shows, a big table is told of its first rows only.
    constexpr int count = 30000;
    cli({"EVAL", "for i = 1, ARGV[1] do redis.call('RPUSH', KEYS[1], 'element ' .. i) end", "1", "big",
         std::to_string(count)});
    run(QStringLiteral("lrange big 0 -1"));
    ASSERT_TRUE(settled(output));
    EXPECT_EQ(output.tabView()->currentIndex(), 0);
    EXPECT_TRUE(output.dataTypeSegmentedControl()->isTabEnabled(1));
    // The tab can be chosen although the model reports fewer rows than the reply has. The
    // remaining rows follow when the table is shown, which is checked below.
    EXPECT_LT(output.tableView()->model()->rowCount(), count);
    output.dataTypeSegmentedControl()->setCurrentIndex(1);
    // Choosing the tab has to start the work at once; otherwise settled() could return before the
    // missing rows were added.
    EXPECT_TRUE(output.isRendering());
    ASSERT_TRUE(settled(output));
    EXPECT_EQ(output.tableView()->model()->rowCount(), count);
    EXPECT_EQ(output.tableView()->model()->index(count - 1, 0).data().toString(), QStringLiteral("element 30000"));
}

TEST(QueryOutputBigReply, ClosingThePaneStopsTheRendering)
{
    // The lines of a big reply are counted in the background; a pane closed
    // meanwhile leaves nothing waiting for it.
    RESPValue::Array elements;
    for (int i = 0; i < 200000; ++i)
        elements.push_back(RESPValue::bulkText("element " + std::to_string(i)));
    const QueryResponse response = QueryResponse::success({{{"LRANGE"}, array(std::move(elements))}});
    // Closes the pane at two moments: right after the response was handed over, and after more
    // than 1000 lines have reached the view.
    for (const bool drained : {false, true}) {
        auto output = std::make_unique<QueryOutputViewController>();
        output->show();
        output->showResponse(response);
        if (drained) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return output->textView()->lineCount() > 1000; }, vantor::test::patienceMs));
        }
        // The pane is on the heap so that it can be destroyed at this point, before the wait on
        // the pool.
        output.reset();
        // Gives false if tasks are still running after 120 seconds. No event loop turns during
        // this wait, so a task that waited for the main thread or for the closed pane would never
        // finish and would fail the check.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(120000)) << drained;
    }
}
