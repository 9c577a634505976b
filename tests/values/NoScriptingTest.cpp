#include "CollectionViewsTestSupport.h"
#include "ValuesTestSupport.h"

#include "browser/KeyActionsTestSupport.h"
#include "client/RedisConnection.h"
#include "connect/AuditRedis.h"
#include "connect/RedisCluster.h"
#include "connect/WatchedTransaction.h"
#include "connect/WindowRedis.h"
#include "editor/CotTextView.h"
#include "values/CheckedServerWrite.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/HashKeyView.h"
#include "values/ListKeyView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"
#include "values/WriteRefusal.h"
#include "values/ZSetKeyView.h"

#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>

#include "support/Patience.h"
#include "support/RedisCluster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

namespace dravo {
namespace {

enum Answer { overwrite = 0, reload = 1, cancel = 2 };

// A user who may run every command but scripts: saves and row edits make
// the same compare-and-set without a script.
class NoScripting : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        SharedServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        cli({"ACL", "SETUSER", "noscript", "reset", "on", ">pw", "~*", "&*", "+@all", "-@scripting"});
        user = test::connectTo(*server, &userConnection, "noscript", "pw");
        ASSERT_TRUE(user);
    }
    void TearDown() override
    {
        setWatchedTransactionHook({});
        if (server)
            cli({"ACL", "DELUSER", "noscript"});
    }
    KeyContentContext userContext(RedisKeyType type)
    {
        KeyContentContext ctx = context("k", type);
        ctx.redis = user;
        return ctx;
    }
    // Changes the key, the first time a transaction has read it, before it
    // compares: its EXEC then finds the key changed. Counts the reads.
    void changeAfterFirstRead(std::vector<std::string> change)
    {
        reads = 0;
        setWatchedTransactionHook([this, change](vantor::EventLoop& loop) {
            if (reads++ == 0)
                cli(change);
            return vantor::makeSucceededFuture(loop);
        });
    }
    static void type(FormatterSelector* selector, const QString& text)
    {
        CotTextView* view = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (view = selector->findChild<CotTextView*>()) != nullptr; }));
        view->moveCursor(QTextCursor::End);
        view->insertPlainText(text);
    }
    std::shared_ptr<test::RecordingRedis> user;
    std::shared_ptr<vantor::RedisConnection> userConnection;
    std::atomic<int> reads{0};
    test::RecordingPrompts prompts;
};

// The view's own Save: a permitted save writes (keeping the TTL); a change
// by someone else, before the save or between its read and its write, asks
// Overwrite, Reload or Cancel as the script's conflict does.
TEST_F(NoScripting, AStringSaveIsCompareAndSetWithoutAScript)
{
    enum class Change { none, beforeSave, betweenReadAndWrite };
    struct Case {
        const char* name;
        Change change;
        Answer answer;
        QByteArray after; // what the key holds in the end
    };
    const Case cases[] = {
        {"no change", Change::none, cancel, "v\x01\xffx"},
        {"changed before the save, overwrite", Change::beforeSave, overwrite, "v\x01\xffx"},
        {"changed before the save, cancel", Change::beforeSave, cancel, "theirs"},
        {"changed between the read and the write, overwrite", Change::betweenReadAndWrite, overwrite,
         "v\x01\xffx"},
        {"changed between the read and the write, cancel", Change::betweenReadAndWrite, cancel, "theirs"},
    };
    const std::vector<std::string> theirs{"SET", "k", "theirs", "KEEPTTL"};
    const auto stored = [&] {
        const auto reply = test::sendNow(*redis, QStringLiteral("GET"), {QByteArray("k")});
        const std::string_view bytes = reply.ok() ? reply.value().bytesView() : std::string_view();
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setWatchedTransactionHook({});
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"),
                                  {QByteArray("k"), QByteArray("v\x01\xff"), QStringLiteral("EX"), 1000})
                        .ok());
        prompts.chosen.clear();
        prompts.alerts.clear();
        prompts.choices = {int(c.answer)};
        StringKeyView view(userContext(RedisKeyType::string), nullptr, prompts.prompts());
        view.resize(600, 400);
        view.show();
        view.loadValue();
        ASSERT_TRUE(test::waitUntil([&] {
            return view.controller()->state() == StringValueController::State::loaded && view.selector()->editor() &&
                   !view.selector()->isDecoding();
        }));
        // Bytes that are not text open in the hex viewer; the value is set
        // through the controller, as the viewer's save does.
        if (c.change == Change::beforeSave)
            cli(theirs);
        if (c.change == Change::betweenReadAndWrite)
            changeAfterFirstRead(theirs);
        ASSERT_TRUE(view.controller()->save(QByteArray("v\x01\xffx")));
        if (c.change == Change::none) {
            ASSERT_TRUE(test::waitUntil([&] { return stored() == c.after && !view.controller()->busy(); }));
            EXPECT_TRUE(prompts.chosen.empty());
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1; }));
            EXPECT_EQ(prompts.chosen[0].title, "The key has changed");
            EXPECT_EQ(prompts.chosen[0].button, "Overwrite|Reload|Cancel");
            ASSERT_TRUE(test::waitUntil([&] { return stored() == c.after && !view.controller()->busy(); }))
                << stored().toStdString();
        }
        if (c.change == Change::betweenReadAndWrite) {
            EXPECT_GE(reads.load(), 2) << "the write that found the key changed read it again";
        }
        EXPECT_GT(test::sendNow(*redis, QStringLiteral("PTTL"), {QByteArray("k")}).value().intValue().value_or(-1),
                  990000);
        EXPECT_TRUE(prompts.alerts.empty()) << prompts.alerts.front().informativeText.toStdString();
    }
}

// The row sidebar's Save of one-step edits (a hash value, a sorted-set
// score, a list element): permitted, they write; a change between the
// edit's read and its write asks as the script's conflict does (a list says
// it changed: after a push, the index holds another element).
TEST_F(NoScripting, RowSavesAreCompareAndSetWithoutAScript)
{
    struct Case {
        const char* name;
        RedisKeyType type;
        std::vector<std::string> seed;
        bool editName;
        const char* typed;
        std::vector<std::string> read; // what the key holds, one line
        const char* mine;
        std::vector<std::string> peer; // another client's change
        const char* theirs;
    };
    const Case cases[] = {
        {"hash value", RedisKeyType::hash, {"HSET", "k", "f", "v"}, false, "X", {"HGET", "k", "f"}, "vX",
         {"HSET", "k", "f", "theirs"}, "theirs"},
        {"sorted-set score", RedisKeyType::zset, {"ZADD", "k", "1", "m"}, true, "2", {"ZSCORE", "k", "m"}, "12",
         {"ZADD", "k", "5", "m"}, "5"},
        {"list element", RedisKeyType::list, {"RPUSH", "k", "a", "b"}, false, "X", {"LINDEX", "k", "0"}, "aX",
         {"LSET", "k", "0", "theirs"}, "theirs"},
    };
    for (const Case& c : cases) {
        for (const bool concurrent : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (concurrent ? ", changed between read and write" : ""));
            setWatchedTransactionHook({});
            cli({"DEL", "k"});
            cli(c.seed);
            prompts.chosen.clear();
            prompts.alerts.clear();
            prompts.choices = {overwrite};
            PagedCollectionView* view = nullptr;
            const KeyContentContext ctx = userContext(c.type);
            if (c.type == RedisKeyType::hash)
                view = new HashKeyView(ctx, prompts.prompts());
            else if (c.type == RedisKeyType::zset)
                view = new ZSetKeyView(ctx, prompts.prompts());
            else
                view = new ListKeyView(ctx, prompts.prompts());
            const auto shown = test::showWithSidebar(view);
            SidebarEditorViewController* editor = shown.editor;
            ASSERT_TRUE(editor);
            FormatterSelector* selector = c.editName ? editor->nameSelector() : editor->valueSelector();
            ASSERT_TRUE(selector);
            ASSERT_TRUE(test::waitUntil([&] { return selector->editor() && !selector->isDecoding(); }));
            type(selector, QString::fromLatin1(c.typed));
            ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
            if (concurrent)
                changeAfterFirstRead(c.peer);
            editor->saveButton()->click();
            const auto now = [&] {
                std::string text = cli(c.read);
                return text.substr(0, text.find('\n'));
            };
            if (!concurrent) {
                ASSERT_TRUE(test::waitUntil([&] { return now() == c.mine && !shown.sidebar->hasUnsavedChanges(); }))
                    << now();
                EXPECT_TRUE(prompts.chosen.empty());
                EXPECT_TRUE(prompts.alerts.empty()) << prompts.alerts.front().informativeText.toStdString();
            } else if (c.type == RedisKeyType::list) {
                ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty(); }));
                EXPECT_TRUE(prompts.alerts.front().informativeText.startsWith(
                    QLatin1String("The list was changed by someone else since it was shown")))
                    << prompts.alerts.front().informativeText.toStdString();
                EXPECT_EQ(now(), c.theirs);
                EXPECT_GE(reads.load(), 2);
            } else {
                ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1; }));
                EXPECT_EQ(prompts.chosen[0].title, "The key has changed");
                EXPECT_EQ(prompts.chosen[0].button, "Overwrite|Reload|Cancel");
                EXPECT_GE(reads.load(), 2) << "the write that found the key changed read it again";
                ASSERT_TRUE(test::waitUntil([&] { return now() == c.mine; })) << now();
                EXPECT_TRUE(prompts.alerts.empty()) << prompts.alerts.front().informativeText.toStdString();
            }
        }
    }
}

// In alert mode a write made without a script is confirmed once, before
// anything is sent: the first time with the script the user agreed to
// (refused, it is followed by the transaction without asking again), then
// with the transaction's own commands; refused, nothing is written.
TEST_F(NoScripting, AlertModeConfirmsEachWriteOnce)
{
    test::AlertModeAnswers alert(userConnection);
    cli({"RPUSH", "k", "alpha", "beta", "gamma", "delta"});
    auto* view = new ListKeyView(userContext(RedisKeyType::list), prompts.prompts());
    const auto shown = test::showWithSidebar(view, 1);
    ASSERT_TRUE(shown.editor);
    const auto stored = [&] { return cli({"LRANGE", "k", "0", "-1"}); };

    // Deleted without the row's own question (which, answered, is the
    // action's one question): the protection question asks.
    view->model()->deleteRows({1});
    ASSERT_TRUE(test::waitUntil([&] { return stored() == "alpha\ngamma\ndelta\n" && !view->model()->busy(); }))
        << stored();
    ASSERT_EQ(alert.count(), 1u);
    EXPECT_EQ(alert.confirmer->asked[0].front().name, "EVAL");
    EXPECT_TRUE(prompts.alerts.empty());

    const auto commandsOf = [](const std::vector<ProtectedCommand>& asked) {
        QStringList names;
        for (const ProtectedCommand& command : asked)
            names << command.name;
        return names.join(QLatin1Char(' '));
    };
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "agreed" : "refused");
        alert.confirmer->answer = agree ? 1 : 0;
        const std::size_t before = alert.count();
        view->model()->deleteRows({1});
        ASSERT_TRUE(test::waitUntil([&] { return alert.count() == before + 1 && !view->model()->busy(); }));
        EXPECT_EQ(commandsOf(alert.confirmer->asked.back()), "WATCH LINDEX MULTI LSET LREM EXEC");
        if (agree)
            ASSERT_TRUE(test::waitUntil([&] { return stored() == "alpha\ndelta\n"; })) << stored();
        else
            EXPECT_EQ(stored(), "alpha\ngamma\ndelta\n");
        EXPECT_EQ(alert.count(), before + 1);
    }
}

// Which form a write takes: a refusal of EVAL (no right to it, or no EVAL
// at all) and a script that says it cannot check the user's rights (servers
// before 7.0) lead to the transaction, which then makes the write all or
// nothing; other replies keep the script.
TEST_F(NoScripting, TheTransactionReplacesAScriptTheServerRefusesOrThatCannotCheck)
{
    // The server's own refusals of EVAL.
    const auto refusedEval = test::sendNow(*user, QStringLiteral("EVAL"), {QStringLiteral("return 1"), 0});
    EXPECT_EQ(scriptVerdict(refusedEval), ScriptVerdict::refused);
    vantor::test::RedisServerOptions withoutEval;
    withoutEval.extraArgs = {"--rename-command", "EVAL", ""};
    vantor::test::RedisServer noEval(withoutEval);
    auto noEvalClient = test::connectTo(noEval);
    ASSERT_TRUE(noEvalClient);
    const auto unknownEval = test::sendNow(*noEvalClient, QStringLiteral("EVAL"), {QStringLiteral("return 1"), 0});
    ASSERT_FALSE(unknownEval.ok());
    EXPECT_EQ(scriptVerdict(unknownEval), ScriptVerdict::refused);
    // Replies that say nothing about scripts.
    cli({"ACL", "SETUSER", "nolrem", "reset", "on", ">pw", "~*", "&*", "+@all", "-lrem"});
    auto noLrem = test::connectTo(*server, nullptr, "nolrem", "pw");
    ASSERT_TRUE(noLrem);
    EXPECT_FALSE(scriptVerdict(test::sendNow(*noLrem, QStringLiteral("LREM"), {QByteArray("k"), 0, QByteArray("x")})));
    EXPECT_FALSE(scriptVerdict(test::sendNow(*noLrem, QStringLiteral("EVAL"), {QStringLiteral("return 1"), 0})));

    // A script that cannot check the rights writes nothing and says so; the
    // transaction then makes the write all or nothing: refused, the key
    // stays as it was; allowed, it is written. Later writes of several
    // steps take the transaction at once; others keep the script.
    const char* cannotCheck = "return redis.status_reply('DRAVO-CANNOT-CHECK-RIGHTS')";
    const auto deletion = [&] {
        CheckedServerWrite write{cannotCheck, {QByteArray("k")}, {}, scriptNumber(1), true};
        write.transaction = {"k",
                             {{QStringLiteral("LINDEX"), {QByteArray("k"), 1}}},
                             {{QStringLiteral("LSET"), {QByteArray("k"), 1, QByteArray("marker")}},
                              {QStringLiteral("LREM"), {QByteArray("k"), 1, QByteArray("marker")}}},
                             [](const ReadReplies& reads) -> vantor::Result<WatchedTransaction::Decision> {
                                 if (readBytes(reads[0]).value() != QByteArray("beta"))
                                     return WatchedTransaction::Decision{scriptNumber(0), std::nullopt};
                                 return WatchedTransaction::Decision{};
                             }};
        return write;
    };
    cli({"DEL", "k"});
    cli({"RPUSH", "k", "alpha", "beta", "gamma"});
    EXPECT_EQ(checkedWritePath(*noLrem, true), CheckedWritePath::script);
    const auto refused = test::await(sendCheckedWrite(noLrem, deletion(), 0));
    ASSERT_FALSE(refused.ok());
    const auto words = valueWriteAlert(refused.error());
    ASSERT_TRUE(words);
    EXPECT_EQ(words->messageText, "The server refused the change: this user may not run LREM.");
    EXPECT_EQ(cli({"LRANGE", "k", "0", "-1"}), "alpha\nbeta\ngamma\n") << "no marker is left behind";
    EXPECT_EQ(checkedWritePath(*noLrem, true), CheckedWritePath::transaction);
    EXPECT_EQ(checkedWritePath(*noLrem, false), CheckedWritePath::script);

    cli({"ACL", "SETUSER", "nolrem", "+lrem"});
    const auto allowed = test::await(sendCheckedWrite(noLrem, deletion(), 0));
    ASSERT_TRUE(allowed.ok());
    EXPECT_EQ(allowed.value().intValue(), 1);
    EXPECT_EQ(cli({"LRANGE", "k", "0", "-1"}), "alpha\ngamma\n");
    cli({"ACL", "DELUSER", "nolrem"});
}

// A save the server refuses for memory or because it is a read-only
// replica, as a script or as a transaction whose write it refuses to queue:
// nothing is written, and the words say what happened and that nothing was
// changed.
TEST_F(NoScripting, ASaveRefusedForMemoryOrOnAReplicaSaysNothingChanged)
{
    enum class Refusal { memory, replica };
    struct Case {
        const char* name;
        Refusal refusal;
        bool scripts;
        const char* title;
    } cases[] = {
        {"out of memory, transaction", Refusal::memory, false, "The server refused the change: it is out of memory."},
        {"out of memory, script", Refusal::memory, true, "The server refused the change: it is out of memory."},
        {"read-only replica, transaction", Refusal::replica, false,
         "The server refused the change: it is a read-only replica."},
        {"read-only replica, script", Refusal::replica, true,
         "The server refused the change: it is a read-only replica."},
    };
    const auto refuseNoMore = [&] {
        cli({"CONFIG", "SET", "maxmemory", "0"});
        cli({"REPLICAOF", "NO", "ONE"});
    };
    const auto restore = qScopeGuard(refuseNoMore);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"SET", "k", "v"});
        prompts.alerts.clear();
        KeyContentContext ctx = context("k", RedisKeyType::string);
        if (!c.scripts)
            ctx.redis = user;
        StringKeyView view(ctx, nullptr, prompts.prompts());
        view.resize(600, 400);
        view.show();
        view.loadValue();
        ASSERT_TRUE(test::waitUntil([&] {
            return view.controller()->state() == StringValueController::State::loaded && !view.controller()->busy();
        }));
        if (c.refusal == Refusal::memory)
            cli({"CONFIG", "SET", "maxmemory", "1"});
        else
            cli({"REPLICAOF", "127.0.0.1", "1"}); // a master that never answers: the data stays
        ASSERT_TRUE(view.controller()->save("mine"));
        ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty() && !view.controller()->busy(); }));
        refuseNoMore();
        EXPECT_EQ(prompts.alerts.front().messageText.toStdString(), c.title);
        EXPECT_TRUE(prompts.alerts.front().informativeText.contains(QLatin1String("Nothing was changed.")))
            << prompts.alerts.front().informativeText.toStdString();
        EXPECT_EQ(cli({"GET", "k"}), "v\n");
        if (!c.scripts)
            EXPECT_EQ(checkedWritePath(*user, false), CheckedWritePath::transaction);
    }
}

// The same user on a cluster of its own, whose slots the tests move about:
// every master knows the user, the window's client is a cluster client.
class NoScriptingCluster : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (vantor::test::redisClusterAvailable() && !cluster)
            cluster = std::make_unique<vantor::test::RedisClusterServers>();
    }
    static void TearDownTestSuite() { cluster.reset(); }
    void SetUp() override
    {
        if (!cluster)
            GTEST_SKIP() << "redis-server is not installed";
        for (int i = 0; i < cluster->size(); ++i)
            ASSERT_EQ(cluster->cli(i, {"ACL", "SETUSER", "noscript", "reset", "on", ">pw", "~*", "&*", "+@all",
                                       "-@scripting"}),
                      "OK\n");
        ClusterConfig config;
        config.host = QString::fromStdString(cluster->host());
        config.port = cluster->port(0);
        config.username = QStringLiteral("noscript");
        config.password = QStringLiteral("pw");
        client = RedisCluster::make(config);
        client->setDelegate(status);
        client->connect();
        ASSERT_TRUE(test::waitUntil([&] { return status->last.has_value(); }));
        ASSERT_EQ(*status->last, ConnectionStatus::Kind::connected);
        audit = AuditRedis::make(QStringLiteral("cluster-1"), client, false);
        window = std::make_shared<WindowRedis>(client);
    }
    void TearDown() override
    {
        setWatchedTransactionHook({});
        if (client)
            client->close();
    }
    // How often node `index` ran `command` (lower case) to the end.
    long long calls(int index, const std::string& command)
    {
        std::istringstream lines(cluster->cli(index, {"INFO", "COMMANDSTATS"}));
        const std::string field = "cmdstat_" + command + ":calls=";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(field, 0) == 0)
                return std::stoll(line.substr(field.size()));
        return 0;
    }

    struct Status : RedisClusterDelegate {
        void clusterStatusChanged(const ConnectionStatus& changed) override { last = changed.kind(); }
        std::optional<ConnectionStatus::Kind> last;
    };
    static inline std::unique_ptr<vantor::test::RedisClusterServers> cluster;
    std::shared_ptr<Status> status = std::make_shared<Status>();
    std::shared_ptr<RedisCluster> client;
    std::shared_ptr<AuditRedis> audit;
    std::shared_ptr<WindowRedis> window;
    test::RecordingPrompts prompts;
    test::ScopedBrowserSettings settings;
};

// A string view's Save on a cluster whose map the client read before the
// key's slot moved: moved to another master (before the save, or between
// its reads and its write), the map is read again and the whole save runs
// on the new master, WATCH included; being moved (the key already on the
// importing node), the user is told that the key is moving and nothing is
// written on either node.
TEST_F(NoScriptingCluster, ASaveFollowsAMovedSlotAndSaysWhenItsKeyIsMoving)
{
    enum class Move { moved, moving };
    struct Case {
        const char* name;
        Move move;
        bool afterReads;
    };
    const Case cases[] = {
        {"slot moved before the save", Move::moved, false},
        {"slot moved between the reads and the write", Move::moved, true},
        {"key moving before the save", Move::moving, false},
        {"key moving between the reads and the write", Move::moving, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setWatchedTransactionHook({});
        const std::string key = "saved:" + std::to_string(index++);
        const int slot = std::stoi(cluster->cli(0, {"CLUSTER", "KEYSLOT", key}));
        const int from = cluster->ownerOfSlot(slot);
        const int to = (from + 1) % cluster->masterCount();
        ASSERT_EQ(cluster->cli(from, {"SET", key, "v"}), "OK\n");
        prompts.alerts.clear();
        prompts.chosen.clear();

        StringKeyView view(KeyContentContext{window, QByteArray::fromStdString(key), RedisKeyType::string,
                                             QStringLiteral("cluster-1"), 0},
                           nullptr, prompts.prompts());
        view.resize(600, 400);
        view.show();
        view.loadValue();
        ASSERT_TRUE(test::waitUntil([&] {
            return view.controller()->state() == StringValueController::State::loaded && !view.controller()->busy();
        }));
        // A first save where the map is right: the user's path without a script.
        ASSERT_TRUE(view.controller()->save("mine"));
        ASSERT_TRUE(test::waitUntil(
            [&] { return cluster->cli(from, {"GET", key}) == "mine\n" && !view.controller()->busy(); }));

        const auto move = [&, c] {
            if (c.move == Move::moved) {
                cluster->migrateSlot(slot, to);
                return;
            }
            cluster->beginSlotMigration(slot, to);
            cluster->migrateKey(slot, to, key);
        };
        auto moves = std::make_shared<std::atomic<int>>(0);
        if (c.afterReads)
            setWatchedTransactionHook([moves, move](vantor::EventLoop& loop) {
                if (moves->fetch_add(1) == 0)
                    move();
                return vantor::makeSucceededFuture(loop);
            });
        else
            move();
        const long long watched = calls(to, "watch");
        const long long executed = calls(to, "exec");

        ASSERT_TRUE(view.controller()->save("mine, again"));
        const auto ended = [&] {
            if (view.controller()->busy())
                return false;
            return !prompts.alerts.empty() || cluster->cli(to, {"GET", key}) == "mine, again\n";
        };
        ASSERT_TRUE(test::waitUntil(ended));
        if (c.afterReads) {
            EXPECT_GE(moves->load(), 1);
        }
        EXPECT_TRUE(prompts.chosen.empty());
        if (c.move == Move::moved) {
            EXPECT_TRUE(prompts.alerts.empty()) << prompts.alerts.front().messageText.toStdString() << ": "
                                                << prompts.alerts.front().informativeText.toStdString();
            EXPECT_EQ(cluster->cli(to, {"GET", key}), "mine, again\n");
            EXPECT_EQ(calls(to, "watch"), watched + 1) << "the whole transaction ran on the new master";
            EXPECT_EQ(calls(to, "exec"), executed + 1);
            const auto owner = test::await(client->nodeForKey(QByteArray::fromStdString(key)));
            ASSERT_TRUE(owner.ok() && owner.value());
            EXPECT_EQ(owner.value()->port, cluster->port(to)) << "the map was read again";
            continue;
        }
        ASSERT_EQ(prompts.alerts.size(), 1u);
        const Alert& alert = prompts.alerts.front();
        EXPECT_EQ(alert.messageText.toStdString(), "The key is moving to another node of the cluster");
        EXPECT_TRUE(alert.informativeText.contains(QLatin1String("Nothing was written")))
            << alert.informativeText.toStdString();
        EXPECT_FALSE((alert.messageText + alert.informativeText).contains(QLatin1String("refused")));
        EXPECT_EQ(calls(to, "exec"), executed);
        EXPECT_EQ(cluster->cli(from, {"CLUSTER", "COUNTKEYSINSLOT", std::to_string(slot)}), "0\n")
            << "nothing written on the node the key leaves";

        // A plain write sent there is answered ASK: told in the same words.
        const auto connection = test::await(client->connectionForKey(QByteArray::fromStdString(key)));
        ASSERT_TRUE(connection.ok());
        const auto asked = test::await(connection.value()->send(vantor::RedisCommand<vantor::RESPValue>(
            "SET", {vantor::RESPValue::bulkText(key), vantor::RESPValue::bulkText("x")})));
        ASSERT_FALSE(asked.ok());
        const auto words = commandWriteAlert(asked.error());
        ASSERT_TRUE(words);
        EXPECT_EQ(words->messageText.toStdString(), alert.messageText.toStdString()) << asked.error().message();

        // Once the move ends, the importing node holds the key as the first save left it.
        cluster->migrateSlot(slot, to);
        EXPECT_EQ(cluster->cli(to, {"GET", key}), "mine\n");
    }
}

// A save whose write the key's master refuses to queue because the cluster
// is down there (the key's slot went unserved between the reads and the
// write): nothing is written, and the words say so.
TEST_F(NoScriptingCluster, ASaveRefusedByAClusterThatIsDownSaysNothingChanged)
{
    const std::string key = "down:1";
    const int slot = std::stoi(cluster->cli(0, {"CLUSTER", "KEYSLOT", key}));
    const int owner = cluster->ownerOfSlot(slot);
    ASSERT_EQ(cluster->cli(owner, {"SET", key, "v"}), "OK\n");
    auto downs = std::make_shared<std::atomic<int>>(0);
    const auto serveAgain = [&] {
        if (downs->load() == 0 || cluster->cli(owner, {"CLUSTER", "INFO"}).find("cluster_state:ok") != std::string::npos)
            return;
        cluster->cli(owner, {"CLUSTER", "ADDSLOTS", std::to_string(slot)});
        EXPECT_TRUE(test::waitUntil([&] {
            return cluster->cli(owner, {"CLUSTER", "INFO"}).find("cluster_state:ok") != std::string::npos;
        }));
    };
    const auto servedAtTheEnd = qScopeGuard(serveAgain);
    StringKeyView view(KeyContentContext{window, QByteArray::fromStdString(key), RedisKeyType::string,
                                         QStringLiteral("cluster-1"), 0},
                       nullptr, prompts.prompts());
    view.resize(600, 400);
    view.show();
    view.loadValue();
    ASSERT_TRUE(test::waitUntil([&] {
        return view.controller()->state() == StringValueController::State::loaded && !view.controller()->busy();
    }));
    // A first save, whose script the user may not run: the later ones are transactions.
    ASSERT_TRUE(view.controller()->save("mine"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return cluster->cli(owner, {"GET", key}) == "mine\n" && !view.controller()->busy(); }));
    prompts.alerts.clear();
    setWatchedTransactionHook([&, downs](vantor::EventLoop& loop) {
        if (downs->fetch_add(1) == 0)
            cluster->cli(owner, {"CLUSTER", "DELSLOTS", std::to_string(slot)});
        return vantor::makeSucceededFuture(loop);
    });
    ASSERT_TRUE(view.controller()->save("mine, again"));
    ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty() && !view.controller()->busy(); }));
    EXPECT_EQ(downs->load(), 1);
    serveAgain();
    EXPECT_EQ(prompts.alerts.front().messageText.toStdString(), "The server refused the change: the cluster is down.");
    EXPECT_TRUE(prompts.alerts.front().informativeText.contains(QLatin1String("Nothing was changed.")))
        << prompts.alerts.front().informativeText.toStdString();
    EXPECT_EQ(cluster->cli(owner, {"GET", key}), "mine\n");
}

} // namespace
} // namespace dravo
