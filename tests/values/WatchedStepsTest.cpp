#include "CollectionViewsTestSupport.h"
#include "ValuesTestSupport.h"

#include "client/RedisConnection.h"
#include "connect/RedisArg.h"
#include "connect/WatchedTransaction.h"
#include "connect/WindowRedis.h"
#include "editor/CotTextView.h"
#include "platform/MainThread.h"
#include "support/ServerMonitor.h"
#include "values/CheckedServerWrite.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/HashKeyView.h"
#include "values/ListKeyView.h"
#include "values/SetKeyView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"
#include "values/ZSetKeyView.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>

#include <gtest/gtest.h>

#include <atomic>

namespace dravo {
namespace {

enum Answer { overwrite = 0, reload = 1, cancel = 2 };

// The steps of a write made without a script (WATCH, the reads, MULTI, the
// writes, EXEC) run together, in the database of the view that made them.
class WatchedSteps : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        SharedServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        monitor = std::make_unique<vantor::test::ServerMonitor>(server->port());
        ASSERT_TRUE(monitor->started());
    }
    void TearDown() override
    {
        setWatchedTransactionHook({});
        monitor.reset();
        if (server)
            for (const char* user : {"noscript", "scripts", "nomulti", "nomultilrem", "noexec"})
                cli({"ACL", "DELUSER", user});
    }
    // A connection of a user with `rights` (after +@all), in `db`.
    std::shared_ptr<test::RecordingRedis> userIn(const std::string& name, std::vector<std::string> rights, int db)
    {
        std::vector<std::string> acl{"ACL", "SETUSER", name, "reset", "on", ">pw", "~*", "&*", "+@all"};
        acl.insert(acl.end(), rights.begin(), rights.end());
        cli(acl);
        auto client = test::connectTo(*server, nullptr, name, "pw");
        if (!client || !test::sendNow(*client, QStringLiteral("SELECT"), {db}).ok())
            return nullptr;
        return client;
    }
    static QString addressOf(AuditableRedis& client)
    {
        const auto info = test::sendNow(client, QStringLiteral("CLIENT"), {QStringLiteral("INFO")});
        const QString text = QString::fromStdString(info.ok() ? info.value().string().value_or("") : "");
        return QRegularExpression(QStringLiteral(R"(\baddr=(\S+))")).match(text).captured(1);
    }
    std::string in(int db, std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-n", std::to_string(db)});
        return cli(args);
    }
    static KeyContentContext contextOf(const std::shared_ptr<AuditableRedis>& client, const QByteArray& name,
                                       RedisKeyType type, int db)
    {
        return KeyContentContext{client, name, type, QStringLiteral("config-1"), db};
    }
    // A string view of `name` shown and loaded.
    std::unique_ptr<StringKeyView> openString(const KeyContentContext& ctx)
    {
        auto view = std::make_unique<StringKeyView>(ctx, nullptr, prompts.prompts());
        view->resize(600, 400);
        view->show();
        view->loadValue();
        EXPECT_TRUE(test::waitUntil([&] {
            return view->controller()->state() == StringValueController::State::loaded && view->selector()->editor() &&
                   !view->selector()->isDecoding();
        }));
        return view;
    }
    // Types at the end of the view's editor, then clicks its Save.
    static void typeAndSave(StringKeyView& view, const QString& text)
    {
        // The editor builds its text view when it is first shown.
        CotTextView* editor = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            if (view.controller()->busy())
                return false;
            for (CotTextView* text : view.findChildren<CotTextView*>())
                if (text->isVisible())
                    editor = text;
            return editor != nullptr;
        }));
        editor->moveCursor(QTextCursor::End);
        editor->insertPlainText(text);
        auto* save = view.findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
        ASSERT_TRUE(save);
        ASSERT_TRUE(test::waitUntil([&] { return save->isEnabled(); }));
        save->click();
    }
    static void type(FormatterSelector* selector, const QString& text)
    {
        CotTextView* view = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (view = selector->findChild<CotTextView*>()) != nullptr; }));
        view->moveCursor(QTextCursor::End);
        view->insertPlainText(text);
    }
    // The commands of the steps of writes without a script, from the first
    // WATCH on.
    // What the server ran for `address` since `from` (a count of its commands).
    QStringList since(qsizetype from, const QString& address)
    {
        return monitor->settled([&](const auto& a) { return cli(a); }, address).mid(from);
    }
    qsizetype ranSoFar(const QString& address) { return since(0, address).size(); }
    static QStringList fromWatch(QStringList commands)
    {
        while (!commands.isEmpty() && !commands.front().section(u' ', 1, 1).startsWith(QLatin1String("WATCH")))
            commands.removeFirst();
        return commands;
    }

    std::unique_ptr<vantor::test::ServerMonitor> monitor;
    test::RecordingPrompts prompts;
};

// The view's own Save, in database 3, while the same key exists in 0 and 5:
// every step runs in 3. The window's SELECT of another database sent while
// the transaction reads (between its reads and MULTI) waits until its EXEC;
// one the server answered before the write had its turn leaves nothing
// written, in either form of the write, and says why.
TEST_F(WatchedSteps, EveryStepRunsInTheDatabaseOfTheView)
{
    enum class Select { none, betweenReadsAndMulti, beforeTheSave };
    struct Case {
        const char* name;
        bool scripts;
        Select select;
    } cases[] = {
        {"without scripts", false, Select::none},
        {"without scripts, SELECT 5 between the reads and MULTI", false, Select::betweenReadsAndMulti},
        {"without scripts, SELECT 5 answered before the save", false, Select::beforeTheSave},
        {"with scripts, SELECT 5 answered before the save", true, Select::beforeTheSave},
    };
    auto noscript = userIn("noscript", {"-@scripting"}, 3);
    ASSERT_TRUE(noscript);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setWatchedTransactionHook({});
        prompts.alerts.clear();
        std::shared_ptr<test::RecordingRedis> client = c.scripts ? userIn("scripts", {}, 3) : noscript;
        ASSERT_TRUE(client);
        ASSERT_TRUE(test::sendNow(*client, QStringLiteral("SELECT"), {3}).ok());
        const QString address = addressOf(*client);
        for (int db : {0, 3, 5})
            in(db, {"SET", "k", "db" + std::to_string(db)});
        auto view = openString(contextOf(client, "k", RedisKeyType::string, 3));
        const qsizetype from = ranSoFar(address);
        if (c.select == Select::betweenReadsAndMulti) {
            // The window's SELECT (the key list's database selector) written
            // on the connection at that moment.
            const auto connection = test::await(client->connectionForKey("k")).value();
            setWatchedTransactionHook([connection](vantor::EventLoop& loop) {
                connection->send(vantor::RedisCommand<vantor::RESPValue>("SELECT", toRESPValues(RedisArgs{5})));
                return vantor::makeSucceededFuture(loop);
            });
        }
        if (c.select == Select::beforeTheSave) {
            ASSERT_TRUE(test::sendNow(*client, QStringLiteral("SELECT"), {5}).ok());
        }
        typeAndSave(*view, QStringLiteral(" mine"));
        if (c.select == Select::beforeTheSave) {
            ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty(); }));
            EXPECT_EQ(prompts.alerts.front().messageText, "Nothing was written");
            EXPECT_TRUE(prompts.alerts.front().informativeText.contains(QLatin1String("database 3")))
                << prompts.alerts.front().informativeText.toStdString();
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return in(3, {"GET", "k"}) == "db3 mine\n"; })) << in(3, {"GET", "k"});
            EXPECT_TRUE(prompts.alerts.empty()) << prompts.alerts.front().informativeText.toStdString();
        }
        const QStringList steps = fromWatch(since(from, address));
        EXPECT_EQ(in(0, {"GET", "k"}), "db0\n");
        EXPECT_EQ(in(5, {"GET", "k"}), "db5\n");
        if (c.select == Select::beforeTheSave) {
            EXPECT_EQ(in(3, {"GET", "k"}), "db3\n");
            EXPECT_TRUE(steps.filter(QRegularExpression(QStringLiteral("^\\d+ (WATCH|EVAL|MULTI|EXEC)"))).isEmpty())
                << steps.join(u'\n').toStdString();
        } else {
            EXPECT_EQ(steps.mid(0, 6).join(u'|'), "3 WATCH k|3 TYPE k|3 GET k|3 MULTI|3 SET k db3 mine KEEPTTL|3 EXEC")
                << steps.join(u'\n').toStdString();
            if (c.select == Select::betweenReadsAndMulti) {
                // MONITOR shows a SELECT in the database it chose.
                EXPECT_EQ(steps.value(6), "5 SELECT 5") << steps.join(u'\n').toStdString();
            }
        }
    }
}

// Two saves of one key on one connection, clicked together: the second
// waits for the first's EXEC before its WATCH, so its compare sees the first
// one's value and asks. (Interleaved, the first EXEC would clear the
// second's WATCH and the second would overwrite unchecked.)
TEST_F(WatchedSteps, TransactionsOnOneConnectionTakeTurns)
{
    auto client = userIn("noscript", {"-@scripting"}, 2);
    ASSERT_TRUE(client);
    const QString address = addressOf(*client);
    in(2, {"SET", "p", "v"});
    in(2, {"SET", "k", "v"});
    {
        // The first save's EVAL is refused; later ones go without it.
        auto primer = openString(contextOf(client, "p", RedisKeyType::string, 2));
        typeAndSave(*primer, QStringLiteral("0"));
        ASSERT_TRUE(test::waitUntil([&] { return in(2, {"GET", "p"}) == "v0\n"; }));
    }
    auto first = openString(contextOf(client, "k", RedisKeyType::string, 2));
    auto second = openString(contextOf(client, "k", RedisKeyType::string, 2));
    const qsizetype from = ranSoFar(address);
    // The first transaction to read waits until both saves are on their way.
    vantor::EventLoop& loop = client->eventLoop();
    vantor::Promise<void> bothSent(loop);
    std::atomic<int> hooks{0};
    setWatchedTransactionHook([&](vantor::EventLoop& at) {
        return hooks++ == 0 ? bothSent.futureResult() : vantor::makeSucceededFuture(at);
    });
    prompts.chosen.clear();
    prompts.choices = {cancel};
    typeAndSave(*first, QStringLiteral("1"));
    typeAndSave(*second, QStringLiteral("2"));
    for (int round = 0; round < 5; ++round)
        ASSERT_TRUE(test::await(loop.submit([] {})).ok());
    bothSent.succeed();
    ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1; })) << in(2, {"GET", "k"});
    EXPECT_EQ(prompts.chosen[0].title, "The key has changed");
    EXPECT_EQ(in(2, {"GET", "k"}), "v1\n");
    const QStringList steps = since(from, address);
    EXPECT_EQ(steps.filter(QRegularExpression(QStringLiteral("^2 (WATCH|MULTI|EXEC|UNWATCH)"))).join(u'|'),
              "2 WATCH k|2 MULTI|2 EXEC|2 WATCH k|2 UNWATCH")
        << steps.join(u'\n').toStdString();
}

// A compare that ends without writing (the key changed before the save, or
// between the reads and EXEC: gone, or of another type) leaves nothing
// watched (UNWATCH), and asks as any change does; nothing is written.
TEST_F(WatchedSteps, ACompareThatWritesNothingUnwatchesAndAKeyThatWentIsAChange)
{
    enum class View { string, hashRow, zsetScore, listRow };
    struct Case {
        const char* name;
        View view;
        std::vector<std::string> seed;
        std::vector<std::string> change; // between the first reads and EXEC
        const char* question;            // asked, or an alert's first words
    } cases[] = {
        {"string, changed", View::string, {"SET", "k", "v"}, {"SET", "k", "theirs"}, "The key has changed"},
        {"string, gone", View::string, {"SET", "k", "v"}, {"DEL", "k"}, "The key no longer exists"},
        {"hash row, gone", View::hashRow, {"HSET", "k", "f", "v"}, {"DEL", "k"}, "The key has changed"},
        {"hash row, now a list", View::hashRow, {"HSET", "k", "f", "v"}, {"EVAL", "redis.call('DEL', KEYS[1]) redis.call('RPUSH', KEYS[1], 'x')", "1", "k"}, "The key has changed"},
        {"score, now a string", View::zsetScore, {"ZADD", "k", "1", "m"}, {"EVAL", "redis.call('DEL', KEYS[1]) redis.call('SET', KEYS[1], 'x')", "1", "k"}, "The key has changed"},
        {"list row, gone", View::listRow, {"RPUSH", "k", "a", "b"}, {"DEL", "k"}, "The list was changed"},
    };
    auto client = userIn("noscript", {"-@scripting"}, 4);
    ASSERT_TRUE(client);
    const QString address = addressOf(*client);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setWatchedTransactionHook({});
        in(4, {"DEL", "k"});
        in(4, c.seed);
        prompts.chosen.clear();
        prompts.asked.clear();
        prompts.alerts.clear();
        prompts.choices = {cancel};
        prompts.answers = {false};
        std::atomic<int> reads{0};
        setWatchedTransactionHook([&, change = c.change](vantor::EventLoop& loop) {
            if (reads++ == 0) {
                std::vector<std::string> args{"-n", "4"};
                args.insert(args.end(), change.begin(), change.end());
                cli(args);
            }
            return vantor::makeSucceededFuture(loop);
        });
        const qsizetype from = ranSoFar(address);
        std::unique_ptr<StringKeyView> string;
        PagedCollectionView* paged = nullptr;
        test::ShownWithSidebar shown;
        const KeyContentContext ctx = contextOf(client, "k",
                                                c.view == View::string    ? RedisKeyType::string
                                                : c.view == View::hashRow ? RedisKeyType::hash
                                                : c.view == View::listRow ? RedisKeyType::list
                                                                          : RedisKeyType::zset,
                                                4);
        if (c.view == View::string) {
            string = openString(ctx);
            typeAndSave(*string, QStringLiteral("X"));
        } else {
            if (c.view == View::hashRow)
                paged = new HashKeyView(ctx, prompts.prompts());
            else if (c.view == View::listRow)
                paged = new ListKeyView(ctx, prompts.prompts());
            else
                paged = new ZSetKeyView(ctx, prompts.prompts());
            shown = test::showWithSidebar(paged);
            ASSERT_TRUE(shown.editor);
            FormatterSelector* selector =
                c.view == View::zsetScore ? shown.editor->nameSelector() : shown.editor->valueSelector();
            type(selector, QStringLiteral("2"));
            ASSERT_TRUE(test::waitUntil([&] { return shown.editor->saveButton()->isEnabled(); }));
            shown.editor->saveButton()->click();
        }
        ASSERT_TRUE(test::waitUntil([&] {
            return !prompts.chosen.empty() || !prompts.alerts.empty() || !prompts.asked.empty();
        }));
        const QString said = !prompts.chosen.empty()  ? prompts.chosen.front().title
                             : !prompts.asked.empty() ? prompts.asked.front().title
                                                      : prompts.alerts.front().informativeText;
        EXPECT_TRUE(said.startsWith(QLatin1String(c.question))) << said.toStdString();
        EXPECT_GE(reads.load(), 2) << "read again after EXEC found the key changed";
        const QStringList steps = fromWatch(since(from, address));
        EXPECT_TRUE(steps.last().endsWith(QLatin1String(" UNWATCH"))) << steps.join(u'\n').toStdString();
        EXPECT_EQ(steps.filter(QRegularExpression(QStringLiteral("^\\d+ EXEC"))).size(), 1)
            << steps.join(u'\n').toStdString();
        EXPECT_EQ(steps.filter(QRegularExpression(QStringLiteral("^[0-35-9]"))).size(), 0) << "all in database 4";
        setWatchedTransactionHook({});
    }
}

// The string save's compare when the key went between its TYPE and its GET
// (replies as the server gives them): a change, not a crash; so for JSON.
TEST_F(WatchedSteps, AKeyGoneBetweenTypeAndGetIsAChange)
{
    struct Exposed : StringValueController {
        using StringValueController::StringValueController;
        using StringValueController::saveWrite;
    };
    in(0, {"SET", "s", "v"});
    const auto type = test::sendNow(*redis, QStringLiteral("TYPE"), {QByteArray("s")});
    const auto nil = test::sendNow(*redis, QStringLiteral("GET"), {QByteArray("gone")});
    const auto pttl = test::sendNow(*redis, QStringLiteral("PTTL"), {QByteArray("gone")});
    ASSERT_TRUE(type.ok() && nil.ok() && nil.value().isNull());
    Exposed controller(context("s", RedisKeyType::string));
    for (const bool keepTtl : {true, false}) {
        controller.tryKeepTtl = keepTtl;
        const CheckedServerWrite write = controller.saveWrite("new", {"string", "abc"});
        const auto decision = write.transaction.check({type, nil, pttl});
        ASSERT_TRUE(decision.ok());
        ASSERT_TRUE(decision.value().end);
        const auto* parts = decision.value().end->array();
        ASSERT_TRUE(parts && parts->size() >= 2);
        EXPECT_EQ((*parts)[0].intValue(), 0);
        EXPECT_EQ((*parts)[1].bytesView(), "none");
    }
}

// A user who may not run MULTI (and one who may not run LREM either, for a
// list row deletion of two steps; and one who may not run EXEC): nothing is
// written, no marker is left in the list, and the words name the command.
TEST_F(WatchedSteps, ARefusedStepLeavesNothingWritten)
{
    struct Case {
        const char* name;
        const char* user;
        std::vector<std::string> rights;
        bool listRow;
        const char* words;
    } cases[] = {
        {"string save, no MULTI", "nomulti", {"-@scripting", "-multi"}, false,
         "The server refused the change: this user may not run MULTI."},
        {"list row deletion, no MULTI nor LREM", "nomultilrem", {"-@scripting", "-multi", "-lrem"}, true,
         "The server refused the change: this user may not run MULTI."},
        {"list row deletion, no EXEC", "noexec", {"-@scripting", "-exec"}, true,
         "The server refused the change: this user may not run EXEC."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = userIn(c.user, c.rights, 6);
        ASSERT_TRUE(client);
        const QString address = addressOf(*client);
        const qsizetype from = ranSoFar(address);
        in(6, {"DEL", "k"});
        prompts.alerts.clear();
        std::unique_ptr<StringKeyView> string;
        PagedCollectionView* list = nullptr;
        test::ShownWithSidebar shown;
        if (!c.listRow) {
            in(6, {"SET", "k", "v"});
            string = openString(contextOf(client, "k", RedisKeyType::string, 6));
            // Refused EVAL, then the transaction; then the transaction alone.
            for (int save = 0; save < 2; ++save) {
                prompts.alerts.clear();
                typeAndSave(*string, QStringLiteral("X"));
                ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty(); }));
                EXPECT_EQ(prompts.alerts.front().messageText, c.words);
            }
            EXPECT_EQ(in(6, {"GET", "k"}), "v\n");
        } else {
            in(6, {"RPUSH", "k", "a", "b", "c"});
            list = new ListKeyView(contextOf(client, "k", RedisKeyType::list, 6), prompts.prompts());
            shown = test::showWithSidebar(list, 1);
            ASSERT_TRUE(shown.editor);
            prompts.answers = {true};
            list->deleteSelectedRows();
            ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty(); }));
            EXPECT_EQ(prompts.alerts.front().messageText, c.words);
            EXPECT_EQ(in(6, {"LRANGE", "k", "0", "-1"}), "a\nb\nc\n") << "no marker is left";
        }
        // Nothing is left watched or queued on the connection.
        const auto after = test::sendNow(*client, QStringLiteral("SET"), {QByteArray("other"), QByteArray("1")});
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(after.value().string(), "OK");
        const QStringList steps = since(from, address);
        EXPECT_TRUE(steps.filter(QRegularExpression(QStringLiteral("^6 (LSET|LREM|SET k)"))).isEmpty())
            << steps.join(u'\n').toStdString();
    }
}

// A key that changes on every attempt: the write gives up after its last
// one, says so, and writes nothing of its own.
TEST_F(WatchedSteps, AKeyThatKeepsChangingGivesUp)
{
    auto client = userIn("noscript", {"-@scripting"}, 7);
    ASSERT_TRUE(client);
    in(7, {"SET", "k", "v"});
    auto view = openString(contextOf(client, "k", RedisKeyType::string, 7));
    std::atomic<int> reads{0};
    setWatchedTransactionHook([&](vantor::EventLoop& loop) {
        ++reads;
        // Changed after the reads, back to the value the view loaded.
        cli({"-n", "7", "SET", "k", "v"});
        return vantor::makeSucceededFuture(loop);
    });
    prompts.alerts.clear();
    typeAndSave(*view, QStringLiteral("X"));
    ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty(); }));
    EXPECT_TRUE(prompts.alerts.front().informativeText.startsWith(QLatin1String("The key kept changing")))
        << prompts.alerts.front().informativeText.toStdString();
    EXPECT_EQ(reads.load(), 8);
    EXPECT_EQ(in(7, {"GET", "k"}), "v\n");
}

// The refusal of EVAL is learned for the window's connection of the moment:
// once the user may run scripts and the window has reconnected, saves use
// the script again.
TEST_F(WatchedSteps, AReconnectTriesTheScriptAgain)
{
    auto before = userIn("noscript", {"-@scripting"}, 1);
    ASSERT_TRUE(before);
    auto window = std::make_shared<WindowRedis>(before);
    in(1, {"SET", "k", "v"});
    auto view = openString(contextOf(window, "k", RedisKeyType::string, 1));
    typeAndSave(*view, QStringLiteral("1"));
    ASSERT_TRUE(test::waitUntil([&] { return in(1, {"GET", "k"}) == "v1\n" && !view->controller()->busy(); }));
    EXPECT_EQ(checkedWritePath(*window, false), CheckedWritePath::transaction);

    cli({"ACL", "SETUSER", "noscript", "+@all"});
    auto after = test::connectTo(*server, nullptr, "noscript", "pw");
    ASSERT_TRUE(after && test::sendNow(*after, QStringLiteral("SELECT"), {1}).ok());
    const QString address = addressOf(*after);
    window->setConnection(after);
    EXPECT_EQ(checkedWritePath(*window, false), CheckedWritePath::script);
    view = openString(contextOf(window, "k", RedisKeyType::string, 1));
    typeAndSave(*view, QStringLiteral("2"));
    ASSERT_TRUE(test::waitUntil([&] { return in(1, {"GET", "k"}) == "v12\n" && !view->controller()->busy(); }));
    const QStringList steps = since(0, address);
    EXPECT_EQ(steps.filter(QRegularExpression(QStringLiteral("^1 EVAL "))).size(), 1) << steps.join(u'\n').toStdString();
    EXPECT_TRUE(steps.filter(QRegularExpression(QStringLiteral("^\\d+ WATCH"))).isEmpty());
}

} // namespace
} // namespace dravo
