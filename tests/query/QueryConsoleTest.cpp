// The console pane end to end against a real server: a run from the input
// reaches the output, the key list of the window follows what succeeded, a
// lone SELECT switches the list's database, and the splitters keep their
// places.

#include "QueryRunSupport.h"
#include "ShownText.h"

#include "browser/KeyListController.h"
#include "browser/KeyListViewController.h"
#include "browser/ScanManager.h"
#include "browser/TreeFolder.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "model/RatingManager.h"
#include "platform/InMemoryKeychain.h"
#include "query/CommandHistoryViewController.h"
#include "query/KeyListQueryDelegate.h"
#include "query/QueryInputViewController.h"
#include "query/QueryOutputViewController.h"
#include "query/QueryViewController.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTabBar>
#include <QTableView>
#include <QPlainTextEdit>
#include <QPushButton>
#include "support/Patience.h"

using namespace dravo;

namespace {

// A string literal's bytes and UTF-8 text, NULs included.
template <std::size_t N>
QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, qsizetype(N - 1));
}
template <std::size_t N>
QString text(const char (&literal)[N])
{
    return QString::fromUtf8(literal, qsizetype(N - 1));
}

class NoAlerts : public AlertPresenter {
public:
    void present(const Alert& alert, QObject*) override { shown.push_back(alert); }
    std::vector<Alert> shown;
};

class QueryConsole : public test::QueryServerTest {
protected:
    void SetUp() override
    {
        QueryServerTest::SetUp();
        if (IsSkipped())
            return;
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*store, keychain));
        list = std::make_unique<KeyListViewController>(alerts);
        list->resize(300, 400);
        list->show();
    }
    void TearDown() override
    {
        console.reset();
        list.reset();
        ConfigManager::resetShared();
        QueryServerTest::TearDown();
    }
    KeyListController& keys() { return list->controller(); }
    bool idle()
    {
        return QTest::qWaitFor([&] { return keys().scanManager() && !keys().scanManager()->scanning(); }, vantor::test::patienceMs);
    }
    bool inTree(const QByteArray& name) { return keys().model().root().keyLeafMap().contains(name); }
    std::unique_ptr<QueryViewController> openConsole()
    {
        auto pane = std::make_unique<QueryViewController>();
        pane->setRedis(redis, QStringLiteral("config-1"));
        pane->setDelegate(new KeyListQueryDelegate(list.get(), pane.get()));
        pane->resize(900, 600);
        pane->show();
        return pane;
    }
    // Types the text into the console and presses the run button.
    QString run(const QString& text)
    {
        const QString before = QStringLiteral("<before>");
        auto* textView = console->findChild<RedisAutoCompleteTextView*>(QStringLiteral("textView"));
        auto* outputText = console->output()->textView();
        test::showMarker(*outputText, before);
        textView->setPlainText(text);
        textView->selectAll();
        auto* button = console->findChild<QPushButton*>(QStringLiteral("runCommandButton"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, vantor::test::patienceMs));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return test::shownText(*outputText) != before; }, vantor::test::patienceMs));
        return test::shownText(*outputText);
    }

    InMemoryKeychain keychain;
    NoAlerts alerts;
    std::unique_ptr<KeyListViewController> list;
    std::unique_ptr<QueryViewController> console;
};

TEST_F(QueryConsole, RunsMirrorIntoTheKeyList)
{
    cli({"SET", "old", "1"});
    cli({"SET", "x", "1", "EX", "100"});
    keys().setRedis(redis, QStringLiteral("config-1"));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(inTree("old"));
    console = openConsole();

    EXPECT_EQ(run(QStringLiteral("set a 1\nget a")), QStringLiteral("SET a 1\n\"OK\"\n\n\nGET a\n1\n\n\n"));
    EXPECT_TRUE(inTree("a"));

    // Only what succeeded is mirrored; other commands are not.
    run(QStringLiteral("sadd s\nlpush l x\nexpire x 0\ndel old"));
    EXPECT_FALSE(inTree("s"));
    EXPECT_TRUE(inTree("l"));
    EXPECT_TRUE(inTree("x"));
    EXPECT_FALSE(inTree("old"));

    // Key names for completion come from the tree.
    EXPECT_TRUE(console->delegate()->keyNamesForCompletion(QStringLiteral("l")).contains(QStringLiteral("l")));

    // FLUSHDB refreshes the whole list.
    run(QStringLiteral("set y 1\nflushdb"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inTree("a") && !inTree("l"); }, vantor::test::patienceMs));

    // A lone SELECT switches the list's database; the console stays, and
    // the previous run's error no longer stands there.
    EXPECT_TRUE(run(QStringLiteral("incr")).contains(QStringLiteral("wrong number of arguments")));
    cli({"-n", "2", "SET", "in2", "v"});
    console->input()->textView()->setPlainText(QStringLiteral("select 2"));
    console->input()->textView()->selectAll();
    console->input()->executeSelectedCommands();
    EXPECT_TRUE(test::shownText(*console->output()->textView()).isEmpty());
    EXPECT_EQ(console->output()->response(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys().currentDB() == 2; }, vantor::test::patienceMs));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(QTest::qWaitFor([&] { return inTree("in2"); }, vantor::test::patienceMs));
    EXPECT_TRUE(console->isVisible());
}

TEST_F(QueryConsole, KeysDeletedHereLeaveTheOtherWindowsOfTheConnection)
{
    cli({"MSET", "a", "1", "b", "2", "c", "3"});
    keys().setRedis(redis, QStringLiteral("config-1"));
    ASSERT_TRUE(idle());
    // A second window on the same connection and database.
    KeyListViewController other(alerts);
    other.show();
    other.controller().setRedis(redis, QStringLiteral("config-1"));
    const auto otherHas = [&](const QByteArray& name) {
        return other.controller().model().root().keyLeafMap().contains(name);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return otherHas("a") && otherHas("b") && otherHas("c"); }, vantor::test::patienceMs));
    console = openConsole();
    run(QStringLiteral("del a b"));
    EXPECT_FALSE(inTree("a"));
    EXPECT_FALSE(inTree("b"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !otherHas("a") && !otherHas("b"); }, vantor::test::patienceMs));
    EXPECT_TRUE(otherHas("c"));
}

// Each run whose commands ran counts towards the review request; a run
// refused before anything is sent does not.
TEST_F(QueryConsole, RunsCountTowardsTheReviewRequest)
{
    console = openConsole();
    RatingManager counter(*store, QStringLiteral("2.3"));
    console->reviewCounter = &counter;
    const auto level = [&] { return store->integer(QStringLiteral("reviewWorthyLevel")); };
    ASSERT_EQ(level(), 0);
    run(QStringLiteral("set a 1\nget a"));
    EXPECT_EQ(level(), 3);
    run(QStringLiteral("subscribe c"));
    EXPECT_EQ(level(), 3);
}

TEST_F(QueryConsole, KeyNamesComeFromAnIndexWhileTheTreeIsStill)
{
    cli({"MSET", "user:1", "a", "user:2", "b", "user:10", "c", "other", "d", "usex", "e"});
    keys().setRedis(redis, QStringLiteral("config-1"));
    ASSERT_TRUE(idle());
    console = openConsole();
    auto* delegate = dynamic_cast<KeyListQueryDelegate*>(console->delegate());
    ASSERT_NE(delegate, nullptr);
    const QString queries[] = {"", "user", "user:1", "1", "er", "rus", "nosuch"};
    // The first request is answered by the tree; the index follows.
    EXPECT_FALSE(delegate->hasIndex());
    EXPECT_EQ(delegate->keyNamesForCompletion(QStringLiteral("user:1")),
              consoleArguments(keys().keyNamesForCompletion("user:1")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->hasIndex(); }, vantor::test::patienceMs));
    for (const QString& query : queries)
        EXPECT_EQ(delegate->keyNamesForCompletion(query), consoleArguments(keys().keyNamesForCompletion(query)))
            << query.toStdString();

    // What the console changes drops the index; the answers follow at once.
    run(QStringLiteral("del user:1\nset user:3 x"));
    EXPECT_FALSE(delegate->hasIndex());
    EXPECT_FALSE(delegate->keyNamesForCompletion(QStringLiteral("user")).contains(QStringLiteral("user:1")));
    EXPECT_TRUE(delegate->keyNamesForCompletion(QStringLiteral("user")).contains(QStringLiteral("user:3")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->hasIndex(); }, vantor::test::patienceMs));
    for (const QString& query : queries)
        EXPECT_EQ(delegate->keyNamesForCompletion(query), consoleArguments(keys().keyNamesForCompletion(query)))
            << query.toStdString();
}

TEST_F(QueryConsole, CompletingABinaryKeyNameTypesThatKey)
{
    const std::string names[] = {"bin\xff\x01 a", "bin \"q\" \\ x", "bin\xc3\xa9\xe2\x80\xa8"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        cli({"SET", names[i], "value-" + std::to_string(i)});
    keys().setRedis(redis, QStringLiteral("config-1"));
    ASSERT_TRUE(idle());
    console = openConsole();
    const QStringList offered = console->delegate()->keyNamesForCompletion(QStringLiteral("bin"));
    ASSERT_EQ(offered.size(), 3) << offered.join(QLatin1Char('|')).toStdString();
    QString outputs;
    for (const QString& name : offered)
        outputs += run(QStringLiteral("get ") + name);
    // Each offered text, typed into the console, names its key.
    for (std::size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(outputs.count(QStringLiteral("value-%1").arg(i)), 1) << outputs.toStdString();
}

TEST_F(QueryConsole, RunShortcutAndExportCommand)
{
    console = openConsole();
    console->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(console.get()));
    auto* textView = console->input()->textView();
    auto* outputText = console->output()->textView();
    textView->setFocus();

    // Ctrl+Return runs what the selection touches, as the button does.
    textView->setPlainText(QStringLiteral("set a 1\nget a"));
    textView->selectAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return console->input()->runCommandButton()->isEnabled(); }, vantor::test::patienceMs));
    QTest::keyClick(textView, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !test::shownText(*outputText).isEmpty(); }, vantor::test::patienceMs));
    EXPECT_EQ(test::shownText(*outputText), QStringLiteral("SET a 1\n\"OK\"\n\n\nGET a\n1\n\n\n"));
    EXPECT_EQ(textView->toPlainText(), QStringLiteral("set a 1\nget a")); // no line break typed

    // The keypad's Enter too; the caret's line alone.
    textView->moveCursor(QTextCursor::End);
    ASSERT_TRUE(QTest::qWaitFor([&] { return console->input()->runCommandButton()->isEnabled(); }, vantor::test::patienceMs));
    test::showMarker(*outputText, QString());
    QTest::keyClick(textView, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !test::shownText(*outputText).isEmpty(); }, vantor::test::patienceMs));
    EXPECT_EQ(test::shownText(*outputText), QStringLiteral("1\n"));

    // With the run button disabled (nothing to run) the shortcut does nothing.
    textView->clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !console->input()->runCommandButton()->isEnabled(); }, vantor::test::patienceMs));
    test::showMarker(*outputText, QStringLiteral("<before>"));
    QTest::keyClick(textView, Qt::Key_Return, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(test::shownText(*outputText), QStringLiteral("<before>"));

    // The window's export command reaches the console it shows and saves
    // the last single reply.
    EXPECT_EQ(QueryViewController::shownIn(console.get()), console.get());
    const QString path = dir.filePath(QStringLiteral("export.out"));
    console->output()->setExportFileChooser([&] { return path; });
    console->mainSplit()->exportCommandResults();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("1"));
    console->hide();
    EXPECT_EQ(QueryViewController::shownIn(console.get()), nullptr);
}

// Shift+Return in the input is Return: inside quotes the server gets the
// line feed the screen shows, never a line separator (E2 80 A8).
TEST_F(QueryConsole, ShiftReturnIsReturnInTheInput)
{
    console = openConsole();
    console->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(console.get()));
    auto* textView = console->input()->textView();
    auto* outputText = console->output()->textView();
    textView->setFocus();
    const std::pair<const char*, Qt::KeyboardModifiers> keys[] = {
        {"Return", Qt::NoModifier},
        {"Shift+Return", Qt::ShiftModifier},
        {"Enter", Qt::KeypadModifier},
        {"Shift+Enter", Qt::ShiftModifier | Qt::KeypadModifier},
    };
    for (const auto& [name, modifiers] : keys) {
        SCOPED_TRACE(name);
        cli({"DEL", "k"});
        textView->clear();
        QTest::keyClicks(textView, QStringLiteral("set k \"a"));
        QTest::keyClick(textView, (modifiers & Qt::KeypadModifier) ? Qt::Key_Enter : Qt::Key_Return, modifiers);
        QTest::keyClicks(textView, QStringLiteral("b\""));
        EXPECT_EQ(textView->text(), QStringLiteral("set k \"a\nb\""));
        textView->selectAll();
        ASSERT_TRUE(QTest::qWaitFor([&] { return console->input()->runCommandButton()->isEnabled(); }, vantor::test::patienceMs));
        test::showMarker(*outputText, QString());
        QTest::keyClick(textView, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !test::shownText(*outputText).isEmpty(); }, vantor::test::patienceMs));
        EXPECT_EQ(cli({"--no-raw", "GET", "k"}), "\"a\\nb\"\n");
    }
}

// A reply shows every byte: a control character that would draw nothing
// shows as redis-cli writes it, so "\0\0" never looks like an empty string.
// A copy of the text (select all and copy in the output) takes what shows,
// escapes and quotes included; copied table rows and an export keep the
// bytes.
TEST_F(QueryConsole, RepliesShowControlCharactersAndCopiesTakeWhatShows)
{
    console = openConsole();
    console->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(console.get()));
    auto* outputText = console->output()->textView();
    const auto copyAll = [&](QWidget* view) {
        view->setFocus();
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    };
    struct Case {
        const char* typed;   // the value as typed into the console
        QByteArray stored;   // what the server holds then
        QString shown;       // GET's reply as shown, and as copied
    };
    const Case cases[] = {
        {R"("\x00\x00")", bytes("\0\0"), R"("\x00\x00")" "\n"},
        {R"("")", bytes(""), "\"\"\n"},
        {R"("a\x00b\n")", bytes("a\0b\n"), "a\\x00b\n\n"},
        {R"("\x01\x1f\x7f|\xc2\x80\xc2\x85")", bytes("\x01\x1f\x7f|\xc2\x80\xc2\x85"),
         "\\x01\\x1f\\x7f|\\xc2\\x80\u0085\n"},
        {R"("tab\tstays")", bytes("tab\tstays"), "\"tab\tstays\"\n"},
        {R"("\xe9\x00")", bytes("\xe9\0"), "\"\\xe9\\x00\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        run(QStringLiteral("set z ") + QString::fromUtf8(c.typed));
        const auto stored = redis->send(QStringLiteral("get"), {QStringLiteral("z")}).wait();
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(QByteArray(stored.value().bytesView().data(), qsizetype(stored.value().bytesView().size())),
                  c.stored);
        EXPECT_EQ(run(QStringLiteral("get z")), c.shown);
        EXPECT_EQ(copyAll(outputText), c.shown);
    }
    // Export keeps the bytes of the last reply.
    const QString path = dir.filePath(QStringLiteral("export.out"));
    console->output()->setExportFileChooser([&] { return path; });
    console->output()->exportResponse();
    QFile exported(path);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), bytes("\xe9\0"));
    exported.close();

    // The table shows the same escapes; copied rows and the JSON export keep
    // the characters.
    run(QStringLiteral(R"(rpush l "\x00" "a\x01b" plain)"));
    run(QStringLiteral("lrange l 0 -1"));
    console->output()->dataTypeSegmentedControl()->setCurrentIndex(1);
    QTableView* table = console->output()->tableView();
    ASSERT_EQ(table->model()->rowCount(), 3);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), QStringLiteral("\\x00"));
    EXPECT_EQ(table->model()->index(1, 0).data().toString(), QStringLiteral("a\\x01b"));
    EXPECT_EQ(copyAll(table), text("\0\na\x01" "b\nplain"));
    console->output()->exportResponse();
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(exported.readAll()).array(),
              QJsonArray({text("\0"), text("a\x01" "b"), QStringLiteral("plain")}));
}

// A string reply shows as the console reads its input: a backslash of the
// value is escaped as well as the bytes, so a typed "\x01" never looks like
// the byte 01, and a quoted reply copied from the output and typed back as
// an argument sends the value's bytes. A string with a line break shows
// unquoted on lines of its own. In a database other than 0.
TEST_F(QueryConsole, ACopiedReplyTypedBackSendsTheValuesBytes)
{
    auto address = vantor::SocketAddress::resolving(server_->host(), server_->port());
    ASSERT_TRUE(address.ok());
    auto opened = vantor::RedisConnection::make(
                      vantor::RedisConnection::Configuration(address.value(), std::nullopt, 5),
                      vantor::EventLoopGroup::shared().next())
                      .wait();
    ASSERT_TRUE(opened.ok());
    const auto inFive = opened.value();
    redis = std::make_shared<RedisConnectionAuditable>(inFive);
    console = openConsole();
    console->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(console.get()));
    struct Case {
        const char* name;
        QByteArray value;
        QString shown; // after the element's label
    };
    const Case cases[] = {
        {"a backslash and x01", R"(a\x01)", R"("a\\x01")"},
        {"the byte 01", bytes("a\x01"), R"("a\x01")"},
        {"a backslash and x00", R"(a\x00)", R"("a\\x00")"},
        {"the byte 00", bytes("a\0"), R"("a\x00")"},
        {"a quote", R"(say "hi")", R"("say \"hi\"")"},
        {"a backslash", R"(C:\dir\)", R"("C:\\dir\\")"},
        {"a line break", bytes("b\\x01\"\n\x01"), text("b\\\\x01\"\n\\x01")},
    };
    RedisArgs values{QByteArray("lit")};
    for (const Case& c : cases)
        values.emplace_back(c.value);
    ASSERT_TRUE(redis->send(QStringLiteral("RPUSH"), values).wait().ok());
    ASSERT_EQ(cli({"-n", "5", "LLEN", "lit"}), "7\n");

    const QString shown = run(QStringLiteral("lrange lit 0 -1"));
    LazyLineView* output = console->output()->textView();
    std::vector<QString> copies;
    for (qsizetype line = 0; line < qsizetype(std::size(cases)); ++line) {
        const Case& c = cases[line];
        SCOPED_TRACE(c.name);
        const QString label = QStringLiteral("%1) ").arg(line + 1);
        EXPECT_TRUE(shown.contains(label + c.shown)) << shown.toStdString();
        if (!c.shown.startsWith(QLatin1Char('"')))
            continue;
        // The value copied from the output (one line each).
        output->setSelection({line, label.size()}, {line, output->lines()->lineLength(line)});
        output->setFocus();
        QTest::keyClick(output, Qt::Key_C, Qt::ControlModifier);
        copies.push_back(QApplication::clipboard()->text());
        EXPECT_EQ(copies.back(), c.shown);
    }
    // Typed back as an argument, each copy sends the value.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        run(QStringLiteral("rpush back ") + copies[i]);
        const auto back = redis->send(QStringLiteral("RPOP"), {QByteArray("back")}).wait();
        ASSERT_TRUE(back.ok());
        const auto sent = back.value().data();
        ASSERT_TRUE(sent);
        EXPECT_EQ(QByteArray(sent->data(), qsizetype(sent->size())), cases[i].value);
    }
    (void)inFive->close().wait();
}

// The history window shows each argument as the console reads it, as the
// command lines of a run do: empty ones, blanks, NULs and line breaks
// included, so nothing reads as another command.
TEST_F(QueryConsole, TheHistoryShowsTheArgumentsAsTheConsoleReadsThem)
{
    console = openConsole();
    const struct {
        const char* typed;
        const char* shown; // the argument cell
    } cases[] = {
        {R"(set k2 "")", R"(k2 "")"},
        {R"(set m1 "one two")", R"(m1 "one two")"},
        {R"(set n "\x00\x00")", R"(n "\x00\x00")"},
        {R"(set "line\nbreak" v)", R"("line\nbreak" v)"},
        {R"(set bytes "\xff\xfe")", R"(bytes "\xff\xfe")"},
        {R"(set q 'say "hi"')", R"(q "say \"hi\"")"},
        {R"(hset h f1 v1 user:1 "")", R"(h f1 v1 user:1 "")"},
    };
    for (const auto& c : cases) {
        const std::size_t before = audit->history().size();
        run(QString::fromUtf8(c.typed));
        ASSERT_TRUE(QTest::qWaitFor([&] { return audit->history().size() > before; }, vantor::test::patienceMs));
    }
    CommandHistoryViewController history;
    history.setAudit(audit);
    history.resize(600, 400);
    history.show();
    QAbstractItemModel* rows = history.tableView()->model();
    ASSERT_EQ(rows->rowCount(), int(audit->history().size()));
    ASSERT_GE(rows->rowCount(), int(std::size(cases)));
    // Newest first: the last case is the top row.
    std::vector<std::pair<QString, RedisArgs>> shown;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].typed);
        const int row = int(std::size(cases) - 1 - i);
        EXPECT_EQ(rows->index(row, 2).data().toString(), QString::fromUtf8(cases[i].shown));
        EXPECT_EQ(rows->index(row, 2).data(Qt::ToolTipRole).toString(), QString::fromUtf8(cases[i].shown));
        shown.emplace_back(rows->index(row, 1).data().toString() + QLatin1Char(' ') + rows->index(row, 2).data().toString(),
                           audit->history()[audit->history().size() - std::size(cases) + i].args);
    }
    // Typed back, the words send what the run sent.
    for (const auto& [line, args] : shown) {
        SCOPED_TRACE(line.toStdString());
        const std::size_t before = audit->history().size();
        run(line);
        ASSERT_TRUE(QTest::qWaitFor([&] { return audit->history().size() > before; }, vantor::test::patienceMs));
        EXPECT_EQ(audit->history().back().args, args);
    }
}

// Each command of a run of several shows above its reply as the console
// reads it: typed back, the line sends the same words.
TEST_F(QueryConsole, TheCommandLinesOfARunReadBackAsTheCommandsSent)
{
    console = openConsole();
    struct Case {
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {R"(set k2 "")", R"(SET k2 "")"},
        {R"(set m1 "one two")", R"(SET m1 "one two")"},
        {R"(set n "a\x00b")", R"(SET n "a\x00b")"},
        {R"(set "line\nbreak" 'it\'s')", R"(SET "line\nbreak" "it's")"},
        {R"(set bytes "\xff\xfe")", R"(SET bytes "\xff\xfe")"},
        {R"(hset h f1 v1 user:1 "")", R"(HSET h f1 v1 user:1 "")"},
    };
    QString typed;
    for (const Case& c : cases)
        typed += QString::fromUtf8(c.typed) + QLatin1Char('\n');
    const std::size_t sent = audit->history().size() + std::size(cases);
    const QString output = run(typed);
    const QStringList lines = output.split(QStringLiteral("\n\n\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), qsizetype(std::size(cases))) << output.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return audit->history().size() == sent; }, vantor::test::patienceMs));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].typed);
        const QString line = lines[qsizetype(i)].section(QLatin1Char('\n'), 0, 0);
        EXPECT_EQ(line, QString::fromUtf8(cases[i].shown));
        // The line typed into the console sends what the run sent.
        const CommandHistoryItem first = audit->history()[sent - std::size(cases) + i];
        const std::size_t before = audit->history().size();
        run(line);
        ASSERT_TRUE(QTest::qWaitFor([&] { return audit->history().size() > before; }, vantor::test::patienceMs));
        const CommandHistoryItem& again = audit->history().back();
        EXPECT_EQ(again.command.toUpper(), first.command.toUpper());
        EXPECT_EQ(again.args, first.args);
    }
}

TEST_F(QueryConsole, SplittersKeepTheirPlaces)
{
    console = openConsole();
    console->setSizes({500, 400});
    console->mainSplit()->setSizes({150, 450});
    emit console->splitterMoved(500, 1);
    emit console->mainSplit()->splitterMoved(150, 1);
    const QByteArray outer = console->saveState();
    const QByteArray inner = console->mainSplit()->saveState();
    console.reset();
    console = openConsole();
    EXPECT_EQ(console->saveState(), outer);
    EXPECT_EQ(console->mainSplit()->saveState(), inner);
    // Without a delegate, completion and SELECT do nothing.
    console->setDelegate(nullptr);
    console->input()->textView()->setPlainText(QStringLiteral("select 1"));
    console->input()->textView()->selectAll();
    console->input()->executeSelectedCommands();
}

} // namespace
