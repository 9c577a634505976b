#include "CollectionViewsTestSupport.h"
#include "ValuesTestSupport.h"

#include "browser/KeyActionsTestSupport.h"
#include "client/RedisConnection.h"
#include "connect/WatchedTransaction.h"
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

#include <gtest/gtest.h>

#include <atomic>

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

} // namespace
} // namespace dravo
