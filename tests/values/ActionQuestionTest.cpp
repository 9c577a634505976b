/*
 * Changes strings, sets, lists and hashes through the key views on a second server connection in
 * alert mode, and checks what the user is asked against what the server receives. SetUp opens and
 * names that connection, and the tests pick out its commands in the server's log by the name. Two
 * recorders catch questions: `prompts` the ones a view asks itself, ProtectionQuestions the alert
 * mode ones. Seeding and checking go through cli, apart from the alerted connection. Log and
 * recorders are cleared before a step whose commands or questions are counted.
 */
#include "ValuesTestSupport.h"

#include "browser/ProtectionQuestions.h"
#include "editor/CotTextView.h"
#include "values/CollectionSheets.h"
#include "values/HashKeyView.h"
#include "values/ListKeyView.h"
#include "values/PagedCollectionModel.h"
#include "values/SetKeyView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QDir>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include "support/Patience.h"

namespace dravo {
namespace {

// A string saved on a connection in alert mode: the program's own question
// says in words what the save does and to which key, then lists the
// commands exactly as they go out. Cancel sends nothing; Send sends what
// was shown.
class ActionQuestion : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        test::SharedServerTest::SetUp();
        // GTEST_SKIP in the base SetUp leaves only that function, so a skipped run has to be
        // noticed here before the server is used.
        if (IsSkipped())
            return;
        std::shared_ptr<vantor::RedisConnection> connection;
        alerted = test::connectTo(*server, &connection);
        ASSERT_TRUE(alerted);
        // The name is what serverCommands is given to find this connection's commands. It is set
        // before the audit is made, so the naming is not part of the history the tests compare.
        ASSERT_TRUE(test::sendNow(*alerted, QStringLiteral("CLIENT"), {QStringLiteral("SETNAME"), "alerted"}).ok());
        audit = AuditRedis::make(QStringLiteral("alerted"), connection, true);
    }
    std::unique_ptr<StringKeyView> open(const QByteArray& name)
    {
        auto view = std::make_unique<StringKeyView>(
            KeyContentContext{alerted, name, RedisKeyType::string, QStringLiteral("alerted"), 0}, nullptr,
            prompts.prompts());
        view->resize(600, 400);
        view->show();
        view->loadValue();
        return view;
    }
    static CotTextView* shown(StringKeyView& view)
    {
        // The value loads while waitUntil runs, so the text view is looked up again on each round,
        // and only once the controller says loaded. The last pointer found is the one returned.
        CotTextView* textView = nullptr;
        test::waitUntil([&] {
            return view.controller()->state() == StringValueController::State::loaded &&
                   (textView = view.findChild<CotTextView*>()) && !textView->isLoading();
        });
        return textView;
    }
    // Types at the end of the value and presses Save, as the user does;
    // true once the save has ended (sent or refused).
    static bool typeAndSave(StringKeyView& view, const QString& text)
    {
        CotTextView* textView = shown(view);
        if (!textView)
            return false;
        // The insertion goes where the cursor is, so it is moved to the end first: "old" with "
        // new" typed becomes "old new".
        textView->moveCursor(QTextCursor::End);
        textView->insertPlainText(text);
        auto* save = view.findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
        if (!test::waitUntil([&] { return save->isEnabled(); }))
            return false;
        // The wait that follows ends on a cancelled question as well as on a finished write, so
        // true does not mean that the value was written. Callers check the server for that.
        save->click();
        return test::waitUntil([&] { return !view.controller()->busy(); });
    }
    static QString screenshotFolder()
    {
        // Empty when the variable is not set, which turns the screenshot off.
        return qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    }

    std::shared_ptr<test::RecordingRedis> alerted;
    // Its history is compared with the question's text and with the server's log, to show that the
    // three agree.
    std::shared_ptr<AuditRedis> audit;
    test::RecordingPrompts prompts;
};

TEST_F(ActionQuestion, StringSaveNamesKeyAndActionThenTheCommands)
{
    cli({"SET", "mystr", "old"});
    test::ServerCommandLog log(*server);
    // Cancels until `send` is set, so the first save below is a refused one.
    test::ProtectionQuestions questions;
    QString screenshot;
    if (!screenshotFolder().isEmpty()) {
        questions.onShown = [&](ProtectionAlert& alert) {
            QDir().mkpath(screenshotFolder());
            screenshot = screenshotFolder() + QStringLiteral("/protection-alert-string-save.png");
            alert.grab().save(screenshot);
        };
    }
    auto view = open("mystr");
    ASSERT_TRUE(shown(*view));
    // The save goes out as an EVAL, so counting those of the alerted connection tells whether a
    // save reached the server. Reads by the view are left out by the command's name, which is
    // compared in upper case.
    const auto evals = [&] {
        std::vector<std::vector<QByteArray>> found;
        for (const auto& command : test::serverCommands(*redis, "alerted"))
            if (command.front().toUpper() == "EVAL")
                found.push_back(command);
        return found;
    };

    // Cancel: asked once, nothing reaches the server.
    log.reset();
    ASSERT_TRUE(typeAndSave(*view, QStringLiteral(" new")));
    ASSERT_EQ(questions.shown.size(), 1u);
    // Copied, since the second question is later compared with it word for word.
    const auto asked = questions.shown[0];
    EXPECT_EQ(asked.description,
              QStringLiteral("Saves the value of “mystr”, written only if the key is unchanged on the server."));
    EXPECT_TRUE(asked.descriptionVisible);
    EXPECT_TRUE(asked.commands.startsWith(QStringLiteral("EVAL \"local t = redis.call('TYPE', KEYS[1])")))
        << asked.commands.toStdString();
    // The words after the script in an EVAL are the number of keys, the keys and then the
    // arguments: here one key, mystr, and "string" as the first argument.
    EXPECT_TRUE(asked.commands.contains(QStringLiteral(" 1 mystr string ")));
    // The new value is quoted because it holds a space. KEEPTTL is the SET option that leaves the
    // key's expiry as it was.
    EXPECT_TRUE(asked.commands.contains(QStringLiteral(" \"old new\" KEEPTTL"))) << asked.commands.toStdString();
    EXPECT_EQ(cli({"GET", "mystr"}), "old\n");
    EXPECT_TRUE(evals().empty());
    if (!screenshot.isEmpty())
        EXPECT_FALSE(QImage(screenshot).isNull());

    // Send: the same question, and the server runs exactly what it showed.
    questions.send = true;
    log.reset();
    // The index at which the save's own history entry will appear, since older entries stay in the
    // history.
    const std::size_t recorded = audit->history().size();
    auto* save = view->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
    // A cancelled save keeps the edit and leaves the button enabled. Save is therefore clicked
    // again without typing; going through typeAndSave once more would make the value "old new
    // new".
    ASSERT_TRUE(save->isEnabled());
    save->click();
    ASSERT_TRUE(test::waitUntil([&] { return cli({"GET", "mystr"}) == "old new\n"; }));
    ASSERT_EQ(questions.shown.size(), 2u);
    EXPECT_EQ(questions.shown[1].description, asked.description);
    EXPECT_EQ(questions.shown[1].commands, asked.commands);
    // The value can be seen on the server before the history has its entry, so this is a wait of
    // its own.
    ASSERT_TRUE(test::waitUntil([&] { return audit->history().size() > recorded; }));
    EXPECT_EQ(test::historyAsShown(*audit, recorded, 1), asked.commands);
    const auto ran = evals();
    ASSERT_EQ(ran.size(), 1u);
    const auto& sent = audit->history()[recorded];
    // The server's log counts the command's name as word 0, while `args` starts after it. Word i
    // of the log therefore belongs to args[i - 1], and the log has one word more.
    ASSERT_EQ(ran[0].size(), sent.args.size() + 1);
    for (std::size_t i = 1; i < ran[0].size(); ++i) {
        // The log keeps the first 128 bytes of a long word.
        const vantor::RESPValue word = sent.args[i - 1].toRESPValue();
        const QByteArray bytes(word.bytesView().data(), qsizetype(word.bytesView().size()));
        if (bytes.size() <= 128)
            EXPECT_EQ(ran[0][i], bytes) << i;
        else
            EXPECT_TRUE(ran[0][i].startsWith(bytes.left(128))) << i;
    }
}

// A row's delete question names the row: in alert mode it is the action's
// one question, and the protection question does not follow it. Adding a
// row is asked by the protection question alone, which says what it does.
TEST_F(ActionQuestion, RowDeleteAsksOnceAndRowAddSaysWhatItDoes)
{
    test::ServerCommandLog log(*server);
    test::ProtectionQuestions questions;
    // A protection question that should not come is answered with Send, so it cannot stall the
    // delete, and still shows up in questions.shown.
    questions.send = true;
    // The sheets are shared by the whole program. The copy is put back at the end, after
    // openAddRow has been replaced.
    const CollectionSheets savedSheets = CollectionSheets::shared();
    // Counts how often the alerted connection sent `command` since the last log reset. The server
    // runs one connection's commands in order, so once PING is answered the earlier ones have run
    // too. This makes a count of 0 after a cancel mean something.
    const auto sent = [&](const QByteArray& command) {
        // What the view sent before this arrives first.
        EXPECT_TRUE(test::sendNow(*alerted, QStringLiteral("PING"), {}).ok());
        int count = 0;
        for (const auto& words : test::serverCommands(*redis, "alerted"))
            count += words.front().toUpper() == command;
        return count;
    };
    // `left` is what cli prints for the key's size afterwards: 2 when the delete is cancelled, 1
    // when it is agreed to. A list row is deleted by a script, hence EVAL.
    const struct {
        const char* key;
        RedisKeyType type;
        bool agree;
        QByteArray command;
        const char* left;
    } cases[] = {
        {"s1", RedisKeyType::set, false, "SREM", "2\n"},
        {"s1", RedisKeyType::set, true, "SREM", "1\n"},
        {"l1", RedisKeyType::list, true, "EVAL", "1\n"},
        {"h1", RedisKeyType::hash, true, "HDEL", "1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.agree ? ", delete" : ", cancel"));
        // s1 is used by two cases, so each starts from fresh keys with two rows.
        cli({"DEL", "s1", "l1", "h1"});
        cli({"SADD", "s1", "m1", "m2"});
        cli({"RPUSH", "l1", "lrow0", "lrow1"});
        cli({"HSET", "h1", "f1", "v1", "f2", "v2"});
        log.reset();
        questions.shown.clear();
        prompts.asked.clear();
        // The one answer the view's own delete question gets. The question is asked in either
        // case; only the answer differs.
        prompts.answers = {c.agree};
        const KeyContentContext context{alerted, c.key, c.type, QStringLiteral("alerted"), 0};
        std::unique_ptr<PagedCollectionView> view;
        if (c.type == RedisKeyType::set)
            view = std::make_unique<SetKeyView>(context, prompts.prompts());
        else if (c.type == RedisKeyType::list)
            view = std::make_unique<ListKeyView>(context, prompts.prompts());
        else
            view = std::make_unique<HashKeyView>(context, prompts.prompts());
        view->resize(600, 400);
        view->show();
        view->start();
        ASSERT_TRUE(test::waitUntil([&] { return !view->model()->busy() && view->model()->rows().size() == 2; }));
        view->tableView()->selectRow(0);
        view->tableView()->setFocus();
        QTest::keyClick(view->tableView(), Qt::Key_Delete);
        ASSERT_EQ(prompts.asked.size(), 1u);
        // Only an agreed delete changes the rows, so there is nothing to wait for after a cancel.
        if (c.agree)
            ASSERT_TRUE(test::waitUntil([&] { return !view->model()->busy() && view->model()->rows().size() == 1; }));
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(questions.shown.empty()) << "asked again: " << questions.shown.front().commands.toStdString();
        EXPECT_EQ(sent(c.command), c.agree ? 1 : 0);
        const std::string type = c.type == RedisKeyType::set ? "SCARD" : c.type == RedisKeyType::list ? "LLEN" : "HLEN";
        EXPECT_EQ(cli({type, c.key}), c.left);
    }

    // Row add: the one question says what the command does.
    std::optional<AddRowSheetRequest> opened;
    // Keeps the request instead of opening a sheet. Calling its callback below stands for the user
    // confirming the sheet.
    CollectionSheets::shared().openAddRow = [&](AddRowSheetRequest r) { opened = std::move(r); };
    ListKeyView list({alerted, "l1", RedisKeyType::list, QStringLiteral("alerted"), 0}, prompts.prompts());
    list.start();
    // The loop's last round made l1 anew with lrow0 and lrow1 and then deleted from h1 only, so
    // the list has two rows here.
    ASSERT_TRUE(test::waitUntil([&] { return !list.model()->busy() && list.model()->rows().size() == 2; }));
    questions.shown.clear();
    prompts.asked.clear();
    list.addRow();
    ASSERT_TRUE(opened);
    auto added = opened->callback(AddRowInput{{}, 0, "lrow2"});
    ASSERT_TRUE(added);
    // Index -1 is the last element, which shows that the row was added at the tail.
    ASSERT_TRUE(test::waitUntil([&] { return cli({"LINDEX", "l1", "-1"}) == "lrow2\n"; }));
    ASSERT_EQ(questions.shown.size(), 1u);
    EXPECT_EQ(questions.shown[0].description, QStringLiteral("Adds a row at the end of the list “l1”."));
    EXPECT_TRUE(questions.shown[0].descriptionVisible);
    EXPECT_EQ(questions.shown[0].commands, QStringLiteral("RPUSH l1 lrow2"));
    EXPECT_TRUE(prompts.asked.empty());
    CollectionSheets::shared() = savedSheets;
}

} // namespace
} // namespace dravo
