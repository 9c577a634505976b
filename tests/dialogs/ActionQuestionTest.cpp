/*
 * Runs key-editing actions against a real server over a connection that asks before it writes, and
 * checks the question against what is sent. A table gives each action its seed data, the call or
 * sheet that starts it, a probe command and the expected wording. Each case runs twice on the same
 * data, first refused and then allowed, so the refused run must leave the probe's reply unchanged
 * for the second to start from the same state. The audit history then shows whether the commands
 * sent match the text of the question.
 */
#include "SheetTestSupport.h"
#include "browser/ProtectionQuestions.h"
#include "values/ValuesTestSupport.h"

#include "dialogs/CreateKeyViewController.h"
#include "dialogs/DuplicateKeyViewController.h"
#include "dialogs/ExpireKeyViewController.h"
#include "platform/MainThreadExecutor.h"
#include "values/HashKeyRequests.h"
#include "values/ListKeyRequests.h"
#include "values/SetKeyRequests.h"
#include "values/ZSetKeyRequests.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/Patience.h"

namespace dravo {
namespace {

// Stands in for the window that hosts the key sheets, with fixed answers and no window, redis or
// current key. Its config id equals the one used for the audit and the key contexts. The copy and
// creation sheets get it as a pair of pointers, since it is both the QObject and the delegate.
class Host : public QObject, public KeyUIActionDelegate {
public:
    QWidget* getWindow() const override { return nullptr; }
    std::optional<QString> getConfigId() const override { return QStringLiteral("alerted"); }
    std::optional<qint64> getWindowId() const override { return 5; }
    std::optional<RedisKey> getCurrentKey() const override { return std::nullopt; }
    QList<QByteArray> getSelectedKeyNames() const override { return {}; }
    std::shared_ptr<AuditableRedis> getRedis() const override { return nullptr; }
    std::optional<qint64> getDB() const override { return 0; }
};

// Each action that sends a script or several commands, on a connection in
// alert mode: the program's own question names the action and its key in
// words, then the commands. Cancel leaves the server as it was; Send sends
// exactly the commands shown.
class ActionQuestions : public test::SharedServerTest {
public:
    void SetUp() override
    {
        test::SharedServerTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before the server is used.
        if (IsSkipped())
            return;
        // Filled in by connectTo, so that the audit is made for the very connection the actions
        // send on.
        std::shared_ptr<vantor::RedisConnection> connection;
        alerted = test::connectTo(*server, &connection);
        ASSERT_TRUE(alerted);
        audit = AuditRedis::make(QStringLiteral("alerted"), connection, true);
    }
    KeyContentContext on(const QByteArray& name, RedisKeyType type)
    {
        return KeyContentContext{alerted, name, type, QStringLiteral("alerted"), 0};
    }
    // Waits for a request with the main loop running (the question is asked there).
    static void settle(const vantor::Future<void>& future)
    {
        // Shared with the callback, which may still run after a timed-out wait has returned and
        // must not write to a dead local.
        auto done = std::make_shared<bool>(false);
        // The callback runs on the main thread, the same one that polls the flag, so a plain bool
        // is enough. The result is ignored because a refused request may end in an error; callers
        // judge by the question and the server's data.
        hopToMainThread(future).whenComplete([done](const vantor::Result<void>&) { *done = true; });
        EXPECT_TRUE(test::waitUntil([&] { return *done; }));
    }
    // Fills in a sheet's name field and presses its Save button; returns
    // once the question was answered and what followed went out (a read on
    // the same connection comes back after it), the sheet closed.
    template <class Sheet>
    void saveSheet(Sheet* sheet, QLineEdit* field, const QString& text)
    {
        // The sheet may delete itself after a successful save, so it is only closed below if it
        // still exists.
        QPointer<QWidget> guard = sheet;
        // Counted before the click, so that an earlier question does not end the wait. In the Send
        // run one question is already recorded, and the wait needs a second.
        const std::size_t asked = questions.shown.size();
        sheet->show();
        field->setText(text);
        // click() does nothing on a disabled button, so the button is enabled whatever state the
        // sheet's own checks left it in.
        sheet->saveButton()->setEnabled(true);
        sheet->saveButton()->click();
        EXPECT_TRUE(test::waitUntil([&] { return questions.shown.size() > asked; }));
        EXPECT_TRUE(test::sendNow(*alerted, QStringLiteral("PING"), {}).ok());
        if (guard)
            guard->close();
    }

    std::shared_ptr<test::RecordingRedis> alerted;
    std::shared_ptr<AuditRedis> audit;
    // Records each question shown; its `send` flag, set before an action, decides the answer.
    test::ProtectionQuestions questions;
    test::RecordedSheetAlerts alerts;
    Host host;
};

TEST_F(ActionQuestions, EachActionNamesItsKeyAndWhatItDoes)
{
    // The bytes are FF, 01 and the letter l; the escape ends before l because that is no hex
    // digit. The name is not valid UTF-8, so the question has to show it in escaped form.
    const QByteArray binaryList("\xff\x01l", 3);
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> seed;
        // What the user does; returns once the action ended.
        std::function<void(ActionQuestions&)> act;
        // Its reply must be the same after Cancel and different after Send, so it has to read
        // something the action changes.
        std::vector<std::string> probe;
        QString description;
    } cases[] = {
        {"list row edit",
         {{"RPUSH", binaryList.toStdString(), "a", "b", "c"}},
         [&](ActionQuestions& t) {
             // Row 1 is given along with its old value "b", which is what the write is checked
             // against. The request object lives until settle returns.
             ListKeyRequests requests(t.on(binaryList, RedisKeyType::list));
             settle(requests.setContent({"1", "b"}, "B"));
         },
         {"LRANGE", binaryList.toStdString(), "0", "-1"},
         QStringLiteral("Sets row 1 of the list “\\xff\\x01l” to the edited value, written only if the row is "
                        "unchanged on the server.")},
        {"list row deletion",
         {{"RPUSH", "l", "a", "b", "c"}},
         [](ActionQuestions& t) {
             // Rows 0 and 2 of a, b, c with their expected values; only b should be left.
             ListKeyRequests requests(t.on("l", RedisKeyType::list));
             settle(requests.deleteRows({{"0", "a"}, {"2", "c"}}));
         },
         {"LRANGE", "l", "0", "-1"},
         QStringLiteral("Deletes 2 rows of the list “l”, only if each is unchanged on the server.")},
        {"hash field rename",
         {{"HSET", "h", "f", "v"}},
         [](ActionQuestions& t) {
             HashKeyRequests requests(t.on("h", RedisKeyType::hash), 100);
             settle(requests.renameField({"f", "v"}, "g"));
         },
         {"HGETALL", "h"},
         QStringLiteral("Renames the field “f” of the hash “h” to “g”, written only if the field is unchanged on the "
                        "server and “g” is not taken.")},
        {"set member rename",
         {{"SADD", "s", "a"}},
         [](ActionQuestions& t) {
             // A set has no scores or indexes, so the first column of the row is empty and the
             // member is in the second.
             SetKeyRequests requests(t.on("s", RedisKeyType::set));
             settle(requests.setContent({{}, "a"}, "z"));
         },
         {"SMEMBERS", "s"},
         QStringLiteral("Replaces the member “a” of the set “s” with “z”, written only if the member is unchanged on "
                        "the server and “z” is not a member yet.")},
        {"sorted-set member rename",
         {{"ZADD", "z", "5", "a"}},
         [](ActionQuestions& t) {
             // The row is the score followed by the member; the score 5 reappears in the
             // question's text.
             ZSetKeyRequests requests(t.on("z", RedisKeyType::zset));
             settle(requests.setContent({"5", "a"}, "two words"));
         },
         {"ZRANGE", "z", "0", "-1", "WITHSCORES"},
         QStringLiteral("Replaces the member “a” of the sorted set “z” with “two words” (score 5), written only if "
                        "the member is unchanged on the server.")},
        {"expiry",
         {{"SET", "k", "v"}},
         [](ActionQuestions& t) {
             // TTL replies -1 for a key without an expiry and at most 100 once it is set, so the
             // probe can tell the two apart.
             auto* sheet = new ExpireKeyViewController(t.on("k", RedisKeyType::string), std::nullopt, nullptr);
             t.saveSheet(sheet, sheet->textField(), QStringLiteral("100"));
         },
         {"TTL", "k"},
         QStringLiteral("Sets “k” to expire in 100 seconds.")},
        {"copy",
         {{"SET", "k", "v"}},
         [](ActionQuestions& t) {
             auto* sheet = new DuplicateKeyViewController(t.on("k", RedisKeyType::string), {&t.host, &t.host});
             t.saveSheet(sheet, sheet->textField(), QStringLiteral("k copy"));
         },
         {"EXISTS", "k copy"},
         QStringLiteral("Copies “k” to the new key “k copy” (without an expiry), written only if no key “k copy” "
                        "exists.")},
        {"key creation",
         {},
         [](ActionQuestions& t) {
             // Nothing is seeded, so the probe first reads an empty list. Redis keeps no empty
             // lists, so creating one has to push an element, and that changes the reply.
             auto* sheet = new CreateKeyViewController(t.alerted, CreateKeyType::ofType(RedisKeyType::list),
                                                       {&t.host, &t.host});
             t.saveSheet(sheet, sheet->findChild<QLineEdit*>(QStringLiteral("keyName")), QStringLiteral("new list"));
         },
         {"LRANGE", "new list", "0", "-1"},
         QStringLiteral("Creates the list “new list”, only if no key of that name exists on the server.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases reuse key names such as "k", so each starts from an empty server.
        cli({"FLUSHALL"});
        for (const auto& command : c.seed)
            cli(command);
        const std::string before = cli(c.probe);

        // Cancel: one question, and the server is left as it was.
        questions.shown.clear();
        questions.send = false;
        c.act(*this);
        ASSERT_EQ(questions.shown.size(), 1u);
        // Copied, because the list of questions grows during the Send run and the first question
        // is still needed for comparison.
        const auto asked = questions.shown[0];
        EXPECT_EQ(asked.description.toStdString(), c.description.toStdString());
        EXPECT_TRUE(asked.descriptionVisible);
        EXPECT_FALSE(asked.commands.isEmpty());
        EXPECT_EQ(cli(c.probe), before);

        // Send: the same question, and what went out is what it showed.
        questions.send = true;
        // Marks where the Send run starts in the history, so that reads left by the Cancel run are
        // not searched.
        const std::size_t recorded = audit->history().size();
        c.act(*this);
        ASSERT_EQ(questions.shown.size(), 2u);
        const QString sentText = questions.shown[1].commands;
        EXPECT_EQ(questions.shown[1].description, asked.description);
        EXPECT_NE(cli(c.probe), before);
        // The question shows one command per line: "DEL a", newline, "SET b 1" counts as 2 lines
        // with "DEL" as the first word. The first command needs an argument for the split at the
        // space to give its name alone.
        const qsizetype lines = sentText.count(QLatin1Char('\n')) + 1;
        const QString first = sentText.section(QLatin1Char(' '), 0, 0);
        // The history holds the reads the action made before its write.
        std::size_t write = recorded;
        // Looks past the action's reads for the first entry with that command name, then waits
        // until all the shown commands are recorded from there on. With recorded at 4, a read at
        // 4, the write at 5 and one line, the history must reach 6 entries. `write` keeps the
        // found index for the comparison below.
        ASSERT_TRUE(test::waitUntil([&] {
            const auto& history = audit->history();
            for (write = recorded; write < history.size(); ++write)
                if (history[write].command.compare(first, Qt::CaseInsensitive) == 0)
                    return history.size() >= write + std::size_t(lines);
            return false;
        }));
        EXPECT_EQ(test::historyAsShown(*audit, write, std::size_t(lines)).toStdString(), sentText.toStdString());
    }
}

} // namespace
} // namespace dravo
