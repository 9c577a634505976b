/*
 * Drives the create, rename, expire, duplicate and copy sheets against real Redis servers and
 * checks what the sheet shows, what the server holds and what is posted to the notification
 * center. The KeySheets fixture connects a recording client to a server shared by the suite and
 * replaces alerts and questions with recorders; CopySheet builds on it with a target server that
 * needs a password. A test opens a sheet, fills its field, presses a button and waits for the
 * sheet to close, an alert or a question. Scripted answers must be queued before the press,
 * because questions are answered at once.
 */
#include "SheetTestSupport.h"
#include "browser/KeyActionsTestSupport.h"

#include "browser/KeyActionNotifications.h"
#include "browser/KeyMenuItems.h"
#include "dialogs/CopyToViewController.h"
#include "dialogs/CreateKeyViewController.h"
#include "dialogs/DuplicateKeyViewController.h"
#include "dialogs/ExpireKeyViewController.h"
#include "dialogs/KeySheetSupport.h"
#include "dialogs/RenameKeyViewController.h"
#include "model/DravoError.h"
#include "platform/InMemoryKeychain.h"
#include "values/KeyContentView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QToolButton>

#include <deque>
#include "support/Patience.h"

namespace dravo {
namespace {

using test::RecordingRedis;
namespace N = KeyActionNotifications;

// The host that opened a sheet.
class Host : public QObject, public KeyUIActionDelegate {
public:
    QWidget* getWindow() const override { return nullptr; }
    std::optional<QString> getConfigId() const override { return QStringLiteral("C1"); }
    // An arbitrary id that CreateEachTypeAndAnnounceIt looks for in the posted notification, to
    // show that the host's window travels with it.
    std::optional<qint64> getWindowId() const override { return 5; }
    std::optional<RedisKey> getCurrentKey() const override { return std::nullopt; }
    QList<QByteArray> getSelectedKeyNames() const override { return {}; }
    std::shared_ptr<AuditableRedis> getRedis() const override { return nullptr; }
    std::optional<qint64> getDB() const override { return 0; }
};

// Answers the sheets' questions from a script and keeps what was asked.
class ScriptedQuestions {
public:
    // Installs itself as the handler behind every sheet's questions. The lambda holds this, so the
    // destructor has to take it out before the object goes.
    ScriptedQuestions()
    {
        setSheetQuestioner([this](QWidget*, const SheetQuestion& q, std::function<void(int)> answered) {
            asked.push_back(q);
            // An empty script means 0, the first button. Each question uses up one entry: with
            // answers {1}, the first question gets 1 and the next one 0.
            const int answer = answers.empty() ? 0 : answers.front();
            if (!answers.empty())
                answers.pop_front();
            // Called before the questioner returns, so what the sheet does with the answer can
            // begin inside the button's click(). The question is already in asked by then.
            answered(answer);
        });
    }
    ~ScriptedQuestions() { setSheetQuestioner(nullptr); }
    std::deque<int> answers;
    std::vector<SheetQuestion> asked;
};

// A client that reports a cluster, over a standalone server.
class ClusterLike : public AuditableRedis {
public:
    explicit ClusterLike(std::shared_ptr<RecordingRedis> inner) : inner(std::move(inner)) {}
    bool isConnected() const override { return true; }
    // Sends a sheet down its cluster path, while the commands still reach one standalone server
    // where their effect is easy to read.
    bool isCluster() const override { return true; }
    vantor::EventLoop& eventLoop() const override { return inner->eventLoop(); }
    std::shared_ptr<RecordingRedis> inner;

protected:
    vantor::Future<vantor::RESPValue> sendCommand(const QString& c, RedisArgs a,
                                                  std::optional<std::vector<PendingCommand>> p, bool s) override
    {
        // Goes through the inner client's send, so RecordingRedis notes the command as if the
        // sheet had used it directly.
        return inner->send(c, std::move(a), std::move(p), s);
    }
};

// A client that says every name is free, as if another client created the
// key between the check and the creation.
class RacingRedis : public AuditableRedis {
public:
    explicit RacingRedis(std::shared_ptr<AuditableRedis> inner) : inner(std::move(inner)) {}
    bool isConnected() const override { return true; }
    bool isCluster() const override { return false; }
    vantor::EventLoop& eventLoop() const override { return inner->eventLoop(); }
    // The connection belongs to the inner client. Commands sent on it bypass the EXISTS answer
    // below and see the true state of the server.
    vantor::Future<std::shared_ptr<vantor::RedisConnection>> connectionForKey(const QByteArray& key) override
    {
        return inner->connectionForKey(key);
    }
    std::shared_ptr<AuditableRedis> inner;

protected:
    vantor::Future<vantor::RESPValue> sendCommand(const QString& c, RedisArgs a,
                                                  std::optional<std::vector<PendingCommand>> p, bool s) override
    {
        // Answers 0 without asking the server. Everything else is passed on, so a refusal in these
        // tests has to come from the creation and not from the check before it.
        if (c == "EXISTS")
            return vantor::makeSucceededFuture(eventLoop(), vantor::RESPValue::integer(0));
        return inner->send(c, std::move(a), std::move(p), s);
    }
};

// Keeps one pair of servers for the suite and opens a new connection for each test. The order of
// the members matters: posted stands before observer, so the observer, whose callback appends to
// posted, is destroyed first.
class KeySheets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without redis-server both pointers stay null, and SetUp skips each test on that.
        if (vantor::test::redisServerAvailable()) {
            server = new vantor::test::RedisServer();
            // The password lets the copy tests try an accepted login as well as a refused one.
            target = new vantor::test::RedisServer({.requirePass = "targetpw"});
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete target;
        // CopySheet inherits these functions and runs them again as a suite of its own. Null
        // pointers let SetUp tell that no server is running.
        server = target = nullptr;
    }
    void SetUp() override
    {
        if (!server)
            GTEST_SKIP() << "redis-server is not installed";
        // The servers are shared, so each test starts from empty databases. FLUSHALL covers every
        // database but leaves ACL users and command statistics alone; tests that touch those clean
        // up or reset them themselves.
        server->cli({"FLUSHALL"});
        target->cli({"FLUSHALL"});
        redis = test::connectTo(*server);
        // A fatal failure here keeps the test body from running, so the tests can use redis
        // without checking it.
        ASSERT_TRUE(redis);
        observer = ObserverHandle(NotificationCenter::defaultCenter(),
                                  NotificationCenter::defaultCenter().addObserver(
                                      {}, [this](const Notification& n) { posted.push_back(n); }));
    }

    std::string cli(std::vector<std::string> args) { return server->cli(std::move(args)); }
    // Presses Save and waits until the sheet closes, an alert shows or a question was asked.
    bool saveAndSettle(ModalSheet* sheet, QPushButton* button = nullptr)
    {
        // The sheet may be deleted during the wait, so the condition asks the guard first and
        // touches the sheet only if it still exists.
        QPointer<QWidget> guard = sheet;
        // Counted before the click, so earlier alerts and questions do not end the wait, while one
        // raised inside click() does.
        const std::size_t alertsBefore = alerts.shown.size(), askedBefore = questions.asked.size();
        (button ? button : sheet->saveButton())->click();
        // Gives false only when the time runs out. A question ends the wait before its answer has
        // taken full effect, so tests that agree to one wait for the sheet to close instead.
        return test::waitUntil([&] {
            return !guard || !guard->isVisible() || alerts.shown.size() > alertsBefore ||
                   questions.asked.size() > askedBefore;
        });
    }
    // Returns copies in the order of posting, so an index into the result matches the order of the
    // actions.
    std::vector<Notification> postedNamed(const QString& name)
    {
        std::vector<Notification> out;
        for (const auto& n : posted)
            if (n.name == name)
                out.push_back(n);
        return out;
    }

    static inline vantor::test::RedisServer* server = nullptr;
    static inline vantor::test::RedisServer* target = nullptr;
    test::ScopedBrowserSettings settings;
    test::RecordedSheetAlerts alerts;
    ScriptedQuestions questions;
    Host host;
    std::shared_ptr<RecordingRedis> redis;
    std::vector<Notification> posted;
    ObserverHandle observer;
};

// ---- create ----

TEST_F(KeySheets, CreateEachTypeAndAnnounceIt)
{
    // The second value is both the word that TYPE prints and part of the key's name.
    const std::pair<RedisKeyType, std::string> types[] = {
        {RedisKeyType::string, "string"}, {RedisKeyType::list, "list"}, {RedisKeyType::hash, "hash"},
        {RedisKeyType::set, "set"},       {RedisKeyType::zset, "zset"}, {RedisKeyType::stream, "stream"}};
    for (const auto& [type, name] : types) {
        auto* sheet = new CreateKeyViewController(redis, CreateKeyType::ofType(type), {&host, &host});
        sheet->show();
        EXPECT_FALSE(sheet->saveButton()->isEnabled()) << "an empty name cannot be created";
        EXPECT_EQ(sheet->saveButton()->text(), QStringLiteral("Create"));
        // The leading blank is part of the name and must survive: TYPE below asks for exactly this
        // spelling, and a trimmed name would give "none".
        sheet->textField()->setText(QString::fromStdString(" new " + name));
        ASSERT_TRUE(saveAndSettle(sheet));
        EXPECT_EQ(cli({"TYPE", " new " + name}), name + "\n");
    }
    EXPECT_TRUE(alerts.shown.empty());
    // Redis keeps no empty collections, so a new key needs a first element. For a sorted set it is
    // the member "New Item" with score 0.
    EXPECT_EQ(cli({"ZSCORE", " new zset", "New Item"}), "0\n");
    const auto created = postedNamed(N::keyCreated);
    ASSERT_EQ(created.size(), 6u);
    // Index 4 is the fifth entry of the table, as the notifications come in the order of creation.
    EXPECT_EQ(created[4].userInfo.get<RedisKey>("key")->type, RedisKeyType::zset);
    EXPECT_EQ(created[4].userInfo.text("configId"), QStringLiteral("C1"));
    EXPECT_EQ(N::windowIdOf(created[4].userInfo), 5);
}

// A taken name can be caught in two places, and both are tried: first by the check, with the plain
// client, then by the creation itself, with RacingRedis hiding the key from the check.
TEST_F(KeySheets, CreateNeverOverwrites)
{
    cli({"SET", "taken", "precious"});
    auto* sheet = new CreateKeyViewController(redis, CreateKeyType::ofType(RedisKeyType::string), {&host, &host});
    sheet->show();
    sheet->textField()->setText("taken");
    ASSERT_TRUE(saveAndSettle(sheet));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Failed to Create"));
    EXPECT_EQ(alerts.shown[0].informativeText, QStringLiteral("The key already exists."));
    // A refused sheet stays open so that another name can be entered, which is why the test closes
    // it.
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();

    // The key appears between the check and the creation (of the same type,
    // holding other content): the creation changes nothing in it.
    cli({"HSET", "raced", "New Field", "theirs"});
    cli({"RPUSH", "rlist", "theirs"});
    cli({"SADD", "rset", "theirs"});
    cli({"ZADD", "rzset", "5", "theirs"});
    cli({"XADD", "rstream", "1-1", "f", "theirs"});
    auto racing = std::make_shared<RacingRedis>(redis);
    const std::pair<RedisKeyType, std::string> raceCases[] = {
        {RedisKeyType::string, "taken"}, {RedisKeyType::hash, "raced"}, {RedisKeyType::list, "rlist"},
        {RedisKeyType::set, "rset"},     {RedisKeyType::zset, "rzset"}, {RedisKeyType::stream, "rstream"}};
    for (const auto& [type, key] : raceCases) {
        // Alerts pile up over the cases, so each case compares with the count before its own
        // click.
        const std::size_t alertsBefore = alerts.shown.size();
        auto* raced = new CreateKeyViewController(racing, CreateKeyType::ofType(type), {&host, &host});
        raced->show();
        raced->textField()->setText(QString::fromStdString(key));
        ASSERT_TRUE(saveAndSettle(raced)) << key;
        ASSERT_EQ(alerts.shown.size(), alertsBefore + 1) << key;
        EXPECT_EQ(alerts.shown.back().informativeText, QStringLiteral("The key already exists.")) << key;
        raced->close();
    }
    // A creation that went through would show here: a push would add a second line to the list, an
    // XADD would raise the stream's length to 2.
    EXPECT_EQ(cli({"GET", "taken"}), "precious\n");
    EXPECT_EQ(cli({"HGETALL", "raced"}), "New Field\ntheirs\n");
    EXPECT_EQ(cli({"LRANGE", "rlist", "0", "-1"}), "theirs\n");
    EXPECT_EQ(cli({"SMEMBERS", "rset"}), "theirs\n");
    EXPECT_EQ(cli({"ZRANGE", "rzset", "0", "-1", "WITHSCORES"}), "theirs\n5\n");
    EXPECT_EQ(cli({"XLEN", "rstream"}), "1\n");
    // Covers all seven refused attempts, one caught by the check and six by the creation.
    EXPECT_TRUE(postedNamed(N::keyCreated).empty());
}

// A user who may not run scripts creates keys of every type as well, and
// still never over a key that appeared between the check and the creation.
TEST_F(KeySheets, CreateWithoutScriptsNeverOverwritesEither)
{
    // The rules apply from left to right: reset clears a leftover user, +@all grants everything,
    // and -@scripting then removes EVAL and its relatives. The sheet has to create the key by
    // other commands.
    cli({"ACL", "SETUSER", "noscript", "reset", "on", ">pw", "~*", "&*", "+@all", "-@scripting"});
    // SetUp's FLUSHALL does not remove users, so the guard does, also when an ASSERT ends the test
    // early.
    const auto dropUser = qScopeGuard([&] { cli({"ACL", "DELUSER", "noscript"}); });
    auto user = test::connectTo(*server, nullptr, "noscript", "pw");
    ASSERT_TRUE(user);
    cli({"HSET", "raced", "New Field", "theirs"});
    cli({"RPUSH", "rlist", "theirs"});
    cli({"SADD", "rset", "theirs"});
    cli({"ZADD", "rzset", "5", "theirs"});
    cli({"XADD", "rstream", "1-1", "f", "theirs"});
    auto racing = std::make_shared<RacingRedis>(user);
    // name is the word TYPE prints and the end of the free key's name; raced is the key of the
    // same type that was filled above.
    struct Case {
        RedisKeyType type;
        std::string name;
        std::string raced;
    };
    const Case cases[] = {{RedisKeyType::hash, "hash", "raced"},
                          {RedisKeyType::list, "list", "rlist"},
                          {RedisKeyType::set, "set", "rset"},
                          {RedisKeyType::zset, "zset", "rzset"},
                          {RedisKeyType::stream, "stream", "rstream"}};
    // Each round does both halves for one type: a free name must work for the limited user, then a
    // taken one must be refused although the check called it free.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* sheet = new CreateKeyViewController(user, CreateKeyType::ofType(c.type), {&host, &host});
        sheet->show();
        sheet->textField()->setText(QString::fromStdString("new " + c.name));
        ASSERT_TRUE(saveAndSettle(sheet));
        EXPECT_EQ(cli({"TYPE", "new " + c.name}), c.name + "\n");
        EXPECT_TRUE(alerts.shown.empty()) << alerts.shown.front().informativeText.toStdString();

        auto* raced = new CreateKeyViewController(racing, CreateKeyType::ofType(c.type), {&host, &host});
        raced->show();
        raced->textField()->setText(QString::fromStdString(c.raced));
        ASSERT_TRUE(saveAndSettle(raced));
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown.back().informativeText, QStringLiteral("The key already exists."));
        // Emptied so that the next round again starts without alerts and can expect exactly one.
        alerts.shown.clear();
        raced->close();
    }
    EXPECT_EQ(cli({"HGETALL", "raced"}), "New Field\ntheirs\n");
    EXPECT_EQ(cli({"LRANGE", "rlist", "0", "-1"}), "theirs\n");
    EXPECT_EQ(cli({"SMEMBERS", "rset"}), "theirs\n");
    EXPECT_EQ(cli({"ZRANGE", "rzset", "0", "-1", "WITHSCORES"}), "theirs\n5\n");
    EXPECT_EQ(cli({"XLEN", "rstream"}), "1\n");
}

TEST_F(KeySheets, CreateFromDumpAndRawFiles)
{
    cli({"RPUSH", "src", "a", "b"});
    // The payload is binary, so it is fetched as bytes through the client.
    const auto dump = redis->send("DUMP", {RedisArg::data("src")}).wait();
    ASSERT_TRUE(dump.ok());
    const QByteArray payload = QByteArray::fromStdString(*dump.value().data());
    // A serialized list, which comes back with its type, an empty value, and two bytes that are no
    // UTF-8 text. The length 2 is given because QByteArray would otherwise stop at the zero byte
    // and be empty.
    const std::pair<CreateKeyType, std::string> cases[] = {
        {CreateKeyType::dump(payload), "restored"}, {CreateKeyType::raw({}), "empty"},
        {CreateKeyType::raw(QByteArray("\x00\xff", 2)), "bytes"}};
    for (const auto& [type, name] : cases) {
        auto* sheet = new CreateKeyViewController(redis, type, {&host, &host});
        sheet->show();
        sheet->textField()->setText(QString::fromStdString(name));
        ASSERT_TRUE(saveAndSettle(sheet));
    }
    EXPECT_EQ(cli({"LRANGE", "restored", "0", "-1"}), "a\nb\n");
    EXPECT_EQ(cli({"STRLEN", "empty"}), "0\n");
    // STRLEN gives 0 for a missing key too; only EXISTS shows that the empty value was really
    // stored.
    EXPECT_EQ(cli({"EXISTS", "empty"}), "1\n");
    EXPECT_EQ(redis->send("GET", {RedisArg::data("bytes")}).wait().value().data(), std::string("\x00\xff", 2));
    const auto created = postedNamed(N::keyCreated);
    ASSERT_EQ(created.size(), 3u);
    EXPECT_FALSE(created[0].userInfo.get<RedisKey>("key")->type) << "an import announces no type";
    // A payload the server does not take is its error.
    auto* bad = new CreateKeyViewController(redis, CreateKeyType::dump("junk"), {&host, &host});
    bad->show();
    bad->textField()->setText("bad");
    // A DUMP payload ends in a version and a checksum, which RESTORE verifies. "junk" has neither,
    // so the server refuses it and the sheet has to show that.
    ASSERT_TRUE(saveAndSettle(bad));
    EXPECT_FALSE(alerts.shown.empty());
    bad->close();
}

// ---- rename ----

TEST_F(KeySheets, RenameAsksBeforeOverwriting)
{
    cli({"SET", "old", "1"});
    cli({"SET", "other", "2"});
    // Opens a sheet that is ready to save. Save is enabled by hand so that even an unchanged name
    // can be submitted, as the last case does.
    auto rename = [&](const QByteArray& from, const QString& to) {
        auto* sheet = new RenameKeyViewController({redis, from, RedisKeyType::string, "C1", 0}, {&host, &host});
        sheet->show();
        sheet->textField()->setText(to);
        sheet->saveButton()->setEnabled(true);
        return sheet;
    };
    // Taken name, "Cancel": nothing changes, the sheet stays.
    questions.answers = {1};
    auto* sheet = rename("old", "other");
    // The question ends this wait. Its answer 1 has already been given by then, so the checks
    // below see the state after Cancel.
    ASSERT_TRUE(saveAndSettle(sheet));
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].message, QStringLiteral("Target key exists"));
    EXPECT_EQ(questions.asked[0].informativeText, QStringLiteral("Do you want to overwrite it?"));
    EXPECT_EQ(cli({"GET", "other"}), "2\n");
    EXPECT_TRUE(sheet->isVisible());
    // "Overwrite": RENAME.
    questions.answers = {0};
    // Forgets the commands of the first press, so the count of RENAME below belongs to the second
    // one alone.
    redis->clear();
    QPointer<RenameKeyViewController> guard = sheet;
    sheet->saveButton()->click();
    // saveAndSettle would stop at the question; the rename is through only once the sheet has
    // closed.
    ASSERT_TRUE(test::waitUntil([&] { return !guard || !guard->isVisible(); }));
    EXPECT_EQ(cli({"GET", "other"}), "1\n");
    EXPECT_EQ(redis->sentNamed("RENAME").size(), 1u);
    const auto renamed = postedNamed(N::keyRenamed);
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].userInfo.bytes("oldName"), QByteArray("old"));
    EXPECT_EQ(renamed[0].userInfo.bytes("newName"), QByteArray("other"));

    // Onto itself: nothing is sent.
    redis->clear();
    auto* same = rename("other", "other");
    ASSERT_TRUE(saveAndSettle(same));
    // Not even the check for a taken name goes out, so the sheet has to compare the two names
    // itself.
    EXPECT_TRUE(redis->sent().empty());
}

// In alert mode each action asks one question, which says what it does:
// "Target key exists" for a taken name (RENAME then goes unasked), alert
// mode's confirmation for a free one; "Delete the key?" for an expiry of 0.
TEST_F(KeySheets, AlertModeAsksOncePerAction)
{
    std::shared_ptr<vantor::RedisConnection> connection;
    auto alerting = test::connectTo(*server, &connection);
    ASSERT_TRUE(alerting);
    // Two separate counters tell who asked: questions holds what the sheets ask, alertMode what
    // the connection's protection asks before a write.
    test::AlertModeAnswers alertMode(connection);
    // Wraps the same client, so the writes of the cluster path meet alert mode as well.
    auto cluster = std::make_shared<ClusterLike>(alerting);
    // In each row sheetQuestions and confirmations add up to 1: the sheet asks about a taken name,
    // alert mode about a free one. A sum of 2 would mean that the user is asked twice for one
    // action.
    const struct {
        const char* title;
        std::shared_ptr<AuditableRedis> client;
        std::vector<std::vector<std::string>> before;
        QString newName;
        std::size_t sheetQuestions, confirmations;
    } cases[] = {
        {"taken name", alerting, {{"SET", "old", "1"}, {"SET", "other", "2"}}, "other", 1, 0},
        {"free name", alerting, {{"SET", "old", "1"}}, "other", 0, 1},
        {"cluster, taken name", cluster, {{"SET", "old", "1", "PX", "500000"}, {"SET", "other", "2"}}, "other", 1, 0},
        {"cluster, free name", cluster, {{"SET", "old", "1"}}, "other", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Without this, "other" from the round before would turn a free name into a taken one.
        cli({"FLUSHALL"});
        for (const auto& words : c.before)
            cli(words);
        questions.asked.clear();
        // Agrees to the overwrite. In the rows with a free name it stays unused, and the
        // assignment in the next round replaces it instead of adding a second answer.
        questions.answers = {0};
        alertMode.confirmer->asked.clear();
        auto* sheet = new RenameKeyViewController({c.client, "old", RedisKeyType::string, "C1", 0}, {&host, &host});
        sheet->show();
        sheet->textField()->setText(c.newName);
        sheet->saveButton()->setEnabled(true);
        QPointer<RenameKeyViewController> guard = sheet;
        sheet->saveButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return !guard || !guard->isVisible(); }));
        EXPECT_EQ(questions.asked.size(), c.sheetQuestions);
        EXPECT_EQ(alertMode.count(), c.confirmations);
        EXPECT_EQ(cli({"GET", "other"}), "1\n");
        // On the cluster path the old key is removed by a command of its own after the copy, so
        // its disappearance is waited for.
        EXPECT_TRUE(test::waitUntil([&] { return cli({"EXISTS", "old"}) == "0\n"; }));
    }

    // An expiry of 0: "Delete the key?" is the only question.
    cli({"SET", "k", "v"});
    questions.asked.clear();
    questions.answers = {0};
    alertMode.confirmer->asked.clear();
    auto* expire = new ExpireKeyViewController({alerting, "k", RedisKeyType::string, "C1", 0}, std::nullopt, nullptr);
    expire->show();
    expire->textField()->setText("0");
    QPointer<QWidget> guard = expire;
    expire->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !guard; }));
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].message, QStringLiteral("Delete the key?"));
    EXPECT_EQ(alertMode.count(), 0u);
    // EXPIRE with 0 or a negative time removes the key at once, which is why the sheet speaks of
    // deleting and not of a time to live.
    EXPECT_EQ(cli({"EXISTS", "k"}), "0\n");
    // A positive one is a write like any other: alert mode asks.
    cli({"SET", "k", "v"});
    questions.asked.clear();
    auto* later = new ExpireKeyViewController({alerting, "k", RedisKeyType::string, "C1", 0}, std::nullopt, nullptr);
    later->show();
    later->textField()->setText("100");
    guard = later;
    later->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !guard; }));
    EXPECT_TRUE(questions.asked.empty());
    EXPECT_EQ(alertMode.count(), 1u);
    // The 5 seconds of slack cover the time that passes before TTL is read. The replies -1 (no
    // expiry) and -2 (no key) are far outside it.
    EXPECT_NEAR(std::stoll(cli({"TTL", "k"})), 100, 5);
}

TEST_F(KeySheets, RenameKeyWhoseNameIsNotUtf8)
{
    // The byte 0xff does not occur in UTF-8, so this name has no text form.
    const QByteArray binary("\xff\x01k", 3);
    ASSERT_TRUE(redis->send("SET", {RedisArg::data(binary), RedisArg::data("v")}).wait().ok());
    auto* sheet = new RenameKeyViewController({redis, binary, RedisKeyType::string, "C1", 0}, {&host, &host});
    sheet->show();
    // The name cannot be shown as text, so the field starts empty and Save stays off until
    // something is typed.
    EXPECT_TRUE(sheet->textField()->text().isEmpty());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Real key events, since the point is that the sheet enables Save by itself.
    QTest::keyClicks(sheet->textField(), "plain");
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    ASSERT_TRUE(saveAndSettle(sheet));
    // Finding the value here shows that the rename addressed the old key by its raw bytes and not
    // by a converted text.
    EXPECT_EQ(cli({"GET", "plain"}), "v\n");
}

// Looks at the cluster path command by command: ClusterLike makes the sheet copy the key with
// RESTORE, and the recorder behind it keeps the arguments.
TEST_F(KeySheets, ClusterRenameKeepsTheTimeToLive)
{
    cli({"SET", "old", "1", "PX", "500000"});
    cli({"SET", "taken", "2"});
    auto cluster = std::make_shared<ClusterLike>(redis);
    auto* sheet = new RenameKeyViewController({cluster, "old", RedisKeyType::string, "C1", 0}, {&host, &host});
    sheet->show();
    sheet->textField()->setText("taken");
    questions.answers = {0};
    QPointer<RenameKeyViewController> guard = sheet;
    sheet->saveButton()->setEnabled(true);
    sheet->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !guard || !guard->isVisible(); }));
    ASSERT_EQ(questions.asked.size(), 1u) << "a taken name asks before REPLACE";
    const auto restores = redis->sentNamed("RESTORE");
    ASSERT_EQ(restores.size(), 1u);
    // RESTORE takes the key, the time to live in milliseconds, the payload and then options, so
    // args[1] is the time and the last one the option. Without REPLACE the server would refuse the
    // taken name.
    EXPECT_EQ(restores[0].args.last(), QStringLiteral("REPLACE"));
    EXPECT_GT(restores[0].args[1].toLongLong(), 400000);
    EXPECT_EQ(cli({"GET", "taken"}), "1\n");
    // Asks the server as well: starting from 500000, a value above 400000 means the expiry was
    // kept, where a lost one would read -1.
    EXPECT_GT(std::stoll(cli({"PTTL", "taken"})), 400000);
    EXPECT_TRUE(test::waitUntil([&] { return cli({"EXISTS", "old"}) == "0\n"; }));
}

// ---- expire ----

TEST(ExpiryEntry, ParseTable)
{
    // The entered number times unit gives seconds; an empty optional means that the text is
    // refused.
    struct Case {
        QString text;
        qint64 unit;
        std::optional<qint64> seconds;
    };
    // "2" with 3600 gives 7200, "-3" with 60 gives -180. Signs are taken; blanks, fractions,
    // trailing letters and a lone "+" are not. 9223372036854775807 is the largest qint64 and one
    // more is refused. 99999999999999999 fits by itself, but times 31536000 it is about 3.2e24, so
    // the product must be checked for overflow and not wrap.
    const Case cases[] = {
        {"2", 3600, 7200},           {"1", 31536000, 31536000}, {"+5", 1, 5},      {"-3", 60, -180},
        {"0", 1, 0},                 {"1.5", 1, std::nullopt},  {" 5", 1, std::nullopt}, {"5 ", 1, std::nullopt},
        {"5a", 1, std::nullopt},     {"", 1, std::nullopt},     {"+", 1, std::nullopt},
        {"9223372036854775807", 1, INT64_MAX}, {"9223372036854775808", 1, std::nullopt},
        {"99999999999999999", 31536000, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseExpirySeconds(c.text, c.unit), c.seconds) << c.text.toStdString();
    ASSERT_EQ(expiryUnits().size(), 7u);
    // The sixth unit is 30 days of 86400 seconds: 30 * 86400 = 2592000.
    EXPECT_EQ(expiryUnits()[5].seconds, 2592000);
}

TEST_F(KeySheets, ExpireSetsAsksBeforeDeletingAndPersists)
{
    cli({"SET", "k", "v"});
    const KeyContentContext context{redis, "k", RedisKeyType::string, "C1", 0};
    // The last argument serves as the current time: an expiry at 1090 seen at 1000 leaves the 90
    // seconds that the field shows, whatever the real clock says.
    auto* sheet = new ExpireKeyViewController(context, 1000 + 90, nullptr, 1000);
    sheet->show();
    EXPECT_EQ(sheet->textField()->text(), QStringLiteral("90"));
    EXPECT_TRUE(sheet->persistButton()->isEnabled());
    sheet->textField()->setText("2");
    sheet->unitPopUpButton()->setCurrentIndex(2); // hours
    QPointer<QWidget> guard = sheet;
    sheet->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !guard; }));
    // 2 in hours is 2 * 3600 = 7200 seconds, less what has passed since the click.
    EXPECT_NEAR(std::stoll(cli({"TTL", "k"})), 7200, 5);
    EXPECT_EQ(postedNamed(QStringLiteral("keyTTLChanged")).size(), 1u);

    // Not an integer.
    auto* invalid = new ExpireKeyViewController(context, -1, nullptr);
    invalid->show();
    // An expiry of -1 stands for a key without one, as in the reply of TTL, so there is nothing to
    // remove.
    EXPECT_FALSE(invalid->persistButton()->isEnabled());
    invalid->textField()->setText("1.5");
    invalid->saveButton()->click();
    // No wait is needed: the text is refused during the click, before a command is sent.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Invalid TTL"));
    EXPECT_EQ(alerts.shown[0].informativeText, QStringLiteral("TTL should be an integer."));

    // Zero deletes the key: asked first; "Cancel" sends nothing.
    questions.answers = {1};
    redis->clear();
    // The same sheet goes on, as an invalid entry does not close it.
    invalid->textField()->setText("0");
    invalid->saveButton()->click();
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_TRUE(redis->sentNamed("EXPIRE").empty());
    EXPECT_EQ(cli({"EXISTS", "k"}), "1\n");
    // PERSIST removes the expiry.
    guard = invalid;
    // Called directly because the button is disabled: the sheet was opened with -1, while the key
    // on the server still has the two hours set above.
    invalid->persistButtonClick();
    ASSERT_TRUE(test::waitUntil([&] { return !guard; }));
    EXPECT_EQ(cli({"TTL", "k"}), "-1\n");

    // Agreeing deletes it; a missing key then reports.
    auto* zero = new ExpireKeyViewController(context, std::nullopt, nullptr);
    zero->show();
    // A negative time deletes the key just as 0 does, so an agreeing answer stands ready.
    zero->textField()->setText("-1");
    questions.answers = {0};
    guard = zero;
    zero->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !guard; }));
    EXPECT_EQ(cli({"EXISTS", "k"}), "0\n");
    auto* missing = new ExpireKeyViewController(context, std::nullopt, nullptr);
    missing->show();
    missing->textField()->setText("10");
    guard = missing;
    missing->saveButton()->click();
    // The first alert is "Invalid TTL" from above, so the one about the missing key is the second.
    ASSERT_TRUE(test::waitUntil([&] { return alerts.shown.size() == 2; }));
    EXPECT_EQ(alerts.shown[1].informativeText, QStringLiteral("The target key does not exist."));
    // Nothing is left to set: the sheet closes.
    EXPECT_TRUE(test::waitUntil([&] { return !guard; }));
}

// A key that expired while its sheet was open: both buttons say it is gone,
// close the sheet and post "keyDeleted" for it, so it leaves the key lists
// as after Delete Key.
TEST_F(KeySheets, BothExpiryButtonsSayAKeyThatExpiredMeanwhileIsGone)
{
    // Both buttons go through the same steps; press does only what differs between them.
    const struct {
        const char* button;
        std::function<void(ExpireKeyViewController*)> press;
    } cases[] = {
        {"Set Expiry", [](ExpireKeyViewController* sheet) {
             sheet->textField()->setText("100");
             sheet->saveButton()->click();
         }},
        {"Remove Expiry", [](ExpireKeyViewController* sheet) { sheet->persistButton()->click(); }},
    };
    const KeyContentContext context{redis, "k", RedisKeyType::string, "C1", 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        cli({"SET", "k", "v", "EX", "1000"});
        auto* sheet = new ExpireKeyViewController(context, std::nullopt, nullptr);
        sheet->show();
        // Lets the key expire only after the sheet is open, then waits until the server itself
        // reports it gone.
        cli({"PEXPIRE", "k", "1"});
        ASSERT_TRUE(test::waitUntil([&] { return cli({"EXISTS", "k"}) == "0\n"; }));
        alerts.shown.clear();
        QPointer<QWidget> guard = sheet;
        c.press(sheet);
        ASSERT_TRUE(test::waitUntil([&] { return !alerts.shown.empty() || !guard; })) << "closed without a word";
        EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Operation failed"));
        EXPECT_EQ(alerts.shown[0].informativeText, QStringLiteral("The target key does not exist."));
        EXPECT_TRUE(test::waitUntil([&] { return !guard; }));
        // Nothing was changed, so a notice of a new time to live would be wrong; the sheet has to
        // announce the deletion in its place.
        EXPECT_TRUE(postedNamed(QStringLiteral("keyTTLChanged")).empty());
        const auto deleted = postedNamed(N::keyDeleted);
        ASSERT_EQ(deleted.size(), 1u);
        EXPECT_EQ(deleted[0].userInfo.get<QList<QByteArray>>(QStringLiteral("name")), QList<QByteArray>{"k"});
        EXPECT_EQ(deleted[0].userInfo.text(QStringLiteral("configId")), QStringLiteral("C1"));
        EXPECT_EQ(deleted[0].userInfo.integer(QStringLiteral("db")), 0);
        // Without this the second case would find the first one's notification too and count two.
        posted.clear();
    }
    // A key without an expiry (removed elsewhere meanwhile) still exists:
    // Remove Expiry just closes.
    cli({"SET", "k", "v"});
    alerts.shown.clear();
    // An unknown expiry leaves Remove Expiry enabled, unlike the -1 used further up, so click()
    // has an effect here.
    auto* sheet = new ExpireKeyViewController(context, std::nullopt, nullptr);
    sheet->show();
    QPointer<QWidget> guard = sheet;
    // PERSIST replies 0 both for a missing key and for a key without an expiry. The reply alone
    // does not tell this case from the ones above, yet here no alert may appear.
    sheet->persistButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !guard; }));
    EXPECT_TRUE(alerts.shown.empty());
}

// A write refused inside a server script is told in sentences that each
// end; a key still to be created has nothing to refresh.
TEST_F(KeySheets, ACreateRefusedInsideAServerScriptSaysWhyInEndedSentences)
{
    // +@all keeps scripts allowed while -hset takes one command away, so the script starts and is
    // refused at its inner call.
    cli({"ACL", "SETUSER", "nohashes", "on", ">pw", "~*", "&*", "+@all", "-hset"});
    auto limited = test::connectTo(*server, nullptr, "nohashes", "pw");
    ASSERT_TRUE(limited);
    auto* sheet = new CreateKeyViewController(limited, CreateKeyType::ofType(RedisKeyType::hash), {&host, &host});
    sheet->show();
    sheet->textField()->setText("new hash");
    ASSERT_TRUE(saveAndSettle(sheet));
    // Dropped only after the sheet has settled, since deleting a user also closes the connections
    // logged in as that user.
    cli({"ACL", "DELUSER", "nohashes"});
    ASSERT_EQ(alerts.shown.size(), 1u);
    const QString body = alerts.shown[0].informativeText;
    EXPECT_TRUE(body.startsWith(QStringLiteral("The server said: "))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("Refresh the key"))) << body.toStdString();
    // Redis adds the script's hash and line to an error raised inside a script. That tail must not
    // reach the user.
    EXPECT_FALSE(body.contains(QStringLiteral("script:"))) << body.toStdString();
    // split keeps empty parts, so a blank line or a line break at the end would fail here as well.
    for (const QString& line : body.split(u'\n'))
        EXPECT_TRUE(line.endsWith(u'.')) << line.toStdString();
    EXPECT_EQ(cli({"EXISTS", "new hash"}), "0\n");
    sheet->close();
}

// ---- duplicate ----

TEST_F(KeySheets, DuplicateUnchangedNameAndMissingSource)
{
    cli({"HSET", "h", "f", "v"});
    const KeyContentContext context{redis, "h", RedisKeyType::hash, "C1", 0};
    auto* sheet = new DuplicateKeyViewController(context, {&host, &host});
    sheet->show();
    EXPECT_EQ(sheet->textField()->text(), QStringLiteral("h"));
    // Save starts enabled with the source's own name in the field. Only an edit that leads back to
    // that name turns it off, as the steps below show.
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    // Saving at once: the name is taken, the server refuses.
    ASSERT_TRUE(saveAndSettle(sheet));
    ASSERT_EQ(alerts.shown.size(), 1u);
    // Both texts are joined, so it does not matter which of them carries the server's code for a
    // name that is already in use.
    EXPECT_TRUE((alerts.shown[0].messageText + alerts.shown[0].informativeText).contains("BUSYKEY"));
    // Typing after the name (the field selects its text when the window
    // becomes active, so the caret is put at the end first).
    QTest::keyClick(sheet->textField(), Qt::Key_End);
    QTest::keyClicks(sheet->textField(), "2");
    EXPECT_EQ(sheet->textField()->text(), QStringLiteral("h2"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    // The field goes from "h2" to "h", the source name, and with the next Backspace to the empty
    // string, which is a valid key name in Redis.
    QTest::keyClick(sheet->textField(), Qt::Key_Backspace);
    EXPECT_FALSE(sheet->saveButton()->isEnabled()) << "the source name again";
    QTest::keyClick(sheet->textField(), Qt::Key_Backspace);
    EXPECT_TRUE(sheet->saveButton()->isEnabled()) << "the empty name";
    QTest::keyClicks(sheet->textField(), "h2");
    ASSERT_TRUE(saveAndSettle(sheet));
    EXPECT_EQ(cli({"HGET", "h2", "f"}), "v\n");
    // One only: the refused first attempt announced nothing.
    ASSERT_EQ(postedNamed(N::keyCreated).size(), 1u);
    EXPECT_EQ(postedNamed(N::keyCreated)[0].userInfo.get<RedisKey>("key")->type, RedisKeyType::hash);

    // This key was not created at all, so the sheet finds nothing to copy and says so in its own
    // words.
    auto* gone = new DuplicateKeyViewController({redis, "gone", RedisKeyType::hash, "C1", 0}, {&host, &host});
    gone->show();
    gone->textField()->setText("copy");
    ASSERT_TRUE(saveAndSettle(gone));
    EXPECT_EQ(alerts.shown.back().messageText, QStringLiteral("Unable to Duplicate"));
    EXPECT_EQ(alerts.shown.back().informativeText, QStringLiteral("Please make sure the key still exists."));
    gone->close();
}

// ---- the key content view's menu and time to live ----

// Opens the real expiry sheet, as the application does, and keeps what the
// metadata bar handed over.
// A sheet opened before the key was renamed elsewhere acts on the key under
// its new name, never on the old name nor on a new key that took it.
TEST_F(KeySheets, SheetsFollowARenameMadeElsewhere)
{
    // open builds the sheet for a given context, typed is the new name, and check runs after the
    // sheet has closed.
    struct Case {
        const char* sheet;
        std::function<ModalSheet*(KeyContentContext)> open;
        QString typed;
        std::function<void()> check;
    };
    ExpireKeyViewController* expire = nullptr;
    // In both cases the value starts in "a", moves to "b" while the sheet is open, and "a" is
    // filled with "newcomer". Rename must then move "b" to "c", and duplicate must copy "b" to "c"
    // and keep "b".
    const std::vector<Case> cases = {
        {"rename", [&](KeyContentContext c) { return new RenameKeyViewController(std::move(c), {&host, &host}); },
         QStringLiteral("c"),
         [&] {
             EXPECT_EQ(cli({"GET", "c"}), "value\n");
             EXPECT_EQ(cli({"GET", "a"}), "newcomer\n");
         }},
        {"duplicate", [&](KeyContentContext c) { return new DuplicateKeyViewController(std::move(c), {&host, &host}); },
         QStringLiteral("c"),
         [&] {
             EXPECT_EQ(cli({"GET", "c"}), "value\n");
             EXPECT_EQ(cli({"GET", "b"}), "value\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        cli({"FLUSHALL"});
        cli({"SET", "a", "value"});
        ModalSheet* sheet = c.open({redis, "a", RedisKeyType::string, "C1", 0});
        sheet->show();
        cli({"RENAME", "a", "b"});
        // The RENAME above went through redis-cli, so this notification is how the sheet learns
        // the new name. It has to come before the click.
        N::postKeyRenamed("a", "b", QStringLiteral("C1"), 0, std::nullopt);
        // A sheet that still held the old name would now find a key there and work on it without
        // an error; "c" would then read "newcomer".
        cli({"SET", "a", "newcomer"});
        auto* field = sheet->findChild<QLineEdit*>();
        field->setText(c.typed);
        QPointer<QWidget> guard = sheet;
        sheet->saveButton()->setEnabled(true);
        sheet->saveButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return !guard || !guard->isVisible(); }));
        c.check();
    }

    // The expiry sheet.
    cli({"FLUSHALL"});
    cli({"SET", "a", "value"});
    expire = new ExpireKeyViewController({redis, "a", RedisKeyType::string, "C1", 0}, std::nullopt, nullptr);
    expire->show();
    cli({"RENAME", "a", "b"});
    N::postKeyRenamed("a", "b", QStringLiteral("C1"), 0, std::nullopt);
    cli({"SET", "a", "newcomer"});
    // Another connection's rename of the same name is not this key.
    N::postKeyRenamed("b", "x", QStringLiteral("C2"), 0, std::nullopt);
    expire->textField()->setText("100");
    QPointer<QWidget> guard = expire;
    expire->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !guard; }));
    EXPECT_NEAR(std::stoll(cli({"TTL", "b"})), 100, 5);
    // -1 means no expiry: the newcomer under the old name was left alone.
    EXPECT_EQ(cli({"TTL", "a"}), "-1\n");
}

// Records the request like its base class and then opens the real expiry sheet, so a test can
// follow a click on the time to live through to the server and back to the metadata bar.
class ExpireOpeningServices : public test::RecordingKeyActionServices {
public:
    void presentExpireKey(KeyContentContext context, std::optional<qint64> expiredAt, QWidget* window) override
    {
        // Comes first because context is moved into the sheet below and must not be read after
        // that.
        RecordingKeyActionServices::presentExpireKey(context, expiredAt, window);
        handedExpiredAt.push_back(expiredAt);
        sheet = new ExpireKeyViewController(std::move(context), expiredAt, nullptr);
        sheet->show();
    }
    std::vector<std::optional<qint64>> handedExpiredAt;
    // Turns null when the sheet is deleted after saving, which the test waits for.
    QPointer<ExpireKeyViewController> sheet;
};

TEST_F(KeySheets, ContentViewMenuAndTimeToLiveOpenTheKeyActions)
{
    ExpireOpeningServices services;
    KeyActionServices::setShared(&services);
    // The shared pointer refers to a local object. This guard is declared after services and so is
    // destroyed before it, also on an early return.
    struct Uninstall {
        ~Uninstall() { KeyActionServices::setShared(nullptr); }
    } uninstall;
    cli({"SET", "t", "v", "EX", "1000"});
    KeyContentView view({redis, "t", RedisKeyType::string, "C1", 0}, {});
    view.show();
    // The bar reads the expiry asynchronously; clicking earlier would hand over an empty value.
    ASSERT_TRUE(test::waitUntil([&] { return view.metadata()->expiredAt().has_value(); }));

    // The time to live opens the expiry sheet with the expiry the bar read;
    // a new expiry set there is read again by the bar.
    view.ttlButton()->click();
    ASSERT_EQ(services.expired.size(), 1u);
    EXPECT_EQ(services.expired[0].name, QByteArray("t"));
    EXPECT_EQ(services.handedExpiredAt[0], view.metadata()->expiredAt());
    ASSERT_TRUE(services.sheet);
    const int shownSeconds = services.sheet->textField()->text().toInt();
    EXPECT_GT(shownSeconds, 900);
    EXPECT_LE(shownSeconds, 1000);
    services.sheet->textField()->setText("50000");
    services.sheet->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !services.sheet; }));
    EXPECT_GT(std::stoll(cli({"TTL", "t"})), 40000);
    // Both values are points in time. The old one lay about 1000 seconds ahead and the new one
    // about 50000, so they differ by some 49000; more than 40000 shows that the bar has read the
    // key again.
    ASSERT_TRUE(test::waitUntil([&] { return *view.metadata()->expiredAt() > *services.handedExpiredAt[0] + 40000; }));

    // The settings menu holds the key menu's items, acting on this key.
    QMenu* menu = view.settingsButton()->menu();
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isVisible())
            titles << action->text();
    for (const char* title : {"Copy Key Name", "Duplicate...", "Rename...", "Delete Key"})
        EXPECT_TRUE(titles.contains(QString::fromLatin1(title))) << title << " in " << titles.join(", ").toStdString();
    view.keyMenuItems().renameMenuItem()->trigger();
    ASSERT_EQ(services.renamed.size(), 1u);
    EXPECT_EQ(services.renamed[0].name, QByteArray("t"));
    EXPECT_EQ(services.renamed[0].configId, QStringLiteral("C1"));
    // Created before the trigger, so the end of the deletion cannot slip by unseen.
    QSignalSpy deleted(&view.keyMenuItems(), &KeyMenuItems::deletionFinished);
    view.keyMenuItems().deleteMenuItem()->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return deleted.size() == 1; }));
    EXPECT_EQ(services.deleteQuestions, (std::vector<qint64>{1}));
    EXPECT_EQ(cli({"EXISTS", "t"}), "0\n");
}

// ---- copy to another connection ----

class CopySheet : public KeySheets {
protected:
    // Describes the target server with the password kept in memory. Passing another password is
    // how a refused login is provoked.
    ConfigPtr targetConfig(const QString& password = QStringLiteral("targetpw"))
    {
        auto config = std::make_shared<Config>(Config::makeId(), QStringLiteral("Target"),
                                               QString::fromStdString(target->host()), target->port(), QString(),
                                               true, QString(), SSLMode::disabled);
        config->passwordInMemory = password;
        return config;
    }
    CopyToViewController* open(const QList<QByteArray>& keys, ConfigPtr config)
    {
        auto* sheet = new CopyToViewController(config, keys, redis, recorder, keychain);
        sheet->show();
        return sheet;
    }
    // The spy listens before the start, so an end that comes at once is counted too. A refused
    // login also ends with copyEnded, so true does not mean success: callers look at the counters
    // and the status text.
    bool run(CopyToViewController* sheet)
    {
        QSignalSpy ended(sheet, &CopyToViewController::copyEnded);
        sheet->startButtonClick();
        return test::waitUntil([&] { return ended.size() == 1; }, vantor::test::patienceMs);
    }
    long long selects()
    {
        const std::string info = target->cli({"INFO", "commandstats"});
        const auto at = info.find("cmdstat_select:calls=");
        // A command that has not run since the last reset has no entry, hence 0. Otherwise 21, the
        // length of "cmdstat_select:calls=", leads to the number, and stoll stops at the comma
        // after it.
        return at == std::string::npos ? 0 : std::stoll(info.substr(at + 21));
    }
    test::RecordingAlerts recorder;
    InMemoryKeychain keychain;
};

TEST_F(CopySheet, CopiesWithTimeToLiveAndCountsMissingKeys)
{
    cli({"SET", "a", "1", "PX", "600000"});
    cli({"RPUSH", "b", "x"});
    // The statistics survive FLUSHALL, so they are reset for selects() to count this copy alone.
    target->cli({"CONFIG", "RESETSTAT"});
    auto* sheet = open({"a", "gone", "b"}, targetConfig());
    EXPECT_EQ(sheet->findChild<QLabel*>("title")->text(), QStringLiteral("Copy 3 keys to Target"));
    ASSERT_TRUE(run(sheet));
    EXPECT_EQ(sheet->statusLabel()->text(), QStringLiteral("Done."));
    // The three counters cover the three keys: "a" and "b" pass, "gone" is skipped because it does
    // not exist, and a missing key is no failure.
    EXPECT_EQ(sheet->passedCount(), 2);
    EXPECT_EQ(sheet->skippedCount(), 1);
    EXPECT_EQ(sheet->failedCount(), 0);
    EXPECT_EQ(selects(), 0) << "database 0 needs no SELECT";
    EXPECT_GT(std::stoll(target->cli({"PTTL", "a"})), 500000) << "the expiry travels with the key";
    EXPECT_EQ(target->cli({"LRANGE", "b", "0", "-1"}), "x\n");
    // Keys go from the end of the list.
    const auto dumps = redis->sentNamed("DUMP");
    // The missing key is asked for as well; that it does not exist is learned from DUMP.
    ASSERT_EQ(dumps.size(), 3u);
    EXPECT_EQ(dumps[0].args[0], QStringLiteral("b"));
    sheet->close();
}

TEST_F(CopySheet, DatabaseOneAndReplace)
{
    cli({"SET", "k", "new"});
    auto config = targetConfig();
    // Without REPLACE the existing key fails; the last key's question has one button.
    {
        // redis-cli's -n sends a SELECT of its own: seed before the count starts.
        ASSERT_EQ(target->cli({"-n", "1", "SET", "k", "old"}), "OK\n");
        target->cli({"CONFIG", "RESETSTAT"});
        auto* sheet = open({"k"}, config);
        // The index in the selector is the number of the database.
        sheet->dbSelectorButton()->setCurrentIndex(1);
        ASSERT_TRUE(run(sheet));
        EXPECT_EQ(selects(), 1);
        EXPECT_EQ(sheet->failedCount(), 1);
        ASSERT_FALSE(questions.asked.empty());
        EXPECT_EQ(questions.asked.back().message, QStringLiteral("Failed to copy \"k\""));
        EXPECT_EQ(questions.asked.back().buttons, QStringList{"OK"});
        // Its only key failed: no "Done." beside "Failed: 1".
        EXPECT_EQ(sheet->statusLabel()->text(), QStringLiteral("Finished; 1 key was not copied."));
        sheet->close();
    }
    EXPECT_EQ(target->cli({"-n", "1", "GET", "k"}), "old\n");
    // With REPLACE into a connection in alert mode: asked once, then replaced.
    config->protectionLevel = ProtectionLevel::alert;
    auto* sheet = open({"k"}, config);
    sheet->dbSelectorButton()->setCurrentIndex(1);
    sheet->overwriteButton()->setChecked(true);
    const std::size_t before = questions.asked.size();
    questions.answers = {0};
    ASSERT_TRUE(run(sheet));
    // Exactly one more: alert mode's question before the copy. With REPLACE the taken key does not
    // fail, so no question about it follows.
    EXPECT_EQ(questions.asked.size(), before + 1);
    EXPECT_EQ(sheet->passedCount(), 1);
    EXPECT_EQ(target->cli({"-n", "1", "GET", "k"}), "new\n");
    EXPECT_EQ(config->protectionLevel, ProtectionLevel::alert) << "the saved connection is not changed";
    sheet->close();
}

TEST_F(CopySheet, TargetAuthenticationFailureAndAbort)
{
    cli({"MSET", "a", "1", "b", "2", "c", "3"});
    auto* refused = open({"a"}, targetConfig("wrong"));
    // True here means only that the attempt has ended; the checks below show that nothing was
    // copied.
    ASSERT_TRUE(run(refused));
    EXPECT_FALSE(refused->statusLabel()->text().isEmpty());
    EXPECT_EQ(refused->passedCount(), 0);
    // Once the attempt is over the sheet can be closed again and there is nothing left to abort.
    EXPECT_TRUE(refused->closeButton()->isEnabled());
    EXPECT_FALSE(refused->abortButton()->isEnabled());
    refused->close();

    // Abort while the first key is in flight: it is counted, then "Aborted.".
    auto* sheet = open({"a", "b", "c"}, targetConfig());
    QSignalSpy ended(sheet, &CopyToViewController::copyEnded);
    sheet->startButtonClick();
    // Abort is enabled only while a copy runs, so this waits for the copy to be under way before
    // it is cancelled.
    ASSERT_TRUE(test::waitUntil([&] { return sheet->abortButton()->isEnabled(); }));
    sheet->cancelButtonClick();
    ASSERT_TRUE(test::waitUntil([&] { return ended.size() == 1; }));
    EXPECT_EQ(sheet->statusLabel()->text(), QStringLiteral("Aborted."));
    // 0 or 1, depending on whether the first key was through when the abort took hold.
    EXPECT_LE(sheet->passedCount(), 1);
    sheet->close();
}

// A copy into a connection in alert mode asks once, before it connects,
// saying how many keys go where and whether existing ones are replaced; the
// copy's writes then go without another question. Cancel sends nothing.
TEST_F(CopySheet, AlertModeTargetIsAskedOnceBeforeTheFirstWrite)
{
    // All four combinations of replacing or keeping with agreeing or cancelling.
    const struct {
        const char* name;
        bool replace;
        bool agree;
    } cases[] = {
        {"keep, cancel", false, false},
        {"keep, copy", false, true},
        {"replace, cancel", true, false},
        {"replace, copy", true, true},
    };
    // Like selects(), for a command of choice: "cmdstat_" has 8 characters and ":calls=" has 7, so
    // 15 are added to the command's length. For "restore" the number starts 22 characters in.
    const auto calls = [&](const std::string& command) {
        const std::string info = target->cli({"INFO", "commandstats"});
        const auto at = info.find("cmdstat_" + command + ":calls=");
        return at == std::string::npos ? 0 : std::stoll(info.substr(at + command.size() + 15));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        target->cli({"FLUSHALL"});
        cli({"SET", "a", "1"});
        cli({"SET", "k", "new"});
        // In database 2 the key "k" is taken and "a" is free. Keeping therefore gives one success
        // and one failure, replacing two successes.
        ASSERT_EQ(target->cli({"-n", "2", "SET", "k", "old"}), "OK\n");
        target->cli({"CONFIG", "RESETSTAT"});
        auto config = targetConfig();
        config->protectionLevel = ProtectionLevel::alert;
        auto* sheet = open({"a", "k"}, config);
        sheet->dbSelectorButton()->setCurrentIndex(2);
        sheet->overwriteButton()->setChecked(c.replace);
        questions.asked.clear();
        // The copy question, then (keeping) the failed key's Skip.
        questions.answers = {c.agree ? 0 : 1, 0};
        QSignalSpy ended(sheet, &CopyToViewController::copyEnded);
        sheet->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
        // Checked without a wait: the question has to come during the click itself, before there
        // is a connection.
        ASSERT_FALSE(questions.asked.empty());
        // Refers into the vector, so it is read before the event loop runs again; a further
        // question could move the elements.
        const SheetQuestion& asked = questions.asked.front();
        EXPECT_EQ(asked.message, c.replace
                                     ? QStringLiteral("Copy 2 keys to database 2 of Target, replacing keys that "
                                                      "exist there?")
                                     : QStringLiteral("Copy 2 keys to database 2 of Target?"));
        EXPECT_TRUE(asked.informativeText.contains(c.replace ? QStringLiteral("will be replaced")
                                                             : QStringLiteral("are left as they are")))
            << asked.informativeText.toStdString();
        if (!c.agree) {
            EXPECT_EQ(questions.asked.size(), 1u);
            EXPECT_TRUE(sheet->findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
            EXPECT_EQ(ended.size(), 0);
            EXPECT_EQ(calls("restore"), 0);
            // Read before the GET below, because redis-cli's "-n 2" adds a SELECT to the same
            // statistics.
            EXPECT_EQ(calls("select"), 0);
            EXPECT_EQ(target->cli({"-n", "2", "GET", "k"}), "old\n");
            sheet->close();
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return ended.size() == 1; }, vantor::test::patienceMs));
        // No other question than the failed key's.
        EXPECT_EQ(questions.asked.size(), c.replace ? 1u : 2u);
        // Two in either case: the statistics also count the RESTORE that the server refuses for
        // the taken "k".
        EXPECT_EQ(calls("restore"), 2);
        EXPECT_EQ(target->cli({"-n", "2", "GET", "a"}), "1\n");
        EXPECT_EQ(target->cli({"-n", "2", "GET", "k"}), c.replace ? "new\n" : "old\n");
        EXPECT_EQ(config->protectionLevel, ProtectionLevel::alert);
        sheet->close();
    }
}

TEST(CopySheetTitle, LongAndEmptyNames)
{
    // An empty name gets a placeholder. 50 characters are the longest name shown whole; with 51
    // the first 50 stay and an ellipsis follows, so the result is again 51 long.
    EXPECT_EQ(copyTargetDisplayName(""), QStringLiteral("Untitled"));
    EXPECT_EQ(copyTargetDisplayName(QString(50, 'x')), QString(50, 'x'));
    EXPECT_EQ(copyTargetDisplayName(QString(51, 'x')), QString(50, 'x') + QChar(0x2026));
}

} // namespace
} // namespace dravo

namespace dravo {
namespace {

// Not a check: renders each key sheet for the documentation when
// DRAVO_SCREENSHOT_DIR names a folder.
TEST_F(CopySheet, Screenshots)
{
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    // An ASSERT inside the lambda leaves only the lambda, so one sheet that fails to appear does
    // not keep the others from being rendered.
    auto shoot = [&](QWidget* sheet, const char* file) {
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // Exposed does not yet mean fully painted; the short wait gives the sheet time to draw
        // before it is grabbed.
        QTest::qWait(100);
        EXPECT_TRUE(sheet->grab().save(QDir(folder).filePath(QString::fromLatin1(file))));
        sheet->close();
    };
    auto* create = new CreateKeyViewController(redis, CreateKeyType::ofType(RedisKeyType::hash), {&host, &host});
    create->textField()->setText("user:1042:profile");
    shoot(create, "key-sheet-create.png");
    const KeyContentContext context{redis, "user:1042", RedisKeyType::string, "C1", 0};
    auto* rename = new RenameKeyViewController(context, {&host, &host});
    shoot(rename, "key-sheet-rename.png");
    // With a fixed current time of 1000 the sheet shows an hour left on every run, so the picture
    // does not depend on the clock.
    auto* expire = new ExpireKeyViewController(context, 1000 + 3600, nullptr, 1000);
    shoot(expire, "key-sheet-expire.png");
    auto* duplicate = new DuplicateKeyViewController(context, {&host, &host});
    duplicate->textField()->setText("user:1042:copy");
    shoot(duplicate, "key-sheet-duplicate.png");
    // The sheets above are only shown and need no key. The copy really runs, so its keys are made
    // here, and "gone" stays missing to give the picture a skipped key.
    cli({"SET", "user:1042", "x", "EX", "600"});
    cli({"SET", "user:1043", "y"});
    auto* copy = open({"user:1042", "gone", "user:1043"}, targetConfig());
    QSignalSpy ended(copy, &CopyToViewController::copyEnded);
    copy->startButtonClick();
    ASSERT_TRUE(test::waitUntil([&] { return ended.size() == 1; }));
    shoot(copy, "key-sheet-copy-to.png");
}

} // namespace
} // namespace dravo
